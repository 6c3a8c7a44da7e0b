#include "engine/core/json_string.hpp"

#include <fmt/format.h>

#include "engine/core/utf8.hpp"

namespace kivra {

namespace {

// The escape of an ASCII character, or null when it stands as it is.
const char* asciiEscape(unsigned char c, JSONEscapes escapes) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '<':
      return escapes == JSONEscapes::HTMLSafe ? "\\u003c" : nullptr;
    case '>':
      return escapes == JSONEscapes::HTMLSafe ? "\\u003e" : nullptr;
    case '&':
      return escapes == JSONEscapes::HTMLSafe ? "\\u0026" : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, JSONEscapes escapes) {
  out += '"';
  std::size_t run = 0;  // start of the pending stretch that needs no escape
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char* esc = asciiEscape(c, escapes);
      if (esc == nullptr && c >= 0x20) {
        ++i;
        continue;
      }
      out.append(s, run, i - run);
      out += esc != nullptr ? std::string(esc) : fmt::format("\\u{:04x}", c);
      run = ++i;
      continue;
    }
    if (escapes == JSONEscapes::Compact) {
      ++i;
      continue;
    }
    // One whole UTF-8 sequence, or a byte that does not start one.
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    const std::string_view seq = s.substr(i, len);
    const bool valid = seq.size() == len && ValidUTF8(seq);
    const char* esc = !valid ? "\\ufffd" : seq == "\u2028" ? "\\u2028" : seq == "\u2029" ? "\\u2029" : nullptr;
    if (esc == nullptr) {
      i += len;
      continue;
    }
    out.append(s, run, i - run);
    out += esc;
    i += valid ? len : 1;
    run = i;
  }
  out.append(s, run);
  out += '"';
}

}  // namespace kivra
