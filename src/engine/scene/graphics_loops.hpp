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

// The hue factor h of a chroma q and the value factor v of a luma l, as the
// loops compute them (integer forms of the rule's real expressions).
int floorHue(int q, Floor floor);
int floorValue(int l, Floor floor);

}  // namespace kivra::scene::loops
