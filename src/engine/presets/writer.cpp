#include "engine/presets/writer.hpp"

#include <fmt/format.h>

#include "engine/scene/fields.hpp"
#include "engine/core/json_string.hpp"
#include "engine/presets/text.hpp"

namespace kivra::presets {

namespace {

void quoted(std::string& out, std::string_view s) { AppendJSONString(out, s, JSONEscapes::HTMLSafe); }

// Writes objects with one member per line; members are added in order.
class Writer {
 public:
  void open() {
    out_ += '{';
    ++depth_;
    first_ = true;
  }
  void close() {
    --depth_;
    if (!first_) newline();
    out_ += '}';
    first_ = false;
  }
  // The name of the next member; its value follows.
  void name(std::string_view n) {
    if (!first_) out_ += ',';
    newline();
    quoted(out_, n);
    out_ += ": ";
    first_ = false;
  }
  void text(std::string_view n, std::string_view v) {
    name(n);
    quoted(out_, v);
  }
  void integer(std::string_view n, std::int64_t v) {
    name(n);
    out_ += fmt::format("{}", v);
  }
  void boolean(std::string_view n, bool v) {
    name(n);
    out_ += v ? "true" : "false";
  }
  void object(std::string_view n) {
    name(n);
    open();
  }
  std::string take() { return std::move(out_); }

 private:
  void newline() {
    out_ += '\n';
    out_.append(2 * static_cast<std::size_t>(depth_), ' ');
  }

  std::string out_;
  int depth_ = 0;
  bool first_ = true;
};

template <class R, std::size_t N>
void writeFields(Writer& w, std::string_view object, const R& r, const std::array<scene::Field<R>, N>& fields) {
  w.object(object);
  for (const scene::Field<R>& f : fields) {
    if (f.kind == scene::FieldKind::Integer) w.integer(f.key, r.*f.integer);
    if (f.kind == scene::FieldKind::Boolean) w.boolean(f.key, r.*f.boolean);
    if (f.kind == scene::FieldKind::Name) w.text(f.key, r.*f.name);
  }
  w.close();
}

}  // namespace

std::string PresetJSON(const Preset& p) {
  Writer w;
  w.open();
  w.text("description", p.Description);
  if (p.Effects) writeFields(w, "effects", *p.Effects, scene::EffectsFields);
  w.text("format", FormatTag);
  if (p.Graphics) writeFields(w, "graphics", *p.Graphics, scene::GraphicsFields);
  w.object("look");
  for (const look::LookField& f : look::LookFields) w.integer(f.key, p.Look.*f.field);
  w.close();
  w.text("name", p.Name);
  w.close();
  return w.take();
}

}  // namespace kivra::presets
