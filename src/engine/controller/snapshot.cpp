// The engine state snapshot: built on the loop, encoded as JSON, and handed
// to the host only when its bytes changed.
#include "engine/controller/snapshot.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "engine/controller/controller.hpp"
#include "engine/core/json_string.hpp"
#include "engine/core/utf8.hpp"

namespace kivra::controller {

namespace {

// Sample colours as red, green, blue bytes. snapshot() pairs each one with its value under the
// current look, so the swatches show what the look does to known inputs.
constexpr std::array<look::Color, 5> swatchColours = {{
    {0x26, 0x30, 0x41},
    {0x50, 0x7d, 0x9e},
    {0x5e, 0x95, 0x5d},
    {0xdd, 0xb0, 0x80},
    {0xe6, 0xeb, 0xf2},
}};

// Wanted state and screen state can differ, and the badge shows the gap: switched off but still
// applied is RESTORE, switched on but not yet applied is WAITING. A test that is not applied yet
// therefore reads WAITING, not TEST.
std::string badge(bool active, bool applied, bool testing) {
  if (!active) return applied ? "RESTORE" : "OFF";
  if (!applied) return "WAITING";
  return testing ? "TEST" : "ON";
}

}  // namespace

// Each channel takes two zero-padded lowercase digits, so {0x26, 0x30, 0x41} gives "#263041" and a
// zero channel still fills its two places.
std::string hexColour(const look::Color& c) { return fmt::format("#{:02x}{:02x}{:02x}", c[0], c[1], c[2]); }

nlohmann::ordered_json ToJSON(const PresetView& v) {
  return {{"key", v.Key},
          {"name", v.Name},
          {"description", v.Description},
          {"imported", v.Imported},
          {"special", v.Special}};
}

// Gives the same keys in the same order as SnapshotJSON below, which writes them by hand. A field
// added, renamed or moved here has to change there too.
nlohmann::ordered_json ToJSON(const Snapshot& s) {
  // Starting from an explicit array makes an empty library encode as [] and not as null, which is
  // what a default-constructed value would give.
  nlohmann::ordered_json presets = nlohmann::ordered_json::array();
  for (const PresetView& v : s.Presets) presets.push_back(ToJSON(v));
  nlohmann::ordered_json swatches = nlohmann::ordered_json::array();
  // As swatches is already an array, the braced pair is appended as a nested two-element array,
  // original colour first, graded colour second.
  for (const auto& pair : s.Swatches) swatches.push_back({pair[0], pair[1]});
  nlohmann::ordered_json profiles = nlohmann::ordered_json::array();
  for (const Performance& p : s.Profiles) profiles.push_back(ToJSON(p));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["platform"] = s.Platform;
  j["badge"] = s.Badge;
  j["applied"] = s.Applied;
  j["active"] = s.Active;
  j["testing"] = s.Testing;
  j["toggle_label"] = s.ToggleLabel;
  j["status"] = s.Status;
  j["capture_status"] = s.CaptureStatus;
  j["fx_status"] = s.FxStatus;
  j["weather_status"] = s.WeatherStatus;
  j["key_status"] = s.KeyStatus;
  j["panel_key"] = s.PanelKey;
  nlohmann::ordered_json hotkeys = nlohmann::ordered_json::object();
  for (const auto& pair : s.Hotkeys) hotkeys[pair[0]] = pair[1];
  j["hotkeys"] = std::move(hotkeys);
  j["strength"] = s.Strength;
  j["selected"] = s.Selected;
  j["presets"] = std::move(presets);
  j["swatches"] = std::move(swatches);
  j["scene"] = scene::ToJSON(s.Scene);
  j["rev"] = s.Rev;
  j["picture_name"] = s.PictureName;
  j["perf"] = s.Perf;
  j["profiles"] = std::move(profiles);
  j["busy"] = s.Busy;
  j["mode"] = s.Mode;
  j["stopping"] = s.Stopping;
  j["pending"] = s.Pending;
  j["mini_available"] = s.MiniAvailable;
  j["already_graded"] = s.AlreadyGraded;
  j["capture_dir"] = s.CaptureDir;
  return j;
}

namespace {

// A JSON string exactly as nlohmann's compact writer puts it (non-ASCII as
// UTF-8, control characters escaped); text that is not well-formed goes
// through that writer itself, which puts U+FFFD in place of bad bytes.
void appendString(std::string& out, std::string_view s) {
  // The writer's default handler throws on malformed UTF-8. SnapshotJSON would turn that into a
  // failure and emit would send nothing, so one bad name must not reach it unreplaced.
  if (!ValidUTF8(s)) {
    out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  AppendJSONString(out, s);
}

// Writes the members of one object in order: key, then value.
class ObjectWriter {
 public:
  // The braces follow the writer's lifetime: a nested writer has to be destroyed before its parent
  // writes the next key, or the members land in the wrong object.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  // Returns the shared output string positioned for the value. The caller must append exactly one
  // JSON value before the next key, since the comma is written only by that next call.
  std::string& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    appendString(out_, k);
    out_ += ':';
    return out_;
  }
  void text(std::string_view k, std::string_view v) { appendString(key(k), v); }
  void boolean(std::string_view k, bool v) { key(k) += v ? "true" : "false"; }
  void integer(std::string_view k, std::int64_t v) { key(k) += fmt::format_int(v).str(); }
  // The value goes in unescaped, so it must already be complete JSON.
  void raw(std::string_view k, std::string_view json) { key(k) += json; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

Result<std::string> SnapshotJSON(const Snapshot& s) {
  try {
    std::string out;
    // Only an estimate to avoid regrowth: ten presets reserve 2048 + 2560 = 4608 bytes, and longer
    // text still fits by reallocating.
    out.reserve(2048 + s.Presets.size() * 256);
    {
      // The inner block ends this writer before the return. Otherwise the result would be built
      // from the string before the destructor added the last brace.
      ObjectWriter w(out);
      w.boolean("platform", s.Platform);
      w.text("badge", s.Badge);
      w.boolean("applied", s.Applied);
      w.boolean("active", s.Active);
      w.boolean("testing", s.Testing);
      w.text("toggle_label", s.ToggleLabel);
      w.text("status", s.Status);
      w.text("capture_status", s.CaptureStatus);
      w.text("fx_status", s.FxStatus);
      w.text("weather_status", s.WeatherStatus);
      w.text("key_status", s.KeyStatus);
      w.boolean("panel_key", s.PanelKey);
      {
        std::string& keys = w.key("hotkeys");
        ObjectWriter k(keys);
        for (const auto& pair : s.Hotkeys) k.text(pair[0], pair[1]);
      }
      w.integer("strength", s.Strength);
      w.text("selected", s.Selected);
      std::string& presets = w.key("presets");
      presets += '[';
      for (std::size_t i = 0; i < s.Presets.size(); ++i) {
        if (i) presets += ',';
        const PresetView& v = s.Presets[i];
        // Lives for one iteration, so its closing brace is in place before the next comma or the
        // closing bracket.
        ObjectWriter pw(presets);
        pw.text("key", v.Key);
        pw.text("name", v.Name);
        pw.text("description", v.Description);
        pw.boolean("imported", v.Imported);
        pw.boolean("special", v.Special);
      }
      presets += ']';
      std::string& swatches = w.key("swatches");
      swatches += '[';
      for (std::size_t i = 0; i < s.Swatches.size(); ++i) {
        if (i) swatches += ',';
        swatches += '[';
        appendString(swatches, s.Swatches[i][0]);
        swatches += ',';
        appendString(swatches, s.Swatches[i][1]);
        swatches += ']';
      }
      swatches += ']';
      w.raw("scene", scene::ToJSON(s.Scene).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
      w.integer("rev", s.Rev);
      w.text("picture_name", s.PictureName);
      w.text("perf", s.Perf);
      nlohmann::ordered_json profiles = nlohmann::ordered_json::array();
      for (const Performance& p : s.Profiles) profiles.push_back(ToJSON(p));
      w.raw("profiles", profiles.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
      w.boolean("busy", s.Busy);
      w.text("mode", s.Mode);
      w.boolean("stopping", s.Stopping);
      w.boolean("pending", s.Pending);
      w.boolean("mini_available", s.MiniAvailable);
      w.boolean("already_graded", s.AlreadyGraded);
      w.text("capture_dir", s.CaptureDir);
    }  // the closing brace is written here
    return out;
  } catch (const std::exception& e) {
    return fail(fmt::format("snapshot: {}", e.what()));
  }
}

// Reads loop-owned state without a lock, so it has to run on the loop thread: emit calls it there,
// and the public Snapshot() goes through onLoop.
controller::Snapshot Controller::snapshot() const {
  controller::Snapshot s;
  s.Platform = p_->Available();
  s.Badge = badge(active_, applied_, testing_);
  s.Applied = applied_;
  s.Active = active_;
  s.Testing = testing_;
  // Testing is checked before active: a running trial offers to confirm, one still waiting to
  // start offers to cancel.
  if (testing_ && trialStarted_) {
    s.ToggleLabel = "ยืนยันการใช้";
  } else if (testing_) {
    s.ToggleLabel = "ยกเลิกการรอ";
  } else if (active_) {
    s.ToggleLabel = "ปิด Prismo";
  } else {
    s.ToggleLabel = "เปิด Prismo";
  }
  s.Status = status_;
  s.CaptureStatus = captureStatus_;
  s.FxStatus = fxStatus_;
  s.WeatherStatus = weatherStatus_;
  s.KeyStatus = keyStatus_;
  // True only if the panel hotkey was really registered; after a failed registration the list is
  // empty and this is false.
  s.PanelKey = std::find(registered_.begin(), registered_.end(), "panel") != registered_.end();
  for (std::string_view e : HotkeyEvents) s.Hotkeys.push_back({std::string(e), p_->HotkeyName(e)});
  s.Strength = strength_;
  s.Selected = selected_.Key;
  s.Presets.reserve(presets_.size());
  for (const presets::Preset& pr : presets_)
    s.Presets.push_back({pr.Key, pr.Name, pr.Description, pr.Source != presets::StoreSource, pr.Special()});
  // Uses the selected preset at the current strength whether or not it is applied, so the swatches
  // also preview a look that is switched off.
  const look::Look graded = look();
  for (const look::Color& c : swatchColours)
    s.Swatches.push_back({hexColour(c), hexColour(look::PreviewRGB(graded, c))});
  s.Scene = scene_;
  s.Rev = rev_;
  if (scene_.Picture.Asset) s.PictureName = scene_.Picture.Asset->Name;
  s.Perf = std::string(perf_.Name);
  s.Profiles.assign(Profiles.begin(), Profiles.end());
  s.Busy = cap_->busy.load();
  s.Mode = cap_->mode;
  // The stop flag can be set with no capture running, as Stop does, so it counts only together
  // with the busy value read above.
  s.Stopping = s.Busy && cap_->stop.load();
  s.Pending = pending_.has_value();
  s.MiniAvailable = p_->MiniAvailable();
  s.AlreadyGraded = alreadyGraded_;
  s.CaptureDir = capture::CaptureDir(env_);
  return s;
}

// Unforced snapshots go to the host at most once per this many seconds.
constexpr double SnapshotThrottle = 0.1;

// A throttled call that returns early loses nothing, because a later step compares the full state
// again. With the last build at 10.00 s, a step at 10.05 is skipped and one at 10.12 builds.
void Controller::emit(Publish publish) {
  if (publish == Publish::Throttled && emitAt_ && now() - *emitAt_ < SnapshotThrottle) return;
  // Set even when nothing is sent afterwards, so the throttle also limits how often an unchanged
  // state is built and encoded.
  emitAt_ = now();
  controller::Snapshot s = snapshot();
  Result<std::string> bytes = SnapshotJSON(s);
  // A failed encoding leaves lastEmit_ as it was, so the next call that gets past the throttle
  // tries again.
  if (!bytes || *bytes == lastEmit_) return;
  lastEmit_ = std::move(*bytes);
  host_.Emit(s);
}

}  // namespace kivra::controller
