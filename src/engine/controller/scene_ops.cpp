// Scene settings from the page, the one-click actions, the performance
// profile and the two status lines that say whether effects can be shown
// live.
#include <fmt/format.h>

#include "engine/controller/controller.hpp"
#include "engine/scene/picture.hpp"

namespace kivra::controller {

void Controller::readScene() {
  const bool enabled = scene_.Enabled();
  const bool needs = scene_.NeedsSource();
  if (enabled && !ovAvailable_) {
    weatherStatus_ = "แสดงสดไม่ได้บนเครื่องนี้ • ยังใส่ในไฟล์บันทึกได้";
  } else if (enabled) {
    weatherStatus_ = "พร้อมแสดงเมื่อเข้า Roblox";
  } else {
    weatherStatus_ = "ปิดเอฟเฟกต์ภาพแล้ว";
  }
  if (needs && !perf_.AllowSource) {
    fxStatus_ = "Smooth: เอฟเฟกต์หนักจะติดในไฟล์บันทึกเท่านั้น";
  } else if (!needs || !scene_.Effects.Live) {
    fxStatus_ = "พร้อมใช้งาน • บันทึกภาพได้";
  } else if (!p_->OverlayExcluded() || ovBlocked_) {
    fxStatus_ = "โหมดสดไม่รองรับ • เอฟเฟกต์จะอยู่ในไฟล์บันทึก";
  } else {
    fxStatus_ = "แสดงสดเมื่อเข้า Roblox • เมาส์ไม่เปลี่ยนตามภาพ";
  }
  if (!enabled) hideOverlay();
}

void Controller::setScene(scene::Scene next) {
  next.Picture.Asset = scene_.Picture.Asset;  // the page never sends the asset
  next = next.clamped();
  // Turning the mirror floor or portrait mode on gives it a visible strength.
  if (next.Graphics.MirrorFloor && !scene_.Graphics.MirrorFloor && next.Graphics.Reflection == 0) {
    next.Graphics.Reflection = 100;
    rev_ += 1;
  }
  if (next.Graphics.Portrait && !scene_.Graphics.Portrait && next.Graphics.Blur == 0) {
    next.Graphics.Blur = 100;
    rev_ += 1;
  }
  scene_ = std::move(next);
  readScene();
}

void Controller::clearEffects() {
  const bool live = scene_.Effects.Live;
  scene_.Effects = scene::DefaultEffects();
  scene_.Effects.Live = live;
}

void Controller::action(const std::string& name) {
  auto weather = [&](bool on, std::int64_t strength, std::int64_t amount) {
    scene_.Rain = scene_.Wet = scene_.Reflection = on;
    scene_.Strength = strength;
    scene_.Amount = amount;
  };
  if (name == "fx:Normal") {
    clearEffects();
  } else if (name == "fx:Slim") {
    clearEffects();
    scene_.Effects.Width = 75;
    scene_.Effects.Height = 110;
  } else if (name == "fx:Duo") {
    clearEffects();
    scene_.Effects.Layout = "Mirror Duo";
    scene_.Effects.Frame = "White Lace";
  } else if (name == "fx:Cinema") {
    clearEffects();
    scene_.Effects.Frame = "Cinema";
    scene_.Effects.Vignette = true;
  } else if (name == "weather:Clear") {
    weather(false, scene::DefaultScene().Strength, scene::DefaultScene().Amount);
  } else if (name == "weather:Rainy") {
    weather(true, scene::DefaultScene().Strength, scene::DefaultScene().Amount);
  } else if (name == "weather:Storm") {
    weather(true, 95, 75);
  } else if (name == "picture:reset") {
    // The placement back to its defaults; the loaded picture and whether it
    // is shown stay.
    const scene::Picture defaults = scene::DefaultPicture();
    scene_.Picture.Width = defaults.Width;
    scene_.Picture.Opacity = defaults.Opacity;
    scene_.Picture.X = defaults.X;
    scene_.Picture.Y = defaults.Y;
  } else if (name == "picture:remove") {
    scene_.Picture.Asset.reset();
  } else if (name == "portrait:reset") {
    // The subject box back to its defaults, centred a little left of the
    // middle, with full blur around it.
    const scene::Graphics defaults = scene::DefaultGraphics();
    scene_.Graphics.Portrait = true;
    scene_.Graphics.FocusX = 43;
    scene_.Graphics.SubjectY = defaults.SubjectY;
    scene_.Graphics.SubjectWidth = defaults.SubjectWidth;
    scene_.Graphics.SubjectHeight = defaults.SubjectHeight;
    scene_.Graphics.Blur = 100;
  } else if (name == "graphics:reapply") {
    if (selected_.Effects || selected_.Graphics) {
      applyRecipe(nullptr, selected_);
    } else {
      scene_.Graphics = scene::DefaultGraphics();
    }
  } else {
    return;  // not an action: nothing changes
  }
  rev_ += 1;
  readScene();
}

void Controller::setPerformance(const std::string& name) {
  perf_ = ProfileByName(name);
  hideOverlay();  // drawn again under the new profile at the next step
  readScene();
  captureStatus_ = fmt::format("โหมด {} • คลิปถัดไป {}p/{} FPS", perf_.Name, perf_.VideoH, perf_.VideoFPS);
}

// --- public operations

void Controller::SetScene(const scene::Scene& next) {
  after([this, next] { setScene(next); });
}

void Controller::Action(const std::string& name) {
  after([this, name] { action(name); });
}

void Controller::SetPerformance(const std::string& name) {
  after([this, name] { setPerformance(name); });
}

Status Controller::SetPicture(const std::string& path) {
  Status result;
  after([&] {
    // A running capture keeps the picture it started with.
    if (cap_->busy.load()) {
      captureStatus_ = "หยุดบันทึกก่อนเปลี่ยนรูป";
      return;
    }
    auto asset = scene::LoadPicture(path);
    if (!asset) {
      result = fail(asset.error());
      return;
    }
    scene_.Picture.Asset = *asset;
    scene_.Picture.Visible = true;
    rev_ += 1;
    readScene();
  });
  return result;
}

}  // namespace kivra::controller
