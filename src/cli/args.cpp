#include <fmt/format.h>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/cli.hpp"
#include "engine/core/file.hpp"
#include "engine/img/image_file.hpp"
#include "engine/scene/picture.hpp"

namespace kivra::cli {

std::optional<std::string> Args::option(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

Args parseArgs(std::span<const std::string> argv, const ArgRules& accepted) {
  Args a;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& s = argv[i];
    if (s.size() > 2 && s.starts_with("--")) {
      std::string name = s, value;
      bool inlineValue = false;
      if (auto eq = s.find('='); eq != std::string::npos) {
        name = s.substr(0, eq);
        value = s.substr(eq + 1);
        inlineValue = true;
      }
      if (accepted.flags.count(name) && !inlineValue) {
        a.flags.insert(name);
        continue;
      }
      if (!accepted.options.count(name)) throw UsageError{fmt::format("unknown option {}", name)};
      if (!inlineValue) {
        if (i + 1 >= argv.size()) throw UsageError{fmt::format("{} needs a value", name)};
        value = argv[++i];
      }
      a.options[name] = value;
      continue;
    }
    a.positional.push_back(s);
  }
  if (a.positional.size() < accepted.minPositional) throw UsageError{"missing arguments"};
  if (a.positional.size() > accepted.maxPositional)
    throw UsageError{fmt::format("unexpected argument {}", a.positional[accepted.maxPositional])};
  return a;
}

std::int64_t parseInt(std::string_view text, std::string_view what) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  const char* begin = text.data();
  if (begin != end && *begin == '+') ++begin;
  auto [p, ec] = std::from_chars(begin, end, v);
  if (ec != std::errc() || p != end || begin == end)
    throw UsageError{fmt::format("{}: {:?} is not an integer", what, std::string(text))};
  return v;
}

double parseReal(std::string_view text, std::string_view what) {
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v))
    throw UsageError{fmt::format("{}: {:?} is not a number", what, s)};
  return v;
}

look::Look lookFrom(std::span<const std::string> four) {
  look::Look l;
  for (std::size_t i = 0; i < look::LookFields.size(); ++i) {
    const look::LookField& f = look::LookFields[i];
    const std::int64_t v = parseInt(four[i], f.key);
    const std::int64_t used = std::clamp(v, look::LookMin, look::LookMax);
    if (used != v) warn(fmt::format("{} {} is outside {}..{}: {} is used", f.key, v, look::LookMin, look::LookMax, used));
    l.*f.field = v;
  }
  return l;
}

std::int64_t strengthFrom(std::string_view text, std::string_view what) {
  std::int64_t v = parseInt(text, what);
  std::int64_t used = std::clamp<std::int64_t>(v, 0, 100);
  if (used != v) warn(fmt::format("{} {} is outside 0..100: {} is used", what, v, used));
  return v;
}

look::Look scaledLookOption(const Args& a) {
  auto text = a.option("--look");
  if (!text) throw UsageError{"--look B,C,S,W is required"};
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text->find(',', start);
    parts.push_back(text->substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4) throw UsageError{"--look takes four integers: B,C,S,W"};
  const look::Look given = lookFrom(parts);
  std::int64_t strength = 100;
  if (auto s = a.option("--strength")) strength = strengthFrom(*s, "--strength");
  return look::Scaled(given, strength);
}

Result<img::RGB> readUpright(const std::string& path) {
  auto image = img::ReadImageFile(path);
  if (!image) return fail(image.error());
  // EXIF sits in the first segments of a JPEG file.
  auto head = ReadFileUpTo(path, 1u << 20);
  if (!head) return img::ToRGB(*image);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(head->data()), head->size());
  if (img::ProbeImage(bytes).value_or(img::ImageInfo{}).Format != "jpeg") return img::ToRGB(*image);
  const int orientation = scene::jpegOrientation(bytes);
  if (orientation == 1) return img::ToRGB(*image);
  return img::ToRGB(scene::orient(img::ToLayer(*image), orientation));
}

Error aboutFile(const std::string& path, Error e) {
  if (!e.message.starts_with(path + ": ")) e.message = path + ": " + e.message;
  return e;
}

void warn(const std::string& message) { std::fprintf(stderr, "kivra-cli: warning: %s\n", message.c_str()); }

void warnExtension(const std::string& path, std::string_view extension, std::string_view what) {
  std::string name = fromPath(toPath(path).filename());
  std::string got = fromPath(toPath(name).extension());
  std::string lower;
  for (char c : got) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == extension) return;
  if (got.empty()) {
    warn(fmt::format("{}: written as {} (the name has no {} extension)", path, what, extension));
  } else {
    warn(fmt::format("{}: written as {} (the name says {})", path, what, got));
  }
}

int failWith(const Error& e) {
  std::string line = e.message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "kivra-cli: %s\n", line.c_str());
  return ExitFail;
}

}  // namespace kivra::cli
