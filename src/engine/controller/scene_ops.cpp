// Scene settings from the page, the one-click actions, the performance
// profile and the two status lines that say whether effects can be shown
// live.
#include <fmt/format.h>

#include "engine/controller/controller.hpp"
#include "engine/scene/picture.hpp"

namespace kivra::controller {

void Controller::readScene() {
  const bool enabled = scene.Enabled();
  const bool needs = scene.NeedsSource();
  if (enabled && !ovAvailable) {
    weatherStatus = "แสดงสดไม่ได้บนเครื่องนี้ • ยังใส่ในไฟล์บันทึกได้";
  } else if (enabled) {
    weatherStatus = "พร้อมแสดงเมื่อเข้า Roblox";
  } else {
    weatherStatus = "ปิดเอฟเฟกต์ภาพแล้ว";
  }
  if (needs && !perf.AllowSource) {
    fxStatus = "Smooth: เอฟเฟกต์หนักจะติดในไฟล์บันทึกเท่านั้น";
  } else if (!needs || !scene.Effects.Live) {
    fxStatus = "พร้อมใช้งาน • บันทึกภาพได้";
  } else if (!p->OverlayExcluded() || ovBlocked) {
    fxStatus = "โหมดสดไม่รองรับ • เอฟเฟกต์จะอยู่ในไฟล์บันทึก";
  } else {
    fxStatus = "แสดงสดเมื่อเข้า Roblox • เมาส์ไม่เปลี่ยนตามภาพ";
  }
  if (!enabled) hideOverlay();
}

void Controller::setScene(scene::Scene next) {
  next.Picture.Asset = scene.Picture.Asset;  // the page never sends the asset
  next = next.clamped();
  // Turning the mirror floor or portrait mode on gives it a visible strength.
  if (next.Graphics.MirrorFloor && !scene.Graphics.MirrorFloor && next.Graphics.Reflection == 0) {
    next.Graphics.Reflection = 100;
    rev += 1;
  }
  if (next.Graphics.Portrait && !scene.Graphics.Portrait && next.Graphics.Blur == 0) {
    next.Graphics.Blur = 100;
    rev += 1;
  }
  scene = std::move(next);
  readScene();
}

void Controller::clearEffects() {
  const bool live = scene.Effects.Live;
  scene.Effects = scene::DefaultEffects();
  scene.Effects.Live = live;
}

void Controller::action(const std::string& name) {
  auto weather = [&](bool on, std::int64_t strength, std::int64_t amount) {
    scene.Rain = scene.Wet = scene.Reflection = on;
    scene.Strength = strength;
    scene.Amount = amount;
  };
  if (name == "fx:Normal") {
    clearEffects();
  } else if (name == "fx:Slim") {
    clearEffects();
    scene.Effects.Width = 75;
    scene.Effects.Height = 110;
  } else if (name == "fx:Duo") {
    clearEffects();
    scene.Effects.Layout = "Mirror Duo";
    scene.Effects.Frame = "White Lace";
  } else if (name == "fx:Cinema") {
    clearEffects();
    scene.Effects.Frame = "Cinema";
    scene.Effects.Vignette = true;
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
    scene.Picture.Width = defaults.Width;
    scene.Picture.Opacity = defaults.Opacity;
    scene.Picture.X = defaults.X;
    scene.Picture.Y = defaults.Y;
  } else if (name == "picture:remove") {
    scene.Picture.Asset.reset();
  } else if (name == "portrait:reset") {
    // The subject box back to its defaults, centred a little left of the
    // middle, with full blur around it.
    const scene::Graphics defaults = scene::DefaultGraphics();
    scene.Graphics.Portrait = true;
    scene.Graphics.FocusX = 43;
    scene.Graphics.SubjectY = defaults.SubjectY;
    scene.Graphics.SubjectWidth = defaults.SubjectWidth;
    scene.Graphics.SubjectHeight = defaults.SubjectHeight;
    scene.Graphics.Blur = 100;
  } else if (name == "graphics:reapply") {
    if (selected.Effects || selected.Graphics) {
      applyRecipe(nullptr, selected);
    } else {
      scene.Graphics = scene::DefaultGraphics();
    }
  } else {
    return;  // not an action: nothing changes
  }
  rev += 1;
  readScene();
}

void Controller::setPerformance(const std::string& name) {
  perf = ProfileByName(name);
  hideOverlay();  // drawn again under the new profile at the next step
  readScene();
  captureStatus = fmt::format("โหมด {} • คลิปถัดไป {}p/{} FPS", perf.Name, perf.VideoH, perf.VideoFPS);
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
    if (cap->busy.load()) {
      captureStatus = "หยุดบันทึกก่อนเปลี่ยนรูป";
      return;
    }
    auto asset = scene::LoadPicture(path);
    if (!asset) {
      result = fail(asset.error());
      return;
    }
    scene.Picture.Asset = *asset;
    scene.Picture.Visible = true;
    rev += 1;
    readScene();
  });
  return result;
}

}  // namespace kivra::controller
