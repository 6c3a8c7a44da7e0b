#include "platform/windows/win32/mini_bar.hpp"

#include <algorithm>

#include "platform/windows/win32/overlay.hpp"
#include "platform/windows/win32/win32_util.hpp"

namespace kivra::win32 {

namespace {

constexpr wchar_t ClassName[] = L"KIVRA_Capture_Bar";
constexpr DWORD BarExStyle = 0x08080088;  // topmost, tool window, layered, no activate
constexpr COLORREF Background = RGB(8, 17, 29);
constexpr COLORREF LabelColour = RGB(239, 247, 255);

// The one bar of the process, for the window procedure.
MiniBar* theBar = nullptr;

int trunc(double v) { return static_cast<int>(v); }

// GetDpiForWindow where user32 has it (Windows 10 1607 on), else unknown.
unsigned systemDpiOf(HWND window) {
  using DpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto dpiForWindow = SystemFunction<DpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  return dpiForWindow != nullptr ? dpiForWindow(window) : 0;
}

void fillRect(HDC dc, int l, int t, int r, int b, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  if (brush == nullptr) return;
  RECT rc{l, t, r, b};
  FillRect(dc, &rc, brush);
  DeleteObject(brush);
}

bool fits(const Place& p, std::int64_t w, std::int64_t h, const Rect& game, const Rect& mon) {
  bool onMonitor = p.X >= mon.L && p.Y >= mon.T && p.X + w <= mon.R && p.Y + h <= mon.B;
  bool clear = p.X >= game.R || p.X + w <= game.L || p.Y >= game.B || p.Y + h <= game.T;
  return onMonitor && clear;
}

}  // namespace

MiniLayout MiniLayoutAt(double s) {
  return MiniLayout{trunc(180 * s), trunc(40 * s), trunc(60 * s), trunc(2 * s), trunc(-15 * s)};
}

std::vector<MiniButton> MiniButtons(const MiniLayout& l, bool recording, bool stopping) {
  constexpr std::array<std::uint8_t, 3> menu{35, 55, 77};
  if (!recording)
    return {
        {0, l.Unit, "แคป", {40, 118, 170}}, {l.Unit, 2 * l.Unit, "อัด", {103, 37, 50}}, {2 * l.Unit, l.W, "เมนู", menu}};
  if (stopping) return {{0, 2 * l.Unit, "กำลังบันทึก...", {100, 42, 52}}, {2 * l.Unit, l.W, "เมนู", menu}};
  return {{0, 2 * l.Unit, "■ หยุดอัด", {205, 45, 65}}, {2 * l.Unit, l.W, "เมนู", menu}};
}

std::optional<Place> MiniPlacement(std::int64_t w, std::int64_t h, const Rect& g, const Rect& m) {
  const Place candidates[] = {
      {g.R + 5, g.T + 8},      // right of the game
      {g.R - w, g.T - h - 5},  // above, right-aligned
      {g.R - w, g.B + 5},      // below, right-aligned
      {g.L - w - 5, g.T + 8},  // left of the game
  };
  for (const Place& p : candidates)
    if (fits(p, w, h, g, m)) return p;
  // A game that fills its monitor: inside its visible top-right corner.
  std::int64_t iL = std::max(m.L, g.L), iT = std::max(m.T, g.T);
  std::int64_t iR = std::min(m.R, g.R), iB = std::min(m.B, g.B);
  if (iR - iL < w || iB - iT < h) return std::nullopt;
  return Place{std::max(m.L, iR - w - 8), std::max(m.T, std::min(iT + 8, m.B - h))};
}

std::string_view MiniAction(int x, double scale, bool recording, bool stopping) {
  int a = trunc(60 * scale);
  if (x >= 2 * a) return "mini:menu";
  if (!recording) return x < a ? "mini:photo" : "mini:video";
  if (stopping) return {};
  return "mini:stop";
}

struct MiniBarProc {
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MiniBar* bar = theBar;
    if (bar == nullptr || bar->hwnd_ != window) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
      case WM_PAINT:
        bar->paint();
        return 0;
      case WM_ERASEBKGND:
        return 1;  // painting covers everything
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      case WM_LBUTTONUP:
        bar->click(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        return 0;
      default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
  }
};

std::unique_ptr<MiniBar> MiniBar::New(HINSTANCE instance, Queue<std::string>* events) {
  std::unique_ptr<MiniBar> bar(new MiniBar(instance, events));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &MiniBarProc::proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));  // IDC_HAND
  wc.lpszClassName = ClassName;
  if (RegisterClassExW(&wc) == 0) return nullptr;
  bar->registered_ = true;
  theBar = bar.get();
  MiniLayout l = MiniLayoutAt(1);
  bar->hwnd_ = CreateWindowExW(BarExStyle, ClassName, L"KIVRA Capture", WS_POPUP, 0, 0, l.W, l.H, nullptr, nullptr,
                               instance, nullptr);
  if (bar->hwnd_ == nullptr) {
    bar->close();
    return nullptr;
  }
  if (!SetLayeredWindowAttributes(bar->hwnd_, 0, 255, LWA_ALPHA)) {
    bar->close();
    return nullptr;
  }
  (void)ExcludeFromCapture(bar->hwnd_);
  return bar;
}

MiniBar::~MiniBar() { close(); }

void MiniBar::close() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  hwnd_ = nullptr;
  if (font_ != nullptr) DeleteObject(font_);
  font_ = nullptr;
  if (registered_) UnregisterClassW(ClassName, instance_);
  registered_ = false;
  visible_ = false;
  if (theBar == this) theBar = nullptr;
}

void MiniBar::Hide() {
  if (hwnd_ != nullptr && visible_) ShowWindow(hwnd_, SW_HIDE);
  visible_ = false;
}

bool MiniBar::Show(const Target& t, bool recording, bool stopping) {
  if (hwnd_ == nullptr) return false;
  HWND game = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(t.HWND));
  HMONITOR monitor = MonitorFromWindow(game, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &mi)) {
    Hide();
    return false;
  }
  // Scaled by the game window's DPI, not the bar's own: all coordinates are
  // physical pixels, and the bar belongs beside the game on its monitor.
  double scale = 1;
  if (unsigned dpi = dpiOf_ != nullptr ? dpiOf_(game) : systemDpiOf(game); dpi >= 96) scale = dpi / 96.0;
  MiniLayout l = MiniLayoutAt(scale);
  std::optional<Place> place =
      MiniPlacement(l.W, l.H, Rect{t.L, t.T, t.R, t.B},
                    Rect{mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom});
  if (!place) {
    Hide();
    return false;
  }
  if (recording != recording_ || stopping != stopping_ || scale != scale_) {
    recording_ = recording;
    stopping_ = stopping;
    scale_ = scale;
    InvalidateRect(hwnd_, nullptr, FALSE);
  }
  std::array<int, 4> pos{static_cast<int>(place->X), static_cast<int>(place->Y), l.W, l.H};
  if (visible_ && pos == pos_) return true;
  ++positionCalls_;
  if (!SetWindowPos(hwnd_, HWND_TOPMOST, pos[0], pos[1], pos[2], pos[3], SWP_NOACTIVATE | SWP_SHOWWINDOW)) {
    Hide();
    return false;
  }
  visible_ = true;
  pos_ = pos;
  InvalidateRect(hwnd_, nullptr, FALSE);
  return true;
}

void MiniBar::paint() {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd_, &ps);
  if (dc == nullptr) return;
  MiniLayout l = MiniLayoutAt(scale_);
  // Drawn off screen and copied in one go, so the bar never shows half a
  // frame; straight to the window when no buffer can be made.
  HDC buffer = CreateCompatibleDC(dc);
  HBITMAP bitmap = buffer != nullptr ? CreateCompatibleBitmap(dc, l.W, l.H) : nullptr;
  HGDIOBJ oldBitmap = bitmap != nullptr ? SelectObject(buffer, bitmap) : nullptr;
  HDC target = oldBitmap != nullptr && oldBitmap != HGDI_ERROR ? buffer : dc;
  fillRect(target, 0, 0, l.W, l.H, Background);
  if (font_ == nullptr || fontScale_ != scale_) {
    if (font_ != nullptr) DeleteObject(font_);
    font_ = CreateFontW(l.FontHeight, 0, 0, 0, 600, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Leelawadee UI");
    fontScale_ = scale_;
  }
  SetBkMode(target, TRANSPARENT);
  HGDIOBJ oldFont = font_ != nullptr ? SelectObject(target, font_) : nullptr;
  SetTextColor(target, LabelColour);
  for (const MiniButton& b : MiniButtons(l, recording_, stopping_)) {
    RECT rc{b.Left + l.Inset, l.Inset, b.Right - l.Inset, l.H - l.Inset};
    fillRect(target, rc.left, rc.top, rc.right, rc.bottom, RGB(b.Colour[0], b.Colour[1], b.Colour[2]));
    std::wstring label = Wide(b.Label);
    DrawTextW(target, label.c_str(), static_cast<int>(label.size()), &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  if (oldFont != nullptr && oldFont != HGDI_ERROR) SelectObject(target, oldFont);
  if (target == buffer) {
    BitBlt(dc, 0, 0, l.W, l.H, buffer, 0, 0, SRCCOPY);
    SelectObject(buffer, oldBitmap);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (buffer != nullptr) DeleteDC(buffer);
  EndPaint(hwnd_, &ps);
}

void MiniBar::click(int x, int y) {
  MiniLayout l = MiniLayoutAt(scale_);
  if (x < 0 || y < 0 || x >= l.W || y >= l.H) return;
  std::string_view name = MiniAction(x, scale_, recording_, stopping_);
  if (!name.empty() && events_ != nullptr) events_->try_push(std::string(name));
}

}  // namespace kivra::win32
