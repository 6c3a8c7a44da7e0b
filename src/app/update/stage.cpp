#include "app/update/stage.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "app/update/version.hpp"
#include "app/update/zip.hpp"
#include "engine/core/file.hpp"
#include "engine/core/sha256.hpp"

namespace kivra::update {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string stagingDir(const std::string& dataDir) { return fromPath(toPath(dataDir) / "update"); }

// A program file at the top of the archive: on Windows any ".exe", on
// Linux the program's own name.
bool topLevelProgram(const std::string& normalised) {
  if (normalised.find('/') != std::string::npos) return false;
#if defined(_WIN32)
  return normalised.ends_with(".exe");
#else
  return normalised == lower(ExeName());
#endif
}

void removeStaging(const std::string& dataDir) {
  std::error_code ec;
  fs::remove_all(toPath(stagingDir(dataDir)), ec);
}

void removeOld(const System& sys) {
  auto running = sys.runningExe();
  if (!running) return;
  std::error_code ec;
  fs::remove(toPath(*running + ".old"), ec);
}

}  // namespace

std::string_view BuildEntry() {
#if defined(_WIN32)
  return "win";
#else
  return "linux";
#endif
}

std::string stagedExe(const std::string& dataDir) { return fromPath(toPath(stagingDir(dataDir)) / toPath(ExeName())); }
std::string stagedInfo(const std::string& dataDir) { return fromPath(toPath(stagingDir(dataDir)) / "ready.json"); }

Status stageUpdate(const System& sys, const std::string& dataDir, const Download& d) {
  if (d.body.size() > MaxDownloadBytes) return fail("update file is larger than 300 MiB");
  if (d.sha256.empty() || lower(d.sha256) != Sha256Hex(d.body))
    return fail("update file does not match the store's checksum");
  auto zip = ZipArchive::Open(d.body);
  if (!zip) return fail(zip.error());
  const ZipEntry* chosen = nullptr;
  const std::string wanted = lower(d.entry);
  for (const ZipEntry& e : zip->entries()) {
    std::string name = e.name;
    for (char& c : name)
      if (c == '\\') c = '/';
    name = lower(name);
    if (!wanted.empty() && name == wanted) {
      chosen = &e;
    } else if (chosen == nullptr && topLevelProgram(name)) {
      chosen = &e;
    }
  }
#if defined(_WIN32)
  if (chosen == nullptr) return fail("no .exe in the update");
#else
  if (chosen == nullptr) return fail(fmt::format("no {} in the update", ExeName()));
#endif
  auto program = zip->Read(*chosen, MaxDownloadBytes);
  if (!program) return fail(program.error());
  const std::string found = versionIn(*program);
  if (found != d.version) return fail(fmt::format("the uploaded file is version {:?}, the store says {:?}", found, d.version));

  std::error_code ec;
  fs::create_directories(toPath(stagingDir(dataDir)), ec);
  if (ec) return fail(fmt::format("{}: {}", stagingDir(dataDir), ec.message()));
  const std::string staged = stagedExe(dataDir), tmp = staged + ".tmp";
  if (Status s = WriteFileAtomic(tmp, *program); !s) return s;
  fs::permissions(toPath(tmp), fs::perms(0755), fs::perm_options::replace, ec);
  if (Status s = renameRetry(sys, tmp, staged); !s) return s;
  if (Status s = WriteFileAtomic(stagedInfo(dataDir), d.version); !s) return s;
  return {};
}

Result<std::string> applyStaged(const System& sys, const std::string& dataDir) {
  auto info = ReadFileUpTo(stagedInfo(dataDir), 256);
  if (!info) return std::string();
  const std::string marker = exeVersion(stagedExe(dataDir));
  const std::string ready = trimmed(*info);
  if (!marker.empty() && marker == ready && newer(ready, sys.version)) {
    auto running = sys.runningExe();
    if (!running) return fail(running.error());
    if (Status s = copyExe(sys, stagedExe(dataDir), *running); !s) return fail(s.error());
    removeStaging(dataDir);
    return *running;
  }
  removeStaging(dataDir);
  return std::string();
}

Status relaunch(const System& sys, const std::string& path) {
  return sys.start(path, {"--settled", fmt::format("--after-update={}", sys.pid)},
                   fromPath(toPath(path).parent_path()));
}

bool startupUpdate(const System& sys, const std::string& dataDir) {
  for (const std::string& a : sys.args) {
    if (!a.starts_with("--after-update=")) continue;
    std::string_view rest = std::string_view(a).substr(15);
    std::int64_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec == std::errc() && end == rest.data() + rest.size() && pid != sys.pid) {
      // At most 20 s, checking every 100 ms.
      for (int i = 0; i < 200 && sys.processAlive(pid); ++i) sys.pause(0.1);
    }
    removeOld(sys);
    return false;
  }
  if (!otherCopyRunning(sys, dataDir)) {
    auto path = applyStaged(sys, dataDir);
    if (path && !path->empty()) {
      const bool started = static_cast<bool>(relaunch(sys, *path));
      removeOld(sys);
      return started;
    }
  }
  removeOld(sys);
  return false;
}

}  // namespace kivra::update
