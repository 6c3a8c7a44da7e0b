#include "platform/windows/win32/overlay.hpp"

#include <emmintrin.h>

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

namespace {
// (c × a + 127) / 255 without a division: for every c, a ≤ 255 the sum
// x = c × a + 127 stays below 65 153 and (x + 1 + (x >> 8)) >> 8 equals
// x / 255 exactly (checked over all 65 536 pairs), in 16-bit arithmetic the
// compiler can run in vector lanes.
inline std::uint8_t scaled(unsigned c, unsigned a) {
  auto x = static_cast<std::uint16_t>(c * a + 127);
  return static_cast<std::uint8_t>((x + 1 + (x >> 8)) >> 8);
}
}  // namespace

void PremultiplyToBGRA(const img::Layer& layer, std::uint8_t* out) {
  const std::uint8_t* p = layer.Pix.data();
  std::size_t n = static_cast<std::size_t>(layer.W) * static_cast<std::size_t>(layer.H);
  std::size_t i = 0;
  // Four pixels at a time in SSE2 (every x86-64 has it), each channel in a
  // 16-bit lane, with the same arithmetic as the scalar tail. The alpha lane
  // is multiplied by 255, which gives alpha back unchanged.
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(127);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i alphaLane = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i full = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  auto half = [&](__m128i px) {
    // px: two pixels R G B A as 16-bit lanes.
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(px, 0xFF), 0xFF);
    a = _mm_or_si128(_mm_andnot_si128(alphaLane, a), full);
    __m128i x = _mm_add_epi16(_mm_mullo_epi16(px, a), bias);
    x = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
    // R G B A → B G R A within each pixel.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xC6), 0xC6);
  };
  for (; i + 4 <= n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i));
    __m128i lo = half(_mm_unpacklo_epi8(v, zero));
    __m128i hi = half(_mm_unpackhi_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) {
    unsigned a = p[4 * i + 3];
    out[4 * i + 0] = scaled(p[4 * i + 2], a);
    out[4 * i + 1] = scaled(p[4 * i + 1], a);
    out[4 * i + 2] = scaled(p[4 * i + 0], a);
    out[4 * i + 3] = static_cast<std::uint8_t>(a);
  }
}

Overlay::Overlay() { excluded_ = SystemFunction<SetAffinityFn>(L"user32.dll", "SetWindowDisplayAffinity") != nullptr; }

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
