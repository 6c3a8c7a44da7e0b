// Helpers of the tests that run on a real X server (scripts/x11-session
// starts one, with a window manager and a compositor): the test game as a
// child process, xdotool, waiting for the server, and a loop thread that
// runs the platform's Run with commands from the test.
#pragma once

#include <gtest/gtest.h>

#include "platform/linux/x11/x_headers.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/queue.hpp"
#include "engine/platform.hpp"

extern char** environ;

namespace kivra::x11test {

// Polls cond every 10 ms for up to seconds; the X server and the window
// manager work at their own pace.
inline bool WaitFor(const std::function<bool()>& cond, double seconds = 20.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// Runs a program (no shell) and returns its exit status.
inline int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int Xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return RunProgram(std::move(args));
}

// The test game: started with its arguments, ended with the object.
class Game {
 public:
  explicit Game(std::vector<std::string> args, std::string program = KIVRA_X11_TEST_GAME) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (std::optional<std::string> l = Line(60.0); l && l->rfind("ready ", 0) == 0)
      window_ = std::strtoul(l->c_str() + 6, nullptr, 10);
  }
  ~Game() { Kill(); }
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  Window window() const { return window_; }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }
  // The next line the game printed, waiting up to seconds.
  std::optional<std::string> Line(double seconds = 20.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
      if (std::size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[256];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string buf_;
  Window window_ = 0;
};

// The platform's Run on a thread of its own; the test hands it commands,
// each run in a step and waited for, and reads the events Run sent.
class Loop {
 public:
  explicit Loop(Platform& p) : p_(p) {
    thread_ = std::thread([this] {
      p_.Run([this] { return step(); }, events_,
             [this](Result<std::vector<std::string>> names) {
               std::lock_guard lock(mu_);
               ready_ = std::move(names);
               cv_.notify_all();
             });
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_.has_value(); });
  }
  ~Loop() { Stop(); }

  const Result<std::vector<std::string>>& Ready() const { return *ready_; }

  // Runs f on the loop thread and returns its result.
  template <class F>
  auto Do(F f) -> decltype(f()) {
    using R = decltype(f());
    std::packaged_task<R()> task(std::move(f));
    std::future<R> result = task.get_future();
    {
      std::lock_guard lock(mu_);
      commands_.emplace_back([&task] { task(); });
    }
    return result.get();
  }

  // The events sent since the last call: waits up to 5 s for expect of
  // them, then 0.3 s more for any beyond (which the caller sees).
  std::vector<std::string> Events(std::size_t expect) {
    std::vector<std::string> got;
    auto take = [&] {
      while (std::optional<std::string> e = events_.try_pop()) got.push_back(*e);
    };
    WaitFor([&] {
      take();
      return got.size() >= expect;
    });
    WaitFor(
        [&] {
          take();
          return false;
        },
        0.3);
    return got;
  }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  bool step() {
    std::deque<std::function<void()>> run;
    {
      std::lock_guard lock(mu_);
      if (quit_) return false;
      run.swap(commands_);
    }
    for (auto& f : run) f();
    return true;
  }

  Platform& p_;
  Queue<std::string> events_{32};
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<std::vector<std::string>>> ready_;
  std::deque<std::function<void()>> commands_;
  bool quit_ = false;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace kivra::x11test
