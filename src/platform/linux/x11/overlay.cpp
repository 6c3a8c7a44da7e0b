#include "platform/linux/x11/overlay.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include "platform/linux/x11/x_headers.hpp"

#include <cstdlib>
#include <string>

#include "engine/core/cpu.hpp"

#if KIVRA_X86
#include <emmintrin.h>
#endif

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
  // (c × a + 127) / 255 as ((c × a + 128) × 257) >> 16: the same integer for
  // every c and a in 0..255, without a division.
  auto div255 = [](std::uint32_t t) { return static_cast<std::uint8_t>(((t + 1) * 257) >> 16); };
  std::size_t i = 0;
#if KIVRA_X86
  // Four pixels at a time in 16-bit lanes (SSE2, every x86-64): the same
  // formula; the alpha lane is multiplied by 255, which gives a back.
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaLane = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  const __m128i colourLanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i half = _mm_set1_epi16(128);
  const __m128i m257 = _mm_set1_epi16(257);
  auto two = [&](__m128i px) {
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(px, 0xFF), 0xFF);
    a = _mm_or_si128(_mm_and_si128(a, colourLanes), alphaLane);
    __m128i v = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(px, a), half), m257);
    // R, G, B, A lanes to B, G, R, A.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
  };
  for (; i + 4 <= n; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
    const __m128i lo = two(_mm_unpacklo_epi8(x, zero)), hi = two(_mm_unpackhi_epi8(x, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) {
    const std::uint32_t a = s[i * 4 + 3];
    dst[i * 4 + 0] = div255(s[i * 4 + 2] * a + 127);
    dst[i * 4 + 1] = div255(s[i * 4 + 1] * a + 127);
    dst[i * 4 + 2] = div255(s[i * 4 + 0] * a + 127);
    dst[i * 4 + 3] = static_cast<std::uint8_t>(a);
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
    XImage* im =
        XShmCreateImage(d_, visual_, 32, ZPixmap, nullptr, &info_, static_cast<unsigned>(w), static_cast<unsigned>(h));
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
  image_ =
      XCreateImage(d_, visual_, 32, ZPixmap, 0, data, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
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
  // Without a compositor the window would cover the game with its colours
  // unblended (transparent parts black): never shown then, and taken down
  // when the compositor went away while it was up.
  if (!CompositorRuns(d_)) {
    Hide();
    return fail(Unavailable);
  }
  if (layer.W <= 0 || layer.H <= 0) return fail(ShowFailed);
  if (!surface(layer.W, layer.H)) return fail(NoMemory);
  // The look-up above was a round trip, so the server has finished with the
  // last frame's shared memory: it can be written again. The frame itself is
  // only sent, not waited for; the loop goes on while the server copies it.
  PremultiplyToBGRA(layer, reinterpret_cast<std::uint8_t*>(image_->data));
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
