// The page files read from the project's frontend/ folder when the program
// starts: the development build's way of carrying them until they are
// linked into the program file.
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "app/page_files.hpp"
#include "engine/core/file.hpp"

#ifndef KIVRA_FRONTEND_DIR
#define KIVRA_FRONTEND_DIR "frontend"
#endif

namespace kivra::app {

Result<shell::PageFiles> FrontendFiles() {
  // The bytes live for the life of the process, as the views require.
  static std::map<std::string, std::string> bytes;
  static std::mutex mu;
  std::lock_guard lock(mu);
  const std::filesystem::path root = toPath(KIVRA_FRONTEND_DIR);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(root / "index.html", ec))
    return fail(fromPath(root / "index.html") + ": not found");
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string key = fromPath(it->path().lexically_relative(root).generic_u8string());
    auto data = ReadFile(fromPath(it->path()));
    if (!data) return fail(data.error());
    bytes[key] = std::move(*data);
  }
  if (ec) return fail(fromPath(root) + ": " + ec.message());
  shell::PageFiles files;
  for (const auto& [k, v] : bytes) files.emplace(k, std::string_view(v));
  return files;
}

}  // namespace kivra::app
