#include "platform/linux/x11/overlay.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include "platform/linux/x11/x_headers.hpp"

#include <cstdlib>
#include <string>

#include "platform/linux/x11/pixel_rows.hpp"
#include "platform/linux/x11/x_conn.hpp"

namespace kivra::x11 {

namespace {
constexpr const char* Unavailable = "ภาพซ้อนใช้ไม่ได้บนเครื่องนี้";
constexpr const char* NoMemory = "หน่วยความจำไม่พอสำหรับภาพซ้อน";
constexpr const char* ShowFailed = "แสดงภาพซ้อนไม่ได้";
}  // namespace

bool CompositorRuns(Display* d) {
  std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
}

void PremultiplyToBGRA(const img::Layer& layer, std::uint8_t* dst) {
  PremultiplyPixels(layer.Pix.data(), static_cast<std::size_t>(layer.W) * static_cast<std::size_t>(layer.H), dst);
}

Overlay::Overlay(Display* d) : d_(d) {
  XVisualInfo want{};
  if (XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &want) == 0) return;
  visual_ = want.visual;
  ErrorTrap trap(d);
  colormap_ = XCreateColormap(d, DefaultRootWindow(d), visual_, AllocNone);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0;
  a.border_pixel = 0;
  a.colormap = colormap_;
  a.event_mask = ExposureMask;
  window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 32, InputOutput, visual_,
                          CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &a);
  if (!trap.ok() || window_ == None) {
    if (colormap_ != None) XFreeColormap(d, colormap_);
    window_ = None;
    colormap_ = None;
    return;
  }
  XStoreName(d, window_, "KIVRA Weather");
  XClassHint hint{const_cast<char*>("kivra-overlay"), const_cast<char*>("KIVRA_Weather")};
  XSetClassHint(d, window_, &hint);
  // Click-through: no part of the window takes pointer input.
  XShapeCombineRectangles(d, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  // A type compositors leave without shadows and fades.
  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom notification = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
  XChangeProperty(d, window_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&notification), 1);
  gc_ = XCreateGC(d, window_, 0, nullptr);
  shm_ = XShmQueryExtension(d);
}

Overlay::~Overlay() {
  Hide();
  freeSurfaces();
  if (gc_ != nullptr) XFreeGC(d_, gc_);
  if (window_ != None) XDestroyWindow(d_, window_);
  if (colormap_ != None) XFreeColormap(d_, colormap_);
  XFlush(d_);
}

void Overlay::freeSurfaces() {
  for (Surface& s : surfaces_) {
    if (s.image == nullptr) continue;
    if (s.info.shmaddr != nullptr) {
      {
        // Taken after any copy still queued from it: requests run in order.
        ErrorTrap trap(d_);
        XShmDetach(d_, &s.info);
      }
      shmdt(s.info.shmaddr);
      s.image->data = nullptr;
    }
    XDestroyImage(s.image);  // frees the plain image's own memory
    s = Surface{};
  }
  current_ = 0;
}

XImage* Overlay::makeShared(XShmSegmentInfo& info, int w, int h) {
  XImage* im =
      XShmCreateImage(d_, visual_, 32, ZPixmap, nullptr, &info, static_cast<unsigned>(w), static_cast<unsigned>(h));
  if (im == nullptr) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(im->bytes_per_line) * static_cast<std::size_t>(h);
  info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  void* addr = info.shmid >= 0 ? shmat(info.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
  if (addr != reinterpret_cast<void*>(-1)) {
    info.shmaddr = static_cast<char*>(addr);
    im->data = info.shmaddr;
    info.readOnly = True;
    ErrorTrap trap(d_);
    XShmAttach(d_, &info);
    const bool ok = trap.ok();
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (ok) return im;
    shmdt(info.shmaddr);
  } else if (info.shmid >= 0) {
    shmctl(info.shmid, IPC_RMID, nullptr);
  }
  im->data = nullptr;
  XDestroyImage(im);
  info = {};
  return nullptr;
}

bool Overlay::surfaces(int w, int h) {
  const XImage* have = surfaces_[0].image;
  if (have != nullptr && have->width == w && have->height == h) return true;
  freeSurfaces();
  for (Surface& s : surfaces_) {
    if (shm_) {
      s.image = makeShared(s.info, w, h);
      if (s.image != nullptr) continue;
      // Refused once: plain images from now on.
      shm_ = false;
      freeSurfaces();
      return surfaces(w, h);
    }
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    char* data = static_cast<char*>(std::malloc(bytes));
    if (data != nullptr)
      s.image = XCreateImage(d_, visual_, 32, ZPixmap, 0, data, static_cast<unsigned>(w), static_cast<unsigned>(h), 32,
                             w * 4);
    if (s.image == nullptr) {
      std::free(data);
      freeSurfaces();
      return false;
    }
  }
  return true;
}

void Overlay::Redraw() {
  Surface& s = surfaces_[static_cast<std::size_t>(current_)];
  if (!shown_ || s.image == nullptr) return;
  const auto w = static_cast<unsigned>(s.image->width), h = static_cast<unsigned>(s.image->height);
  if (s.info.shmaddr != nullptr) {
    XShmPutImage(d_, window_, gc_, s.image, 0, 0, 0, 0, w, h, False);
    s.busy = true;
  } else {
    XPutImage(d_, window_, gc_, s.image, 0, 0, 0, 0, w, h);  // copied out before it returns
  }
}

Status Overlay::Show(const Target& t, const img::Layer& layer) {
  if (window_ == None) return fail(Unavailable);
  // Without a compositor the window would cover the game with its colours
  // unblended (transparent parts black): never shown then, and taken down
  // when the compositor went away while it was up.
  auto noCompositor = [&] {
    if (CompositorRuns(d_)) return false;
    Hide();
    return true;
  };
  if (layer.W <= 0 || layer.H <= 0) return fail(noCompositor() ? Unavailable : ShowFailed);
  if (!surfaces(layer.W, layer.H)) return fail(noCompositor() ? Unavailable : NoMemory);
  // Two surfaces in turn: this frame is converted into the one the last
  // frame did not use while the server may still copy the last frame from
  // the other. The server is done with this one: a round trip (the
  // compositor's look-up) came after its last copy was sent.
  const int next = 1 - current_;
  Surface& s = surfaces_[static_cast<std::size_t>(next)];
  if (s.busy) XSync(d_, False);
  PremultiplyToBGRA(layer, reinterpret_cast<std::uint8_t*>(s.image->data));
  if (noCompositor()) return fail(Unavailable);
  // That look-up was a round trip: every copy sent before it is done.
  for (Surface& each : surfaces_) each.busy = false;
  current_ = next;
  const Target at{t.HWND, t.L, t.T, t.L + layer.W, t.T + layer.H};
  if (!shown_ || !(at == at_)) {
    XMoveResizeWindow(d_, window_, static_cast<int>(t.L), static_cast<int>(t.T), static_cast<unsigned>(layer.W),
                      static_cast<unsigned>(layer.H));
  }
  // Raised with every frame: a click on the game makes the window manager
  // restack its frame, which may put it over windows it does not manage.
  if (!shown_)
    XMapRaised(d_, window_);
  else
    XRaiseWindow(d_, window_);
  shown_ = true;
  // The frame is only sent, not waited for: the loop goes on while the
  // server copies it.
  Redraw();
  XFlush(d_);
  at_ = at;
  return {};
}

void Overlay::Hide() {
  if (window_ == None || !shown_) {
    shown_ = false;
    return;
  }
  XUnmapWindow(d_, window_);
  XFlush(d_);
  shown_ = false;
}

}  // namespace kivra::x11
