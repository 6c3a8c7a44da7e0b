// Google sign-in through the system browser: the service hands out an
// address to open and a poll token; the program asks every 1.5 s whether
// the sign-in is done, for at most 300 s, until it is cancelled or another
// sign-in starts.
#include <memory>
#include <stop_token>

#include "app/app.hpp"
#include "app/json_read.hpp"

namespace kivra::app {

namespace {

constexpr std::int64_t PollEveryMs = 1500;
constexpr std::int64_t WaitLimitMs = 300'000;

StoreResult failure(std::string_view text) { return std::unexpected(StoreError{false, 0, "", std::string(text)}); }

std::string text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

StoreResult App::GoogleLogin() {
  auto wait = std::make_shared<std::stop_source>();
  const std::int64_t deadline = time_->nowMs() + WaitLimitMs;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mu_);
    if (cancelLogin_) cancelLogin_();  // the earlier sign-in ends as cancelled
    serial = ++loginSerial_;
    cancelLogin_ = [this, wait] {
      wait->request_stop();
      time_->wake();
    };
  }
  // On every way out the wait is released (unless a newer sign-in owns it).
  struct Release {
    App* app;
    std::uint64_t serial;
    ~Release() {
      std::lock_guard lock(app->mu_);
      if (app->loginSerial_ == serial) app->cancelLogin_ = nullptr;
    }
  } release{this, serial};

  StoreResult started = client_->call("POST", "/api/auth/google/start?app=kivra", nullptr);
  if (!started) return started;
  auto start = ParseJSON(*started);
  if (!start || !start->is_object()) return failure(BadAnswerText);
  const std::string loginId = text(*start, "login_id"), pollToken = text(*start, "poll_token"),
                    url = text(*start, "url");
  if (url.empty()) return failure(BadAnswerText);
  openBrowser_(url);

  const nlohmann::json body{{"login_id", loginId}, {"poll_token", pollToken}};
  std::stop_token stop = wait->get_token();
  for (;;) {
    if (!time_->sleepMs(PollEveryMs, stop)) break;
    if (time_->nowMs() >= deadline) break;
    StoreResult r = client_->call("POST", "/api/auth/google/poll", &body);
    if (stop.stop_requested()) break;  // cancelled while the poll was under way
    if (!r) {
      if (!r.error().api) continue;  // no answer: the network may come back
      return r;
    }
    auto j = ParseJSON(*r);
    if (!j || !j->is_object()) return failure(BadAnswerText);
    std::string status = text(*j, "status"), token = text(*j, "token");
    if (status == "done" && !token.empty()) {
      setToken(std::move(token));
      bringToFront();
      auto user = j->find("user");
      return user == j->end() ? std::string("null")
                              : user->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  if (stop.stop_requested()) return failure("cancelled");
  return failure("รอนานเกินไป กดเข้าสู่ระบบด้วย Google อีกครั้ง");
}

void App::CancelGoogleLogin() {
  std::lock_guard lock(mu_);
  if (cancelLogin_) {
    cancelLogin_();
    cancelLogin_ = nullptr;
  }
}

}  // namespace kivra::app
