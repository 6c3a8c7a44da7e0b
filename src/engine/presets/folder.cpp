#include "engine/presets/folder.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>

#include "engine/core/file.hpp"
#include "engine/presets/builtins.hpp"
#include "engine/presets/text.hpp"
#include "engine/presets/writer.hpp"

namespace kivra::presets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view WrongSuffix = "ใช้ไฟล์ .kivrashade.json เท่านั้น";
constexpr std::string_view TooLarge = "ไฟล์พรีเซ็ตใหญ่เกินกำหนด";

bool hasSuffix(std::string_view fileName) { return text::LowerASCII(fileName).ends_with(PresetSuffix); }

struct Entry {
  std::string lower;  // the sort key
  std::string name;
};

// The preset files of one folder in scan order, at most MaxFilesPerFolder;
// nullopt when the folder cannot be listed.
std::optional<std::vector<Entry>> listFolder(const std::string& folder) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(toPath(folder), ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string name = fromPath(it->path().filename());
    if (!hasSuffix(name)) continue;
    // Regular files only (a link counts as what it points to): a
    // directory is not a preset, and opening a pipe or a device could
    // block the scan.
    std::error_code sec;
    if (!it->is_regular_file(sec)) continue;
    entries.push_back(Entry{text::LowerASCII(name), std::move(name)});
  }
  if (ec) return std::nullopt;
  // Names equal apart from letter case keep a fixed order too.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return std::tie(a.lower, a.name) < std::tie(b.lower, b.name); });
  if (entries.size() > MaxFilesPerFolder) entries.resize(MaxFilesPerFolder);
  return entries;
}

std::string systemError(std::string_view op, const std::string& path, const std::error_code& ec) {
  return fmt::format("{} {}: {}", op, path, ec.message());
}

}  // namespace

std::string LibraryDir(const UserEnvironment& env) {
  return fromPath(toPath(LocalAppDataDir(env)) / "KIVRATonelab" / "Presets");
}

std::string LibraryDir() { return LibraryDir(SystemEnvironment()); }

Result<Preset> LoadPreset(const std::string& path) {
  if (!hasSuffix(fromPath(toPath(path).filename()))) return fail(std::string(WrongSuffix));
  // One byte more than the limit tells a file at the limit from a larger one.
  Result<std::string> data = ReadFileUpTo(path, MaxPresetBytes + 1);
  if (!data) return fail(data.error());
  if (data->size() > MaxPresetBytes) return fail(std::string(TooLarge));
  return ParsePreset(*data, path);
}

std::vector<Preset> ScanPresets(std::span<const std::string> folders) {
  std::vector<Preset> out = builtinPresets();
  std::set<std::string, std::less<>> seen;
  for (const Preset& p : out) seen.insert(p.Key);
  for (const std::string& folder : folders) {
    std::optional<std::vector<Entry>> entries;
    try {
      entries = listFolder(folder);
    } catch (const std::exception&) {
      // A name the system cannot convert (or no memory): skip the folder.
      continue;
    }
    if (!entries) continue;
    for (const Entry& e : *entries) {
      Result<Preset> p = LoadPreset(fromPath(toPath(folder) / toPath(e.name)));
      if (!p || !seen.insert(p->Key).second) continue;
      out.push_back(std::move(*p));
    }
  }
  return out;
}

Result<std::string> ImportPreset(const std::string& source, const std::string& folder) {
  Result<Preset> p = LoadPreset(source);
  if (!p) return fail(p.error());
  std::error_code ec;
  fs::create_directories(toPath(folder), ec);
  if (ec) return fail(systemError("mkdir", folder, ec));
  std::string target = fromPath(toPath(folder) / toPath(p->Key + std::string(PresetSuffix)));
  if (Status s = WriteFileAtomic(target, PresetJSON(*p)); !s) return fail(s.error());
  return p->Key;
}

}  // namespace kivra::presets
