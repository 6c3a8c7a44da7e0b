// The live effects overlay: the scene drawn over the game window, either as
// a transparent layer (rain, wet ground, picture, frame, vignette) or, for
// effects that change the game's own pixels, as a re-rendered grab of the
// game shown opaque over it (projection).
#include <fmt/format.h>

#include "engine/controller/controller.hpp"
#include "engine/scene/composition.hpp"
#include "engine/scene/projection.hpp"

namespace kivra::controller {

namespace {

// Game windows narrower or lower than this, or above this many pixels, get
// no overlay.
constexpr std::int64_t MinOverlaySide = 32;
constexpr std::int64_t MaxOverlayPixels = 12'000'000;

// The feedback check on the 16 x 12 thumbnails (mean absolute byte
// difference): a grab this close to the last picture shown...
constexpr double FeedbackSameAsShown = 1.3;
// ...while this far from what the scene makes of it sees the overlay itself.
constexpr double FeedbackChanged = 8;

}  // namespace

void Controller::pollOverlay() {
  // Without a usable overlay window nothing is ever shown, and the status
  // line keeps what readScene or the failing show said.
  if (!scene_.Enabled() || !ovAvailable_) {
    hideOverlay();
    return;
  }
  scene::Scene live = scene::LiveScene(scene_, {perf_.AllowSource, perf_.AllowRain}, cap_->busy.load());
  if (!live.Enabled()) {
    hideOverlay();
    return;
  }
  auto [target, found] = p_->CaptureTarget();
  if (!found) {
    hideOverlay();
    return;
  }
  if (live.NeedsSource() && live.Effects.Live) {
    bool ok = updateOverlay(target, OverlayMode::Live, live);
    fxStatus_ = ok && ovError_.empty() ? fmt::format("แสดงสด • {} คืนภาพเดิม", p_->HotkeyName("reset"))
                                       : "โหมดสดไม่พร้อม • ยังบันทึกเอฟเฟกต์ได้";
  } else if (!updateOverlay(target, OverlayMode::Layer, live)) {
    weatherStatus_ = "แสดงเอฟเฟกต์สดไม่ได้ • ลองโหมดหน้าต่าง";
  }
}

bool Controller::updateOverlay(const Target& target, OverlayMode mode, const scene::Scene& s) {
  const bool live = mode == OverlayMode::Live;
  auto failed = [this] {
    hideOverlay();
    return false;
  };
  // The game is still in front with the very same rectangle.
  auto sameTarget = [&] {
    auto [now, found] = p_->CaptureTarget();
    return found && now == target;
  };
  if (!ovAvailable_ || !s.Enabled()) return failed();
  const std::int64_t W = target.W(), H = target.H();
  if (W < MinOverlaySide || H < MinOverlaySide || W * H > MaxOverlayPixels) return failed();
  const double t = now();
  const bool wanted = s.NeedsSource() && s.Effects.Live;
  const bool project = live && wanted && perf_.AllowSource && p_->OverlayExcluded() && !ovBlocked_;
  ovError_.clear();
  if (wanted && !project) ovError_ = "live view unavailable";
  const bool animated = (s.Rain && s.Strength > 0) || project;
  if (ovVisible_ && (!animated || t - ovLast_ < perf_.Interval) && ovTarget_ == target && ovScene_ == s) return true;

  const int w = static_cast<int>(W), h = static_cast<int>(H);
  img::Layer layer;
  if (project) {
    if (!sameTarget()) return failed();
    auto grabbed = p_->Grab(target);
    if (!grabbed) {
      ovError_ = grabbed.error().message;
      ovBlocked_ = true;
      return failed();
    }
    img::RGB frame = std::move(*grabbed);
    if (!sameTarget() || frame.W != w || frame.H != h) return failed();
    scene::Projection pr = scene::projectFrame(frame, t, s, perf_.PreviewW, perf_.PreviewH);
    // The grab sees the overlay's own last picture instead of the game: the
    // window is not really left out of grabs.
    bool feedback = ovVisible_ && ovTarget_ == target && ovLastProj_ &&
                    scene::meanDiff(pr.grabbedThumb, *ovLastProj_) < FeedbackSameAsShown &&
                    scene::meanDiff(pr.grabbedThumb, pr.shownThumb) > FeedbackChanged;
    if (feedback) {
      ovBlocked_ = true;
      ovError_ = "live view feedback";
      ovLastProj_.reset();
      layer = scene::SceneLayer(w, h, scene::LayerOver::LiveGame, t, s);
    } else {
      ovLastProj_ = std::move(pr.shownThumb);
      layer = pr.out.ToLayer();
    }
  } else {
    layer = scene::SceneLayer(w, h, scene::LayerOver::LiveGame, t, s);
    ovLastProj_.reset();
  }
  if (live && !sameTarget()) return failed();
  if (Status shown = p_->OverlayShow(target, layer); !shown) {
    ovError_ = shown.error().message;
    hideOverlay();
    if (wanted)
      ovBlocked_ = true;
    else
      ovAvailable_ = false;
    return false;
  }
  ovVisible_ = true;
  ovTarget_ = target;
  ovScene_ = s;
  ovLast_ = now();
  return true;
}

}  // namespace kivra::controller
