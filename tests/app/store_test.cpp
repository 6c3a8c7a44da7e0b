// The store client and the sign-in operations against the development
// store (tools/dev-store), whose address the test runner passes in
// KIVRA_DEV_STORE. Time of the Google sign-in is the App's manual timeline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "app/state_file.hpp"
#include "app_fixture.hpp"

namespace kivra::testing {
namespace {

using nlohmann::json;

std::string devStore() {
  const char* url = std::getenv("KIVRA_DEV_STORE");
  return url ? url : "";
}

// The store's admin side, spoken with the same HTTP client.
class Admin {
 public:
  explicit Admin(std::string base) : base_(std::move(base)) { post("/_admin/reset", json::object()); }
  json post(const std::string& path, const json& body) {
    auto r = http_->Send({"POST", base_ + path, {{"Content-Type", "application/json"}}, body.dump()});
    EXPECT_TRUE(r) << path;
    return r ? json::parse(r->body) : json();
  }
  json get(const std::string& path) {
    auto r = http_->Send({"GET", base_ + path, {}, std::nullopt});
    EXPECT_TRUE(r) << path;
    return r ? json::parse(r->body) : json();
  }
  void script(json s) { post("/_admin/script", s); }
  json requests() { return get("/_admin/requests")["requests"]; }
  std::string pendingGoogle() {
    json p = get("/_admin/pending")["pending"];
    return p.empty() ? "" : p.back().get<std::string>();
  }

 private:
  std::string base_;
  std::unique_ptr<app::HttpClient> http_ = app::NewHttpClient();
};

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(devStore().empty()) << "run through tools/dev-store/with-dev-store";
  }
  std::string text(const app::StoreResult& r) { return r ? *r : "error: " + r.error().Message; }

  AppRig r{devStore()};
  Admin admin{devStore()};
};

TEST_F(Store, AccountRoundTrip) {
  // Configuration through the page's generic call.
  json config = json::parse(text(r.a->Request("GET", "/api/config?app=kivra", nullptr)));
  EXPECT_EQ(config["google"], true);
  EXPECT_EQ(config["store_name"], "Morvi (dev)");

  // Register signs in: the user comes back, the token is held and saved.
  json user = json::parse(text(r.a->Register("me@example.com", "ฉัน", "password1")));
  EXPECT_EQ(user["name"], "ฉัน");
  std::string token = r.a->token();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(r.readState().find(token), std::string::npos) << "sealed in the file";
  EXPECT_EQ(json::parse(text(r.a->Me()))["email"], "me@example.com");

  // Sign out: the store is told, the token is gone from memory and file.
  r.a->Logout();
  EXPECT_EQ(r.a->token(), "");
  EXPECT_EQ(app::ParseState(r.readState())->token, "");
  EXPECT_EQ(text(r.a->Me()), "null");

  // Wrong and right passwords.
  EXPECT_EQ(text(r.a->Login("me@example.com", "nope")), "error: อีเมลหรือรหัสผ่านไม่ถูกต้อง");
  EXPECT_EQ(r.a->token(), "");
  EXPECT_EQ(json::parse(text(r.a->Login("me@example.com", "password1")))["email"], "me@example.com");
  // Registering the same address again: the store's message.
  EXPECT_EQ(text(r.a->Register("me@example.com", "x", "password1")), "error: อีเมลนี้มีบัญชีอยู่แล้ว");

  json reqs = admin.requests();
  std::vector<std::string> seen;
  for (const auto& q : reqs) seen.push_back(q["method"].get<std::string>() + " " + q["path"].get<std::string>() +
                                            (q["authorization"].get<bool>() ? " +auth" : ""));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GET /api/config?app=kivra", "POST /api/register", "GET /api/me?app=kivra +auth",
                      "POST /api/logout +auth", "POST /api/login", "POST /api/login", "POST /api/register +auth"}));
  EXPECT_EQ(reqs[1]["content_type"], "application/json");
  EXPECT_EQ(json::parse(reqs[1]["body"].get<std::string>()),
            (json{{"email", "me@example.com"}, {"name", "ฉัน"}, {"password", "password1"}}));
}

TEST_F(Store, WithoutATokenNothingIsSent) {
  EXPECT_EQ(text(r.a->Me()), "null");
  r.a->Logout();
  EXPECT_TRUE(admin.requests().empty());
  EXPECT_EQ(app::ParseState(r.readState())->token, "") << "Logout saved the state";
}

TEST_F(Store, BadPathsAndMethodsAreRefusedUnsent) {
  for (std::string path : {"api/config", "/apix/config", "/api", "apifoo", "", "/api/x y", "/api/x\r\nHost: evil"})
    EXPECT_EQ(text(r.a->Request("GET", path, nullptr)), "error: bad path") << path;
  EXPECT_EQ(text(r.a->Request("GET /x", "/api/config", nullptr)), "error: bad method");
  EXPECT_TRUE(admin.requests().empty());
}

TEST_F(Store, TrailingSlashesOfTheAddressAreDropped) {
  AppRig slashed(devStore() + "///");
  EXPECT_EQ(slashed.a->store().baseURL(), devStore());
  ASSERT_TRUE(slashed.a->Request("GET", "/api/config?app=kivra", nullptr));
  EXPECT_EQ(admin.requests()[0]["path"], "/api/config?app=kivra");
  // Without MORVI_SERVER, the build's address.
  AppRig plain("", true);
  EXPECT_EQ(plain.a->Info()["server"], "https://default.invalid");
}

TEST_F(Store, FailureAnswers) {
  struct Case {
    json script;
    std::string want;
  };
  const Case cases[] = {
      {{{"status", 502}, {"body", "<html>bad gateway</html>"}}, "เซิร์ฟเวอร์ตอบผิดพลาด (502)"},
      {{{"status", 500}, {"body", ""}}, "เซิร์ฟเวอร์ตอบผิดพลาด (500)"},
      {{{"status", 400}, {"json", {{"error", "ข้อมูลไม่ถูกต้อง"}, {"code", "invalid"}}}}, "ข้อมูลไม่ถูกต้อง"},
      {{{"status", 403}, {"json", {{"error", ""}, {"code", "x"}}}}, "เซิร์ฟเวอร์ตอบผิดพลาด (403)"},
      {{{"status", 404}, {"json", {{"error", 7}}}}, "เซิร์ฟเวอร์ตอบผิดพลาด (404)"},
      {{{"status", 429}, {"json", json::array({"error"})}}, "เซิร์ฟเวอร์ตอบผิดพลาด (429)"},
      {{{"status", 200}, {"body", "not json"}}, "เซิร์ฟเวอร์ตอบผิดพลาด"},
      {{{"drop", true}}, "ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่"},
  };
  for (const Case& c : cases) {
    admin.script(c.script);
    EXPECT_EQ(text(r.a->Request("GET", "/api/config?app=kivra", nullptr)), "error: " + c.want) << c.script.dump();
  }
  // decodeError keeps the status and the code.
  app::StoreError e = app::decodeError(401, R"({"error":"หมดอายุ","code":"auth"})");
  EXPECT_TRUE(e.api);
  EXPECT_EQ(e.Status, 401);
  EXPECT_EQ(e.Code, "auth");
  EXPECT_EQ(e.Message, "หมดอายุ");
  EXPECT_EQ(app::decodeError(418, std::string(100000, '[')).Message, "เซิร์ฟเวอร์ตอบผิดพลาด (418)");
}

TEST_F(Store, AnswerIsCutAtTheCap) {
  constexpr std::size_t cap = std::size_t{32} << 20;
  admin.script({{"size", cap + (std::size_t{1} << 20)}});
  auto body = r.a->store().call("GET", "/api/config", nullptr);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), cap);
  // Through the page's call, 32 MiB of "x" is not a JSON value.
  admin.script({{"size", cap + (std::size_t{1} << 20)}});
  EXPECT_EQ(text(r.a->Request("GET", "/api/config", nullptr)), "error: เซิร์ฟเวอร์ตอบผิดพลาด");
}

TEST_F(Store, StalledServerAndRefusedConnection) {
  EXPECT_EQ(app::HttpLimits{}.timeout, std::chrono::seconds(30)) << "the default limit";
  AppRig quick(devStore(), false);
  quick.limits.timeout = std::chrono::milliseconds(300);
  quick.build();
  admin.script({{"stall", 5}});
  EXPECT_EQ(text(quick.a->Request("GET", "/api/config", nullptr)), "error: ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่");
  AppRig refused("http://127.0.0.1:1");
  EXPECT_EQ(text(refused.a->Request("GET", "/api/config", nullptr)),
            "error: ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่");
}

TEST_F(Store, AuthCodeSignsOut) {
  r.a->setToken("stale-token");
  EXPECT_EQ(text(r.a->Request("GET", "/api/me?app=kivra", nullptr)), "error: กรุณาเข้าสู่ระบบใหม่");
  EXPECT_EQ(r.a->token(), "");
  EXPECT_EQ(app::ParseState(r.readState())->token, "");
  r.a->setToken("stale-token");
  EXPECT_EQ(text(r.a->Me()), "null");
  EXPECT_EQ(r.a->token(), "");
  EXPECT_EQ(app::ParseState(r.readState())->token, "");
  // Another failure code keeps the token.
  r.a->setToken("kept");
  admin.script({{"status", 500}, {"json", {{"error", "ล่ม"}, {"code", "server"}}}});
  EXPECT_EQ(text(r.a->Me()), "error: ล่ม");
  EXPECT_EQ(r.a->token(), "kept");
}

TEST_F(Store, SignInAnswerWithoutTokenKeepsTheOldOne) {
  r.a->setToken("old");
  admin.script({{"path", "/api/login"}, {"json", {{"token", ""}, {"user", {{"name", "x"}}}}}});
  EXPECT_EQ(text(r.a->Login("a@b.c", "pw")), "error: เซิร์ฟเวอร์ตอบผิดพลาด");
  admin.script({{"path", "/api/login"}, {"json", json::array()}});
  EXPECT_EQ(text(r.a->Login("a@b.c", "pw")), "error: เซิร์ฟเวอร์ตอบผิดพลาด");
  EXPECT_EQ(r.a->token(), "old");
}

// --- Google sign-in

class Google : public Store {
 protected:
  void SetUp() override {
    Store::SetUp();
    r.start();
    ASSERT_TRUE(r.time->waitSleepers(1));  // the window watcher
    baseSleepers = r.time->sleepers();
  }
  std::future<app::StoreResult> begin() {
    auto f = std::async(std::launch::async, [this] { return r.a->GoogleLogin(); });
    EXPECT_TRUE(r.time->waitSleepers(baseSleepers + 1)) << "the sign-in waits for its first poll";
    return f;
  }
  // Moves time to the next poll and waits until the sign-in is waiting again
  // (or has ended).
  void poll(std::future<app::StoreResult>& f) {
    r.time->advanceMs(1500);
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           r.time->sleepers() < baseSleepers + 1)
      std::this_thread::yield();
  }
  int baseSleepers = 0;
};

TEST_F(Google, CompletesAfterAFewPollsAndANetworkDrop) {
  auto f = begin();
  std::string id = admin.pendingGoogle();
  ASSERT_FALSE(id.empty());
  r.a->waitWindowTasks();
  auto calls = r.window.TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "OpenURL " + devStore() + "/google/" + id);
  poll(f);  // pending
  admin.script({{"path", "/api/auth/google/poll"}, {"drop", true}, {"times", 2}});
  poll(f);  // no answer: polling goes on
  poll(f);
  ASSERT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  admin.post("/_admin/google", {{"login_id", id}, {"email", "g@example.com"}, {"name", "จี"}});
  poll(f);
  app::StoreResult res = f.get();
  EXPECT_EQ(json::parse(text(res))["name"], "จี");
  EXPECT_FALSE(r.a->token().empty());
  r.a->waitWindowTasks();
  EXPECT_EQ(r.window.TakeCalls(), (std::vector<std::string>{"Unminimise", "ShowApplication", "Show", "OnTop"}))
      << "the window comes to the front";
  int polls = 0;
  for (const auto& q : admin.requests()) polls += q["path"] == "/api/auth/google/poll";
  EXPECT_EQ(polls, 4);
}

TEST_F(Google, CancelEndsTheWaitAtOnce) {
  auto f = begin();
  r.a->CancelGoogleLogin();
  EXPECT_EQ(text(f.get()), "error: cancelled");
  r.a->CancelGoogleLogin();  // nothing waits: nothing happens
  EXPECT_EQ(r.a->token(), "");
}

TEST_F(Google, GivesUpAfterFiveMinutes) {
  auto f = begin();
  r.time->advanceMs(298'500);  // one poll, still pending
  while (r.time->sleepers() < baseSleepers + 1) std::this_thread::yield();
  r.time->advanceMs(1500);
  EXPECT_EQ(text(f.get()), "error: รอนานเกินไป กดเข้าสู่ระบบด้วย Google อีกครั้ง");
}

TEST_F(Google, SecondSignInCancelsTheFirst) {
  auto first = begin();
  std::string firstId = admin.pendingGoogle();
  auto second = std::async(std::launch::async, [this] { return r.a->GoogleLogin(); });
  EXPECT_EQ(text(first.get()), "error: cancelled");
  ASSERT_TRUE(r.time->waitSleepers(baseSleepers + 1));
  std::string secondId = admin.pendingGoogle();
  ASSERT_NE(secondId, firstId);
  admin.post("/_admin/google", {{"login_id", secondId}});
  poll(second);
  EXPECT_EQ(json::parse(text(second.get()))["email"], "player@example.com");
}

TEST_F(Google, ServiceFailures) {
  admin.script({{"path", "/api/auth/google/start"}, {"status", 503}, {"body", ""}});
  EXPECT_EQ(text(r.a->GoogleLogin()), "error: เซิร์ฟเวอร์ตอบผิดพลาด (503)");
  admin.script({{"path", "/api/auth/google/start"}, {"json", {{"login_id", "x"}, {"url", ""}}}});
  EXPECT_EQ(text(r.a->GoogleLogin()), "error: เซิร์ฟเวอร์ตอบผิดพลาด");
  // A failure answer while polling ends the sign-in with its message.
  auto f = begin();
  admin.script({{"path", "/api/auth/google/poll"}, {"status", 410}, {"json", {{"error", "หมดเวลา"}}}});
  poll(f);
  EXPECT_EQ(text(f.get()), "error: หมดเวลา");
  // So does an answer that is not JSON.
  auto g = begin();
  admin.script({{"path", "/api/auth/google/poll"}, {"body", "<html>"}});
  poll(g);
  EXPECT_EQ(text(g.get()), "error: เซิร์ฟเวอร์ตอบผิดพลาด");
}

}  // namespace
}  // namespace kivra::testing
