// The whole update flow of the App against the development store: signed
// out nothing is asked; a newer version is downloaded, checked, staged and
// announced to the page; the press on the notice installs it over the
// running program file, starts it and quits; a bad download leaves the
// program untouched. The update watcher's waits run on the App's manual
// timeline; starting programs goes to a recorder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/update/stage.hpp"
#include "app_fixture.hpp"
#include "engine/core/base64.hpp"
#include "engine/core/sha256.hpp"
#include "update/zip_writer.hpp"

namespace kivra::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string devStore() {
  const char* url = std::getenv("KIVRA_DEV_STORE");
  return url ? url : "";
}

std::string marker(const std::string& v) { return std::string("KIVRA") + "VER:" + v + ":END"; }

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(devStore().empty()) << "run through tools/dev-store/with-dev-store";
    admin("/_admin/reset", json::object());
    program = r.scratch.file("Programs/" + update::ExeName());
    fs::create_directories(toPath(program).parent_path());
    std::ofstream(toPath(program), std::ios::binary) << "running program " << marker("1.0.0");
    update::System sys;
    sys.pid = 4242;
    sys.runningExe = [this]() -> Result<std::string> { return program; };
    sys.start = [this](const std::string& p, const std::vector<std::string>& args, const std::string&) -> Status {
      started.push_back(p + " " + args.at(0) + " " + args.at(1));
      return {};
    };
    sys.processAlive = [](std::int64_t) { return false; };
    sys.pause = [](double) {};
    sys.rename = update::RenameFile;
    r.version = "1.0.0";
    r.system = sys;
    r.build();
  }
  json admin(const std::string& path, const json& body) {
    auto res = http->Send({"POST", devStore() + path, {{"Content-Type", "application/json"}}, body.dump()});
    EXPECT_TRUE(res) << path;
    return res && !res->body.empty() ? json::parse(res->body) : json();
  }
  std::vector<std::string> requests() {
    auto res = http->Send({"GET", devStore() + "/_admin/requests", {}, std::nullopt});
    std::vector<std::string> out;
    if (!res) return out;
    const json log = json::parse(res->body);
    for (const auto& q : log["requests"]) {
      std::string path = q["path"];
      if (!path.starts_with("/_admin/")) out.push_back(path);
    }
    return out;
  }
  void offer(const std::string& version, const std::string& archive, json extra = json::object()) {
    json body = {{"version", version}, {"build", std::string(update::BuildEntry())},
                 {"archive", Base64(std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()))}};
    body.update(extra);
    admin("/_admin/update", body);
  }
  void signIn() {
    static int n = 0;
    ASSERT_TRUE(r.a->Register("update" + std::to_string(++n) + "@example.com", "ผู้ทดสอบ", "password1"));
  }
  // The watcher's first check: 15 s after the start.
  void firstCheck() {
    r.start();
    ASSERT_TRUE(r.time->waitSleepers(2));  // the window watcher and the update watcher
    r.time->advanceMs(15'000);
    ASSERT_TRUE(r.time->waitSleepers(2)) << "the update watcher waits again after its check";
  }
  std::vector<std::string> updateEvents() {
    std::vector<std::string> out;
    for (const auto& [name, data] : r.window.Events())
      if (name == "update") out.push_back(data);
    return out;
  }

  AppRig r{devStore(), false};
  std::unique_ptr<app::HttpClient> http = app::NewHttpClient();
  std::string program;
  std::vector<std::string> started;
};

TEST_F(UpdateFlow, SignedOutNothingIsAsked) {
  offer("1.2.0", update::test::zipOf({{update::ExeName(), "new " + marker("1.2.0")}}));
  firstCheck();
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(r.a->Call("UpdateInfo", json::array()), "null");
}

TEST_F(UpdateFlow, ANewerVersionIsStagedAnnouncedAndInstalledOnThePress) {
  const std::string newProgram = "new program " + marker("1.2.0");
  offer("1.2.0", update::test::zipOf({{"readme.txt", "hi"}, {update::ExeName(), newProgram}}));
  signIn();
  firstCheck();
  const std::string build(update::BuildEntry());
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"/api/register", "/api/games?app=kivra", "/api/download/kivra-service/" + build}));
  EXPECT_EQ(updateEvents(), std::vector<std::string>{R"({"ready":true,"version":"1.2.0"})"});
  EXPECT_EQ(r.a->Call("UpdateInfo", json::array()), R"({"ready":true,"version":"1.2.0"})");
  EXPECT_EQ(slurp(toPath(update::stagedInfo(r.dataDir))), "1.2.0");

  // The press on the notice.
  ASSERT_TRUE(r.a->Call("RestartToUpdate", json::array()).has_value());
  EXPECT_EQ(slurp(toPath(program)), newProgram);
  EXPECT_EQ(started, std::vector<std::string>{program + " --settled --after-update=4242"});
  EXPECT_FALSE(fs::exists(toPath(r.dataDir) / "app.pid"));
  EXPECT_FALSE(fs::exists(toPath(r.dataDir) / "update"));
  const auto calls = r.window.TakeCalls();
  EXPECT_EQ(calls.empty() ? "" : calls.back(), "Quit");
}

TEST_F(UpdateFlow, ABadDownloadLeavesTheProgramUntouched) {
  const std::string good = update::test::zipOf({{update::ExeName(), "new " + marker("1.2.0")}});
  const std::string nested = update::test::zipOf({{"bin/" + update::ExeName(), "new " + marker("1.2.0")}});
  struct Row {
    std::string what, archive;
    json extra;
  } rows[] = {
      {"a wrong checksum", good, {{"sha256", std::string(64, 'a')}}},
      {"no checksum", good, {{"sha256", nullptr}}},
      {"no program at the top and no X-Entry", nested, json::object()},
      {"another version inside", update::test::zipOf({{update::ExeName(), "new " + marker("1.3.0")}}), json::object()},
      {"a cut download", good, {{"truncate", 10}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    offer("1.2.0", row.archive, row.extra);
    signIn();
    firstCheck();
    EXPECT_TRUE(updateEvents().empty());
    EXPECT_FALSE(fs::exists(toPath(update::stagedInfo(r.dataDir))));
    EXPECT_EQ(slurp(toPath(program)), "running program " + marker("1.0.0"));
    auto pressed = r.a->Call("RestartToUpdate", json::array());
    ASSERT_FALSE(pressed.has_value());
    EXPECT_EQ(pressed.error(), "ยังไม่มีเวอร์ชันใหม่ที่โหลดไว้");
    r.build();  // a fresh App, engine and watcher for the next row
  }
}

TEST_F(UpdateFlow, XEntryNamesTheProgramInAFolder) {
  const std::string nested = update::test::zipOf({{"bin\\" + update::ExeName(), "new " + marker("1.2.0")}});
  offer("1.2.0", nested, {{"entry", "BIN/" + update::ExeName()}});
  signIn();
  firstCheck();
  EXPECT_EQ(updateEvents().size(), 1u);
  EXPECT_EQ(slurp(toPath(update::stagedExe(r.dataDir))), "new " + marker("1.2.0"));
}

}  // namespace
}  // namespace kivra::testing
