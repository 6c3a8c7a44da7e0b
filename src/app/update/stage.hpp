// Staging a downloaded update and applying it: the new program file waits in
// the data folder's "update" folder until the user restarts into it or the
// next start installs it.
#pragma once

#include <string>
#include <string_view>

#include "app/update/install.hpp"
#include "engine/core/error.hpp"

namespace kivra::update {

inline constexpr std::uint64_t MaxDownloadBytes = 314'572'800;  // 300 MiB
inline constexpr std::uint64_t MaxFailureBodyBytes = 64 * 1024;

// The store's name for this system's build ("win", "linux") and the matching
// download path below "/api/download/kivra-service/".
std::string_view BuildEntry();

std::string stagedExe(const std::string& dataDir);
std::string stagedInfo(const std::string& dataDir);  // "ready.json"

// What the store sent: the whole body, the headers X-Entry and X-Sha256
// (empty when absent) and the version it offers.
struct Download {
  std::string_view body;
  std::string entry;
  std::string sha256;
  std::string version;
};

// Checks a download and stages its program file: the SHA-256 of the body
// against X-Sha256 (letter case aside), the archive entry that X-Entry names
// (else the first program file at the top of the archive), the version
// marker inside it against the store's version; then the file written as
// ".tmp", moved into place, and "ready.json" written last.
[[nodiscard]] Status stageUpdate(const System& sys, const std::string& dataDir, const Download& d);

// Installs a staged update over the running program file when its marker
// matches "ready.json" and is newer than this build; the staging folder is
// removed either way (kept when the replacement failed). The replaced
// program file's path, empty when nothing was applied.
[[nodiscard]] Result<std::string> applyStaged(const System& sys, const std::string& dataDir);

// Starts the program file at path with "--settled" and
// "--after-update=" + this process's id, in its own folder.
[[nodiscard]] Status relaunch(const System& sys, const std::string& path);

// The update step at every start: waits for the process an update replaced,
// or installs a staged update and hands over to it. True when this process
// is to end now.
bool startupUpdate(const System& sys, const std::string& dataDir);

}  // namespace kivra::update
