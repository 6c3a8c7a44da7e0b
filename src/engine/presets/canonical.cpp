#include "engine/presets/canonical.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "engine/core/json_string.hpp"
#include "engine/core/sha256.hpp"
#include "engine/presets/text.hpp"
#include "engine/scene/fields.hpp"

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

// The record's canonical map, as its field table says (pyJSON sorts the keys).
template <class R, std::size_t N>
CanonValue fieldsMap(const R& r, const std::array<scene::Field<R>, N>& fields) {
  std::vector<CanonValue::Entry> m;
  scene::canonicalFields(r, fields, [&](const scene::Field<R>& f) {
    const std::string key(f.key);
    switch (f.kind) {
      case scene::FieldKind::Integer:
        m.push_back({key, CanonValue::Int(r.*f.integer)});
        break;
      case scene::FieldKind::Boolean:
        m.push_back({key, CanonValue::Bool(r.*f.boolean)});
        break;
      case scene::FieldKind::Name:
        m.push_back({key, CanonValue::Text(r.*f.name)});
        break;
    }
  });
  return CanonValue::Map(std::move(m));
}

CanonValue effectsMap(const scene::Effects& e) { return fieldsMap(e, scene::EffectsFields); }
CanonValue graphicsMap(const scene::Graphics& g) { return fieldsMap(g, scene::GraphicsFields); }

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
