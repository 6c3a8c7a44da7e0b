#include "engine/scene/settings.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "engine/core/json_limits.hpp"
#include "engine/core/numeric.hpp"

namespace kivra::scene {

namespace {

template <std::size_t N>
bool inList(const std::array<std::string_view, N>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

bool Picture::Enabled() const { return Asset != nullptr && Visible && Opacity > 0 && Width > 0; }

Effects Effects::clamped() const {
  Effects e = *this;
  e.Width = clampI(Width, 35, 150);
  e.Height = clampI(Height, 35, 150);
  e.Thickness = clampI(Thickness, 1, 12);
  if (!inList(Layouts, e.Layout)) e.Layout = "Single";
  if (!inList(Frames, e.Frame)) e.Frame = "None";
  return e;
}

bool Effects::NeedsSource() const { return Width != 100 || Height != 100 || Layout != "Single" || FlipX || FlipY; }

bool Effects::Enabled() const { return NeedsSource() || Frame != "None" || Vignette; }

Graphics Graphics::clamped() const {
  Graphics g = *this;
  for (std::int64_t* v : {&g.Reflection, &g.Ripple, &g.Bloom, &g.Blur, &g.Clarity, &g.Haze, &g.FocusX, &g.SubjectY})
    *v = clampI(*v, 0, 100);
  g.Horizon = clampI(Horizon, 20, 85);
  g.SubjectWidth = clampI(SubjectWidth, 15, 100);
  g.SubjectHeight = clampI(SubjectHeight, 15, 100);
  if (!inList(Tints, g.Tint)) g.Tint = "Neutral";
  return g;
}

bool Graphics::Enabled() const {
  return Reflection != 0 || Bloom != 0 || Blur != 0 || Clarity != 0 || Haze != 0 || Tint != "Neutral";
}

Scene Scene::clamped() const {
  Scene s = *this;
  s.Strength = clampI(Strength, 0, 100);
  s.Amount = clampI(Amount, 0, 100);
  s.Picture.Opacity = clampI(Picture.Opacity, 0, 100);
  s.Picture.X = clampI(Picture.X, 0, 100);
  s.Picture.Y = clampI(Picture.Y, 0, 100);
  s.Picture.Width = clampI(Picture.Width, 5, 100);
  s.Effects = Effects.clamped();
  s.Graphics = Graphics.clamped();
  return s;
}

bool Scene::Enabled() const {
  return (Rain && Strength > 0) || ((Wet || Reflection) && Amount > 0) || Picture.Enabled() || Effects.Enabled() ||
         Graphics.Enabled();
}

bool Scene::NeedsSource() const { return Effects.NeedsSource() || Graphics.Enabled(); }

Scene DefaultScene() { return Scene{}; }
Picture DefaultPicture() { return Picture{}; }
Effects DefaultEffects() { return Effects{}; }
Graphics DefaultGraphics() { return Graphics{}; }

Effects ZeroEffects() { return Effects{0, 0, "", false, false, "", 0, false, false}; }

Graphics ZeroGraphics() { return Graphics{0, 0, 0, 0, 0, 0, 0, "", 0, false, 0, 0, 0, false}; }

Scene ZeroScene() {
  Scene s{false, false, false, 0, 0, Picture{nullptr, 0, 0, 0, 0, false}, ZeroEffects(), ZeroGraphics()};
  return s;
}

nlohmann::ordered_json ToJSON(const Picture& p) {
  return {{"width", p.Width}, {"opacity", p.Opacity}, {"x", p.X}, {"y", p.Y}, {"visible", p.Visible}};
}

nlohmann::ordered_json ToJSON(const Effects& e) {
  return {{"width", e.Width},         {"height", e.Height},     {"layout", e.Layout},
          {"flip_x", e.FlipX},        {"flip_y", e.FlipY},      {"frame", e.Frame},
          {"thickness", e.Thickness}, {"vignette", e.Vignette}, {"live", e.Live}};
}

nlohmann::ordered_json ToJSON(const Graphics& g) {
  return {{"reflection", g.Reflection},
          {"horizon", g.Horizon},
          {"ripple", g.Ripple},
          {"bloom", g.Bloom},
          {"blur", g.Blur},
          {"clarity", g.Clarity},
          {"haze", g.Haze},
          {"tint", g.Tint},
          {"focus_x", g.FocusX},
          {"portrait", g.Portrait},
          {"subject_y", g.SubjectY},
          {"subject_width", g.SubjectWidth},
          {"subject_height", g.SubjectHeight},
          {"mirror_floor", g.MirrorFloor}};
}

nlohmann::ordered_json ToJSON(const Scene& s) {
  return {{"rain", s.Rain},
          {"wet", s.Wet},
          {"reflection", s.Reflection},
          {"strength", s.Strength},
          {"amount", s.Amount},
          {"picture", ToJSON(s.Picture)},
          {"effects", ToJSON(s.Effects)},
          {"graphics", ToJSON(s.Graphics)}};
}

std::string SceneJSON(const Scene& s) { return ToJSON(s).dump(); }

namespace {

// Reads the members of one JSON object into a record. Absent members and
// null leave the field as it is; a member of the wrong type is an error that
// names it.
class Reader {
 public:
  Reader(const nlohmann::json& obj, std::string where) : obj_(obj), where_(std::move(where)) {}

  void integer(const char* key, std::int64_t& field) {
    const nlohmann::json* v = find(key);
    if (v == nullptr) return;
    if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX)) {
      field = v->get<std::int64_t>();
      return;
    }
    wrong(key, "an integer");
  }
  void boolean(const char* key, bool& field) {
    const nlohmann::json* v = find(key);
    if (v == nullptr) return;
    if (v->is_boolean()) {
      field = v->get<bool>();
      return;
    }
    wrong(key, "true or false");
  }
  void text(const char* key, std::string& field) {
    const nlohmann::json* v = find(key);
    if (v == nullptr) return;
    if (v->is_string()) {
      field = v->get<std::string>();
      return;
    }
    wrong(key, "a text");
  }
  // A nested object, or nullptr when absent or null; an error when not an object.
  const nlohmann::json* object(const char* key) {
    const nlohmann::json* v = find(key);
    if (v == nullptr) return nullptr;
    if (v->is_object()) return v;
    wrong(key, "an object");
    return nullptr;
  }

  std::string path(const char* key) const { return where_.empty() ? key : where_ + "." + key; }
  const std::string& error() const { return error_; }
  void setError(const std::string& e) {
    if (error_.empty()) error_ = e;
  }

 private:
  const nlohmann::json* find(const char* key) const {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void wrong(const char* key, const char* want) { setError(fmt::format("\"{}\" must be {}", path(key), want)); }

  const nlohmann::json& obj_;
  std::string where_;
  std::string error_;
};

void readEffects(Reader& r, Effects& e) {
  r.integer("width", e.Width);
  r.integer("height", e.Height);
  r.text("layout", e.Layout);
  r.boolean("flip_x", e.FlipX);
  r.boolean("flip_y", e.FlipY);
  r.text("frame", e.Frame);
  r.integer("thickness", e.Thickness);
  r.boolean("vignette", e.Vignette);
  r.boolean("live", e.Live);
}

void readGraphics(Reader& r, Graphics& g) {
  r.integer("reflection", g.Reflection);
  r.integer("horizon", g.Horizon);
  r.integer("ripple", g.Ripple);
  r.integer("bloom", g.Bloom);
  r.integer("blur", g.Blur);
  r.integer("clarity", g.Clarity);
  r.integer("haze", g.Haze);
  r.text("tint", g.Tint);
  r.integer("focus_x", g.FocusX);
  r.boolean("portrait", g.Portrait);
  r.integer("subject_y", g.SubjectY);
  r.integer("subject_width", g.SubjectWidth);
  r.integer("subject_height", g.SubjectHeight);
  r.boolean("mirror_floor", g.MirrorFloor);
}

void readPicture(Reader& r, Picture& p) {
  r.integer("width", p.Width);
  r.integer("opacity", p.Opacity);
  r.integer("x", p.X);
  r.integer("y", p.Y);
  r.boolean("visible", p.Visible);
}

// Reads a nested record through a reader of its own, so errors name the path.
template <class T, class F>
void nested(Reader& parent, const char* key, T& field, F read) {
  const nlohmann::json* obj = parent.object(key);
  if (obj == nullptr) return;
  Reader r(*obj, parent.path(key));
  read(r, field);
  if (!r.error().empty()) parent.setError(r.error());
}

template <class T, class F>
Result<T> decode(const nlohmann::json& j, T zero, const char* what, F read) {
  if (!j.is_object()) return fail(fmt::format("{}: not a JSON object", what));
  Reader r(j, "");
  read(r, zero);
  if (!r.error().empty()) return fail(fmt::format("{}: {}", what, r.error()));
  return zero.clamped();
}

}  // namespace

Result<Effects> EffectsFromJSON(const nlohmann::json& j) { return decode(j, ZeroEffects(), "effects", readEffects); }

Result<Graphics> GraphicsFromJSON(const nlohmann::json& j) {
  return decode(j, ZeroGraphics(), "graphics", readGraphics);
}

Result<Scene> SceneFromJSON(const nlohmann::json& j) {
  return decode(j, ZeroScene(), "scene", [](Reader& r, Scene& s) {
    r.boolean("rain", s.Rain);
    r.boolean("wet", s.Wet);
    r.boolean("reflection", s.Reflection);
    r.integer("strength", s.Strength);
    r.integer("amount", s.Amount);
    nested(r, "picture", s.Picture, readPicture);
    nested(r, "effects", s.Effects, readEffects);
    nested(r, "graphics", s.Graphics, readGraphics);
  });
}

Result<Scene> ParseScene(std::string_view text) {
  auto j = ParseJSON(text);
  if (!j) return fail("scene: " + j.error().message);
  return SceneFromJSON(*j);
}

Result<Scene> ParseScenePatch(std::string_view text) {
  auto patch = ParseJSON(text);
  if (!patch) return fail(patch.error());
  if (!patch->is_object()) return fail("not a JSON object");
  nlohmann::json j = ToJSON(DefaultScene());
  j.merge_patch(*patch);
  return SceneFromJSON(j);
}

}  // namespace kivra::scene
