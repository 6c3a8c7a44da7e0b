#include "engine/scene/settings.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "engine/core/json_limits.hpp"
#include "engine/core/numeric.hpp"
#include "engine/scene/fields.hpp"

namespace kivra::scene {

bool Picture::Enabled() const { return Asset != nullptr && Visible && Opacity > 0 && Width > 0; }

Effects Effects::clamped() const {
  Effects e = *this;
  clampFields(e, EffectsFields);
  return e;
}

bool Effects::NeedsSource() const { return Width != 100 || Height != 100 || Layout != "Single" || FlipX || FlipY; }

bool Effects::Enabled() const { return NeedsSource() || Frame != "None" || Vignette; }

Graphics Graphics::clamped() const {
  Graphics g = *this;
  clampFields(g, GraphicsFields);
  return g;
}

bool Graphics::Enabled() const {
  return Reflection != 0 || Bloom != 0 || Blur != 0 || Clarity != 0 || Haze != 0 || Tint != "Neutral";
}

Scene Scene::clamped() const {
  Scene s = *this;
  clampFields(s, SceneFields);
  clampFields(s.Picture, PictureFields);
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

Effects ZeroEffects() {
  Effects e;
  zeroFields(e, EffectsFields);
  return e;
}

Graphics ZeroGraphics() {
  Graphics g;
  zeroFields(g, GraphicsFields);
  return g;
}

Scene ZeroScene() {
  Scene s;
  zeroFields(s, SceneFields);
  zeroFields(s.Picture, PictureFields);
  s.Effects = ZeroEffects();
  s.Graphics = ZeroGraphics();
  return s;
}

namespace {

template <class R, std::size_t N>
nlohmann::ordered_json fieldsJSON(const R& r, const std::array<Field<R>, N>& fields) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const Field<R>& f : fields) {
    if (f.kind == FieldKind::Integer) j[std::string(f.key)] = r.*f.integer;
    if (f.kind == FieldKind::Boolean) j[std::string(f.key)] = r.*f.boolean;
    if (f.kind == FieldKind::Name) j[std::string(f.key)] = r.*f.name;
  }
  return j;
}

}  // namespace

nlohmann::ordered_json ToJSON(const Picture& p) { return fieldsJSON(p, PictureFields); }
nlohmann::ordered_json ToJSON(const Effects& e) { return fieldsJSON(e, EffectsFields); }
nlohmann::ordered_json ToJSON(const Graphics& g) { return fieldsJSON(g, GraphicsFields); }

nlohmann::ordered_json ToJSON(const Scene& s) {
  nlohmann::ordered_json j = fieldsJSON(s, SceneFields);
  j["picture"] = ToJSON(s.Picture);
  j["effects"] = ToJSON(s.Effects);
  j["graphics"] = ToJSON(s.Graphics);
  return j;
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

template <class R, std::size_t N>
void readFields(Reader& r, R& record, const std::array<Field<R>, N>& fields) {
  for (const Field<R>& f : fields) {
    const char* key = f.key.data();  // the keys are literals: terminated
    if (f.kind == FieldKind::Integer) r.integer(key, record.*f.integer);
    if (f.kind == FieldKind::Boolean) r.boolean(key, record.*f.boolean);
    if (f.kind == FieldKind::Name) r.text(key, record.*f.name);
  }
}

void readEffects(Reader& r, Effects& e) { readFields(r, e, EffectsFields); }
void readGraphics(Reader& r, Graphics& g) { readFields(r, g, GraphicsFields); }
void readPicture(Reader& r, Picture& p) { readFields(r, p, PictureFields); }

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
    readFields(r, s, SceneFields);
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
