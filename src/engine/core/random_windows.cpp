// The cryptographic random source on Windows: BCryptGenRandom with the
// system's preferred generator (bcrypt.dll, present since Windows Vista).
#include <windows.h>

#include <bcrypt.h>
#include <fmt/format.h>

#include <algorithm>

#include "engine/core/random.hpp"

namespace kivra {

Status SystemRandom(std::span<std::uint8_t> out) {
  constexpr ULONG chunk = 1UL << 20;
  std::size_t done = 0;
  while (done < out.size()) {
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, chunk));
    NTSTATUS st = BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return fail(fmt::format("random source: BCryptGenRandom failed (0x{:08X})", static_cast<unsigned>(st)));
    done += n;
  }
  return {};
}

}  // namespace kivra
