#include <fmt/format.h>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "cli/cli.hpp"

namespace kivra::cli {

std::optional<std::string> Args::option(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

Args parseArgs(std::span<const std::string> argv, const ArgSpec& accepted) {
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

int failWith(const Error& e) {
  std::string line = e.message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "kivra-cli: %s\n", line.c_str());
  return ExitFail;
}

}  // namespace kivra::cli
