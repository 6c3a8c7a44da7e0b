// The preset library: the store's presets merged with the preset files of
// the preset and downloads folders, rebuilt with a stable selection, and the
// recipes (effects and graphics) that selecting a preset applies.
#include <fmt/format.h>

#include <set>

#include "engine/controller/controller.hpp"

namespace kivra::controller {

namespace {

bool samePresets(const std::vector<presets::Preset>& a, const std::vector<presets::Preset>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].Key != b[i].Key || a[i].Source != b[i].Source) return false;
  return true;
}

bool hasKey(const std::vector<presets::Preset>& list, const std::string& key) {
  for (const presets::Preset& p : list)
    if (p.Key == key) return true;
  return false;
}

bool hasRecipe(const presets::Preset& p) { return p.Effects || p.Graphics; }

}  // namespace

std::vector<presets::Preset> Controller::library() {
  std::vector<presets::Preset> list = host.StorePresets();
  std::set<std::string> seen;
  for (const presets::Preset& p : list) seen.insert(p.Key);
  // The scan starts with the built-in looks; they carry the store source and
  // are dropped here with every file that claims it.
  for (presets::Preset& p : presets::ScanPresets({presetDir, downloadDir})) {
    if (p.Source == presets::StoreSource) continue;
    if (!seen.insert(p.Key).second) continue;
    list.push_back(std::move(p));
  }
  return list;
}

bool Controller::usable(const presets::Preset& preset) {
  if (hasKey(host.StorePresets(), preset.Key)) return true;
  return preset.Source != presets::StoreSource;  // a file keeps its preset usable
}

void Controller::reloadLibrary(const std::string& key) {
  presets::Preset previous = selected;
  std::vector<presets::Preset> list = library();
  // The preset on the screen stays selectable even if its file went away.
  if (key.empty() && active && usable(previous) && !hasKey(list, previous.Key)) list.push_back(previous);
  if (key.empty() && samePresets(list, presets)) return;
  presets = std::move(list);
  const std::string& wanted = key.empty() ? previous.Key : key;
  selected = presets::Preset{};
  for (const presets::Preset& p : presets) {
    if (p.Key == wanted) {
      selected = p;
      break;
    }
  }
  if (selected.Key.empty() && !presets.empty()) selected = presets.front();
  if (selected.Key == previous.Key) return;
  applyRecipe(&previous, selected);
  if (selected.Graphics) strength = 100;
  if (active) sliderChanged();
}

void Controller::selectPreset(const std::string& key) {
  presets::Preset previous = selected;
  for (const presets::Preset& p : presets)
    if (p.Key == key) selected = p;
  if (selected.Key != previous.Key) {
    applyRecipe(&previous, selected);
    if (selected.Graphics) strength = 100;
  }
  sliderChanged();
}

void Controller::applyRecipe(const presets::Preset* previous, const presets::Preset& preset) {
  if (!hasRecipe(preset) && !(previous && hasRecipe(*previous))) return;
  scene.Effects = preset.Effects ? *preset.Effects : scene::DefaultEffects();
  scene.Graphics = preset.Graphics ? *preset.Graphics : scene::DefaultGraphics();
  if (hasRecipe(preset)) {
    scene.Wet = false;
    scene.Reflection = false;
  }
  recipeReset = false;
  rev += 1;
  readScene();
}

// --- public operations

void Controller::SelectPreset(const std::string& key) {
  after([this, key] { selectPreset(key); });
}

void Controller::ReloadPresets() {
  after([this] {
    reloadLibrary("");
    if (!testing) status = fmt::format("พบ {} Prismo ในคลัง", presets.size());
  });
}

Status Controller::ImportPreset(const std::string& path) {
  Status result;
  after([&] {
    Result<std::string> key = presets::ImportPreset(path, presetDir);
    if (!key) {
      result = fail(key.error());
      return;
    }
    reloadLibrary(*key);
    if (!testing) status = "นำเข้า Prismo สำเร็จ";
  });
  return result;
}

}  // namespace kivra::controller
