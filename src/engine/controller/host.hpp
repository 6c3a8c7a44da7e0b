// The application as the controller sees it. Every operation is called on
// the loop thread and must return at once: none may wait for the window or
// the page.
#pragma once

#include <vector>

#include "engine/presets/preset.hpp"

namespace kivra::controller {

struct Snapshot;

class Host {
 public:
  virtual ~Host() = default;
  // Hands the snapshot to the page; never blocks, may drop older snapshots
  // not yet delivered.
  virtual void Emit(const Snapshot& snapshot) = 0;
  // true hides the window completely, false minimises it; PanelHidden is
  // true from this call on.
  virtual void HidePanel(bool hide) = 0;
  // The window is hidden or minimised.
  virtual bool PanelHidden() = 0;
  // Shows, restores and raises the window; PanelHidden is false from this
  // call on.
  virtual void ShowPanel() = 0;
  // A fresh copy of the presets the store account owns; may be empty.
  virtual std::vector<presets::Preset> StorePresets() = 0;
};

}  // namespace kivra::controller
