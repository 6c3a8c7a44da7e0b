// A private X display for tests of real windows: Xvfb on a display number it
// picks itself (-displayfd, so tests running side by side never share one)
// with openbox as the window manager. Set up once per test program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kivra::test_support {

inline pid_t spawnProgram(std::vector<std::string> argv, int keepFd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Output of a command (no shell), its first line at most.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = spawnProgram({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                         fds[1]);
    ::close(fds[1]);
    ASSERT_GT(xvfb_, 0) << "Xvfb did not start";
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    openbox_ = spawnProgram({"openbox", "--sm-disable"});
    ASSERT_GT(openbox_, 0) << "openbox did not start";
    spawnProgram({"sh", "-c",
                  "while kill -0 " + std::to_string(::getpid()) + " 2>/dev/null; do sleep 0.2; done; kill " +
                      std::to_string(openbox_) + " " + std::to_string(xvfb_)});
    // Wait until the window manager has taken the screen.
    for (int i = 0; i < 200; ++i) {
      if (commandOutput("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FAIL() << "openbox did not come up on " << display_;
  }

  // The display outlives the test program's last X call: GTK's connection
  // ends the process when its server goes away first. A watcher ends Xvfb
  // and openbox once this process has ended (also after a crash).
  void TearDown() override {}

  const std::string& display() const { return display_; }

 private:
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
  std::string display_;
};

}  // namespace kivra::test_support
