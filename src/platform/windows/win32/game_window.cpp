#include "platform/windows/win32/game_window.hpp"

#include <tmmintrin.h>

#include <cstring>
#include <vector>

#include "engine/core/cpu.hpp"

#include "platform/windows/win32/win32_util.hpp"

namespace kivra::win32 {

namespace {

HWND hwndOf(std::uint64_t h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }
std::uint64_t valueOf(HWND h) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h)); }

bool isRobloxWindow(HWND h) {
  bool named = IsRobloxImage(ExeOfWindow(valueOf(h)));
  // Asked again after the name lookup: the window in front may have changed
  // while the process was queried.
  return GetForegroundWindow() == h && named;
}

// GDI objects released in reverse order on every path of Grab.
struct ScreenDC {
  HDC dc = GetDC(nullptr);
  ~ScreenDC() {
    if (dc != nullptr) ReleaseDC(nullptr, dc);
  }
};
struct MemoryDC {
  HDC dc;
  explicit MemoryDC(HDC screen) : dc(CreateCompatibleDC(screen)) {}
  ~MemoryDC() {
    if (dc != nullptr) DeleteDC(dc);
  }
};
struct Bitmap {
  HBITMAP bmp = nullptr;
  ~Bitmap() {
    if (bmp != nullptr) DeleteObject(bmp);
  }
};
struct Selection {
  HDC dc;
  HGDIOBJ old;
  Selection(HDC d, HGDIOBJ obj) : dc(d), old(SelectObject(d, obj)) {}
  ~Selection() {
    if (old != nullptr && old != HGDI_ERROR) SelectObject(dc, old);
  }
};

}  // namespace

bool IsRobloxImage(std::wstring_view imagePath) {
  std::size_t cut = imagePath.find_last_of(L"\\/");
  std::wstring name(cut == std::wstring_view::npos ? imagePath : imagePath.substr(cut + 1));
  if (name.empty()) return false;
  CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
  return name == RobloxExe;
}

std::wstring ExeOfWindow(std::uint64_t window) {
  DWORD pid = 0;
  if (GetWindowThreadProcessId(hwndOf(window), &pid) == 0 || pid == 0) return {};
  HandleGuard process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (process.get() == nullptr) return {};
  std::vector<wchar_t> buf(32768);
  DWORD size = static_cast<DWORD>(buf.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, buf.data(), &size)) return {};
  return std::wstring(buf.data(), size);
}

bool ForegroundIsRoblox() {
  HWND h = GetForegroundWindow();
  if (h == nullptr) return false;
  return isRobloxWindow(h);
}

std::pair<Target, bool> CaptureTarget() {
  HWND h = GetForegroundWindow();
  if (h == nullptr || !isRobloxWindow(h)) return {Target{}, false};
  if (IsIconic(h)) return {Target{}, false};
  RECT rc{};
  if (!GetClientRect(h, &rc)) return {Target{}, false};
  POINT tl{rc.left, rc.top}, br{rc.right, rc.bottom};
  if (!ClientToScreen(h, &tl) || !ClientToScreen(h, &br)) return {Target{}, false};
  std::int32_t w = br.x - tl.x, ht = br.y - tl.y;
  if (w < 32 || ht < 32) return {Target{}, false};
  if (GetForegroundWindow() != h) return {Target{}, false};
  return {Target{valueOf(h), tl.x, tl.y, br.x, br.y}, true};
}

Result<img::RGB> Grab(const Target& t) {
  std::int64_t w = t.W(), h = t.H();
  if (w <= 0 || h <= 0) return Unexpected(Error{"หน้าต่างเล็กเกินไป"});
  // Beyond what a 32-bit bitmap header and the pixel count can hold: no
  // bitmap can be made for it.
  if (w > 0x7fffffff || h > 0x7fffffff || w * h > (std::int64_t{1} << 29))
    return Unexpected(Error{"หน่วยความจำไม่พอสำหรับจับภาพ"});
  ScreenDC screen;
  if (screen.dc == nullptr) return Unexpected(Error{"อ่านภาพหน้าจอไม่ได้"});
  MemoryDC memory(screen.dc);
  if (memory.dc == nullptr) return Unexpected(Error{"อ่านภาพหน้าจอไม่ได้"});
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = static_cast<LONG>(w);
  bi.bmiHeader.biHeight = -static_cast<LONG>(h);
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  Bitmap bitmap;
  bitmap.bmp = CreateDIBSection(memory.dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap.bmp == nullptr || bits == nullptr) return Unexpected(Error{"หน่วยความจำไม่พอสำหรับจับภาพ"});
  Selection selected(memory.dc, bitmap.bmp);
  if (!BitBlt(memory.dc, 0, 0, static_cast<int>(w), static_cast<int>(h), screen.dc, static_cast<int>(t.L),
              static_cast<int>(t.T), SRCCOPY))
    return Unexpected(Error{"อ่านภาพหน้าจอไม่ได้"});
  GdiFlush();
  img::RGB out;
  out.W = static_cast<int>(w);
  out.H = static_cast<int>(h);
  std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  out.Pix.resize(n * 3);
  BGRXToRGB(static_cast<const std::uint8_t*>(bits), n, out.Pix.data());
  return out;
}

namespace {

// Four pixels a step: one byte shuffle turns 16 bytes of B G R X into 12 of
// R G B. The store writes 16 bytes, so the loop stops while four spare bytes
// of output remain; the scalar tail does the rest.
__attribute__((target("ssse3"))) std::size_t bgrxToRGBSsse3(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t i = 0;
  for (; i + 6 <= n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(v, order));
  }
  return i;
}

}  // namespace

void BGRXToRGB(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
  std::size_t done = cpuHasSsse3() ? bgrxToRGBSsse3(src, n, dst) : 0;
  src += 4 * done;
  dst += 3 * done;
  for (std::size_t i = done; i < n; ++i, src += 4, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

}  // namespace kivra::win32
