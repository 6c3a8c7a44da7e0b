#include "platform/sim/fake_host.hpp"

#include "engine/controller/snapshot.hpp"

namespace kivra::sim {

void FakeHost::SetHidden(bool hidden) {
  std::lock_guard lock(mu_);
  hidden_ = hidden;
}

bool FakeHost::Hidden() const {
  std::lock_guard lock(mu_);
  return hidden_;
}

void FakeHost::SetStore(std::vector<presets::Preset> store) {
  std::lock_guard lock(mu_);
  store_ = std::move(store);
}

std::vector<std::string> FakeHost::TakeEmits() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.swap(emits_);
  return out;
}

void FakeHost::Emit(const controller::Snapshot& snapshot) {
  Result<std::string> text = controller::SnapshotJSON(snapshot);
  std::lock_guard lock(mu_);
  emits_.push_back(text ? *text : "null");
}

void FakeHost::HidePanel(bool hide) {
  log_->add(hide ? "HidePanel true" : "HidePanel false", false);
  std::lock_guard lock(mu_);
  hidden_ = true;
}

bool FakeHost::PanelHidden() {
  log_->add("PanelHidden", true);
  std::lock_guard lock(mu_);
  return hidden_;
}

void FakeHost::ShowPanel() {
  log_->add("ShowPanel", false);
  std::lock_guard lock(mu_);
  hidden_ = false;
}

std::vector<presets::Preset> FakeHost::StorePresets() {
  log_->add("StorePresets", true);
  std::lock_guard lock(mu_);
  return store_;
}

}  // namespace kivra::sim
