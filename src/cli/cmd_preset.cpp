// Preset files: check, write, scan, import.
#include <fmt/format.h>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "engine/presets/folder.hpp"
#include "engine/presets/writer.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace kivra::cli {

namespace {

// Preset texts go out byte for byte (no line-end translation on Windows).
void writeOut(std::string_view text) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int runCheck(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.minPositional = 1, .maxPositional = 1});
  Result<presets::Preset> p = presets::LoadPreset(a.positional[0]);
  if (!p) {
    // The message is the one the program shows for this file.
    return failWith(aboutFile(a.positional[0], p.error()));
  }
  nlohmann::ordered_json look = nlohmann::ordered_json::object();
  for (const look::LookField& f : look::LookFields) look[std::string(f.key)] = p->Look.*f.field;
  nlohmann::ordered_json j = {{"key", p->Key}, {"name", p->Name}, {"description", p->Description}, {"look", look}};
  if (p->Effects) j["effects"] = scene::ToJSON(*p->Effects);
  if (p->Graphics) j["graphics"] = scene::ToJSON(*p->Graphics);
  writeOut(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  return ExitOK;
}

int runWrite(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.minPositional = 1, .maxPositional = 1});
  Result<presets::Preset> p = presets::LoadPreset(a.positional[0]);
  if (!p) return failWith(aboutFile(a.positional[0], p.error()));
  writeOut(presets::PresetJSON(*p));
  return ExitOK;
}

int runScan(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.minPositional = 1, .maxPositional = 1 << 16});
  std::string out;
  for (const presets::Preset& p : presets::ScanPresets(a.positional))
    out += fmt::format("{}\t{}\t{}\n", p.Key, p.Name, p.Source);
  writeOut(out);
  return ExitOK;
}

int runImport(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.minPositional = 2, .maxPositional = 2});
  Result<std::string> key = presets::ImportPreset(a.positional[0], a.positional[1]);
  if (!key) return failWith(key.error());
  writeOut(*key + "\n");
  return ExitOK;
}

constexpr Command commands[] = {
    {"preset check", "validate a preset file and print what it holds",
     "usage: kivra-cli preset check FILE\n"
     "Reads FILE as the program reads a preset file (name ending in .kivrashade.json, at most\n"
     "16384 bytes) and prints one line of JSON: key, name, description, look and, when the\n"
     "file has them, effects and graphics with every field. An invalid file: its message\n"
     "alone on stderr, exit status 1.\n",
     runCheck},
    {"preset write", "print the canonical file text of a preset",
     "usage: kivra-cli preset write FILE\n"
     "Reads FILE as a preset file and prints the text the program writes for it on import,\n"
     "byte for byte (no line break at the end).\n",
     runWrite},
    {"preset scan", "list the presets that folders contribute",
     "usage: kivra-cli preset scan DIR...\n"
     "Scans the folders in order as the program's library does, after the built-in looks,\n"
     "and prints one line per preset: key, name and source, separated by tabs.\n",
     runScan},
    {"preset import", "copy a preset file into a folder under its key",
     "usage: kivra-cli preset import FILE DIR\n"
     "Writes the canonical text of the preset in FILE to DIR/KEY.kivrashade.json (creating\n"
     "DIR as needed; whole or not at all) and prints the key.\n",
     runImport},
};

}  // namespace

std::span<const Command> presetCommands() { return commands; }

}  // namespace kivra::cli
