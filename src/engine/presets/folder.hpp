// Preset files in folders: the program's own library folder, loading one
// file, scanning folders into a de-duplicated list, and importing a file
// into the library. Preset files are recognised by the name suffix
// ".kivrashade.json" in any letter case.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.hpp"
#include "engine/core/user_dirs.hpp"
#include "engine/presets/preset.hpp"

namespace kivra::presets {

inline constexpr std::string_view PresetSuffix = ".kivrashade.json";
// At most this many preset files of one folder are read per scan.
inline constexpr std::size_t MaxFilesPerFolder = 500;

// The library folder: LocalAppDataDir (LOCALAPPDATA; on Windows the home
// folder when it is empty; elsewhere XDG_DATA_HOME or ~/.local/share) joined
// with "KIVRATonelab" and "Presets". Not created here: importing creates
// it. The first form reads the running system; the second whatever
// environment it is given (tests, the scenario runner).
std::string LibraryDir();
std::string LibraryDir(const UserEnvironment& env);

// Reads and parses one preset file; the preset's Source is the path.
//   a name not ending in ".kivrashade.json" (any case)
//                                     "ใช้ไฟล์ .kivrashade.json เท่านั้น"
//   the file cannot be opened         the system's error
//   more than 16384 bytes             "ไฟล์พรีเซ็ตใหญ่เกินกำหนด"
//   otherwise                         ParsePreset's result
// At most 16385 bytes are read, whatever the file's size.
[[nodiscard]] Result<Preset> LoadPreset(const std::string& path);

// The built-in presets followed by the valid presets of the folders that
// were not yet seen (by key), in order: folder by folder as given; within a
// folder the regular files named *.kivrashade.json sorted by lower-cased
// name in byte order, the first 500 of them. So the first of a content
// wins: the built-ins before any file, an earlier folder before a later
// one, an alphabetically earlier name before a later one. Folders that
// cannot be listed and files that cannot be read or are invalid are
// skipped without a message.
std::vector<Preset> ScanPresets(std::span<const std::string> folders);
inline std::vector<Preset> ScanPresets(std::initializer_list<std::string> folders) {
  return ScanPresets(std::span<const std::string>(folders.begin(), folders.size()));
}

// Copies a preset file into folder in canonical form (PresetJSON) under the
// name key + ".kivrashade.json", creating the folder and its parents as
// needed, and returns the key. A file of that name is replaced; the text is
// written through a temporary file and a rename, so an interrupted import
// leaves the old file or the new one, never part of one. Errors: those of
// LoadPreset (nothing is written), or the system's error when the folder
// cannot be made or the file cannot be written.
[[nodiscard]] Result<std::string> ImportPreset(const std::string& source, const std::string& folder);

}  // namespace kivra::presets
