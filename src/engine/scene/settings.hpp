// The scene settings: what the engine draws over the game and how it
// post-processes captured frames. Plain value records with their defaults,
// clamping, predicates and JSON form.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/error.hpp"
#include "engine/img/buffers.hpp"

namespace kivra::scene {

// The name vocabularies, in the order the page lists them.
inline constexpr std::array<std::string_view, 5> Layouts = {"Single", "Mirror Duo", "Duo 60/40", "Triptych", "Quad"};
inline constexpr std::array<std::string_view, 7> Frames = {"None",       "White Lace", "Dark Gothic", "Neon Blue",
                                                           "Pink Pearl", "Cinema",     "Photo Border"};
inline constexpr std::array<std::string_view, 5> Tints = {"Neutral", "Aqua", "Blue", "Lavender", "Warm"};

// A decoded overlay picture. Never changes once made; every scene copy that
// holds it shares it.
struct PictureAsset {
  img::Layer Image;     // straight alpha, at most 2048 pixels on its longer side
  std::string Name;     // base name of the file it came from
  std::int64_t id = 0;  // unique within the process, from 1 upward
};

// A placement on a canvas: top-left corner and size in pixels.
struct Placement {
  std::int64_t X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const Placement&) const = default;
};

struct Picture {
  std::shared_ptr<const PictureAsset> Asset;  // never part of the JSON form
  std::int64_t Width = 25;
  std::int64_t Opacity = 100;
  std::int64_t X = 95;
  std::int64_t Y = 5;
  bool Visible = true;

  // An asset is present, visible, with opacity and width above 0.
  bool Enabled() const;
  // Where the picture goes on a canvas of W by H: Width percent of the canvas
  // width but never taller than the canvas, placed by X and Y within the free
  // space (picture.cpp). All zero without an asset.
  Placement Bounds(std::int64_t W, std::int64_t H) const;

  bool operator==(const Picture&) const = default;
};

struct Effects {
  std::int64_t Width = 100;
  std::int64_t Height = 100;
  std::string Layout = "Single";
  bool FlipX = false;
  bool FlipY = false;
  std::string Frame = "None";
  std::int64_t Thickness = 4;
  bool Vignette = false;
  bool Live = true;

  Effects clamped() const;
  // The game frame itself changes: scaling, a layout or a flip.
  bool NeedsSource() const;
  bool Enabled() const;

  bool operator==(const Effects&) const = default;
};

struct Graphics {
  std::int64_t Reflection = 0;
  std::int64_t Horizon = 48;
  std::int64_t Ripple = 30;
  std::int64_t Bloom = 0;
  std::int64_t Blur = 0;
  std::int64_t Clarity = 0;
  std::int64_t Haze = 0;
  std::string Tint = "Neutral";
  std::int64_t FocusX = 48;
  bool Portrait = false;
  std::int64_t SubjectY = 62;
  std::int64_t SubjectWidth = 40;
  std::int64_t SubjectHeight = 80;
  bool MirrorFloor = false;

  Graphics clamped() const;
  bool Enabled() const;

  bool operator==(const Graphics&) const = default;
};

struct Scene {
  bool Rain = false;
  bool Wet = false;
  bool Reflection = false;
  std::int64_t Strength = 55;
  std::int64_t Amount = 45;
  scene::Picture Picture;
  scene::Effects Effects;
  scene::Graphics Graphics;

  Scene clamped() const;
  bool Enabled() const;
  // Shown only by rendering a captured game frame again.
  bool NeedsSource() const;

  bool operator==(const Scene&) const = default;
};

Scene DefaultScene();
Picture DefaultPicture();
Effects DefaultEffects();
Graphics DefaultGraphics();

// The zero records that JSON reading starts from: false, 0 and empty text.
Scene ZeroScene();
Effects ZeroEffects();
Graphics ZeroGraphics();

// JSON form: keys in field order, nested objects for picture, effects and
// graphics; the asset is never written.
nlohmann::ordered_json ToJSON(const Picture& p);
nlohmann::ordered_json ToJSON(const Effects& e);
nlohmann::ordered_json ToJSON(const Graphics& g);
nlohmann::ordered_json ToJSON(const Scene& s);
std::string SceneJSON(const Scene& s);

// Reading: an absent key (or null) leaves the zero value, unknown keys are
// ignored, a value of the wrong JSON type is an error; the result is
// clamped. A scene read this way has no asset.
[[nodiscard]] Result<Effects> EffectsFromJSON(const nlohmann::json& j);
[[nodiscard]] Result<Graphics> GraphicsFromJSON(const nlohmann::json& j);
[[nodiscard]] Result<Scene> SceneFromJSON(const nlohmann::json& j);
// Both read text within the JSON limits of engine/core/json_limits.hpp.
[[nodiscard]] Result<Scene> ParseScene(std::string_view text);
// A scene file: a JSON object whose members replace those of DefaultScene,
// so members left out keep their defaults.
[[nodiscard]] Result<Scene> ParseScenePatch(std::string_view text);

}  // namespace kivra::scene
