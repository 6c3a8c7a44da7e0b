#include "platform/windows/win32/overlay.hpp"

#include "platform/windows/win32/win32_util.hpp"

namespace kivra::win32 {

namespace {
using SetAffinityFn = BOOL(WINAPI*)(HWND, DWORD);
using GetAffinityFn = BOOL(WINAPI*)(HWND, DWORD*);
constexpr DWORD ExcludeFromCaptureAffinity = 0x11;
constexpr DWORD OverlayExStyle = 0x080800A8;  // topmost, transparent, tool window, layered, no activate
}  // namespace

bool ExcludeFromCapture(HWND window) {
  static const auto set = SystemFunction<SetAffinityFn>(L"user32.dll", "SetWindowDisplayAffinity");
  static const auto get = SystemFunction<GetAffinityFn>(L"user32.dll", "GetWindowDisplayAffinity");
  if (set == nullptr || get == nullptr) return false;
  if (!set(window, ExcludeFromCaptureAffinity)) return false;
  DWORD value = 0;
  return get(window, &value) && value == ExcludeFromCaptureAffinity;
}

void PremultiplyToBGRA(const img::Layer& layer, std::uint8_t* out) {
  const std::uint8_t* p = layer.Pix.data();
  std::size_t n = static_cast<std::size_t>(layer.W) * static_cast<std::size_t>(layer.H);
  for (std::size_t i = 0; i < n; ++i, p += 4, out += 4) {
    unsigned a = p[3];
    out[0] = static_cast<std::uint8_t>((p[2] * a + 127) / 255);
    out[1] = static_cast<std::uint8_t>((p[1] * a + 127) / 255);
    out[2] = static_cast<std::uint8_t>((p[0] * a + 127) / 255);
    out[3] = static_cast<std::uint8_t>(a);
  }
}

void Overlay::Make(HINSTANCE instance) {
  window_ = CreateWindowExW(OverlayExStyle, L"STATIC", L"KIVRA Weather", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                            instance, nullptr);
  if (window_ == nullptr) {
    ok_ = excluded_ = false;
    return;
  }
  dc_ = CreateCompatibleDC(nullptr);
  if (dc_ == nullptr) {
    DestroyWindow(window_);
    window_ = nullptr;
    ok_ = excluded_ = false;
    return;
  }
  ok_ = true;
  excluded_ = ExcludeFromCapture(window_);
}

void Overlay::Destroy() {
  if (window_ != nullptr && shown_) ShowWindow(window_, SW_HIDE);
  shown_ = false;
  freeSurface();
  if (dc_ != nullptr) DeleteDC(dc_);
  dc_ = nullptr;
  if (window_ != nullptr) DestroyWindow(window_);
  window_ = nullptr;
}

Status Overlay::surface(int w, int h) {
  if (bmp_ != nullptr && w_ == w && h_ == h) return {};
  freeSurface();
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bmp == nullptr || bits == nullptr) {
    if (bmp != nullptr) DeleteObject(bmp);
    return Unexpected(Error{"หน่วยความจำไม่พอสำหรับภาพซ้อน"});
  }
  HGDIOBJ old = SelectObject(dc_, bmp);
  if (old == nullptr || old == HGDI_ERROR) {
    DeleteObject(bmp);
    return Unexpected(Error{"เตรียมภาพซ้อนไม่ได้"});
  }
  bmp_ = bmp;
  old_ = old;
  bits_ = bits;
  ++surfacesMade_;
  w_ = w;
  h_ = h;
  return {};
}

void Overlay::freeSurface() {
  if (bmp_ != nullptr) {
    SelectObject(dc_, static_cast<HGDIOBJ>(old_));
    DeleteObject(bmp_);
  }
  bmp_ = nullptr;
  old_ = nullptr;
  bits_ = nullptr;
  w_ = h_ = 0;
}

Status Overlay::Show(const Target& target, const img::Layer& layer) {
  if (!ok_ || window_ == nullptr) return Unexpected(Error{"ภาพซ้อนใช้ไม่ได้บนเครื่องนี้"});
  // An empty layer has no surface to show; the bitmap call would fail the
  // same way.
  if (layer.W <= 0 || layer.H <= 0) return Unexpected(Error{"หน่วยความจำไม่พอสำหรับภาพซ้อน"});
  if (Status s = surface(layer.W, layer.H); !s) return s;
  PremultiplyToBGRA(layer, static_cast<std::uint8_t*>(bits_));
  GdiFlush();
  POINT dst{static_cast<LONG>(target.L), static_cast<LONG>(target.T)};
  SIZE size{layer.W, layer.H};
  POINT src{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (!UpdateLayeredWindow(window_, nullptr, &dst, &size, dc_, &src, 0, &blend, ULW_ALPHA))
    return Unexpected(Error{"แสดงภาพซ้อนไม่ได้"});
  if (shown_) return {};
  if (!SetWindowPos(window_, HWND_TOPMOST, dst.x, dst.y, layer.W, layer.H, SWP_NOACTIVATE | SWP_SHOWWINDOW))
    return Unexpected(Error{"แสดงภาพซ้อนไม่ได้"});
  shown_ = true;
  return {};
}

void Overlay::Hide() {
  if (window_ != nullptr && shown_) ShowWindow(window_, SW_HIDE);
  shown_ = false;
}

}  // namespace kivra::win32
