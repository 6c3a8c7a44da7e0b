// Capture orchestration. For now only what the colour reset needs: ending a
// waiting or running capture.
#include "engine/controller/controller.hpp"

namespace kivra::controller {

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

}  // namespace kivra::controller
