#include "platform/windows/win32/color_effect.hpp"

#include "platform/windows/win32/win32_util.hpp"

namespace kivra::win32 {

namespace {
template <class F>
F lookup(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace

ColorEffect::ColorEffect(const std::wstring& libraryPath) {
  library_ = libraryPath.empty() ? LoadLibraryExW(L"Magnification.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                                 : LoadLibraryExW(libraryPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library_ == nullptr) return;
  initialize_ = lookup<BoolFn>(library_, "MagInitialize");
  uninitialize_ = lookup<BoolFn>(library_, "MagUninitialize");
  get_ = lookup<MatrixFn>(library_, "MagGetFullscreenColorEffect");
  set_ = lookup<MatrixFn>(library_, "MagSetFullscreenColorEffect");
  // The other three exist wherever the setter does; a library lacking one of
  // them counts as missing rather than calling through a null pointer.
  magOK_ = set_ != nullptr && initialize_ != nullptr && uninitialize_ != nullptr && get_ != nullptr;
}

ColorEffect::~ColorEffect() {
  if (library_ != nullptr) FreeLibrary(library_);
}

Status ColorEffect::start() {
  if (magReady_) return {};
  if (!magOK_) return Unexpected(Error{"Windows นี้ไม่มีระบบปรับสีหน้าจอ (ต้องเป็น Windows 10/11 แบบ 64 บิต)"});
  if (!initialize_()) return Unexpected(Error{"เปิดระบบปรับสีหน้าจอของ Windows ไม่ได้"});
  if (!get_(magInitial_.data())) {
    uninitialize_();
    return Unexpected(Error{"อ่านค่าสีหน้าจอเดิมไม่ได้"});
  }
  magReady_ = true;
  return {};
}

Status ColorEffect::ApplyColor(const look::Look& look) {
  if (Status s = start(); !s) return s;
  look::ColorMatrix m = look::Matrix(look);
  if (!set_(m.data())) return Unexpected(Error{"Windows ไม่ยอมใช้สีนี้"});
  return {};
}

Status ColorEffect::RestoreColor() {
  if (!magReady_) return {};
  // A copy: the API takes a non-const pointer, the saved matrix stays as read.
  std::array<float, 25> m = magInitial_;
  if (!set_(m.data())) return Unexpected(Error{"คืนสีหน้าจอไม่ได้ ลองออกจากระบบ Windows แล้วเข้าใหม่"});
  return {};
}

void ColorEffect::Stop() {
  if (!magReady_) return;
  (void)RestoreColor();
  uninitialize_();
  magReady_ = false;
}

}  // namespace kivra::win32
