// Copies of a root-window area: through a shared-memory image (MIT-SHM) when
// the server grants one, else through XGetImage. Any 24- or 32-bit TrueColor
// root visual; the channel masks are read from the image. The shared-memory
// copy comes in horizontal strips asked for ahead, so that the server copies
// the next strips while the last one is converted to RGB.
#pragma once

#include "platform/linux/x11/x_headers.hpp"

#include <cstdint>

#include "engine/core/error.hpp"
#include "engine/img/buffers.hpp"
#include "engine/platform.hpp"

namespace kivra::x11 {

// Packed pixels (as an XImage holds them) to RGB: masks give where each
// channel sits, bytesPerPixel 3 or 4, msbFirst the image's byte order.
struct PixelFormat {
  unsigned long RedMask = 0, GreenMask = 0, BlueMask = 0;
  int BytesPerPixel = 4;
  bool MsbFirst = false;
};
// Converts rows of w pixels with the given stride into dst (3 bytes a pixel,
// dstStride bytes a row).
void PackedToRGB(const std::uint8_t* src, std::size_t srcStride, int w, int h, const PixelFormat& f, std::uint8_t* dst,
                 std::size_t dstStride);

class Grabber {
 public:
  explicit Grabber(Display* d);
  ~Grabber();
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // The target's area of the root window, exactly target-sized; parts off
  // the screen are black.
  Result<img::RGB> Grab(const Target& t);
  bool UsesSharedMemory() const { return shmOk_; }
  // Refuse shared memory from now on (tests of the fall-back).
  void DisableSharedMemory();
  // A shared-memory grab comes in this many horizontal strips (fewer when
  // the area has fewer rows), with at most inFlight of them asked for at
  // once; the segment holds inFlight strips.
  void SetStrips(int strips, int inFlight);
  static constexpr int MaxInFlight = 16;

 private:
  Status grabShm(int x, int y, int w, int h, img::RGB& out, int dx, int dy);
  Status grabPlain(int x, int y, int w, int h, img::RGB& out, int dx, int dy);
  bool makeSegment(int w, int h);
  void freeSegment();

  Display* d_;
  Window root_;
  Visual* visual_;
  int depth_;
  bool shmOk_ = false;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
  // 1920×1080 at 24 bits, Xvfb and the grab on three cores (medians of 5–7,
  // the choices interleaved): one request 1.2–1.9 ms; 8 strips into a
  // frame-sized segment 0.9–1.8 ms; through a ring of slots, where the
  // server's copy lands in a segment of 2–3 MB that stays in the cache,
  // 16 strips with 4 at once 0.67–0.82 ms, with 6 at once 0.62–0.78 ms.
  int strips_ = 16;
  int inFlight_ = 6;
};

}  // namespace kivra::x11
