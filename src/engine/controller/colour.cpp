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
  if (!active || !p->ForegroundIsRoblox()) return {};
  if (Status s = p->ApplyColor(look()); !s) return s;
  applied = true;
  return {};
}

void Controller::syncFocus(Reapply reapply) {
  const bool appliedBefore = applied;
  const bool errorBefore = focusError;
  const bool front = active && p->ForegroundIsRoblox();
  Status result;
  if (front && (reapply == Reapply::Always || !applied)) result = applyCurrent();
  // The foreground is asked again: a game that lost the front during the
  // apply is restored at once.
  if (result && applied && (!active || !p->ForegroundIsRoblox())) {
    result = p->RestoreColor();
    if (result) applied = false;
  }
  if (!result) {
    // Shown once; the failed operation is retried at every step.
    if (!errorBefore) status = result.error().message;
    focusError = true;
    return;
  }
  focusError = false;
  if (active && applied && testing && !trialStarted) {
    // The countdown starts when the look first reaches the screen.
    trialStarted = true;
    tick();
    return;
  }
  if (applied == appliedBefore && !errorBefore) return;
  if (!active) {
    status = "คืนสีหน้าจอเดิมแล้ว";
  } else if (!applied) {
    status = "พัก Prismo • กลับเข้า Roblox เพื่อใช้ต่อ";
  } else if (testing) {
    status = fmt::format("ทดลองใช้ • กด {} เพื่อยืนยัน", p->HotkeyName("toggle"));
  } else {
    status = "Roblox กำลังใช้งาน • เปิด Prismo แล้ว";
  }
}

void Controller::keep() {
  stopTest();
  status = applied ? "เปิด Prismo แล้ว" : "รอ Roblox • เปิด Prismo เมื่อกลับเข้าเกม";
}

void Controller::toggle() {
  if (testing && trialStarted) {
    keep();
    return;
  }
  if (active || applied) {
    reset(ResetScope::Look);
    return;
  }
  if (!p->Available()) {
    status = "ตรวจจับหน้าต่าง Roblox ไม่ได้ในระบบนี้";
    return;
  }
  if (selected.Key.empty()) return;  // empty library: nothing to turn on
  if (recipeReset) applyRecipe(nullptr, selected);
  active = true;
  testing = true;
  trialStarted = false;
  seconds = CountdownSeconds;
  status = "รอ Roblox • เปิดเกมหรือสลับกลับเข้าเกมเพื่อทดลองใช้";
  syncFocus(Reapply::IfNotApplied);
}

void Controller::tick() {
  nextTick.reset();
  if (seconds <= 0) {
    reset(ResetScope::Look);
    return;
  }
  if (applied) status = fmt::format("ทดลองใช้ {} วิ • กด {} เพื่อยืนยัน", seconds, p->HotkeyName("toggle"));
  seconds -= 1;
  nextTick = now() + 1.0;
}

void Controller::reset(ResetScope scope) {
  if (scope == ResetScope::LookAndScene) {
    scene.Picture.Visible = false;  // the picture itself stays loaded
    clearEffects();
    scene.Graphics = scene::DefaultGraphics();
    recipeReset = true;
    scene.Rain = false;
    scene.Wet = false;
    scene.Reflection = false;
    scene.Strength = scene::DefaultScene().Strength;
    scene.Amount = scene::DefaultScene().Amount;
    rev += 1;
    readScene();
  }
  miniReq.reset();
  if (pending) stopCapture();
  if (cap->busy.load()) cap->stop.store(true);
  stopTest();
  active = false;
  if (applied) {
    if (Status s = p->RestoreColor(); !s) {
      // applied stays true: syncFocus keeps trying to restore.
      status = s.error().message;
      focusError = true;
      return;
    }
  }
  applied = false;
  focusError = false;
  status = "คืนสีหน้าจอเดิมแล้ว";
}

void Controller::cycle() {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < Levels.size(); ++i)
    if (Levels[i].Value == strength) found = i;
  const std::size_t next = found ? (*found + 1) % Levels.size() : 0;
  choose(std::string(Levels[next].Name));
  sliderChanged();
  if (testing || focusError) return;
  const std::string state = applied ? "เปิดอยู่"
                            : active ? "รอ Roblox"
                                     : fmt::format("กด {} เพื่อเปิด", p->HotkeyName("toggle"));
  status = fmt::format("ระดับ {} • {}", level, state);
}

void Controller::choose(const std::string& name) {
  for (const Level& l : Levels) {
    if (l.Name == name) {
      level = name;
      strength = l.Value;
    }
  }
}

void Controller::sliderChanged() {
  // A photo or video in progress was taken with the previous look: end it.
  if (cap->busy.load()) cap->stop.store(true);
  if (active) syncFocus(Reapply::Always);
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
    strength = clampI(percent, 0, 100);
    sliderChanged();
  });
}

}  // namespace kivra::controller
