// A stand-in for the game in the X11 tests: one window drawn with the test
// pattern, named and classed as asked, that reports each click and key on
// standard output ("click X Y", "key KEYSYM").
//
//   x11_test_game [--class NAME] [--pid] [--size WxH] [--pos X,Y]
//
// --class sets both parts of WM_CLASS (default "robloxplayerbeta.exe");
// --pid sets _NET_WM_PID to this process. It prints "ready WINDOW" once the
// window is shown and drawn.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/x11/test_pattern.hpp"

int main(int argc, char** argv) {
  std::string cls = "robloxplayerbeta.exe";
  bool pid = false;
  int w = 640, h = 400, px = 100, py = 120;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--class" && i + 1 < argc)
      cls = argv[++i];
    else if (a == "--pid")
      pid = true;
    else if (a == "--size" && i + 1 < argc)
      std::sscanf(argv[++i], "%dx%d", &w, &h);
    else if (a == "--pos" && i + 1 < argc)
      std::sscanf(argv[++i], "%d,%d", &px, &py);
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  const int screen = DefaultScreen(d);
  Window win =
      XCreateSimpleWindow(d, DefaultRootWindow(d), px, py, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0, 0);
  XClassHint hint{cls.data(), cls.data()};
  XSetClassHint(d, win, &hint);
  XStoreName(d, win, "Roblox");
  XSizeHints size{};
  size.flags = USPosition | PPosition;
  size.x = px;
  size.y = py;
  XSetWMNormalHints(d, win, &size);
  XWMHints wm{};
  wm.flags = InputHint;
  wm.input = True;
  XSetWMHints(d, win, &wm);
  if (pid) {
    long self = static_cast<long>(getpid());
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&self), 1);
  }
  XSelectInput(d, win, ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask);
  XMapRaised(d, win);
  GC gc = XCreateGC(d, win, 0, nullptr);
  XImage* image = nullptr;
  bool announced = false;
  auto draw = [&](int ww, int hh) {
    if (image == nullptr || image->width != ww || image->height != hh) {
      if (image != nullptr) XDestroyImage(image);
      char* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(ww) * hh * 4));
      image = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                           data, static_cast<unsigned>(ww), static_cast<unsigned>(hh), 32, 0);
      for (int y = 0; y < hh; ++y)
        for (int x = 0; x < ww; ++x) {
          auto c = kivra::x11test::PatternAt(x, y);
          XPutPixel(image, x, y, (static_cast<unsigned long>(c[0]) << 16) | (c[1] << 8) | c[2]);
        }
    }
    XPutImage(d, win, gc, image, 0, 0, 0, 0, static_cast<unsigned>(ww), static_cast<unsigned>(hh));
    XSync(d, False);
  };
  while (true) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == Expose && e.xexpose.count == 0) {
      XWindowAttributes a{};
      XGetWindowAttributes(d, win, &a);
      draw(a.width, a.height);
      if (!announced) {
        std::printf("ready %lu\n", win);
        std::fflush(stdout);
        announced = true;
      }
    } else if (e.type == ConfigureNotify) {
      w = e.xconfigure.width;
      h = e.xconfigure.height;
    } else if (e.type == ButtonPress) {
      std::printf("click %d %d\n", e.xbutton.x, e.xbutton.y);
      std::fflush(stdout);
    } else if (e.type == KeyPress) {
      std::printf("key %s\n", XKeysymToString(XLookupKeysym(&e.xkey, 0)));
      std::fflush(stdout);
    }
  }
}
