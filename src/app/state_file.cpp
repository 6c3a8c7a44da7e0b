#include "app/state_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/json_read.hpp"
#include "engine/core/base64.hpp"
#include "engine/core/file.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kivra::app {

Result<StoredState> ReadStateFile(const std::string& path, bool* missing) {
  if (missing) *missing = false;
  std::error_code ec;
  auto status = std::filesystem::status(toPath(path), ec);
  if (ec || !std::filesystem::exists(status)) {
    if (missing) *missing = true;
    return StoredState{};
  }
  if (!std::filesystem::is_regular_file(status)) return fail("not a regular file");
  auto size = std::filesystem::file_size(toPath(path), ec);
  if (!ec && size > MaxStateFileSize)
    return fail(fmt::format("file of {} bytes is larger than {} bytes; not read", size, MaxStateFileSize));
  // One byte past the limit shows a file that grew since the size was read.
  auto text = ReadFileUpTo(path, MaxStateFileSize + 1);
  if (!text) {
    if (missing) *missing = true;
    return StoredState{};
  }
  if (text->size() > MaxStateFileSize) return fail(fmt::format("file is larger than {} bytes; not read", MaxStateFileSize));
  return ParseState(*text);
}

Result<StoredState> ParseState(std::string_view text) {
  auto j = ParseJSON(text);
  if (!j) return fail(j.error());
  if (!j->is_object()) return fail(fmt::format("the state is a JSON {}, not an object", j->type_name()));
  StoredState s;
  if (auto it = j->find("token"); it != j->end() && it->is_string()) s.token = it->get<std::string>();
  if (auto it = j->find("perf"); it != j->end() && it->is_string()) s.perf = it->get<std::string>();
  return s;
}

std::string StateText(const StoredState& state) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!state.token.empty()) j["token"] = state.token;
  if (!state.perf.empty()) j["perf"] = state.perf;
  // Replacement characters for text that is not UTF-8, instead of a throw.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> OpenToken(const std::string& stored, TokenProtector& protector) {
  if (stored.empty()) return std::string();
  auto bytes = DecodeBase64(stored);
  if (!bytes) return stored;  // not Base64: a token stored in plain text
  auto opened = protector.Unprotect(*bytes);
  if (!opened) return fail(opened.error());
  if (!opened->has_value()) return stored;  // Base64 by chance, not protected data
  return **opened;
}

Result<std::string> SealToken(const std::string& token, TokenProtector& protector) {
  if (token.empty()) return std::string();
  auto sealed = protector.Protect(token);
  if (!sealed) return fail(sealed.error());
  return Base64(*sealed);
}

Status WritePrivateFile(const std::string& path, std::string_view text) {
  const std::string tmp = path + ".tmp";
  auto removeTmp = [&] {
    std::error_code ignored;
    std::filesystem::remove(toPath(tmp), ignored);
  };
#if defined(_WIN32)
  // The data folder is the user's own; Windows has no mode bits to set.
  if (auto st = WriteFileAtomic(tmp, text); !st) return st;
#else
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("create {}: {}", tmp, systemMessage(errno)));
  // A temporary left over from an earlier run may carry other permissions.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    removeTmp();
    return fail(fmt::format("write {}: {}", tmp, systemMessage(err)));
  }
#endif
  std::error_code ec;
  std::filesystem::rename(toPath(tmp), toPath(path), ec);
  if (ec) {
    removeTmp();
    return fail(fmt::format("rename {}: {}", tmp, ec.message()));
  }
  return {};
}

}  // namespace kivra::app
