// Whole-file reading and writing. Paths are UTF-8 text everywhere in the
// program; toPath converts at the filesystem boundary.
//
// Inputs are opened without blocking, so a named pipe without a writer reads
// as empty instead of hanging; a pipe or device is read like a file, only
// ever up to the caller's limit. Outputs replace only regular files: a device,
// pipe, socket or folder at the output path is refused, and a symbolic link
// is followed, so the file it points to is replaced and the link stays.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/error.hpp"

namespace kivra {

std::filesystem::path toPath(std::string_view utf8);
std::string fromPath(const std::filesystem::path& p);

// A file open for reading. A folder is refused at Open.
class InputFile {
 public:
  [[nodiscard]] static Result<InputFile> Open(const std::string& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  ~InputFile();

  // Appends up to n bytes to data; the count appended, 0 at the end of the
  // file.
  [[nodiscard]] Result<std::size_t> ReadInto(std::string& data, std::size_t n);
  // Reads until data holds limit bytes or the file ends.
  [[nodiscard]] Status ReadUpTo(std::string& data, std::size_t limit);
  const std::string& path() const { return path_; }

 private:
  InputFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// Reads a whole file.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

// Reads at most limit bytes from the start of a file: reading stops when the
// limit is reached, at the end of the file, or at the first failing read
// (what was read until then is the result). Only a failing open is an error.
[[nodiscard]] Result<std::string> ReadFileUpTo(const std::string& path, std::size_t limit);

// Reads a whole file of at most limit bytes; a longer one is refused
// ("PATH: larger than N bytes") after reading limit + 1 bytes of it.
[[nodiscard]] Result<std::string> ReadFileAtMost(const std::string& path, std::size_t limit);

// Writes data to path through a temporary file in the same folder
// (".kivra-" + 12 random hexadecimal digits + ".tmp", so every name the
// system allows for path works) and a rename, so the file is either the old
// one or the whole new one. The temporary is removed on every failure.
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::span<const std::byte> data);
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::string_view data);

// The file an output path names: symbolic links followed (at most 40), the
// last one possibly dangling. Refused when what stands there is not a
// regular file ("PATH: is a directory", "PATH: not a regular file").
[[nodiscard]] Result<std::filesystem::path> OutputTarget(const std::string& path);

// The system's text for an errno value or a std::error_code.
std::string systemMessage(int errnum);

}  // namespace kivra
