#include "platform/linux/x11/overlay.hpp"

#include "platform/linux/x11/x_headers.hpp"
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <string>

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
  const std::uint8_t* s = layer.Pix.data();
  const std::size_t n = static_cast<std::size_t>(layer.W) * static_cast<std::size_t>(layer.H);
  for (std::size_t i = 0; i < n; ++i, s += 4, dst += 4) {
    const unsigned a = s[3];
    dst[0] = static_cast<std::uint8_t>((s[2] * a + 127) / 255);
    dst[1] = static_cast<std::uint8_t>((s[1] * a + 127) / 255);
    dst[2] = static_cast<std::uint8_t>((s[0] * a + 127) / 255);
    dst[3] = static_cast<std::uint8_t>(a);
  }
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
  freeSurface();
  if (gc_ != nullptr) XFreeGC(d_, gc_);
  if (window_ != None) XDestroyWindow(d_, window_);
  if (colormap_ != None) XFreeColormap(d_, colormap_);
  XFlush(d_);
}

void Overlay::freeSurface() {
  if (image_ == nullptr) return;
  if (info_.shmaddr != nullptr) {
    {
      ErrorTrap trap(d_);
      XShmDetach(d_, &info_);
    }
    shmdt(info_.shmaddr);
    image_->data = nullptr;
  }
  XDestroyImage(image_);  // frees the plain image's own memory
  image_ = nullptr;
  info_ = {};
}

bool Overlay::surface(int w, int h) {
  if (image_ != nullptr && image_->width == w && image_->height == h) return true;
  freeSurface();
  if (shm_) {
    XImage* im = XShmCreateImage(d_, visual_, 32, ZPixmap, nullptr, &info_, static_cast<unsigned>(w),
                                 static_cast<unsigned>(h));
    if (im != nullptr) {
      const std::size_t bytes = static_cast<std::size_t>(im->bytes_per_line) * static_cast<std::size_t>(h);
      info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      void* addr = info_.shmid >= 0 ? shmat(info_.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
      if (addr != reinterpret_cast<void*>(-1)) {
        info_.shmaddr = static_cast<char*>(addr);
        im->data = info_.shmaddr;
        info_.readOnly = True;
        ErrorTrap trap(d_);
        XShmAttach(d_, &info_);
        const bool ok = trap.ok();
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (ok) {
          image_ = im;
          return true;
        }
        shmdt(info_.shmaddr);
      } else if (info_.shmid >= 0) {
        shmctl(info_.shmid, IPC_RMID, nullptr);
      }
      im->data = nullptr;
      XDestroyImage(im);
      info_ = {};
    }
    shm_ = false;  // refused once: plain images from now on
  }
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  char* data = static_cast<char*>(std::malloc(bytes));
  if (data == nullptr) return false;
  image_ = XCreateImage(d_, visual_, 32, ZPixmap, 0, data, static_cast<unsigned>(w), static_cast<unsigned>(h), 32,
                        w * 4);
  if (image_ == nullptr) {
    std::free(data);
    return false;
  }
  return true;
}

void Overlay::Redraw() {
  if (!shown_ || image_ == nullptr) return;
  if (info_.shmaddr != nullptr)
    XShmPutImage(d_, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(image_->width),
                 static_cast<unsigned>(image_->height), False);
  else
    XPutImage(d_, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(image_->width),
              static_cast<unsigned>(image_->height));
}

Status Overlay::Show(const Target& t, const img::Layer& layer) {
  if (window_ == None) return fail(Unavailable);
  if (layer.W <= 0 || layer.H <= 0) return fail(ShowFailed);
  if (!surface(layer.W, layer.H)) return fail(NoMemory);
  PremultiplyToBGRA(layer, reinterpret_cast<std::uint8_t*>(image_->data));
  ErrorTrap trap(d_);
  const Target at{t.HWND, t.L, t.T, t.L + layer.W, t.T + layer.H};
  if (!shown_ || !(at == at_)) {
    XMoveResizeWindow(d_, window_, static_cast<int>(t.L), static_cast<int>(t.T), static_cast<unsigned>(layer.W),
                      static_cast<unsigned>(layer.H));
  }
  if (!shown_) XMapRaised(d_, window_);
  const bool wasShown = shown_;
  shown_ = true;
  Redraw();
  if (info_.shmaddr != nullptr) {
    // The next frame writes into the same memory: wait for the server to
    // have read this one.
    if (!trap.ok()) {
      shown_ = wasShown;
      return fail(ShowFailed);
    }
  } else {
    XFlush(d_);
  }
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
