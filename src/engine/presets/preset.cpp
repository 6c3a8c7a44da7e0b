#include "engine/presets/preset.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>

#include "engine/core/numeric.hpp"
#include "engine/presets/canonical.hpp"
#include "engine/presets/text.hpp"
#include "engine/scene/fields.hpp"

namespace kivra::presets {

namespace {

constexpr std::string_view TooLarge = "ไฟล์พรีเซ็ตใหญ่เกินกำหนด";
constexpr std::string_view NotUTF8 = "ไฟล์พรีเซ็ตไม่ใช่ข้อความ UTF-8";
constexpr std::string_view NotPreset = "ไม่ใช่พรีเซ็ตของ KIVRA SERVICE";
constexpr std::string_view BadName = "ชื่อพรีเซ็ตไม่ถูกต้อง";
constexpr std::string_view BadDescription = "รายละเอียดไม่ถูกต้อง";
constexpr std::string_view LookIncomplete = "ข้อมูลสีไม่ครบ";
constexpr std::string_view LookRange = "ค่าสีต้องอยู่ระหว่าง -30 ถึง 30";
constexpr std::string_view BadEffects = "รูปแบบเอฟเฟกต์ไม่ถูกต้อง";
constexpr std::string_view EffectRange = "ค่าเอฟเฟกต์อยู่นอกช่วง";
constexpr std::string_view BadSwitch = "ตัวเลือกเปิดปิดไม่ถูกต้อง";
constexpr std::string_view UnknownEffect = "ไม่รู้จักเอฟเฟกต์";

Unexpected failWith(std::string_view message) { return fail(std::string(message)); }

// The decimal order of magnitude of a JSON number literal: p such that the
// first significant digit stands for 10^p, saturated far beyond the range of
// a double. Only called for literals that have a non-zero digit.
std::int64_t magnitude(std::string_view lit) {
  if (lit.starts_with('-')) lit.remove_prefix(1);
  std::size_t exp = lit.find_first_of("eE");
  std::string_view mant = lit.substr(0, exp);
  std::int64_t e = 0;
  if (exp != std::string_view::npos) {
    std::string_view digits = lit.substr(exp + 1);
    bool negative = digits.starts_with('-');
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    for (char c : digits) e = std::min<std::int64_t>(e * 10 + (c - '0'), 1'000'000);
    if (negative) e = -e;
  }
  std::size_t dot = mant.find('.');
  std::string_view whole = mant.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : mant.substr(dot + 1);
  std::size_t lead = whole.find_first_not_of('0');
  if (lead != std::string_view::npos) return e + static_cast<std::int64_t>(whole.size() - lead) - 1;
  std::size_t first = frac.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;  // zero
  return e - static_cast<std::int64_t>(first) - 1;
}

// A JSON number literal as a double, rounding like a correct decimal
// conversion. Too large for a double: nullopt. Too small: zero.
std::optional<double> numberValue(std::string_view lit) {
  double v = 0;
  auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
  if (ec == std::errc() && end == lit.data() + lit.size()) return v;
  if (ec == std::errc::result_out_of_range && magnitude(lit) < 0) return 0.0;
  return std::nullopt;
}

// Reads one look member (step by step, so the first bad member decides the
// message).
Result<std::int64_t> lookValue(const json::Value& look, std::string_view name) {
  const json::Value* v = look.member(name);
  if (v == nullptr || !v->is(json::Kind::Number)) return failWith(LookIncomplete);
  std::optional<double> d = numberValue(v->text);
  if (!d || !std::isfinite(*d) || *d < -30 || *d > 30) return failWith(LookRange);
  return pyRound(*d);
}

bool inList(std::span<const std::string_view> list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The field rules shared by effects and graphics.
struct Rules {
  const json::Value& v;

  Status integer(std::int64_t& field, std::int64_t lo, std::int64_t hi) const {
    std::optional<std::int64_t> i = intValue(v);
    if (!i || *i < lo || *i > hi) return failWith(EffectRange);
    field = *i;
    return {};
  }
  Status boolean(bool& field) const {
    if (!v.is(json::Kind::Bool)) return failWith(BadSwitch);
    field = v.boolean;
    return {};
  }
  Status name(std::string& field, std::span<const std::string_view> list) const {
    if (!v.is(json::Kind::String) || !inList(list, v.text)) return failWith(UnknownEffect);
    field = v.text;
    return {};
  }
};

// A member of a preset's effects or graphics, checked by its field's rule:
// integers within the range, switches true or false, names from the list;
// a member the record does not have is refused.
template <class R, std::size_t N>
Status fieldMember(R& record, const std::array<scene::Field<R>, N>& fields, const std::string& name,
                   const json::Value& v) {
  Rules r{v};
  for (const scene::Field<R>& f : fields) {
    if (f.key != name) continue;
    switch (f.kind) {
      case scene::FieldKind::Integer:
        return r.integer(record.*f.integer, f.lo, f.hi);
      case scene::FieldKind::Boolean:
        return r.boolean(record.*f.boolean);
      case scene::FieldKind::Name:
        return r.name(record.*f.name, f.names);
    }
  }
  return failWith(BadEffects);
}

Status effectsMember(scene::Effects& e, const std::string& name, const json::Value& v) {
  return fieldMember(e, scene::EffectsFields, name, v);
}

Status graphicsMember(scene::Graphics& g, const std::string& name, const json::Value& v) {
  return fieldMember(g, scene::GraphicsFields, name, v);
}

template <class T, class F>
Result<std::optional<T>> validRecord(const json::Value* value, T record, F member) {
  if (value == nullptr || value->is(json::Kind::Null)) return std::optional<T>();
  if (!value->is(json::Kind::Object)) return failWith(BadEffects);
  for (std::size_t i = 0; i < value->names.size(); ++i)
    if (Status s = member(record, value->names[i], value->members[i]); !s) return fail(s.error());
  return std::optional<T>(std::move(record));
}

bool validText(const json::Value* v, std::size_t maxPoints) {
  return v != nullptr && v->is(json::Kind::String) && text::CodePoints(v->text) <= maxPoints && noControl(v->text);
}

}  // namespace

bool noControl(std::string_view s) { return text::NoControl(s); }

std::optional<std::int64_t> intValue(const json::Value& value) {
  if (!value.is(json::Kind::Number) || value.text.find_first_of(".eE") != std::string::npos) return std::nullopt;
  std::int64_t i = 0;
  const char* end = value.text.data() + value.text.size();
  auto [p, ec] = std::from_chars(value.text.data(), end, i);
  if (ec != std::errc() || p != end) return std::nullopt;
  return i;
}

Result<std::optional<scene::Effects>> validEffects(const json::Value* value) {
  return validRecord(value, scene::DefaultEffects(), effectsMember);
}

Result<std::optional<scene::Graphics>> validGraphics(const json::Value* value) {
  return validRecord(value, scene::DefaultGraphics(), graphicsMember);
}

Result<Preset> ParsePreset(std::string_view data, std::string_view source) {
  if (data.size() > MaxPresetBytes) return failWith(TooLarge);
  if (data.size() > 2 && data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  if (!text::ValidUTF8(data)) return failWith(NotUTF8);

  std::optional<json::Value> root = json::ReadFirstValue(data);
  if (!root || !root->is(json::Kind::Object)) return failWith(NotPreset);
  const json::Value* format = root->member("format");
  if (format == nullptr || !format->is(json::Kind::String) || format->text != FormatTag) return failWith(NotPreset);

  const json::Value* name = root->member("name");
  if (!validText(name, 64) || text::TrimSpace(name->text).empty()) return failWith(BadName);

  const json::Value* description = root->member("description");
  if (description != nullptr && !validText(description, 240)) return failWith(BadDescription);

  const json::Value* look = root->member("look");
  if (look == nullptr || !look->is(json::Kind::Object) || look->names.size() != 4) return failWith(LookIncomplete);
  look::Look l;
  for (const look::LookField& f : look::LookFields) {
    Result<std::int64_t> v = lookValue(*look, f.key);
    if (!v) return fail(v.error());
    l.*f.field = *v;
  }
  l = l.clamped();

  auto effects = validEffects(root->member("effects"));
  if (!effects) return fail(effects.error());
  auto graphics = validGraphics(root->member("graphics"));
  if (!graphics) return fail(graphics.error());

  Preset p;
  p.Description = description != nullptr ? description->text : std::string();
  p.Key = presetKey(name->text, p.Description, l, *effects, *graphics);
  p.Name = std::string(text::TrimSpace(name->text));
  p.Look = l;
  p.Source = std::string(source);
  p.Effects = std::move(*effects);
  p.Graphics = std::move(*graphics);
  return p;
}

}  // namespace kivra::presets
