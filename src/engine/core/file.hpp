// Whole-file reading and writing. Paths are UTF-8 text everywhere in the
// program; toPath converts at the filesystem boundary.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/error.hpp"

namespace kivra {

std::filesystem::path toPath(std::string_view utf8);
std::string fromPath(const std::filesystem::path& p);

// Reads a whole file.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

// Reads at most limit bytes from the start of a file: reading stops when the
// limit is reached, at the end of the file, or at the first failing read
// (what was read until then is the result). Only a failing open is an error.
[[nodiscard]] Result<std::string> ReadFileUpTo(const std::string& path, std::size_t limit);

// Writes data to path through a temporary file in the same folder and a
// rename, so the file is either the old one or the whole new one. The
// temporary is removed on every failure.
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::span<const std::byte> data);
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::string_view data);

// The system's text for an errno value or a std::error_code.
std::string systemMessage(int errnum);

}  // namespace kivra
