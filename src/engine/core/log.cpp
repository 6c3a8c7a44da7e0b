#include "engine/core/log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace kivra {

std::tm LocalTimeNow() {
  const std::time_t t = std::time(nullptr);
  std::tm out{};
#if defined(_WIN32)
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

void logLine(std::string_view text) {
  const std::tm tm = LocalTimeNow();
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  // One fwrite per line keeps lines from different threads whole.
  std::string line = fmt::format("{} {}\n", stamp, text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  // The C runtime may buffer the stream when it is a file or a pipe
  // (Windows' does, for a program started with its output redirected): the
  // line goes out now, so it is there when the program ends abruptly.
  std::fflush(stderr);
}

}  // namespace kivra
