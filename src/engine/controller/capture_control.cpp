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
  host.HidePanel(std::find(registered.begin(), registered.end(), "panel") != registered.end());
}

void Controller::stopCapture() {
  miniReq.reset();
  if (pending) {
    pending.reset();
    captureStatus = "ยกเลิกการรอแล้ว";
  }
  if (cap->busy.load()) {
    cap->stop.store(true);
    captureStatus = "กำลังปิดไฟล์บันทึก…";
  }
}

void Controller::queueCapture(const std::string& mode) {
  if (cap->busy.load() || pending) {
    if (mode == "video") stopCapture();  // the record button doubles as stop
    return;
  }
  if (testing) {
    captureStatus = "ยืนยัน Prismo ด้วย F9 ก่อนเริ่มบันทึก";
    return;
  }
  if (!p->Available()) {
    captureStatus = "ระบบบันทึกใช้กับ Roblox บน Windows เท่านั้น";
    return;
  }
  pending = PendingCapture{mode, now() + QueueWait, std::nullopt};
  captureStatus = "กลับเข้า Roblox ภายใน 12 วินาที • เริ่มอัตโนมัติ";
  beep();
  hidePanelForCapture();
}

void Controller::pollPending() {
  if (!pending) return;
  const double t = now();
  if (!host.PanelHidden()) {
    pending.reset();
    captureStatus = "ยกเลิกการบันทึก";
    beep();
  } else if (t > pending->deadline) {
    pending.reset();
    captureStatus = "ไม่พบ Roblox ภายในเวลาที่กำหนด";
    host.ShowPanel();
    beep();
  } else if (p->ForegroundIsRoblox()) {
    if (!pending->targetSince) pending->targetSince = t;
    const double remaining = FrontNeeded - (t - *pending->targetSince);
    if (remaining <= 0) {
      const std::string mode = pending->mode;
      pending.reset();
      startCapture(mode);
    } else {
      captureStatus = fmt::format("เริ่มบันทึกใน {} วิ", secondsUp(remaining));
    }
  } else {
    pending->targetSince.reset();  // the game must stay in front without a break
    captureStatus = fmt::format("รอเข้า Roblox {} วิ", secondsUp(pending->deadline - t));
  }
}

void Controller::startCapture(const std::string& mode) {
  if (pending) {
    stopCapture();  // a capture hotkey cancels the waiting capture
    return;
  }
  if (cap->busy.load()) {
    if (mode == "video" && cap->mode == "video") {
      cap->stop.store(true);  // Ctrl+Alt+F7 again ends the video
      captureStatus = "กำลังบันทึกไฟล์ MP4…";
    }
    return;
  }
  if (p->MiniVisible()) {
    deferMini(mode);  // the bar must leave the screen before the grab
    return;
  }
  if (!host.PanelHidden()) {
    captureStatus = "ซ่อนแผงด้วย F8 ก่อนบันทึก";
  } else if (testing || !p->ForegroundIsRoblox()) {
    captureStatus = "บันทึกได้เมื่อ Roblox อยู่ด้านหน้าและไม่ได้ทดลอง Prismo";
  } else {
    hideOverlay();
    // Captures carry the selected look at the current strength even while
    // it is off; only a look on the screen that grabs already show is not
    // graded twice.
    const capture::Grading grading =
        applied && alreadyGraded ? capture::Grading::AlreadyGraded : capture::Grading::Apply;
    Status s = cap->start(mode, look(), grading, scene, {perf.VideoW, perf.VideoH, perf.VideoFPS});
    if (!s) {
      captureStatus = s.error().message;
    } else {
      if (mode == "video" && p->MiniAvailable()) miniEnabled = true;
      captureStatus = mode == "video" ? "● REC — กดปุ่มหยุดอัด หรือ Ctrl+Alt+F7" : "กำลังบันทึก PNG…";
    }
  }
  beep();
}

void Controller::pollCapture() {
  while (auto r = cap->results.try_pop()) {
    if (r->err) {
      captureStatus = "บันทึกไม่ได้: " + std::string(FirstCodePoints(r->err->message, ErrorShown));
    } else if (!r->path.empty()) {
      captureStatus = "บันทึกแล้ว: " + fromPath(toPath(r->path).filename());
    } else {
      captureStatus = "ไม่ได้บันทึก (ออกจาก Roblox)";
    }
    beep();
  }
}

void Controller::enableMini() {
  if (!p->MiniAvailable()) {
    captureStatus = "ปุ่มลอยไม่พร้อมบนเครื่องนี้ • ใช้ Capture Studio แทน";
    return;
  }
  if (cap->busy.load()) {
    stopCapture();
    return;
  }
  miniEnabled = true;
  captureStatus = "เปิดปุ่มลอยแล้ว • กลับเข้า Roblox แล้วกด แคป ได้เลย";
  host.HidePanel(false);
}

void Controller::backToGame() {
  if (cap->busy.load()) {
    stopCapture();
    return;
  }
  if (p->MiniAvailable()) miniEnabled = true;
  host.HidePanel(false);
}

void Controller::miniMenu() {
  p->MiniHide();
  miniReq.reset();
  if (cap->busy.load()) cap->stop.store(true);
  host.ShowPanel();
}

void Controller::deferMini(const std::string& mode) {
  if (cap->busy.load() || pending || miniReq) return;
  if (testing) {
    captureStatus = "ยืนยันการทดลอง Prismo ก่อนบันทึก";
    beep();
    return;
  }
  auto [target, found] = p->CaptureTarget();
  if (!found) return;
  p->MiniHide();
  miniReq = MiniRequest{mode, target, now() + MiniDelay};
}

void Controller::pollMini() {
  if (!p->MiniAvailable()) return;
  const bool recording = cap->busy.load() && cap->mode == "video";
  if (!(host.PanelHidden() && (miniEnabled || recording))) {
    p->MiniHide();
    miniReq.reset();
    return;
  }
  auto [target, found] = p->CaptureTarget();
  if (miniReq) {
    if (!found || target != miniReq->target) {
      miniReq.reset();
      captureStatus = "ยกเลิก • หน้าต่าง Roblox เปลี่ยน";
    } else if (!(now() > miniReq->at)) {
      return;  // the bar stays hidden until the capture starts
    } else {
      const std::string mode = miniReq->mode;
      miniReq.reset();
      startCapture(mode);
    }
  }
  if (!found || pending) {
    p->MiniHide();
  } else if (cap->busy.load()) {
    if (cap->mode == "video")
      p->MiniShow(target, true, cap->stop.load());
    else
      p->MiniHide();
  } else {
    p->MiniShow(target, false, false);
  }
}

void Controller::togglePanel() {
  p->MiniHide();
  miniReq.reset();
  if (pending) stopCapture();
  if (cap->busy.load()) cap->stop.store(true);
  if (host.PanelHidden())
    host.ShowPanel();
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
  after([this, on] { alreadyGraded = on; });
}

}  // namespace kivra::controller
