// SHA-256 (FIPS 180-4). Written here rather than taken from a system library
// so that every build (Linux, the Windows cross build, the fuzz build) hashes
// with the same code and hashing never fails. Where the CPU has the SHA
// extensions the compression runs on them (several times faster; the same
// digest, as the tests check against the plain code).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivra {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental hashing: Add any number of pieces, then Finish once.
class Sha256 {
 public:
  Sha256();
  void Add(std::string_view data);
  Sha256Digest Finish();

 private:
  void block(const std::uint8_t* p);
  void blocks(const std::uint8_t* p, std::size_t count);

  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t used_ = 0;      // bytes waiting in buf_
  std::uint64_t length_ = 0;  // bytes added in all
};

Sha256Digest Sha256Of(std::string_view data);

// Whether the SHA extensions are used where the CPU has them (the default);
// tests switch them off to check the plain code against them.
void Sha256UseCpuInstructions(bool allow);

// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);
std::string HexLower(const Sha256Digest& digest);

}  // namespace kivra
