// A window shell's Window for the App's tests: records every call, answers
// dialogs from a script, and lets the test set the minimised state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/window_shell.hpp"

namespace kivra::testing {

class FakeWindow final : public shell::Window {
 public:
  struct Dialog {
    bool save;
    shell::DialogOptions options;
  };

  void Emit(std::string_view name, std::string json) override {
    std::unique_lock lock(mu_);
    if (blockEmits_) {
      ++blocked_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !blockEmits_; });
      --blocked_;
    }
    events_.emplace_back(std::string(name), std::move(json));
    cv_.notify_all();
  }
  Result<std::string> OpenFileDialog(const shell::DialogOptions& options) override { return dialog(false, options); }
  Result<std::string> SaveFileDialog(const shell::DialogOptions& options) override { return dialog(true, options); }
  void OpenURL(const std::string& url) override { record("OpenURL " + url); }
  void Hide() override { record("Hide"); }
  void Show() override { record("Show"); }
  void ShowApplication() override { record("ShowApplication"); }
  void Minimise() override { record("Minimise"); }
  void Unminimise() override { record("Unminimise"); }
  bool IsMinimised() override {
    std::lock_guard lock(mu_);
    ++minimisedQueries_;
    return minimised_;
  }
  void SetAlwaysOnTop(bool onTop) override { record(onTop ? "OnTop" : "NotOnTop"); }
  void Quit() override { record("Quit"); }

  // --- test side
  // Page events wait in Emit until ReleaseEmits.
  void BlockEmits() {
    std::lock_guard lock(mu_);
    blockEmits_ = true;
  }
  void ReleaseEmits() {
    {
      std::lock_guard lock(mu_);
      blockEmits_ = false;
    }
    cv_.notify_all();
  }
  // Waits (real time, bounded) until a caller is held in Emit.
  bool WaitBlockedEmit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return blocked_ > 0; });
  }
  void SetMinimised(bool m) {
    std::lock_guard lock(mu_);
    minimised_ = m;
  }
  int MinimisedQueries() {
    std::lock_guard lock(mu_);
    return minimisedQueries_;
  }
  // The next dialog's answer (a path; "" for a cancel) or error.
  void AnswerDialog(Result<std::string> answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
  }
  std::vector<Dialog> Dialogs() {
    std::lock_guard lock(mu_);
    return dialogs_;
  }
  std::vector<std::string> TakeCalls() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }
  std::vector<std::pair<std::string, std::string>> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits (real time, bounded) until an event satisfies pred.
  template <class Pred>
  bool WaitEvent(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& e : events_)
        if (pred(e.first, e.second)) return true;
      return false;
    });
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  Result<std::string> dialog(bool save, const shell::DialogOptions& options) {
    std::lock_guard lock(mu_);
    dialogs_.push_back({save, options});
    if (answers_.empty()) return std::string();
    Result<std::string> a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> calls_;
  std::vector<Dialog> dialogs_;
  std::deque<Result<std::string>> answers_;
  bool minimised_ = false;
  bool blockEmits_ = false;
  int blocked_ = 0;
  int minimisedQueries_ = 0;
};

}  // namespace kivra::testing
