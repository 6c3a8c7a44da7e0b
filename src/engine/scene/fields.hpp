// The one table per settings record: each field's JSON key, kind, range or
// name list, in the order of the record. Clamping, the zero records, JSON
// writing and reading, the preset file checks, the canonical preset text and
// the preset writer all walk these tables, so a new field is one new row. The
// defaults are the records' member initialisers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/scene/settings.hpp"

namespace kivra::scene {

enum class FieldKind { Integer, Boolean, Name };

template <class Record>
struct Field {
  std::string_view key;
  FieldKind kind;
  std::int64_t Record::*integer = nullptr;
  bool Record::*boolean = nullptr;
  std::string Record::*name = nullptr;
  std::int64_t lo = 0;  // integers: the valid range
  std::int64_t hi = 0;
  std::span<const std::string_view> names = {};  // names: the known ones
  // Members of a group other than 0 enter the canonical preset text only
  // when one of the group differs from its default, so presets saved before
  // those settings existed keep their keys.
  int canonGroup = 0;
};

template <class R>
constexpr Field<R> integerField(std::string_view key, std::int64_t R::*f, std::int64_t lo, std::int64_t hi,
                                int group = 0) {
  return {key, FieldKind::Integer, f, nullptr, nullptr, lo, hi, {}, group};
}
template <class R>
constexpr Field<R> booleanField(std::string_view key, bool R::*f, int group = 0) {
  return {key, FieldKind::Boolean, nullptr, f, nullptr, 0, 0, {}, group};
}
template <class R>
constexpr Field<R> nameField(std::string_view key, std::string R::*f, std::span<const std::string_view> names) {
  return {key, FieldKind::Name, nullptr, nullptr, f, 0, 0, names, 0};
}

inline constexpr std::array<Field<Effects>, 9> EffectsFields = {
    integerField("width", &Effects::Width, 35, 150),
    integerField("height", &Effects::Height, 35, 150),
    nameField("layout", &Effects::Layout, Layouts),
    booleanField("flip_x", &Effects::FlipX),
    booleanField("flip_y", &Effects::FlipY),
    nameField("frame", &Effects::Frame, Frames),
    integerField("thickness", &Effects::Thickness, 1, 12),
    booleanField("vignette", &Effects::Vignette),
    booleanField("live", &Effects::Live),
};

inline constexpr std::array<Field<Graphics>, 14> GraphicsFields = {
    integerField("reflection", &Graphics::Reflection, 0, 100),
    integerField("horizon", &Graphics::Horizon, 20, 85),
    integerField("ripple", &Graphics::Ripple, 0, 100),
    integerField("bloom", &Graphics::Bloom, 0, 100),
    integerField("blur", &Graphics::Blur, 0, 100),
    integerField("clarity", &Graphics::Clarity, 0, 100),
    integerField("haze", &Graphics::Haze, 0, 100),
    nameField("tint", &Graphics::Tint, Tints),
    integerField("focus_x", &Graphics::FocusX, 0, 100),
    booleanField("portrait", &Graphics::Portrait, 1),
    integerField("subject_y", &Graphics::SubjectY, 0, 100, 1),
    integerField("subject_width", &Graphics::SubjectWidth, 15, 100, 1),
    integerField("subject_height", &Graphics::SubjectHeight, 15, 100, 1),
    booleanField("mirror_floor", &Graphics::MirrorFloor, 2),
};

inline constexpr std::array<Field<Picture>, 5> PictureFields = {
    integerField("width", &Picture::Width, 5, 100),
    integerField("opacity", &Picture::Opacity, 0, 100),
    integerField("x", &Picture::X, 0, 100),
    integerField("y", &Picture::Y, 0, 100),
    booleanField("visible", &Picture::Visible),
};

// The scene's own fields; its picture, effects and graphics follow them as
// nested records in its JSON form.
inline constexpr std::array<Field<Scene>, 5> SceneFields = {
    booleanField("rain", &Scene::Rain),     booleanField("wet", &Scene::Wet),
    booleanField("reflection", &Scene::Reflection), integerField("strength", &Scene::Strength, 0, 100),
    integerField("amount", &Scene::Amount, 0, 100),
};

// Each field of the record limited to its range; an unknown name becomes the
// default record's.
template <class R, std::size_t N>
void clampFields(R& r, const std::array<Field<R>, N>& fields) {
  static const R defaults{};
  for (const Field<R>& f : fields) {
    if (f.kind == FieldKind::Integer) {
      r.*f.integer = std::clamp(r.*f.integer, f.lo, f.hi);
    } else if (f.kind == FieldKind::Name) {
      bool known = false;
      for (std::string_view n : f.names) known = known || n == r.*f.name;
      if (!known) r.*f.name = defaults.*f.name;
    }
  }
}

// Every field false, 0 or empty.
template <class R, std::size_t N>
void zeroFields(R& r, const std::array<Field<R>, N>& fields) {
  for (const Field<R>& f : fields) {
    if (f.kind == FieldKind::Integer) r.*f.integer = 0;
    if (f.kind == FieldKind::Boolean) r.*f.boolean = false;
    if (f.kind == FieldKind::Name) (r.*f.name).clear();
  }
}

// Calls visit(field) for the fields of the record's canonical preset text:
// every field of group 0, and a group's fields when one of them differs
// from its default.
template <class R, std::size_t N, class Visit>
void canonicalFields(const R& r, const std::array<Field<R>, N>& fields, Visit visit) {
  static const R defaults{};
  auto differs = [&r](const Field<R>& f) {
    switch (f.kind) {
      case FieldKind::Integer:
        return r.*f.integer != defaults.*f.integer;
      case FieldKind::Boolean:
        return r.*f.boolean != defaults.*f.boolean;
      case FieldKind::Name:
        return r.*f.name != defaults.*f.name;
    }
    return false;
  };
  for (const Field<R>& f : fields) {
    bool shown = f.canonGroup == 0;
    for (const Field<R>& g : fields) shown = shown || (g.canonGroup == f.canonGroup && differs(g));
    if (shown) visit(f);
  }
}

}  // namespace kivra::scene
