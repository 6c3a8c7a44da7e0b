// The single-instance lock on Linux: a lock file held with flock and a Unix
// socket beside it, in the user's runtime folder ($XDG_RUNTIME_DIR, else a
// folder of the user's own under /tmp with its owner and rights checked). A
// second copy sends its arguments and working folder over the socket; both
// ends check that the other runs as the same user.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/shell/posix/instance_posix.hpp"
#include "app/shell/hand_over.hpp"
#include "app/shell/system.hpp"
#include "engine/core/file.hpp"
#include "engine/core/log.hpp"

namespace kivra::shell {
namespace {

bool ownPrivateFolder(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

bool peerIsUs(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

// Reads until the end of the stream, at most limit bytes, giving up when
// nothing comes for the time.
bool readAll(int fd, std::string& out, std::size_t limit, int waitMs) {
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > limit) return false;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return fail("the lock's socket path is too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

class PosixLock final : public sys::InstanceLock {
 public:
  PosixLock(int lockFd, int listenFd, std::string socketPath, sys::HandOver onHandOver)
      : lockFd_(lockFd), listenFd_(listenFd), socketPath_(std::move(socketPath)), onHandOver_(std::move(onHandOver)) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::jthread([this] { serve(); });
  }
  ~PosixLock() override {
    if (stop_[1] >= 0) (void)!::write(stop_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    ::unlink(socketPath_.c_str());
    ::close(listenFd_);
    ::close(lockFd_);  // releases the lock last
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  void serve() {
    for (;;) {
      pollfd p[2] = {{listenFd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, stop_[0] >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      handle(fd);
      ::close(fd);
    }
  }

  void handle(int fd) {
    if (!peerIsUs(fd)) {
      logf("window: refused a hand-over from another user");
      return;
    }
    std::string text;
    if (!readAll(fd, text, MaxHandOverBytes, 3000)) return;
    auto message = ReadHandOver(text);
    if (!message) return;
    writeAll(fd, "ok");
    if (onHandOver_) onHandOver_(std::move(message->args), std::move(message->cwd));
  }

  int lockFd_;
  int listenFd_;
  std::string socketPath_;
  sys::HandOver onHandOver_;
  int stop_[2] = {-1, -1};
  std::jthread thread_;
};

Result<int> listenAt(const std::string& path) {
  auto addr = socketAddress(path);
  if (!addr) return fail(addr.error());
  ::unlink(path.c_str());  // a socket left by a copy that ended without clean-up
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(systemMessage(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd, 8) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(systemMessage(err));
  }
  ::chmod(path.c_str(), 0600);
  return fd;
}

Status sendHandOver(const std::string& path, const std::vector<std::string>& args, const std::string& cwd) {
  auto addr = socketAddress(path);
  if (!addr) return fail(addr.error());
  const std::string message = WriteHandOver(args, cwd);
  // The first copy may be between taking the lock and listening.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(systemMessage(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      if (!peerIsUs(fd)) {
        ::close(fd);
        return fail("the running copy belongs to another user");
      }
      std::string ack;
      const bool ok = writeAll(fd, message) && ::shutdown(fd, SHUT_WR) == 0 && readAll(fd, ack, 16, 5000) &&
                      ack == "ok";
      ::close(fd);
      if (ok) return {};
      return fail("the running copy did not take the hand-over");
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  return fail("another copy holds the lock but does not answer");
}

}  // namespace

std::string InstanceFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && ownPrivateFolder(runtime)) {
    return runtime;
  }
  const std::string dir = fmt::format("/tmp/kivra-{}", ::geteuid());
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

Result<sys::LockOutcome> AcquireLockIn(const std::string& folder, const std::string& id,
                                       const std::vector<std::string>& args, const std::string& workingDir,
                                       sys::HandOver onHandOver) {
  if (!ownPrivateFolder(folder)) {
    return fail(fmt::format("the folder {} for the single-instance lock is not the user's own", folder));
  }
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return fail("bad lock id");
  }
  const std::string base = folder + "/kivra-" + id;
  const int lockFd = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return fail(fmt::format("single-instance lock: {}", systemMessage(errno)));
  if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
    auto listening = listenAt(base + ".sock");
    if (!listening) {
      ::close(lockFd);
      return fail(fmt::format("single-instance lock: {}", listening.error().message));
    }
    sys::LockOutcome outcome;
    outcome.lock = std::make_unique<PosixLock>(lockFd, *listening, base + ".sock", std::move(onHandOver));
    return outcome;
  }
  const int err = errno;
  ::close(lockFd);
  if (err != EWOULDBLOCK) return fail(fmt::format("single-instance lock: {}", systemMessage(err)));
  if (auto sent = sendHandOver(base + ".sock", args, workingDir); !sent) {
    return fail(fmt::format("single-instance lock: {}", sent.error().message));
  }
  sys::LockOutcome outcome;
  outcome.handedOver = true;
  return outcome;
}

namespace sys {

Result<LockOutcome> AcquireInstanceLock(const std::string& id, const std::vector<std::string>& args,
                                        HandOver onHandOver) {
  return AcquireLockIn(InstanceFolder(), id, args, WorkingDir(), std::move(onHandOver));
}

}  // namespace sys
}  // namespace kivra::shell
