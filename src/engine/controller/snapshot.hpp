// The engine state record the page shows: one flat, display-ready record
// with a JSON form whose keys keep the field order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/controller/tables.hpp"
#include "engine/core/error.hpp"
#include "engine/look/look.hpp"
#include "engine/scene/settings.hpp"

namespace kivra::controller {

struct PresetView {
  std::string Key;
  std::string Name;
  std::string Description;
  bool Imported = false;  // its source is not the store
  bool Special = false;   // it carries effects or graphics

  bool operator==(const PresetView&) const = default;
};

struct Snapshot {
  bool Platform = false;
  std::string Badge;
  bool Applied = false;
  bool Active = false;
  bool Testing = false;
  std::string ToggleLabel;
  std::string Status;
  std::string CaptureStatus;
  std::string FxStatus;
  std::string WeatherStatus;
  std::string KeyStatus;
  bool PanelKey = false;
  // Event name and the key that sends it on this system (HotkeyEvents
  // order), for the page to show the keys that work here.
  std::vector<std::array<std::string, 2>> Hotkeys;
  std::int64_t Strength = 0;
  std::string Selected;
  std::vector<PresetView> Presets;
  std::vector<std::array<std::string, 2>> Swatches;  // [colour, graded colour]
  scene::Scene Scene;
  std::int64_t Rev = 0;
  std::string PictureName;
  std::string Perf;
  std::vector<Performance> Profiles;
  bool Busy = false;
  std::string Mode;
  bool Stopping = false;
  bool Pending = false;
  bool MiniAvailable = false;
  bool AlreadyGraded = false;
  std::string CaptureDir;
};

nlohmann::ordered_json ToJSON(const PresetView& v);
// Keys in field order; empty lists as [].
nlohmann::ordered_json ToJSON(const Snapshot& s);
// The bytes of ToJSON; text that is not valid UTF-8 is written with U+FFFD
// in its place. Fails only if the JSON writer does.
[[nodiscard]] Result<std::string> SnapshotJSON(const Snapshot& s);

// "#rrggbb", lower-case hexadecimal digits.
std::string hexColour(const look::Color& c);

}  // namespace kivra::controller
