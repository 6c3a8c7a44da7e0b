#include "platform/linux/x11/grabber.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include "platform/linux/x11/x_headers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/linux/x11/pixel_rows.hpp"
#include "platform/linux/x11/x_conn.hpp"

namespace kivra::x11 {

namespace {

constexpr const char* ReadFailed = "อ่านภาพหน้าจอไม่ได้";

// Where a channel's mask starts and how many bits it has.
struct Channel {
  int shift = 0;
  int bits = 0;
};

Channel channelOf(unsigned long mask) {
  if (mask == 0) return {};
  return Channel{std::countr_zero(mask), std::popcount(mask)};
}

inline std::uint8_t expand(std::uint32_t v, Channel c) {
  std::uint32_t x = (v >> c.shift) & ((1u << c.bits) - 1u);
  if (c.bits >= 8) return static_cast<std::uint8_t>(x >> (c.bits - 8));
  // Fewer than 8 bits: scale to the full byte range.
  return static_cast<std::uint8_t>((x * 255u + ((1u << c.bits) - 1u) / 2u) / ((1u << c.bits) - 1u));
}

}  // namespace

void PackedToRGB(const std::uint8_t* src, std::size_t srcStride, int w, int h, const PixelFormat& f, std::uint8_t* dst,
                 std::size_t dstStride) {
  // One thread on purpose: row bands on the frame workers halved our CPU
  // time for a 1080p grab but made the whole grab slower (the X server's
  // copy and the workers' wake-up compete with it).
  const bool commonLayout =
      f.BytesPerPixel == 4 && !f.MsbFirst && f.RedMask == 0xff0000 && f.GreenMask == 0xff00 && f.BlueMask == 0xff;
  if (commonLayout) {
    // Little-endian B, G, R, X bytes: the layout of nearly every desktop.
    BgrxToRgbRows(src, srcStride, w, h, dst, dstStride);
    return;
  }
  const Channel r = channelOf(f.RedMask), g = channelOf(f.GreenMask), b = channelOf(f.BlueMask);
  const int bpp = f.BytesPerPixel;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = src + static_cast<std::size_t>(y) * srcStride;
    std::uint8_t* d = dst + static_cast<std::size_t>(y) * dstStride;
    for (int x = 0; x < w; ++x, s += bpp, d += 3) {
      std::uint32_t v = 0;
      if (f.MsbFirst) {
        for (int k = 0; k < bpp; ++k) v = (v << 8) | s[k];
      } else {
        for (int k = bpp - 1; k >= 0; --k) v = (v << 8) | s[k];
      }
      d[0] = expand(v, r);
      d[1] = expand(v, g);
      d[2] = expand(v, b);
    }
  }
}

Grabber::Grabber(Display* d)
    : d_(d),
      root_(DefaultRootWindow(d)),
      visual_(DefaultVisual(d, DefaultScreen(d))),
      depth_(DefaultDepth(d, DefaultScreen(d))) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  shmOk_ = XShmQueryExtension(d) && XShmQueryVersion(d, &major, &minor, &pixmaps);
}

Grabber::~Grabber() { freeSegment(); }

void Grabber::DisableSharedMemory() {
  freeSegment();
  shmOk_ = false;
}

void Grabber::freeSegment() {
  if (image_ == nullptr) return;
  {
    ErrorTrap trap(d_);
    XShmDetach(d_, &shm_);
  }
  image_->data = nullptr;
  XDestroyImage(image_);
  shmdt(shm_.shmaddr);
  image_ = nullptr;
  shm_ = {};
}

bool Grabber::makeSegment(int w, int h) {
  if (image_ != nullptr && image_->width == w && image_->height == h) return true;
  freeSegment();
  XImage* im = XShmCreateImage(d_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &shm_,
                               static_cast<unsigned>(w), static_cast<unsigned>(h));
  if (im == nullptr) return false;
  std::size_t bytes = static_cast<std::size_t>(im->bytes_per_line) * static_cast<std::size_t>(h);
  shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm_.shmid < 0) {
    XDestroyImage(im);
    shm_ = {};
    return false;
  }
  shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
  if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    XDestroyImage(im);
    shm_ = {};
    return false;
  }
  im->data = shm_.shmaddr;
  shm_.readOnly = False;
  ErrorTrap trap(d_);
  XShmAttach(d_, &shm_);
  bool attached = trap.ok();
  // Marked for removal at once: the segment goes away with its last user,
  // also when this process is killed.
  shmctl(shm_.shmid, IPC_RMID, nullptr);
  if (!attached) {
    im->data = nullptr;
    XDestroyImage(im);
    shmdt(shm_.shmaddr);
    shm_ = {};
    return false;
  }
  image_ = im;
  return true;
}

static PixelFormat formatOf(const XImage* im) {
  return PixelFormat{im->red_mask, im->green_mask, im->blue_mask, im->bits_per_pixel / 8, im->byte_order == MSBFirst};
}

void Grabber::SetStrips(int strips, int inFlight) {
  strips_ = std::max(strips, 1);
  inFlight_ = std::clamp(inFlight, 1, MaxInFlight);
}

// The area in horizontal strips, each asked for without waiting for the
// last (XCB's asynchronous request on the same connection), each into its
// own slot of the segment: while the server copies the next strips we
// convert the one that has come. A slot is asked for again only after its
// strip was converted.
Status Grabber::grabShm(int x, int y, int w, int h, img::RGB& out, int dx, int dy) {
  const int rows = (h + strips_ - 1) / strips_;
  const int strips = (h + rows - 1) / rows;
  const int slots = std::min(strips, inFlight_);
  if (!makeSegment(w, rows * slots)) return fail("shm");
  xcb_connection_t* c = XGetXCBConnection(d_);
  const std::size_t bpl = static_cast<std::size_t>(image_->bytes_per_line);
  const std::size_t slotBytes = bpl * static_cast<std::size_t>(rows);
  const PixelFormat format = formatOf(image_);
  const auto* seg = reinterpret_cast<const std::uint8_t*>(image_->data);
  const std::size_t outStride = static_cast<std::size_t>(out.W) * 3;
  std::array<xcb_shm_get_image_cookie_t, MaxInFlight> cookies{};
  int asked = 0;
  auto ask = [&] {
    const int y0 = asked * rows, n = std::min(rows, h - y0);
    cookies[static_cast<std::size_t>(asked % slots)] = xcb_shm_get_image(
        c, static_cast<xcb_drawable_t>(root_), static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + y0),
        static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(n), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
        static_cast<xcb_shm_seg_t>(shm_.shmseg),
        static_cast<std::uint32_t>(static_cast<std::size_t>(asked % slots) * slotBytes));
    ++asked;
  };
  while (asked < slots) ask();
  xcb_flush(c);
  for (int k = 0; k < strips; ++k) {
    xcb_generic_error_t* error = nullptr;
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, cookies[static_cast<std::size_t>(k % slots)], &error);
    const bool answered = reply != nullptr;
    std::free(reply);
    std::free(error);
    if (!answered) {
      // The answers still on their way are dropped as they come.
      for (int j = k + 1; j < asked; ++j) xcb_discard_reply(c, cookies[static_cast<std::size_t>(j % slots)].sequence);
      return fail(ReadFailed);
    }
    const int y0 = k * rows, n = std::min(rows, h - y0);
    PackedToRGB(seg + static_cast<std::size_t>(k % slots) * slotBytes, bpl, w, n, format,
                out.Pix.data() + static_cast<std::size_t>(dy + y0) * outStride + static_cast<std::size_t>(dx) * 3,
                outStride);
    if (asked < strips) {
      ask();
      xcb_flush(c);
    }
  }
  return {};
}

Status Grabber::grabPlain(int x, int y, int w, int h, img::RGB& out, int dx, int dy) {
  ErrorTrap trap(d_);
  XImage* im = XGetImage(d_, root_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (im == nullptr || trap.code() != Success) {
    if (im != nullptr) XDestroyImage(im);
    return fail(ReadFailed);
  }
  std::uint8_t* dst = out.Pix.data() + (static_cast<std::size_t>(dy) * out.W + dx) * 3;
  PackedToRGB(reinterpret_cast<const std::uint8_t*>(im->data), static_cast<std::size_t>(im->bytes_per_line), w, h,
              formatOf(im), dst, static_cast<std::size_t>(out.W) * 3);
  XDestroyImage(im);
  return {};
}

Result<img::RGB> Grabber::Grab(const Target& t) {
  if (t.W() <= 0 || t.H() <= 0) return fail("หน้าต่างเล็กเกินไป");
  // True-colour roots only (24 and 32 bits on every current desktop; 15 and
  // 16 read through their masks too); a palette has no fixed colours.
  if (depth_ < 15 || (visual_->c_class != TrueColor && visual_->c_class != DirectColor)) return fail(ReadFailed);
  const int sw = DisplayWidth(d_, DefaultScreen(d_)), sh = DisplayHeight(d_, DefaultScreen(d_));
  const std::int64_t x0 = std::max<std::int64_t>(t.L, 0), y0 = std::max<std::int64_t>(t.T, 0);
  const std::int64_t x1 = std::min<std::int64_t>(t.R, sw), y1 = std::min<std::int64_t>(t.B, sh);
  const bool whole = x0 == t.L && y0 == t.T && x1 == t.R && y1 == t.B;
  img::RGB out = whole ? img::RGB{} : img::NewRGB(static_cast<int>(t.W()), static_cast<int>(t.H()));
  if (whole) {
    out.W = static_cast<int>(t.W());
    out.H = static_cast<int>(t.H());
    out.Pix.resize(static_cast<std::size_t>(out.W) * static_cast<std::size_t>(out.H) * 3);
  }
  if (x1 <= x0 || y1 <= y0) return out;  // wholly off the screen: black
  const int x = static_cast<int>(x0), y = static_cast<int>(y0);
  const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
  const int dx = static_cast<int>(x0 - t.L), dy = static_cast<int>(y0 - t.T);
  if (shmOk_) {
    Status s = grabShm(x, y, w, h, out, dx, dy);
    if (s) return out;
    if (s.error().message != "shm") return fail(s.error());
    // The server refused shared memory (a remote display): plain requests
    // from now on.
    shmOk_ = false;
  }
  if (Status s = grabPlain(x, y, w, h, out, dx, dy); !s) return fail(s.error());
  return out;
}

}  // namespace kivra::x11
