// Diagnostics: short English lines on standard error, the local date and time
// in front ("2026/12/21 09:15:02 save state: ...").
#pragma once

#include <fmt/format.h>

#include <ctime>
#include <string_view>

namespace kivra {

void logLine(std::string_view text);

// The system's local calendar time now (the log's stamps, capture file names).
std::tm LocalTimeNow();

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kivra
