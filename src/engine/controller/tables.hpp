// The controller's fixed tables: strength levels and performance profiles.
// The page receives both as option lists.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivra::controller {

struct Level {
  std::string_view Name;
  std::int64_t Value;  // strength, percent
};

inline constexpr std::array<Level, 3> Levels = {{{"Soft", 45}, {"Balanced", 75}, {"Strong", 100}}};

// How much live effect work the program does while the user plays, and the
// format of recorded video.
struct Performance {
  std::string_view Name;            // also what the application stores as the user's choice
  std::string_view Label;           // Thai label for the page
  std::string_view Note;            // Thai one-line explanation
  bool AllowSource;                 // effects that re-render the game frame may be shown live
  bool AllowRain;                   // rain may be shown live
  double Interval;                  // least seconds between two redraws of an animated overlay
  std::int64_t PreviewW, PreviewH;  // largest size a live game frame is re-rendered at
  std::int64_t VideoW, VideoH;      // recorded video size
  std::int64_t VideoFPS;

  bool operator==(const Performance&) const = default;
};

inline constexpr std::array<Performance, 3> Profiles = {{
    {"Smooth", "เล่นลื่น (Smooth)", "สีและกรอบสด • เอฟเฟกต์หนักในไฟล์บันทึก", false, false, 0.25, 480, 270, 960, 540, 15},
    {"Balanced", "สมดุล (Balanced)", "เอฟเฟกต์สดความละเอียดต่ำ • อาจเห็นภาพหน่วง", true, true, 0.125, 640, 360, 1280, 720,
     20},
    {"Studio", "เต็มเอฟเฟกต์ (Studio)", "แสดงเอฟเฟกต์สดมากขึ้น • ใช้ตอนจัดท่าถ่ายรูป", true, true, 0.083, 960, 540, 1280, 720,
     20},
}};

// The first profile of that exact name; the first profile when none has it.
const Performance& ProfileByName(std::string_view name);

// "name", "label", "note", "video_w", "video_h", "video_fps".
nlohmann::ordered_json ToJSON(const Performance& p);

}  // namespace kivra::controller
