// Numbers every video writer shares: the encoder's bit rate and the frame
// slot times.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kivra::capture {

inline constexpr std::int64_t MinVideoBitRate = 1'000'000;
inline constexpr std::int64_t MaxVideoBitRate = 12'000'000;

// The encoder's target in bits a second: a quarter of a bit per pixel and
// frame, within 1,000,000..12,000,000.
constexpr std::int64_t VideoBitRate(std::int64_t w, std::int64_t h, std::int64_t fps) {
  return std::clamp(w * h * fps / 4, MinVideoBitRate, MaxVideoBitRate);
}

// The start of frame slot `slots` in 100-nanosecond units, from the running
// total so the times never drift: at 30 fps 0, 333333, 666666, 1000000.
constexpr std::int64_t SlotTime(std::int64_t slots, std::int64_t fps) { return slots * 10'000'000 / fps; }

}  // namespace kivra::capture
