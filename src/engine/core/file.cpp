#include "engine/core/file.hpp"

#include <fmt/format.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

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

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr openFile(const std::filesystem::path& p, const char* mode) {
#if defined(_WIN32)
  std::wstring wmode(mode, mode + std::strlen(mode));
  return FilePtr(_wfopen(p.c_str(), wmode.c_str()));
#else
  return FilePtr(std::fopen(p.c_str(), mode));
#endif
}

std::string describe(const std::string& op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, systemMessage(err));
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  FilePtr f = openFile(toPath(path), "rb");
  if (!f) return fail(describe("open", path, errno));
  std::string data;
  char buf[65536];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    data.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(f.get())) return fail(describe("read", path, errno));
  return data;
}

Result<std::string> ReadFileUpTo(const std::string& path, std::size_t limit) {
  FilePtr f = openFile(toPath(path), "rb");
  if (!f) return fail(describe("open", path, errno));
  std::string data(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    std::size_t n = std::fread(data.data() + got, 1, limit - got, f.get());
    if (n == 0) break;  // end of file or a failing read
    got += n;
  }
  data.resize(got);
  return data;
}

Status WriteFileAtomic(const std::string& path, std::span<const std::byte> data) {
  std::filesystem::path target = toPath(path);
  std::filesystem::path dir = target.parent_path();
  std::random_device rd;
  std::filesystem::path tmp = dir / toPath(fmt::format(".{}.{:08x}.tmp", fromPath(target.filename()), rd()));
  {
    FilePtr f = openFile(tmp, "wb");
    if (!f) return fail(describe("create", path, errno));
    // An empty span may have no data pointer, which fwrite must not get.
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f.get()) == data.size();
    ok = (std::fflush(f.get()) == 0) && ok;
    int err = errno;
    if (std::fclose(f.release()) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) {
      std::error_code ignored;
      std::filesystem::remove(tmp, ignored);
      return fail(describe("write", path, err));
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return fail(fmt::format("rename {}: {}", path, ec.message()));
  }
  return {};
}

Status WriteFileAtomic(const std::string& path, std::string_view data) {
  return WriteFileAtomic(path, std::as_bytes(std::span(data.data(), data.size())));
}

}  // namespace kivra
