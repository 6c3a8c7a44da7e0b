// Rain and wet ground: transparent layers laid over the game or over a
// captured frame. The rain is a fixed field of particles animated only by
// the time value, drawn with small cached sprites, plus water beads on the
// "lens" when it rains hard; the wet ground is a darkening gradient over the
// lower part of the picture with puddles and glints, cached per size and
// setting. Everything is a function of its arguments: the same time gives
// the same picture in the overlay, in a photo and in a video frame.
//
// Thread-safe: the controller thread and the capture worker draw at the same
// time. The two caches each have their own lock; the layers they hand out are
// shared and never change (clone one before drawing on it).
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/img/buffers.hpp"

namespace kivra::scene {

// One rain drop of the fixed field. x and y: resting position as fractions
// of the layer's width and height; z: depth (0 far, 1 near: nearer drops fall
// faster and are larger, longer and more opaque); variation: per-drop factor
// of speed and size; opacity: per-drop opacity factor; phase: of the sway.
struct Particle {
  double x = 0, y = 0, z = 0, variation = 0, opacity = 0, phase = 0;
  bool operator==(const Particle&) const = default;
};

// A water bead on the lens: position (fractions), depth and phase.
struct LensBead {
  double x = 0, y = 0, z = 0, phase = 0;
  bool operator==(const LensBead&) const = default;
};

// The 300 rain particles and the 8 lens beads, made once on first use from
// generators seeded with 4031 and 4032; the same on every run and system.
const std::array<Particle, 300>& rainParticles();
const std::array<LensBead, 8>& lensBeads();

// Kind 0: a drop (a = size, b = length, c = alpha); kind 1: a lens bead
// (a = size, b = alpha, c = 0).
struct SpriteKey {
  int kind = 0, a = 0, b = 0, c = 0;
  auto operator<=>(const SpriteKey&) const = default;  // NOLINT(modernize-use-nullptr): clang-tidy 14 misreads it
};

// The sprite stored under key, or build()'s result, stored and returned.
// build runs with the sprite cache's lock held, so two threads never draw
// the same sprite twice; it must not use the sprite cache itself. The cache
// keeps at most 161 sprites: a miss when it holds more than 160 empties it.
std::shared_ptr<const img::Layer> cachedSprite(const SpriteKey& key, const std::function<img::Layer()>& build);

// A drop of size 1..8, length 1..14 and alpha 0..255 (RainLayer asks for
// 20..180), drawn at four times its size and reduced: ceil(0.24·length +
// size + 6) by ceil(length + max(2, 1.35·size) + 6) pixels, the head at the
// lower right and a fading trail up and to the left. Cached (shared).
std::shared_ptr<const img::Layer> dropSprite(int size, int length, int alpha);

// A lens bead of size S and alpha 0..255, drawn at three times its size and
// reduced: a square of side S + 6. Cached (shared).
std::shared_ptr<const img::Layer> lensSprite(int size, int alpha);

// A new layer reduced by the whole factor f (at least 1): floor(W/f) by
// floor(H/f) pixels, each the rounded mean of an f×f block of premultiplied
// pixels, alpha included, unpremultiplied again.
img::Layer downsample(const img::Layer& layer, int f);

// A new W by H layer with the rain at time t (seconds of the engine clock)
// for a strength in percent (clamped into 0..100). Strength 0 gives a fully
// transparent layer. A t that is not a finite number counts as 0.
img::Layer RainLayer(int W, int H, std::int64_t strength, double t);

// The parts of the wet ground that are drawn: the darkening gradient and
// puddles (Ground), the light glints (Glints), both or none.
enum class WetParts { None, Ground, Glints, Both };

// The parts for a scene's Wet and Reflection switches.
constexpr WetParts wetParts(bool ground, bool glints) {
  return ground ? (glints ? WetParts::Both : WetParts::Ground) : (glints ? WetParts::Glints : WetParts::None);
}
constexpr bool hasGround(WetParts p) { return p == WetParts::Ground || p == WetParts::Both; }
constexpr bool hasGlints(WetParts p) { return p == WetParts::Glints || p == WetParts::Both; }

// The wet ground for a W by H layer, the given parts for a wetness amount in
// percent (clamped into 0..100). Cached (at most 12 layers; shared, never to
// be changed). WetParts::None gives a fully transparent layer, cached too.
std::shared_ptr<const img::Layer> wetLayer(int W, int H, WetParts parts, std::int64_t amount);

// Where RainLayer puts its sprites, in drawing order (far drops first, then
// near ones, then the lens beads): the sprite and its top-left corner.
struct SpritePlacement {
  SpriteKey key;
  int x = 0, y = 0;
  bool operator==(const SpritePlacement&) const = default;
};
std::vector<SpritePlacement> rainPlan(int W, int H, std::int64_t strength, double t);

namespace detail {
// The drawing canvases of the sprites before their reduction (four times and
// three times the sprite's size).
img::Layer dropCanvas(int size, int length, int alpha);
img::Layer lensCanvas(int size, int alpha);
img::Layer drawWet(int W, int H, WetParts parts, std::int64_t amount);

// For tests of the cache bounds.
std::size_t SpriteCacheSize();
void ClearSpriteCache();
std::size_t WetCacheSize();
void ClearWetCache();
}  // namespace detail

}  // namespace kivra::scene
