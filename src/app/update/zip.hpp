// Reading ZIP archives held in memory: the update archive the store sends.
// Stored and deflated entries (the two methods every ZIP writer uses), read
// through the central directory; every offset and size is checked against
// the archive before it is used, and an entry's size against the caller's
// limit before anything is allocated for it. Encrypted entries, ZIP64 and
// archives split over several files are refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.hpp"

namespace kivra::update {

struct ZipEntry {
  std::string name;  // as stored (either separator)
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeader = 0;  // offset of the entry's local header
};

class ZipArchive {
 public:
  // The archive's entries in central-directory order. The bytes must stay
  // alive while the archive is used.
  [[nodiscard]] static Result<ZipArchive> Open(std::string_view bytes);

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The entry's content, checked against its CRC-32; refused before reading
  // when its size is above limit.
  [[nodiscard]] Result<std::string> Read(const ZipEntry& entry, std::uint64_t limit) const;

 private:
  std::string_view bytes_;
  std::vector<ZipEntry> entries_;
};

}  // namespace kivra::update
