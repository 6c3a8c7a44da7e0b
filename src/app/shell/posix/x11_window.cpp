// The browser's top-level window on X11, found by the process id the
// browser records on it (_NET_WM_PID), and changed through the window
// manager's protocols (EWMH/ICCCM) where one runs.
#include "app/shell/system.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

// After our headers: Xlib defines macros such as Status and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kivra::shell::sys {
using XWin = ::Window;
namespace {

// Windows vanish between calls; their errors are expected and ignored. The
// handler is process-wide, so it is set only around our own requests and
// the previous one (GTK's, for its own connection) comes back afterwards.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d) : d_(d), previous_(XSetErrorHandler(ignoreErrors)) {}
  ~ErrorTrap() {
    XSync(d_, False);
    XSetErrorHandler(previous_);
  }

 private:
  Display* d_;
  int (*previous_)(Display*, XErrorEvent*);
};

std::mutex& trapMutex() {
  static std::mutex mu;
  return mu;
}

class X11Window final : public NativeWindow {
 public:
  X11Window(long pid, std::string title) : pid_(pid), title_(std::move(title)) {
    display_ = XOpenDisplay(nullptr);
  }
  ~X11Window() override {
    if (display_) XCloseDisplay(display_);
  }

  bool Found() override { return window() != 0; }

  void Hide() override {
    op([&](XWin w) { XWithdrawWindow(display_, w, DefaultScreen(display_)); });
  }
  void Show() override {
    op([&](XWin w) { XMapRaised(display_, w); });
  }
  void Raise() override {
    op([&](XWin w) {
      XMapRaised(display_, w);
      clientMessage(w, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
    });
  }
  void Minimise() override {
    op([&](XWin w) { XIconifyWindow(display_, w, DefaultScreen(display_)); });
  }
  void Unminimise() override {
    op([&](XWin w) {
      XMapWindow(display_, w);
      clientMessage(w, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
    });
  }
  bool IsMinimised() override {
    bool minimised = false;
    op([&](XWin w) {
      // ICCCM's WM_STATE says iconic, or EWMH says hidden.
      const Atom wmState = atom("WM_STATE");
      auto state = property(w, wmState, wmState);
      if (!state.empty() && state[0] == IconicState) minimised = true;
      for (long a : property(w, atom("_NET_WM_STATE"), XA_ATOM)) {
        if (static_cast<Atom>(a) == atom("_NET_WM_STATE_HIDDEN")) minimised = true;
      }
    });
    return minimised;
  }
  void SetAlwaysOnTop(bool onTop) override {
    op([&](XWin w) {
      clientMessage(w, "_NET_WM_STATE", onTop ? 1 : 0, static_cast<long>(atom("_NET_WM_STATE_ABOVE")), 0);
    });
  }
  void KeepMinimumSize(int width, int height) override {
    op([&](XWin w) {
      XSizeHints hints{};
      long supplied = 0;
      if (!XGetWMNormalHints(display_, w, &hints, &supplied)) hints = XSizeHints{};
      if ((hints.flags & PMinSize) && hints.min_width >= width && hints.min_height >= height) return;
      hints.flags |= PMinSize;
      hints.min_width = width;
      hints.min_height = height;
      XSetWMNormalHints(display_, w, &hints);
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(display_, w, &attrs) && (attrs.width < width || attrs.height < height)) {
        XResizeWindow(display_, w, static_cast<unsigned>(std::max(attrs.width, width)),
                      static_cast<unsigned>(std::max(attrs.height, height)));
      }
    });
  }

 private:
  template <class F>
  void op(F&& f) {
    std::lock_guard lock(mu_);
    const XWin w = windowLocked();
    if (!w) return;
    std::lock_guard trap(trapMutex());
    ErrorTrap guard(display_);
    f(w);
    XFlush(display_);
  }

  XWin window() {
    std::lock_guard lock(mu_);
    return windowLocked();
  }

  XWin windowLocked() {
    if (!display_) return 0;
    std::lock_guard trap(trapMutex());
    ErrorTrap guard(display_);
    if (window_ && alive(window_)) return window_;
    window_ = search();
    return window_;
  }

  bool alive(XWin w) {
    XWindowAttributes attrs{};
    return XGetWindowAttributes(display_, w, &attrs) != 0;
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  std::vector<long> property(XWin w, Atom name, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(display_, w, name, 0, 1024, False, type, &actualType, &format, &count, &after, &data) ==
            Success &&
        data) {
      if (format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        out.assign(values, values + count);
      }
      XFree(data);
    }
    return out;
  }

  // The browser's own top-level window: among the windows the window
  // manager lists (or the root's children without one), the largest one that
  // carries the browser's process id.
  XWin search() {
    const XWin root = DefaultRootWindow(display_);
    std::vector<XWin> candidates;
    for (long w : property(root, atom("_NET_CLIENT_LIST"), XA_WINDOW)) candidates.push_back(static_cast<XWin>(w));
    if (candidates.empty()) {
      XWin r = 0, parent = 0;
      XWin* children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(display_, root, &r, &parent, &children, &n) && children) {
        candidates.assign(children, children + n);
        XFree(children);
      }
    }
    const Atom pidAtom = atom("_NET_WM_PID");
    XWin best = 0;
    long bestArea = 0;
    for (XWin w : candidates) {
      auto pid = property(w, pidAtom, XA_CARDINAL);
      if (pid.empty() || pid[0] != pid_) continue;
      XWindowAttributes attrs{};
      if (!XGetWindowAttributes(display_, w, &attrs) || attrs.override_redirect) continue;
      const long area = static_cast<long>(attrs.width) * attrs.height;
      if (attrs.width < 100 || attrs.height < 100 || area <= bestArea) continue;
      best = w;
      bestArea = area;
    }
    return best;
  }

  void clientMessage(XWin w, const char* type, long a, long b, long c) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = a;
    e.xclient.data.l[1] = b;
    e.xclient.data.l[2] = c;
    e.xclient.data.l[3] = 1;  // from a program acting for the user
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }

  long pid_;
  std::string title_;
  Display* display_ = nullptr;
  std::mutex mu_;
  XWin window_ = 0;
};

}  // namespace

std::unique_ptr<NativeWindow> WindowOfProcess(long pid, const std::string& title) {
  return std::make_unique<X11Window>(pid, title);
}

}  // namespace kivra::shell::sys
