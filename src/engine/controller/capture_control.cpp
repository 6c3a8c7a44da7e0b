// Capture orchestration and the mini bar: captures queued from the page wait
// until the game has been in front for 1.5 s (or give up after 12 s);
// hotkeys start one at once; a click on the mini bar starts one 200 ms later,
// once the bar itself has left the screen. The worker's results end up in
// the capture status line. Also the panel's hide and show around captures
// and the panel hotkey.
#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "engine/controller/controller.hpp"
#include "engine/core/file.hpp"
#include "engine/core/utf8.hpp"

namespace kivra::controller {

namespace {

constexpr double QueueWait = 12;     // a queued capture gives up after this
constexpr double FrontNeeded = 1.5;  // the game in front this long without a break
constexpr double MiniDelay = 0.2;    // the bar's own fade-out before the grab
constexpr std::size_t ErrorShown = 120;

std::int64_t secondsUp(double s) { return static_cast<std::int64_t>(std::ceil(s)); }

}  // namespace

void Controller::hidePanelForCapture() {
  // With a working Ctrl+Alt+F8 the window can hide completely (the hotkey
  // brings it back); otherwise it is minimised (the task bar brings it back).
  host_.HidePanel(std::find(registered_.begin(), registered_.end(), "panel") != registered_.end());
}

void Controller::stopCapture() {
  miniReq_.reset();
  if (pending_) {
    pending_.reset();
    captureStatus_ = "ยกเลิกการรอแล้ว";
  }
  if (cap_->busy.load()) {
    cap_->stop.store(true);
    captureStatus_ = "กำลังปิดไฟล์บันทึก…";
  }
}

void Controller::queueCapture(const std::string& mode) {
  if (cap_->busy.load() || pending_) {
    if (mode == "video") stopCapture();  // the record button doubles as stop
    return;
  }
  if (testing_) {
    captureStatus_ = "ยืนยัน Prismo ด้วย F9 ก่อนเริ่มบันทึก";
    return;
  }
  if (!p_->Available()) {
    captureStatus_ = "ระบบบันทึกใช้กับ Roblox บน Windows เท่านั้น";
    return;
  }
  pending_ = PendingCapture{mode, now() + QueueWait, std::nullopt};
  captureStatus_ = "กลับเข้า Roblox ภายใน 12 วินาที • เริ่มอัตโนมัติ";
  beep();
  hidePanelForCapture();
}

void Controller::pollPending() {
  if (!pending_) return;
  const double t = now();
  if (!host_.PanelHidden()) {
    pending_.reset();
    captureStatus_ = "ยกเลิกการบันทึก";
    beep();
  } else if (t > pending_->deadline) {
    pending_.reset();
    captureStatus_ = "ไม่พบ Roblox ภายในเวลาที่กำหนด";
    host_.ShowPanel();
    beep();
  } else if (p_->ForegroundIsRoblox()) {
    if (!pending_->targetSince) pending_->targetSince = t;
    const double remaining = FrontNeeded - (t - *pending_->targetSince);
    if (remaining <= 0) {
      const std::string mode = pending_->mode;
      pending_.reset();
      startCapture(mode);
    } else {
      captureStatus_ = fmt::format("เริ่มบันทึกใน {} วิ", secondsUp(remaining));
    }
  } else {
    pending_->targetSince.reset();  // the game must stay in front without a break
    captureStatus_ = fmt::format("รอเข้า Roblox {} วิ", secondsUp(pending_->deadline - t));
  }
}

void Controller::startCapture(const std::string& mode) {
  if (pending_) {
    stopCapture();  // a capture hotkey cancels the waiting capture
    return;
  }
  if (cap_->busy.load()) {
    if (mode == "video" && cap_->mode == "video") {
      cap_->stop.store(true);  // Ctrl+Alt+F7 again ends the video
      captureStatus_ = "กำลังบันทึกไฟล์ MP4…";
    }
    return;
  }
  if (p_->MiniVisible()) {
    deferMini(mode);  // the bar must leave the screen before the grab
    return;
  }
  if (!host_.PanelHidden()) {
    captureStatus_ = "ซ่อนแผงด้วย F8 ก่อนบันทึก";
  } else if (testing_ || !p_->ForegroundIsRoblox()) {
    captureStatus_ = "บันทึกได้เมื่อ Roblox อยู่ด้านหน้าและไม่ได้ทดลอง Prismo";
  } else {
    hideOverlay();
    // Captures carry the selected look at the current strength even while
    // it is off; only a look on the screen that grabs already show is not
    // graded twice.
    const capture::Grading grading =
        applied_ && alreadyGraded_ ? capture::Grading::AlreadyGraded : capture::Grading::Apply;
    Status s = cap_->start(mode, look(), grading, scene_, {perf_.VideoW, perf_.VideoH, perf_.VideoFPS});
    if (!s) {
      captureStatus_ = s.error().message;
    } else {
      if (mode == "video" && p_->MiniAvailable()) miniEnabled_ = true;
      captureStatus_ = mode == "video" ? "● REC — กดปุ่มหยุดอัด หรือ Ctrl+Alt+F7" : "กำลังบันทึก PNG…";
    }
  }
  beep();
}

void Controller::pollCapture() {
  while (auto r = cap_->results.try_pop()) {
    if (r->err) {
      captureStatus_ = "บันทึกไม่ได้: " + std::string(FirstCodePoints(r->err->message, ErrorShown));
    } else if (!r->path.empty()) {
      captureStatus_ = "บันทึกแล้ว: " + fromPath(toPath(r->path).filename());
    } else {
      captureStatus_ = "ไม่ได้บันทึก (ออกจาก Roblox)";
    }
    beep();
  }
}

void Controller::enableMini() {
  if (!p_->MiniAvailable()) {
    captureStatus_ = "ปุ่มลอยไม่พร้อมบนเครื่องนี้ • ใช้ Capture Studio แทน";
    return;
  }
  if (cap_->busy.load()) {
    stopCapture();
    return;
  }
  miniEnabled_ = true;
  captureStatus_ = "เปิดปุ่มลอยแล้ว • กลับเข้า Roblox แล้วกด แคป ได้เลย";
  host_.HidePanel(false);
}

void Controller::backToGame() {
  if (cap_->busy.load()) {
    stopCapture();
    return;
  }
  if (p_->MiniAvailable()) miniEnabled_ = true;
  host_.HidePanel(false);
}

void Controller::miniMenu() {
  p_->MiniHide();
  miniReq_.reset();
  if (cap_->busy.load()) cap_->stop.store(true);
  host_.ShowPanel();
}

void Controller::deferMini(const std::string& mode) {
  if (cap_->busy.load() || pending_ || miniReq_) return;
  if (testing_) {
    captureStatus_ = "ยืนยันการทดลอง Prismo ก่อนบันทึก";
    beep();
    return;
  }
  auto [target, found] = p_->CaptureTarget();
  if (!found) return;
  p_->MiniHide();
  miniReq_ = MiniRequest{mode, target, now() + MiniDelay};
}

void Controller::pollMini() {
  if (!p_->MiniAvailable()) return;
  const bool recording = cap_->busy.load() && cap_->mode == "video";
  if (!(host_.PanelHidden() && (miniEnabled_ || recording))) {
    p_->MiniHide();
    miniReq_.reset();
    return;
  }
  auto [target, found] = p_->CaptureTarget();
  if (miniReq_) {
    if (!found || target != miniReq_->target) {
      miniReq_.reset();
      captureStatus_ = "ยกเลิก • หน้าต่าง Roblox เปลี่ยน";
    } else if (!(now() > miniReq_->at)) {
      return;  // the bar stays hidden until the capture starts
    } else {
      const std::string mode = miniReq_->mode;
      miniReq_.reset();
      startCapture(mode);
    }
  }
  if (!found || pending_) {
    p_->MiniHide();
  } else if (cap_->busy.load()) {
    if (cap_->mode == "video")
      p_->MiniShow(target, true, cap_->stop.load());
    else
      p_->MiniHide();
  } else {
    p_->MiniShow(target, false, false);
  }
}

void Controller::togglePanel() {
  p_->MiniHide();
  miniReq_.reset();
  if (pending_) stopCapture();
  if (cap_->busy.load()) cap_->stop.store(true);
  if (host_.PanelHidden())
    host_.ShowPanel();
  else
    hidePanelForCapture();
}

// --- public operations

void Controller::QueueCapture(const std::string& mode) {
  after([this, mode] { queueCapture(mode); });
}

void Controller::StopCapture() {
  after([this] { stopCapture(); });
}

void Controller::EnableMini() {
  after([this] { enableMini(); });
}

void Controller::BackToGame() {
  after([this] { backToGame(); });
}

void Controller::TogglePanel() {
  after([this] { togglePanel(); });
}

void Controller::SetAlreadyGraded(bool on) {
  after([this, on] { alreadyGraded_ = on; });
}

}  // namespace kivra::controller
