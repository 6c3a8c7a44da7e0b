#include "app/update/version.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include "engine/core/file.hpp"

namespace kivra::update {

namespace {

constexpr std::size_t MaxVersionLength = 32;
constexpr std::string_view MarkerEnd = ":END";

// "KIVRAVER:", made at run time so that this code does not carry the text.
const std::string& markerStart() {
  static const std::string start = std::string("KIVRA") + "VER:";
  return start;
}

bool versionText(std::string_view v) {
  if (v.empty() || v.size() > MaxVersionLength) return false;
  for (char c : v)
    if (c != '.' && (c < '0' || c > '9')) return false;
  return true;
}

// The version of the first well-formed marker at or after from, and where
// the search may go on when none is complete within bytes.
std::string scan(std::string_view bytes) {
  const std::string& start = markerStart();
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = bytes.find(start, pos);
    if (at == std::string_view::npos) return {};
    pos = at + start.size();
    std::size_t end = bytes.find(MarkerEnd, pos);
    if (end == std::string_view::npos) continue;
    std::string_view v = bytes.substr(pos, end - pos);
    if (versionText(v)) return std::string(v);
  }
}

std::vector<std::uint64_t> parts(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  std::vector<std::uint64_t> out;
  for (;;) {
    std::size_t dot = v.find('.');
    std::string_view p = v.substr(0, dot);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    if (ec != std::errc() || end != p.data() + p.size()) n = 0;
    out.push_back(n);
    if (dot == std::string_view::npos) return out;
    v.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string versionIn(std::string_view bytes) { return scan(bytes); }

std::string exeVersion(const std::string& path) {
  auto file = InputFile::Open(path);
  if (!file) return {};
  // Pieces of 4 MiB, each read behind the last bytes of the one before, so a
  // marker that a piece's end cuts (at most its start, 32 characters and
  // ":END") is found whole in the next.
  const std::size_t piece = 4u << 20;
  const std::size_t keep = markerStart().size() + MaxVersionLength + MarkerEnd.size();
  std::string buf;
  buf.reserve(piece + keep);
  for (;;) {
    const std::size_t carried = buf.size();
    if (!file->ReadUpTo(buf, carried + piece)) return {};
    if (buf.size() == carried) return {};
    if (std::string v = scan(buf); !v.empty()) return v;
    if (buf.size() < carried + piece) return {};
    buf.erase(0, buf.size() - keep);
  }
}

bool newer(std::string_view a, std::string_view b) {
  std::vector<std::uint64_t> x = parts(a), y = parts(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    std::uint64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q;
  }
  return false;
}

}  // namespace kivra::update
