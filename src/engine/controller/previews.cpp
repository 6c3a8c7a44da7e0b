// The preview operations: the scene copied off the loop thread, drawn with
// the scene module's previews on the caller's thread.
#include "engine/controller/controller.hpp"
#include "engine/scene/preview.hpp"

namespace kivra::controller {

scene::Scene Controller::sceneCopy() {
  // After the loop has ended there is nothing to show: the default scene.
  scene::Scene copy = scene::DefaultScene();
  onLoop([&] { copy = scene_; });
  return copy;
}

Result<std::string> Controller::EffectsPreview(std::int64_t width, std::int64_t height) {
  auto [w, h] = scene::previewSize(width, height);
  return scene::dataURL(scene::drawEffectsPreview(w, h, sceneCopy()));
}

Result<std::string> Controller::ScenePreview(std::int64_t width, std::int64_t height) {
  auto [w, h] = scene::previewSize(width, height);
  scene::Scene s = sceneCopy();
  return scene::dataURL(scene::drawScenePreview(w, h, now(), s));
}

Result<std::string> Controller::PicturePreview(std::int64_t width, std::int64_t height) {
  auto [w, h] = scene::previewSize(width, height);
  return scene::dataURL(scene::drawPicturePreview(w, h, sceneCopy()));
}

void Controller::PictureAt(double x, double y, std::int64_t width, std::int64_t height) {
  after([=, this] {
    if (!scene_.Picture.Asset || width < 3 || height < 3) return;
    scene::centrePictureAt(scene_.Picture, x, y, width, height);
    rev_ += 1;
    readScene();
  });
}

}  // namespace kivra::controller
