// The cryptographic random source on Linux: getrandom(2) from the kernel's
// pool, which blocks only before the pool is first seeded at boot.
#include <sys/random.h>

#include <cerrno>

#include "engine/core/file.hpp"
#include "engine/core/random.hpp"

namespace kivra {

Status SystemRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("random source: " + systemMessage(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kivra
