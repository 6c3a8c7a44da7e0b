// Scene effects: layer, render, preview-image.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "engine/core/file.hpp"
#include "engine/core/json_limits.hpp"
#include "engine/img/image_file.hpp"
#include "engine/look/look.hpp"
#include "engine/scene/composition.hpp"
#include "engine/scene/picture.hpp"
#include "engine/scene/preview.hpp"

namespace kivra::cli {

namespace {

// A scene is a few hundred bytes; a file far beyond that is not one.
constexpr std::size_t MaxSceneFileBytes = 1u << 20;

// Warns about what the scene file asked for and the engine does not use as
// given: keys it does not know ("rian"), names it does not know (frame
// "Gold") and numbers outside their range, by comparing each member of the
// file with the scene that was read.
void warnAboutScene(const std::string& path, const nlohmann::json& asked, const nlohmann::json& used,
                    const std::string& where = "") {
  for (const auto& [key, value] : asked.items()) {
    const std::string name = where + key;
    if (value.is_null()) continue;
    if (!used.contains(key)) {
      warn(fmt::format("{}: unknown key {:?} is ignored", path, name));
    } else if (value.is_object() && used[key].is_object()) {
      warnAboutScene(path, value, used[key], name + ".");
    } else if (value.is_string() && value != used[key]) {
      warn(fmt::format("{}: {:?} is not a known name for {:?}: {} is used", path, value.get<std::string>(), name,
                       used[key].dump()));
    } else if (value.is_number() && value != used[key]) {
      warn(fmt::format("{}: {:?} {} is outside its range: {} is used", path, name, value.dump(), used[key].dump()));
    }
  }
}

// --scene FILE holds scene settings in their JSON form; members left out keep
// their defaults. --picture FILE loads the overlay picture into it.
Result<scene::Scene> sceneOptions(const Args& a) {
  Result<scene::Scene> s = scene::DefaultScene();
  if (auto path = a.option("--scene")) {
    auto text = ReadFileAtMost(*path, MaxSceneFileBytes);
    if (!text) return fail(text.error());
    s = scene::ParseScenePatch(*text);
    if (!s) return fail(fmt::format("{}: {}", *path, s.error().message));
    warnAboutScene(*path, *ParseJSON(*text), nlohmann::json(scene::ToJSON(*s)));
  }
  if (auto pic = a.option("--picture")) {
    auto asset = scene::LoadPicture(*pic);
    if (!asset) return fail(fmt::format("{}: {}", *pic, asset.error().message));
    s->Picture.Asset = *asset;
  }
  return s;
}

double timeOption(const Args& a) {
  auto t = a.option("--time");
  return t ? parseReal(*t, "--time") : 0.0;
}

int dimension(const std::string& text, const char* what) {
  std::int64_t v = parseInt(text, what);
  if (v < 1 || v > 16384) throw UsageError{fmt::format("{} must be 1..16384, not {}", what, v)};
  return static_cast<int>(v);
}

int runLayer(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.options = {"--scene", "--time", "--picture"},
                            .flags = {"--with-layout"},
                            .minPositional = 3,
                            .maxPositional = 3});
  int w = dimension(a.positional[0], "W"), h = dimension(a.positional[1], "H");
  double t = timeOption(a);
  auto s = sceneOptions(a);
  if (!s) return failWith(s.error());
  img::Layer layer = scene::SceneLayer(
      w, h, a.has("--with-layout") ? scene::LayerOver::LaidOutFrame : scene::LayerOver::LiveGame, t, *s);
  warnExtension(a.positional[2], ".png", "PNG");
  if (auto r = img::WritePNGFile(a.positional[2], layer); !r) return failWith(r.error());
  return ExitOK;
}

int runRender(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.options = {"--scene", "--time", "--picture", "--look", "--strength"},
                            .minPositional = 2,
                            .maxPositional = 2});
  if (a.option("--strength") && !a.option("--look")) throw UsageError{"--strength needs --look"};
  std::optional<look::Look> l;
  if (a.option("--look")) l = scaledLookOption(a);
  double t = timeOption(a);
  auto s = sceneOptions(a);
  if (!s) return failWith(s.error());
  auto in = readUpright(a.positional[0]);
  if (!in) return failWith(in.error());
  warnExtension(a.positional[1], ".png", "PNG");
  // As a capture does: the look first, then the scene over the graded frame.
  img::RGB frame = l ? look::Grade(*in, *l) : std::move(*in);
  img::RGB out = scene::CompositeScene(std::move(frame), t, *s);
  if (auto r = img::WritePNGFile(a.positional[1], out); !r) return failWith(r.error());
  return ExitOK;
}

int runPreviewImage(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.options = {"--scene", "--time", "--picture"}, .minPositional = 4, .maxPositional = 4});
  const std::string& kind = a.positional[0];
  if (kind != "effects" && kind != "scene" && kind != "picture")
    throw UsageError{fmt::format("the preview is effects, scene or picture, not {:?}", kind)};
  const std::int64_t askedW = parseInt(a.positional[1], "W"), askedH = parseInt(a.positional[2], "H");
  auto [w, h] = scene::previewSize(askedW, askedH);
  if (w != askedW || h != askedH)
    warn(fmt::format("the preview size {}×{} is outside 32..960 × 18..540: {}×{} is drawn", askedW, askedH, w, h));
  double t = timeOption(a);
  auto s = sceneOptions(a);
  if (!s) return failWith(s.error());
  img::RGB out = kind == "effects" ? scene::drawEffectsPreview(w, h, *s)
                 : kind == "scene" ? scene::drawScenePreview(w, h, t, *s)
                                   : scene::drawPicturePreview(w, h, *s);
  warnExtension(a.positional[3], ".png", "PNG");
  if (auto r = img::WritePNGFile(a.positional[3], out); !r) return failWith(r.error());
  return ExitOK;
}

constexpr std::string_view sceneHelp =
    "SCENE.json holds scene settings in the JSON form the program's state shows\n"
    "under \"scene\" (\"rain\", \"wet\", \"reflection\", \"strength\", \"amount\", \"picture\",\n"
    "\"effects\", \"graphics\"); members left out keep their defaults. --picture FILE loads\n"
    "an overlay picture (PNG, JPEG or WebP) into it; --time T is the animation time in\n"
    "seconds (rain, lens beads, ripples), 0 by default. SCENE.json may hold at most\n"
    "1 MiB and 256 levels of nesting.\n" KIVRA_IMAGE_INPUT_LIMITS;

const std::string layerHelp =
    "usage: kivra-cli layer W H OUT.png --scene SCENE.json [--time T] [--with-layout] [--picture FILE]\n"
    "Writes the transparent scene layer (wet ground, rain, frame and vignette, picture)\n"
    "as an RGBA PNG. --with-layout draws the dividers of the scene's layout, as over a\n"
    "captured frame; without it the layer is the one over the live game.\n" +
    std::string(sceneHelp);
const std::string renderHelp =
    "usage: kivra-cli render IN OUT.png --scene SCENE.json [--look B,C,S,W [--strength P]] [--time T]\n"
    "                  [--picture FILE]\n"
    "Renders a frame (PNG, JPEG or WebP; alpha dropped; JPEG turned upright by its EXIF\n"
    "orientation) as photos and videos are: graded with the look scaled by P percent\n"
    "(default 100) when --look is given, then the whole scene: picture graphics, layout,\n"
    "then the scene layer.\n" +
    std::string(sceneHelp);
const std::string previewHelp =
    "usage: kivra-cli preview-image effects|scene|picture W H OUT.png --scene SCENE.json [--time T] [--picture FILE]\n"
    "Draws one of the page's previews (W limited to 32..960, H to 18..540): effects\n"
    "(layout, scaling, flips, frame, vignette on the test card), scene (everything on\n"
    "the test card at time T) or picture (the overlay picture alone).\n" +
    std::string(sceneHelp);

const Command commands[] = {
    {"layer", "draw the transparent scene layer", layerHelp, runLayer},
    {"render", "render a frame with the whole scene", renderHelp, runRender},
    {"preview-image", "draw a preview of the page", previewHelp, runPreviewImage},
};

}  // namespace

std::span<const Command> sceneCommands() { return commands; }

}  // namespace kivra::cli
