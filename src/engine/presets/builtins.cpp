#include "engine/presets/builtins.hpp"

#include "engine/presets/canonical.hpp"

namespace kivra::presets {

namespace {

// Descriptions of the looks of builtinLooks, in the same order.
constexpr std::array<std::string_view, 7> descriptions = {
    "โทนภาพยนตร์ สีเข้มขึ้น", "สีอ่อนละมุน สบายตา",    "สีสดใส มีชีวิตชีวา", "โทนกลางคืน เย็นและลึก",
    "โทนอบอุ่น แสงสีทอง",   "โทนฟ้าใส คอนทราสต์ชัด", "สีหน้าจอธรรมชาติ",
};

std::vector<Preset> makeBuiltins() {
  std::vector<Preset> out;
  Preset clear;
  clear.Name = "Realistic Clear";
  clear.Description = "สีธรรมชาติ เพิ่มความเปรียบต่าง";
  clear.Look = look::Look{3, 13, 5, 2};
  clear.Key = presetKey(clear.Name, clear.Description, clear.Look, std::nullopt, std::nullopt);
  clear.Source = std::string(StoreSource);
  out.push_back(std::move(clear));
  for (std::size_t i = 0; i < builtinLooks.size(); ++i) {
    Preset p;
    p.Name = std::string(builtinLooks[i].Name);
    p.Description = std::string(descriptions[i]);
    p.Look = builtinLooks[i].Look;
    p.Key = "builtin:" + p.Name;
    p.Source = std::string(StoreSource);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

const std::vector<Preset>& builtinPresets() {
  static const std::vector<Preset> table = makeBuiltins();
  return table;
}

}  // namespace kivra::presets
