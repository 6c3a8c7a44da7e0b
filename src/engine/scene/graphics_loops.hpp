// Internal to the picture graphics: the per-pixel loops, each built twice
// (baseline SSE2, and AVX2 or SSSE3, taken at run time), both giving the
// bytes of the scalar rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kivra::scene::loops {

// In place on n RGB pixels: the tint rule with the shift (R, G, B).
void tintPixels(std::uint8_t* pix, std::size_t n, const std::array<int, 3>& shift);

// Kind of floor the reflection lies on.
enum class Floor { Plain, Mirror };

// For n floor pixels (RGB) and their position mask values: the product
// (v·((h·P)/255))/255 of the reflection's blend rule, before the strength,
// with h from the pixel's chroma and v from its luma.
void floorWeights(const std::uint8_t* pix, const std::uint8_t* position, std::uint8_t* out, std::size_t n, Floor floor);

// The unsharp rule on n bytes against their blurred values: o stays when
// o − b < threshold and b − o < threshold, otherwise byteRound(o + k·(o − b))
// in double precision. out may be b (in place).
void unsharpBytes(const std::uint8_t* o, const std::uint8_t* b, std::uint8_t* out, std::size_t n, double k,
                  int threshold);

// In place on n RGB pixels: bloom's bright pass. With the pixel's luma l
// (RGB::Luma's rule) and f = max(0, 3·l − 510), each channel c becomes
// (f·c + 127) / 255. On this thread.
void brightPass(std::uint8_t* pix, std::size_t n);

// In place on n bytes of g against the frame's bytes f: the screen rule
// 255 − ((255 − f)·(255 − g) + 127) / 255, in integers. On this thread.
void screenBytes(const std::uint8_t* f, std::uint8_t* g, std::size_t n);

// In place on n bytes: each byte b becomes table[b]. On this thread.
void mapBytes(std::uint8_t* p, std::size_t n, const std::array<std::uint8_t, 256>& table);

// The hue factor h of a chroma q and the value factor v of a luma l, as the
// loops compute them (integer forms of the rule's real expressions).
int floorHue(int q, Floor floor);
int floorValue(int l, Floor floor);

}  // namespace kivra::scene::loops
