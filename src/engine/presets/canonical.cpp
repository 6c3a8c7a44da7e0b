#include "engine/presets/canonical.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "engine/core/json_string.hpp"
#include "engine/core/sha256.hpp"
#include "engine/presets/text.hpp"

namespace kivra::presets {

CanonValue CanonValue::None() { return {}; }

CanonValue CanonValue::Bool(bool b) {
  CanonValue v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

CanonValue CanonValue::Int(std::int64_t i) {
  CanonValue v;
  v.kind = Kind::Int;
  v.integer = i;
  return v;
}

CanonValue CanonValue::Text(std::string s) {
  CanonValue v;
  v.kind = Kind::Text;
  v.text = std::move(s);
  return v;
}

CanonValue CanonValue::List(std::vector<CanonValue> items) {
  CanonValue v;
  v.kind = Kind::List;
  v.items = std::move(items);
  return v;
}

CanonValue CanonValue::Map(std::vector<Entry> entries) {
  CanonValue v;
  v.kind = Kind::Map;
  v.entries = std::move(entries);
  return v;
}

void pyJSON(std::string& out, const CanonValue& value) {
  switch (value.kind) {
    case CanonValue::Kind::None:
      out += "null";
      return;
    case CanonValue::Kind::Bool:
      out += value.boolean ? "true" : "false";
      return;
    case CanonValue::Kind::Int:
      out += fmt::format("{}", value.integer);
      return;
    case CanonValue::Kind::Text:
      AppendJSONString(out, value.text);
      return;
    case CanonValue::Kind::List:
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ", ";
        pyJSON(out, value.items[i]);
      }
      out += ']';
      return;
    case CanonValue::Kind::Map: {
      // std::string compares its characters as unsigned char: byte order.
      std::vector<const CanonValue::Entry*> sorted;
      for (const auto& e : value.entries) sorted.push_back(&e);
      std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
      out += '{';
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) out += ", ";
        AppendJSONString(out, sorted[i]->name);
        out += ": ";
        pyJSON(out, sorted[i]->value);
      }
      out += '}';
      return;
    }
  }
}

CanonValue effectsMap(const scene::Effects& e) {
  return CanonValue::Map({{"width", CanonValue::Int(e.Width)},
                          {"height", CanonValue::Int(e.Height)},
                          {"layout", CanonValue::Text(e.Layout)},
                          {"flip_x", CanonValue::Bool(e.FlipX)},
                          {"flip_y", CanonValue::Bool(e.FlipY)},
                          {"frame", CanonValue::Text(e.Frame)},
                          {"thickness", CanonValue::Int(e.Thickness)},
                          {"vignette", CanonValue::Bool(e.Vignette)},
                          {"live", CanonValue::Bool(e.Live)}});
}

CanonValue graphicsMap(const scene::Graphics& g) {
  std::vector<CanonValue::Entry> m = {{"reflection", CanonValue::Int(g.Reflection)},
                                      {"horizon", CanonValue::Int(g.Horizon)},
                                      {"ripple", CanonValue::Int(g.Ripple)},
                                      {"bloom", CanonValue::Int(g.Bloom)},
                                      {"blur", CanonValue::Int(g.Blur)},
                                      {"clarity", CanonValue::Int(g.Clarity)},
                                      {"haze", CanonValue::Int(g.Haze)},
                                      {"tint", CanonValue::Text(g.Tint)},
                                      {"focus_x", CanonValue::Int(g.FocusX)}};
  // Presets made before the portrait and floor-mirror settings existed keep
  // their keys: those members count only when they differ from "off".
  if (g.Portrait || g.SubjectY != 62 || g.SubjectWidth != 40 || g.SubjectHeight != 80) {
    m.push_back({"portrait", CanonValue::Bool(g.Portrait)});
    m.push_back({"subject_y", CanonValue::Int(g.SubjectY)});
    m.push_back({"subject_width", CanonValue::Int(g.SubjectWidth)});
    m.push_back({"subject_height", CanonValue::Int(g.SubjectHeight)});
  }
  if (g.MirrorFloor) m.push_back({"mirror_floor", CanonValue::Bool(true)});
  return CanonValue::Map(std::move(m));
}

std::string presetText(std::string_view name, std::string_view description, const look::Look& look,
                       const std::optional<scene::Effects>& effects, const std::optional<scene::Graphics>& graphics) {
  std::vector<CanonValue::Entry> lookMap;
  for (const auto& [k, v] : look.Export()) lookMap.push_back({k, CanonValue::Int(v)});
  std::vector<CanonValue> list = {CanonValue::Text(std::string(text::TrimSpace(name))),
                                  CanonValue::Text(std::string(description)), CanonValue::Map(std::move(lookMap))};
  if (effects || graphics) {
    list.push_back(effects ? effectsMap(*effects) : CanonValue::None());
    list.push_back(graphics ? graphicsMap(*graphics) : CanonValue::None());
  }
  std::string out;
  pyJSON(out, CanonValue::List(std::move(list)));
  return out;
}

std::string presetKey(std::string_view name, std::string_view description, const look::Look& look,
                      const std::optional<scene::Effects>& effects, const std::optional<scene::Graphics>& graphics) {
  return Sha256Hex(presetText(name, description, look, effects, graphics));
}

}  // namespace kivra::presets
