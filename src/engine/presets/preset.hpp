// A preset: a named look, optionally with scene settings (layout and frame
// effects, picture graphics), and the reading of preset files.
//
// A preset file is a UTF-8 JSON text of at most 16384 bytes, optionally
// starting with a byte-order mark:
//   {"format": "kivra-service-prismo-v1", "name": "...", "description": "...",
//    "look": {"brightness": B, "contrast": C, "saturation": S, "warmth": W},
//    "effects": {...}, "graphics": {...}}
// "description", "effects" and "graphics" are optional; other members are
// ignored; the later of two members with the same name counts; anything
// after the first JSON value is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/error.hpp"
#include "engine/look/look.hpp"
#include "engine/presets/json_value.hpp"
#include "engine/scene/settings.hpp"

namespace kivra::presets {

inline constexpr std::string_view FormatTag = "kivra-service-prismo-v1";
inline constexpr std::size_t MaxPresetBytes = 16384;
// The source of store presets and of the built-in looks; a preset read from
// a file has the file's path instead.
inline constexpr std::string_view StoreSource = "KIVRA SERVICE";

struct Preset {
  std::string Key;          // presetKey of the content (64 hex digits), or "builtin:" + name
  std::string Name;         // trimmed of white space
  std::string Description;  // as the file wrote it, possibly empty
  look::Look Look;
  std::string Source;  // StoreSource, or the path of the file
  std::optional<scene::Effects> Effects;
  std::optional<scene::Graphics> Graphics;

  // Carries scene settings (the page marks such presets).
  bool Special() const { return Effects.has_value() || Graphics.has_value(); }

  bool operator==(const Preset&) const = default;
};

// Validates and reads one preset file's bytes; source becomes the preset's
// Source. The checks run in a fixed order and the first failure is the
// error, with the message the user sees:
//   more than 16384 bytes             "ไฟล์พรีเซ็ตใหญ่เกินกำหนด"
//   not UTF-8 (after a leading BOM)   "ไฟล์พรีเซ็ตไม่ใช่ข้อความ UTF-8"
//   no JSON object, wrong "format"    "ไม่ใช่พรีเซ็ตของ KIVRA SERVICE"
//   "name" not a text, empty when trimmed, over 64 characters or holding a
//   character below U+0020            "ชื่อพรีเซ็ตไม่ถูกต้อง"
//   "description" not a text, over 240 characters or holding a character
//   below U+0020                      "รายละเอียดไม่ถูกต้อง"
//   "look" not an object of exactly the four numbers
//                                     "ข้อมูลสีไม่ครบ"
//   a look value outside −30..30      "ค่าสีต้องอยู่ระหว่าง -30 ถึง 30"
//   then the errors of validEffects and validGraphics.
// Look values may have fractions; they round to the nearest integer, ties
// to even. Lengths count code points of the untrimmed text.
[[nodiscard]] Result<Preset> ParsePreset(std::string_view data, std::string_view source);

// The "effects" / "graphics" member of a preset file (nullptr when absent).
// Absent or null gives no record and no error. Otherwise an object whose
// members replace the fields of the defaults:
//   not an object, or an unknown member "รูปแบบเอฟเฟกต์ไม่ถูกต้อง"
//   an integer out of its range       "ค่าเอฟเฟกต์อยู่นอกช่วง"
//   a switch that is not true/false   "ตัวเลือกเปิดปิดไม่ถูกต้อง"
//   a layout, frame or tint not in its list (case-sensitive)
//                                     "ไม่รู้จักเอฟเฟกต์"
// Members are checked in the order the file first names them.
[[nodiscard]] Result<std::optional<scene::Effects>> validEffects(const json::Value* value);
[[nodiscard]] Result<std::optional<scene::Graphics>> validGraphics(const json::Value* value);

// A JSON number written without ".", "e" or "E" that fits a signed 64-bit
// integer: 100 is one, 100.0 and 1e2 are not.
std::optional<std::int64_t> intValue(const json::Value& value);

// True when no character of the text is below U+0020.
bool noControl(std::string_view text);

}  // namespace kivra::presets
