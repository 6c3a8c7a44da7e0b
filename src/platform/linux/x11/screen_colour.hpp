// The look on the whole screen through RandR: each active CRTC's colour
// matrix (the "CTM" property of its outputs) and its gamma ramp. What was in
// force before the first change is saved in memory and in a small file, put
// back by every restore, and put back at the next start when the program
// was killed with the look on the screen.
#pragma once

#include "platform/linux/x11/x_headers.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/error.hpp"
#include "engine/look/look.hpp"

namespace kivra::x11 {

enum class ColourSupport {
  Unsupported,  // neither a colour matrix nor gamma ramps that reach the screen
  RampsOnly,    // gamma ramps: brightness, contrast and warmth, no saturation
  Matrix,       // a CTM on every active CRTC: every look
};

// What one CRTC held before the look.
struct SavedCrtc {
  std::uint64_t Crtc = 0;
  std::vector<std::uint16_t> Red, Green, Blue;
  // Outputs of the CRTC with a CTM property and its value then.
  std::vector<std::pair<std::uint64_t, std::array<std::uint32_t, 18>>> Ctm;

  bool operator==(const SavedCrtc&) const = default;
};

// The saved colours as the file's text, and back; none for a damaged file.
std::string SavedText(const std::vector<SavedCrtc>& saved);
std::optional<std::vector<SavedCrtc>> ParseSaved(const std::string& text);

// Where the saved colours of a display live: the user's runtime folder
// (XDG_RUNTIME_DIR), else the cache folder.
std::string SavedColourPath(const std::string& displayName);

// The user-facing texts.
inline constexpr const char* NoColourText = "จอนี้ปรับสีทั้งจอไม่ได้ • ไดรเวอร์ไม่มีเมทริกซ์สี (CTM) หรือ gamma ที่ใช้ได้";
inline constexpr const char* NoSaturationText = "จอนี้แสดงความอิ่มสีไม่ได้ • ตั้ง Saturation เป็น 0 เพื่อใช้สีนี้";
inline constexpr const char* ReadColourText = "อ่านค่าสีหน้าจอเดิมไม่ได้";
inline constexpr const char* SetColourText = "จอไม่ยอมใช้สีนี้";
inline constexpr const char* RestoreColourText = "คืนสีหน้าจอไม่ได้";

class ScreenColour {
 public:
  // trustRamps: take gamma ramps as reaching the screen even where the
  // server has no display hardware behind them (tests on a virtual server).
  ScreenColour(Display* d, std::string savePath, bool trustRamps = false);
  ~ScreenColour();
  ScreenColour(const ScreenColour&) = delete;
  ScreenColour& operator=(const ScreenColour&) = delete;

  ColourSupport Support() const { return support_; }
  // The matrix (Part of a look) on every active CRTC.
  Status Apply(const look::ColorMatrix& m);
  // What was there before the first Apply; nothing to do when nothing was
  // applied.
  Status Restore();
  // Restore and forget the saved colours (the file too): the end of a run.
  void Stop();
  // A file left by a run that did not end: its colours go back on the
  // screen and the file is removed. Call before the first Apply.
  void RecoverLeftover();

  // For tests: the gamma ramp and CTM of a CRTC now.
  std::optional<SavedCrtc> Read(std::uint64_t crtc);
  std::vector<std::uint64_t> ActiveCrtcs();

 private:
  ColourSupport probe();
  Status save();
  Status put(const std::vector<SavedCrtc>& saved);

  Display* d_;
  std::string path_;
  bool trustRamps_;
  Atom ctmAtom_;
  ColourSupport support_ = ColourSupport::Unsupported;
  std::optional<std::vector<SavedCrtc>> saved_;
};

}  // namespace kivra::x11
