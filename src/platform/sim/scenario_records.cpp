#include "platform/sim/scenario_records.hpp"

#include <fmt/format.h>

#include "engine/core/numeric.hpp"
#include "engine/presets/canonical.hpp"

namespace kivra::sim::scenario {

void readPlatformState(const json& v, SimState& s, const PlatformContext& context) {
  for (const auto& [key, value] : v.items()) {
    if (key == "available") {
      s.available = boolean(value, "available");
    } else if (key == "front") {
      s.front = boolean(value, "front");
    } else if (key == "minimised") {
      s.minimised = boolean(value, "minimised");
    } else if (key == "target") {
      if (!value.is_object()) badScript("\"target\" takes an object with hwnd, l, t, r, b");
      for (const auto& [k, n] : value.items()) {
        if (k == "hwnd")
          s.target.HWND = static_cast<std::uint64_t>(integer(n, "hwnd"));
        else if (k == "l")
          s.target.L = integer(n, "l");
        else if (k == "t")
          s.target.T = integer(n, "t");
        else if (k == "r")
          s.target.R = integer(n, "r");
        else if (k == "b")
          s.target.B = integer(n, "b");
        else
          badScript(fmt::format("unknown target field {:?}", k));
      }
    } else if (key == "apply_error") {
      s.applyError = optText(value, "apply_error");
    } else if (key == "restore_error") {
      s.restoreError = optText(value, "restore_error");
    } else if (key == "overlay_available") {
      s.overlayAvailable = boolean(value, "overlay_available");
    } else if (key == "overlay_excluded") {
      s.overlayExcluded = boolean(value, "overlay_excluded");
    } else if (key == "overlay_error") {
      s.overlayError = optText(value, "overlay_error");
    } else if (key == "mini_available") {
      s.miniAvailable = boolean(value, "mini_available");
    } else if (key == "hotkeys") {
      if (value.is_null())
        s.hotkeys.reset();
      else
        s.hotkeys = texts(value, "hotkeys");
    } else if (key == "hotkey_error") {
      s.hotkeyError = optText(value, "hotkey_error");
    } else if (key == "grab_error") {
      s.grabError = optText(value, "grab_error");
    } else if (key == "grab_colour") {
      if (!value.is_array() || value.size() != 3) badScript("\"grab_colour\" takes [r, g, b]");
      for (int i = 0; i < 3; ++i)
        s.grabColour[i] = static_cast<std::uint8_t>(clampI(integer(value[i], "grab_colour"), 0, 255));
    } else if (key == "grab_gradient") {
      s.grabGradient = boolean(value, "grab_gradient");
    } else if (key == "grab_feedback") {
      s.grabFeedback = boolean(value, "grab_feedback");
    } else if (key == "open_error") {
      s.openError = optText(value, "open_error");
    } else if (key == "video_error") {
      s.videoError = optText(value, "video_error");
    } else if (key == "video_write_error") {
      s.videoWriteError = optText(value, "video_write_error");
    } else if (key == "video_close_error") {
      s.videoCloseError = optText(value, "video_close_error");
    } else if (key == "video") {
      s.videoFactory = nullptr;
      if (!value.is_null() && value != "fake") {
        const std::string name = text(value, "video");
        auto it = context.videos.find(name);
        if (it == context.videos.end()) {
          std::string known = "fake";
          for (const auto& [n, unused] : context.videos) known += ", " + n;
          failed(fmt::format("no video writer {:?} in this program (it has: {})", name, known));
        }
        s.videoFactory = it->second;
      }
    } else if (key == "grab_error_from") {
      // Counted from this line on: 1 is the next grab.
      s.grabErrorFrom = context.grabs() + integer(value, "grab_error_from");
    } else if (key == "grab_seconds") {
      if (!value.is_number() || value.get<double>() < 0 || value.get<double>() > 60)
        badScript("\"grab_seconds\" takes seconds from 0 to 60");
      s.grabSeconds = value.get<double>();
    } else if (key == "move_after_grab" || key == "lose_after_grab") {
      std::optional<std::int64_t> n;
      if (!value.is_null()) n = context.grabs() + integer(value, key.c_str());
      (key == "move_after_grab" ? s.moveAfterGrab : s.loseAfterGrab) = n;
    } else if (key == "downloads") {
      s.downloads = context.below(value, "downloads");
    } else {
      badScript(fmt::format("unknown platform state {:?}", key));
    }
  }
}

presets::Preset presetRecord(const json& r, const std::function<std::string(const std::string&)>& expand) {
  if (!r.is_object()) badScript("a store preset is an object");
  presets::Preset p;
  p.Name = r.contains("name") ? text(r["name"], "name") : "";
  p.Description = r.contains("description") ? text(r["description"], "description") : "";
  if (r.contains("look")) {
    const json& l = r["look"];
    if (!l.is_object()) badScript("\"look\" takes an object");
    auto part = [&](const char* k) { return l.contains(k) ? integer(l[k], k) : 0; };
    p.Look = look::Look{part("brightness"), part("contrast"), part("saturation"), part("warmth")}.clamped();
  }
  // Effects and graphics members over their defaults.
  if (r.contains("effects") && !r["effects"].is_null()) {
    json e = scene::ToJSON(scene::DefaultEffects());
    e.merge_patch(r["effects"]);
    auto parsed = scene::EffectsFromJSON(e);
    if (!parsed) badScript(parsed.error().message);
    p.Effects = *parsed;
  }
  if (r.contains("graphics") && !r["graphics"].is_null()) {
    json g = scene::ToJSON(scene::DefaultGraphics());
    g.merge_patch(r["graphics"]);
    auto parsed = scene::GraphicsFromJSON(g);
    if (!parsed) badScript(parsed.error().message);
    p.Graphics = *parsed;
  }
  p.Source = r.contains("source") ? expand(text(r["source"], "source")) : std::string(presets::StoreSource);
  p.Key = r.contains("key") ? text(r["key"], "key")
                            : presets::presetKey(p.Name, p.Description, p.Look, p.Effects, p.Graphics);
  return p;
}

}  // namespace kivra::sim::scenario
