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
  std::vector<presets::Preset> list = host_.StorePresets();
  std::set<std::string> seen;
  for (const presets::Preset& p_ : list) seen.insert(p_.Key);
  // The scan starts with the built-in looks; they carry the store source and
  // are dropped here with every file that claims it.
  for (presets::Preset& p_ : presets::ScanPresets({presetDir_, downloadDir_})) {
    if (p_.Source == presets::StoreSource) continue;
    if (!seen.insert(p_.Key).second) continue;
    list.push_back(std::move(p_));
  }
  return list;
}

bool Controller::usable(const presets::Preset& preset) {
  if (hasKey(host_.StorePresets(), preset.Key)) return true;
  return preset.Source != presets::StoreSource;  // a file keeps its preset usable
}

void Controller::reloadLibrary(const std::string& key) {
  presets::Preset previous = selected_;
  std::vector<presets::Preset> list = library();
  // The preset on the screen stays selectable even if its file went away.
  if (key.empty() && active_ && usable(previous) && !hasKey(list, previous.Key)) list.push_back(previous);
  if (key.empty() && samePresets(list, presets_)) return;
  presets_ = std::move(list);
  const std::string& wanted = key.empty() ? previous.Key : key;
  selected_ = presets::Preset{};
  for (const presets::Preset& p_ : presets_) {
    if (p_.Key == wanted) {
      selected_ = p_;
      break;
    }
  }
  if (selected_.Key.empty() && !presets_.empty()) selected_ = presets_.front();
  if (selected_.Key == previous.Key) return;
  applyRecipe(&previous, selected_);
  if (selected_.Graphics) strength_ = 100;
  if (active_) sliderChanged();
}

void Controller::selectPreset(const std::string& key) {
  presets::Preset previous = selected_;
  for (const presets::Preset& p_ : presets_)
    if (p_.Key == key) selected_ = p_;
  if (selected_.Key != previous.Key) {
    applyRecipe(&previous, selected_);
    if (selected_.Graphics) strength_ = 100;
  }
  sliderChanged();
}

void Controller::applyRecipe(const presets::Preset* previous, const presets::Preset& preset) {
  if (!hasRecipe(preset) && !(previous && hasRecipe(*previous))) return;
  scene_.Effects = preset.Effects ? *preset.Effects : scene::DefaultEffects();
  scene_.Graphics = preset.Graphics ? *preset.Graphics : scene::DefaultGraphics();
  if (hasRecipe(preset)) {
    scene_.Wet = false;
    scene_.Reflection = false;
  }
  recipeReset_ = false;
  rev_ += 1;
  readScene();
}

// --- public operations

void Controller::SelectPreset(const std::string& key) {
  after([this, key] { selectPreset(key); });
}

void Controller::ReloadPresets() {
  after([this] {
    reloadLibrary("");
    if (!testing_) status_ = fmt::format("พบ {} Prismo ในคลัง", presets_.size());
  });
}

Status Controller::ImportPreset(const std::string& path) {
  Status result;
  after([&] {
    Result<std::string> key = presets::ImportPreset(path, presetDir_);
    if (!key) {
      result = fail(key.error());
      return;
    }
    reloadLibrary(*key);
    if (!testing_) status_ = "นำเข้า Prismo สำเร็จ";
  });
  return result;
}

}  // namespace kivra::controller
