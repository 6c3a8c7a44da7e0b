// The colour look on and off: the state machine that keeps the look on the
// screen only while the game is in front, the 12-second confirm-or-revert
// countdown, strength levels and the reset.
#include <fmt/format.h>

#include "engine/controller/controller.hpp"
#include "engine/core/numeric.hpp"

namespace kivra::controller {

namespace {
constexpr std::int64_t CountdownSeconds = 12;
}

Status Controller::applyCurrent() {
  if (!active_ || !p_->ForegroundIsRoblox()) return {};
  if (Status s = p_->ApplyColor(look()); !s) return s;
  applied_ = true;
  return {};
}

void Controller::syncFocus(Reapply reapply) {
  const bool appliedBefore = applied_;
  const bool errorBefore = focusError_;
  const bool front = active_ && p_->ForegroundIsRoblox();
  Status result;
  if (front && (reapply == Reapply::Always || !applied_)) result = applyCurrent();
  // The foreground is asked again: a game that lost the front during the
  // apply is restored at once.
  if (result && applied_ && (!active_ || !p_->ForegroundIsRoblox())) {
    result = p_->RestoreColor();
    if (result) applied_ = false;
  }
  if (!result) {
    // Shown once; the failed operation is retried at every step.
    if (!errorBefore) status_ = result.error().message;
    focusError_ = true;
    return;
  }
  focusError_ = false;
  if (active_ && applied_ && testing_ && !trialStarted_) {
    // The countdown starts when the look first reaches the screen.
    trialStarted_ = true;
    tick();
    return;
  }
  if (applied_ == appliedBefore && !errorBefore) return;
  if (!active_) {
    status_ = "คืนสีหน้าจอเดิมแล้ว";
  } else if (!applied_) {
    status_ = "พัก Prismo • กลับเข้า Roblox เพื่อใช้ต่อ";
  } else if (testing_) {
    status_ = fmt::format("ทดลองใช้ • กด {} เพื่อยืนยัน", p_->HotkeyName("toggle"));
  } else {
    status_ = "Roblox กำลังใช้งาน • เปิด Prismo แล้ว";
  }
}

void Controller::keep() {
  stopTest();
  status_ = applied_ ? "เปิด Prismo แล้ว" : "รอ Roblox • เปิด Prismo เมื่อกลับเข้าเกม";
}

void Controller::toggle() {
  if (testing_ && trialStarted_) {
    keep();
    return;
  }
  if (active_ || applied_) {
    reset(ResetScope::Look);
    return;
  }
  if (!p_->Available()) {
    status_ = "ตรวจจับหน้าต่าง Roblox ไม่ได้ในระบบนี้";
    return;
  }
  if (selected_.Key.empty()) return;  // empty library: nothing to turn on
  if (recipeReset_) applyRecipe(nullptr, selected_);
  active_ = true;
  testing_ = true;
  trialStarted_ = false;
  seconds_ = CountdownSeconds;
  status_ = "รอ Roblox • เปิดเกมหรือสลับกลับเข้าเกมเพื่อทดลองใช้";
  syncFocus(Reapply::IfNotApplied);
}

void Controller::tick() {
  nextTick_.reset();
  if (seconds_ <= 0) {
    reset(ResetScope::Look);
    return;
  }
  if (applied_) status_ = fmt::format("ทดลองใช้ {} วิ • กด {} เพื่อยืนยัน", seconds_, p_->HotkeyName("toggle"));
  seconds_ -= 1;
  nextTick_ = now() + 1.0;
}

void Controller::reset(ResetScope scope) {
  if (scope == ResetScope::LookAndScene) {
    scene_.Picture.Visible = false;  // the picture itself stays loaded
    clearEffects();
    scene_.Graphics = scene::DefaultGraphics();
    recipeReset_ = true;
    scene_.Rain = false;
    scene_.Wet = false;
    scene_.Reflection = false;
    scene_.Strength = scene::DefaultScene().Strength;
    scene_.Amount = scene::DefaultScene().Amount;
    rev_ += 1;
    readScene();
  }
  miniReq_.reset();
  if (pending_) stopCapture();
  if (cap_->busy.load()) cap_->stop.store(true);
  stopTest();
  active_ = false;
  if (applied_) {
    if (Status s = p_->RestoreColor(); !s) {
      // applied stays true: syncFocus keeps trying to restore.
      status_ = s.error().message;
      focusError_ = true;
      return;
    }
  }
  applied_ = false;
  focusError_ = false;
  status_ = "คืนสีหน้าจอเดิมแล้ว";
}

void Controller::cycle() {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < Levels.size(); ++i)
    if (Levels[i].Value == strength_) found = i;
  const std::size_t next = found ? (*found + 1) % Levels.size() : 0;
  choose(std::string(Levels[next].Name));
  sliderChanged();
  if (testing_ || focusError_) return;
  const std::string state = applied_  ? "เปิดอยู่"
                            : active_ ? "รอ Roblox"
                                      : fmt::format("กด {} เพื่อเปิด", p_->HotkeyName("toggle"));
  status_ = fmt::format("ระดับ {} • {}", level_, state);
}

void Controller::choose(const std::string& name) {
  for (const Level& l : Levels) {
    if (l.Name == name) {
      level_ = name;
      strength_ = l.Value;
    }
  }
}

void Controller::sliderChanged() {
  // A photo or video in progress was taken with the previous look: end it.
  if (cap_->busy.load()) cap_->stop.store(true);
  if (active_) syncFocus(Reapply::Always);
}

// --- public operations

void Controller::Toggle() {
  after([this] { toggle(); });
}

void Controller::Reset(bool full) {
  after([this, full] { reset(full ? ResetScope::LookAndScene : ResetScope::Look); });
}

void Controller::ChooseLevel(const std::string& name) {
  after([this, name] {
    choose(name);
    sliderChanged();
  });
}

void Controller::SetStrength(std::int64_t percent) {
  after([this, percent] {
    strength_ = clampI(percent, 0, 100);
    sliderChanged();
  });
}

}  // namespace kivra::controller
