#include "engine/presets/text.hpp"

namespace kivra::presets::text {

namespace {

// Decodes the code point at s[i] and its length in bytes. Bytes that do not
// form a whole sequence decode as U+FFFD of length 1, so a text that is not
// valid UTF-8 is never read past its end.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  bool whole = (c < 0x80 || c >= 0xC0) && i + len <= s.size();
  for (std::size_t k = 1; whole && k < len; ++k) whole = (b(k) & 0xC0) == 0x80;
  if (!whole) {
    len = 1;
    return 0xFFFD;
  }
  switch (len) {
    case 1:
      return c;
    case 2:
      return (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool isSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t CodePoints(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += !isContinuation(static_cast<unsigned char>(c));
  return n;
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    if (!isSpace(decodeAt(s, start, len))) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && isContinuation(static_cast<unsigned char>(s[begin]))) --begin;
    std::size_t len;
    char32_t c = decodeAt(s, begin, len);
    if (begin + len != end || !isSpace(c)) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

bool NoControl(std::string_view s) {
  // In UTF-8 every character below U+0020 is a single byte of that value,
  // and no byte of a longer sequence is below 0x80.
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void AppendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace kivra::presets::text
