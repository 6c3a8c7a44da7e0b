// A tiny stand-in for the game: a framed top-level window whose client area shows
// a known pattern, pixel (x, y) = (x mod 256, y mod 256, (x xor y) mod 256).
// Arguments: the client area's left, top, width and height on screen, and
// optionally "popup". Its title counts the mouse
// clicks it received ("clicks N"), so a test can see a click reach it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int clicks = 0;

void paint(HWND h) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT rc;
  GetClientRect(h, &rc);
  int w = rc.right, ht = rc.bottom;
  if (w > 0 && ht > 0) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * ht * 4);
    for (int y = 0; y < ht; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
        p[0] = static_cast<std::uint8_t>((x ^ y) & 255);  // blue
        p[1] = static_cast<std::uint8_t>(y & 255);
        p[2] = static_cast<std::uint8_t>(x & 255);
        p[3] = 0;
      }
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -ht;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, w, ht, 0, 0, 0, ht, px.data(), &bi, DIB_RGB_COLORS);
  }
  EndPaint(h, &ps);
}

LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      paint(h);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN: {
      ++clicks;
      std::wstring title = L"clicks " + std::to_wstring(clicks);
      SetWindowTextW(h, title.c_str());
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  int x = argc > 1 ? std::atoi(argv[1]) : 100;
  int y = argc > 2 ? std::atoi(argv[2]) : 100;
  int w = argc > 3 ? std::atoi(argv[3]) : 640;
  int h = argc > 4 ? std::atoi(argv[4]) : 360;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.lpszClassName = L"KivraTestGame";
  RegisterClassW(&wc);
  // A framed window (the system gives it the keyboard focus like any
  // program's) whose client area lies exactly where asked.
  // "popup" as the fifth argument: a frameless window, for client areas
  // below a framed window's smallest size.
  bool popup = argc > 5 && std::string(argv[5]) == "popup";
  const DWORD style =
      popup ? WS_POPUP | WS_VISIBLE : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE;
  RECT rc{x, y, x + w, y + h};
  AdjustWindowRectEx(&rc, style, FALSE, 0);
  HWND win = CreateWindowExW(0, L"KivraTestGame", L"clicks 0", style, rc.left, rc.top, rc.right - rc.left,
                             rc.bottom - rc.top, nullptr, nullptr, instance, nullptr);
  if (win == nullptr) return 1;
  SetForegroundWindow(win);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
