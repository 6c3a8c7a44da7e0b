// Bytes from the system's cryptographic random source (getrandom on Linux,
// BCryptGenRandom on Windows): for names that must not repeat or be guessed.
// One implementation per system, chosen by CMake.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "engine/core/error.hpp"

namespace kivra {

// Fills out entirely, or fails with the system's message.
[[nodiscard]] Status SystemRandom(std::span<std::uint8_t> out);

// A source of random bytes: SystemRandom, or a fixed one in tests.
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;

}  // namespace kivra
