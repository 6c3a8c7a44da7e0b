// A Host that records what the controller hands it: every emitted snapshot
// (as its JSON text) and every hide and show of the panel, with scriptable
// panel state and store presets.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/controller/host.hpp"
#include "platform/sim/call_log.hpp"

namespace kivra::sim {

class FakeHost final : public controller::Host {
 public:
  explicit FakeHost(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  // --- driver side
  void SetHidden(bool hidden);
  bool Hidden() const;
  void SetStore(std::vector<presets::Preset> store);
  // The snapshots emitted since the last call, oldest first.
  std::vector<std::string> TakeEmits();

  // --- Host
  void Emit(const controller::Snapshot& snapshot) override;
  void HidePanel(bool hide) override;
  bool PanelHidden() override;
  void ShowPanel() override;
  std::vector<presets::Preset> StorePresets() override;

 private:
  std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;
  bool hidden_ = false;
  std::vector<presets::Preset> store_;
  std::vector<std::string> emits_;
};

}  // namespace kivra::sim
