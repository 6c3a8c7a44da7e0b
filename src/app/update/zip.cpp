#include "app/update/zip.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace kivra::update {

namespace {

constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::size_t EndSize = 22;
constexpr std::size_t CentralSize = 46;
constexpr std::size_t LocalSize = 30;
constexpr std::size_t MaxComment = 0xFFFF;

std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) { return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16; }

// Whether [at, at + n) lies inside b.
bool within(std::string_view b, std::uint64_t at, std::uint64_t n) { return at <= b.size() && n <= b.size() - at; }

Unexpected broken(std::string_view what) { return fail(fmt::format("not a ZIP archive: {}", what)); }

}  // namespace

Result<ZipArchive> ZipArchive::Open(std::string_view bytes) {
  if (bytes.size() < EndSize) return broken("too short");
  // The end record is the last thing in the file, followed only by its
  // comment: look for it from the end, as far back as the longest comment.
  std::size_t end = std::string_view::npos;
  const std::size_t lowest = bytes.size() >= EndSize + MaxComment ? bytes.size() - EndSize - MaxComment : 0;
  for (std::size_t at = bytes.size() - EndSize + 1; at-- > lowest;) {
    if (u32(bytes, at) == EndSignature && at + EndSize + u16(bytes, at + 20) == bytes.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return broken("no end of central directory");
  const std::uint16_t disk = u16(bytes, end + 4), cdDisk = u16(bytes, end + 6);
  const std::uint16_t onDisk = u16(bytes, end + 8), count = u16(bytes, end + 10);
  const std::uint32_t cdSize = u32(bytes, end + 12), cdOffset = u32(bytes, end + 16);
  if (disk != 0 || cdDisk != 0 || onDisk != count) return broken("split over several files");
  if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) return broken("ZIP64 is not supported");
  if (!within(bytes, cdOffset, cdSize) || cdOffset + cdSize > end) return broken("central directory out of bounds");

  ZipArchive zip;
  zip.bytes_ = bytes;
  // Each record takes at least 46 bytes: a count beyond that is a lie, and no
  // more than the directory can hold is reserved.
  zip.entries_.reserve(std::min<std::size_t>(count, cdSize / CentralSize));
  std::size_t at = cdOffset;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!within(bytes, at, CentralSize) || at + CentralSize > cdOffset + cdSize) return broken("central directory cut");
    if (u32(bytes, at) != CentralSignature) return broken("bad central directory record");
    const std::uint16_t flags = u16(bytes, at + 8);
    ZipEntry e;
    e.method = u16(bytes, at + 10);
    e.crc = u32(bytes, at + 16);
    e.compressedSize = u32(bytes, at + 20);
    e.size = u32(bytes, at + 24);
    const std::size_t nameLen = u16(bytes, at + 28), extraLen = u16(bytes, at + 30), commentLen = u16(bytes, at + 32);
    e.localHeader = u32(bytes, at + 42);
    const std::size_t record = CentralSize + nameLen + extraLen + commentLen;
    if (!within(bytes, at, record) || at + record > cdOffset + cdSize) return broken("central directory cut");
    if (flags & 0x1) return fail(fmt::format("{}: encrypted entries are not supported", bytes.substr(at + CentralSize, nameLen)));
    if (e.compressedSize == 0xFFFFFFFF || e.size == 0xFFFFFFFF || e.localHeader == 0xFFFFFFFF)
      return broken("ZIP64 is not supported");
    e.name.assign(bytes.substr(at + CentralSize, nameLen));
    zip.entries_.push_back(std::move(e));
    at += record;
  }
  return zip;
}

Result<std::string> ZipArchive::Read(const ZipEntry& e, std::uint64_t limit) const {
  if (e.size > limit) return fail(fmt::format("{}: larger than {} bytes", e.name, limit));
  if (!within(bytes_, e.localHeader, LocalSize) || u32(bytes_, e.localHeader) != LocalSignature)
    return fail(fmt::format("{}: bad local header", e.name));
  const std::uint64_t data = e.localHeader + LocalSize + u16(bytes_, e.localHeader + 26) + u16(bytes_, e.localHeader + 28);
  if (!within(bytes_, data, e.compressedSize)) return fail(fmt::format("{}: data out of bounds", e.name));
  const std::string_view in = bytes_.substr(data, e.compressedSize);

  std::string out;
  if (e.method == 0) {
    if (e.compressedSize != e.size) return fail(fmt::format("{}: stored sizes differ", e.name));
    out.assign(in);
  } else if (e.method == 8) {
    out.resize(e.size);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(fmt::format("{}: cannot start inflating", e.name));
    // Sizes above 4 GiB were refused as ZIP64 above: the counts fit uInt.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.total_out == e.size;
    inflateEnd(&z);
    if (!whole) return fail(fmt::format("{}: damaged compressed data", e.name));
  } else {
    return fail(fmt::format("{}: compression method {} is not supported", e.name, e.method));
  }
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())));
  if (crc != e.crc) return fail(fmt::format("{}: CRC mismatch", e.name));
  return out;
}

}  // namespace kivra::update
