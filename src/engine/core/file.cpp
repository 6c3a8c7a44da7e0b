#include "engine/core/file.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace kivra {

std::filesystem::path toPath(std::string_view utf8) {
  std::u8string s(utf8.begin(), utf8.end());
  return std::filesystem::path(s);
}

std::string fromPath(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string systemMessage(int errnum) { return std::generic_category().message(errnum); }

namespace {

// "PATH: reason": the system's reasons say what went wrong ("No such file or
// directory", "No space left on device"), so the path is named once.
std::string describe(const std::string& path, int err) { return fmt::format("{}: {}", path, systemMessage(err)); }

#if defined(_WIN32)
int openRead(const std::filesystem::path& p) { return _wopen(p.c_str(), _O_RDONLY | _O_BINARY); }
int openNew(const std::filesystem::path& p) {
  return _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long long readSome(int fd, char* buf, std::size_t n) {
  return _read(fd, buf, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
long long writeSome(int fd, const char* buf, std::size_t n) {
  return _write(fd, buf, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
int closeFile(int fd) { return _close(fd); }
bool isDirectory(int fd) {
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}
#else
// Without O_NONBLOCK, opening a named pipe waits for a writer, forever if
// none comes. Regular files go back to blocking reads at once; pipes and
// devices keep the flag and wait in poll for data that a writer announces.
int openRead(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fd;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}
int openNew(const std::filesystem::path& p) { return ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666); }
long long readSome(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // A pipe with a writer that has sent nothing yet.
    struct pollfd pfd {fd, POLLIN, 0};
    if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return -1;
  }
}
long long writeSome(int fd, const char* buf, std::size_t n) {
  for (;;) {
    ssize_t put = ::write(fd, buf, n);
    if (put >= 0 || errno != EINTR) return put;
  }
}
int closeFile(int fd) { return ::close(fd); }
bool isDirectory(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}
#endif

}  // namespace

Result<InputFile> InputFile::Open(const std::string& path) {
  int fd = openRead(toPath(path));
  if (fd < 0) return fail(describe(path, errno));
  if (isDirectory(fd)) {
    closeFile(fd);
    return fail(fmt::format("{}: is a directory", path));
  }
  return InputFile(path, fd);
}

InputFile::InputFile(InputFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

InputFile::~InputFile() {
  if (fd_ >= 0) closeFile(fd_);
}

Result<std::size_t> InputFile::ReadInto(std::string& data, std::size_t n) {
  const std::size_t old = data.size();
  data.resize(old + n);
  long long got = readSome(fd_, data.data() + old, n);
  if (got < 0) {
    int err = errno;
    data.resize(old);
    return fail(describe(path_, err));
  }
  data.resize(old + static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

Status InputFile::ReadUpTo(std::string& data, std::size_t limit) {
  while (data.size() < limit) {
    auto got = ReadInto(data, std::min<std::size_t>(limit - data.size(), 1u << 20));
    if (!got) return fail(got.error());
    if (*got == 0) break;
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  auto f = InputFile::Open(path);
  if (!f) return fail(f.error());
  std::string data;
  for (;;) {
    auto got = f->ReadInto(data, 1u << 16);
    if (!got) return fail(got.error());
    if (*got == 0) return data;
  }
}

Result<std::string> ReadFileUpTo(const std::string& path, std::size_t limit) {
  auto f = InputFile::Open(path);
  if (!f) return fail(f.error());
  std::string data;
  (void)f->ReadUpTo(data, limit);  // a failing read ends the data, as documented
  return data;
}

Result<std::string> ReadFileAtMost(const std::string& path, std::size_t limit) {
  auto f = InputFile::Open(path);
  if (!f) return fail(f.error());
  std::string data;
  if (Status s = f->ReadUpTo(data, limit + 1); !s) return fail(s.error());
  if (data.size() > limit) return fail(fmt::format("{}: larger than {} bytes", path, limit));
  return data;
}

Result<std::filesystem::path> OutputTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = toPath(path);
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec || st.type() == fs::file_type::not_found) return p;  // a new file
    if (st.type() == fs::file_type::symlink) {
      if (hops == 40) return fail(fmt::format("{}: too many levels of symbolic links", path));
      fs::path next = fs::read_symlink(p, ec);
      if (ec) return fail(fmt::format("{}: {}", path, ec.message()));
      p = next.is_absolute() ? next : p.parent_path() / next;
      continue;
    }
    if (st.type() == fs::file_type::directory) return fail(fmt::format("{}: is a directory", path));
    if (st.type() != fs::file_type::regular) return fail(fmt::format("{}: not a regular file", path));
    return p;
  }
}

Status WriteFileAtomic(const std::string& path, std::span<const std::byte> data) {
  auto target = OutputTarget(path);
  if (!target) return fail(target.error());
  const std::filesystem::path dir = target->parent_path();
  std::random_device rd;
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    std::uint64_t r = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    tmp = dir / toPath(fmt::format(".kivra-{:012x}.tmp", r & 0xFFFF'FFFF'FFFFull));
    fd = openNew(tmp);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(describe(path, errno));
  auto discard = [&tmp] {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
  };
  const char* p = reinterpret_cast<const char*>(data.data());
  std::size_t left = data.size();
  int err = 0;
  while (left > 0) {
    long long put = writeSome(fd, p, left);
    if (put <= 0) {
      err = put < 0 ? errno : ENOSPC;
      break;
    }
    p += put;
    left -= static_cast<std::size_t>(put);
  }
  if (closeFile(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    discard();
    return fail(describe(path, err));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, *target, ec);
  if (ec) {
    discard();
    return fail(fmt::format("{}: {}", path, ec.message()));
  }
  return {};
}

Status WriteFileAtomic(const std::string& path, std::string_view data) {
  return WriteFileAtomic(path, std::as_bytes(std::span(data.data(), data.size())));
}

}  // namespace kivra
