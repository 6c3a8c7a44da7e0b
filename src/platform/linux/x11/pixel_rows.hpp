// The X11 platform's two per-frame pixel loops, with their vector copies
// chosen at run time (engine/core/vector_path: the CPU and the process-wide
// cap): the root window's B, G, R, X bytes to RGB (every grab), and straight
// RGBA to premultiplied B, G, R, A (every overlay frame). Each copy gives the
// bytes of the plain loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivra::x11 {

// h rows of w pixels: src B, G, R, X (srcStride bytes a row) to dst R, G, B
// (dstStride bytes a row). Writes nothing beyond the w × 3 bytes of a row.
void BgrxToRgbRows(const std::uint8_t* src, std::size_t srcStride, int w, int h, std::uint8_t* dst,
                   std::size_t dstStride);

// n pixels R, G, B, A (straight alpha) to B, G, R, A with each colour
// (c × a + 127) / 255 (integer division) and alpha as it is.
void PremultiplyPixels(const std::uint8_t* src, std::size_t n, std::uint8_t* dst);

}  // namespace kivra::x11
