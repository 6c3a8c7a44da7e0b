// Finding and starting the browser on Linux, the pipe over file
// descriptors, the system browser through xdg-open.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/shell/system.hpp"
#include "engine/core/file.hpp"
#include "engine/core/log.hpp"

extern char** environ;

namespace kivra::shell {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class FdPipeImpl final : public Pipe {
 public:
  FdPipeImpl(int readFd, int writeFd) : read_(readFd), write_(writeFd) {}

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(read_.get(), buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(systemMessage(errno));
    }
  }

  Status Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n;
      {
        std::lock_guard lock(mu_);
        if (write_.get() < 0) return fail("closed");
        n = ::write(write_.get(), data.data(), data.size());
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(systemMessage(errno));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void CloseWrite() override {
    std::lock_guard lock(mu_);
    write_.reset();
  }

 private:
  Fd read_;
  std::mutex mu_;
  Fd write_;
};

bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program name looked up on PATH, or a path taken as it stands.
std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (executable(candidate)) return candidate;
  }
  return {};
}

// A descriptor moved above the standard ones and 3/4, close-on-exec.
Result<Fd> high(int fd) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  const int err = errno;
  ::close(fd);
  if (moved < 0) return fail(systemMessage(err));
  return Fd(moved);
}

class PosixBrowser final : public sys::BrowserProcess {
 public:
  PosixBrowser(pid_t pid, std::unique_ptr<Pipe> pipe) : pid_(pid), pipe_(std::move(pipe)) {}
  ~PosixBrowser() override {
    if (!exit_) {
      Kill();
      WaitFor(std::chrono::seconds(5));
    }
  }

  Pipe& pipe() override { return *pipe_; }
  long pid() const override { return pid_; }

  std::optional<sys::BrowserExit> WaitFor(std::chrono::milliseconds time) override {
    const auto until = std::chrono::steady_clock::now() + time;
    std::lock_guard lock(mu_);
    while (!exit_) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        sys::BrowserExit e;
        if (WIFEXITED(status)) {
          e.clean = WEXITSTATUS(status) == 0;
          e.description = fmt::format("status {}", WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
          e.description = fmt::format("signal {}", WTERMSIG(status));
        }
        exit_ = e;
        break;
      }
      if (r < 0 && errno != EINTR) {
        exit_ = sys::BrowserExit{false, systemMessage(errno)};
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_;
  }

  void Kill() override {
    std::lock_guard lock(mu_);
    if (!exit_) ::kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  std::unique_ptr<Pipe> pipe_;
  std::mutex mu_;
  std::optional<sys::BrowserExit> exit_;
};

}  // namespace

std::unique_ptr<Pipe> FdPipe(int readFd, int writeFd) { return std::make_unique<FdPipeImpl>(readFd, writeFd); }

namespace sys {

Result<std::string> FindBrowser() {
  if (const char* chosen = std::getenv("KIVRA_BROWSER"); chosen && *chosen) {
    std::string found = findProgram(chosen);
    if (found.empty()) {
      return fail(fmt::format("ไม่พบเบราว์เซอร์ \"{}\" ที่ตั้งไว้ใน KIVRA_BROWSER: ติดตั้ง Chromium "
                              "(sudo apt install chromium) หรือแก้ค่า KIVRA_BROWSER แล้วเปิดโปรแกรมอีกครั้ง",
                              chosen));
    }
    return found;
  }
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    if (std::string found = findProgram(name); !found.empty()) return found;
  }
  return fail(
      "ไม่พบเบราว์เซอร์ Chromium หรือ Google Chrome ซึ่งโปรแกรมใช้แสดงหน้าต่าง: ติดตั้ง Chromium "
      "(sudo apt install chromium) แล้วเปิดโปรแกรมอีกครั้ง");
}

bool RunningAsRoot() { return ::geteuid() == 0; }

Result<std::unique_ptr<BrowserProcess>> StartBrowser(const std::string& program,
                                                     const std::vector<std::string>& args) {
  // The browser reads commands on 3 and writes answers on 4.
  int toBrowser[2];
  int fromBrowser[2];
  if (::pipe2(toBrowser, O_CLOEXEC) != 0) return fail(systemMessage(errno));
  if (::pipe2(fromBrowser, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(toBrowser[0]);
    ::close(toBrowser[1]);
    return fail(systemMessage(err));
  }
  auto childRead = high(toBrowser[0]);
  auto ourWrite = high(toBrowser[1]);
  auto ourRead = high(fromBrowser[0]);
  auto childWrite = high(fromBrowser[1]);
  if (!childRead || !ourWrite || !ourRead || !childWrite) return fail("no descriptors for the browser's pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The browser's chatter stays out of the program's log unless asked for.
  if (!std::getenv("KIVRA_BROWSER_LOG")) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, childRead->get(), 3);
  posix_spawn_file_actions_adddup2(&actions, childWrite->get(), 4);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv0 = {program};
  argv0.insert(argv0.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv0) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return fail(systemMessage(err));
  childRead->reset();
  childWrite->reset();
  auto pipe = FdPipe(ourRead->release(), ourWrite->release());
  return std::unique_ptr<BrowserProcess>(std::make_unique<PosixBrowser>(pid, std::move(pipe)));
}

void OpenInSystemBrowser(const std::string& url) {
  const char* chosen = std::getenv("KIVRA_OPEN_URL");
  const std::string program = findProgram(chosen && *chosen ? chosen : "xdg-open");
  if (program.empty()) {
    logf("window: cannot open {}: xdg-open is not installed", url);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string prog = program;
  std::string arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    logf("window: cannot open {}: {}", url, systemMessage(err));
    return;
  }
  // Reaped in the background so no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string WorkingDir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : fromPath(dir);
}

}  // namespace sys
}  // namespace kivra::shell
