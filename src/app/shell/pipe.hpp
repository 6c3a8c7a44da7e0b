// One end of the browser's DevTools pipe as the shell sees it: a byte stream
// to read from and one to write to. One implementation per system; tests use
// a socket pair.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "engine/core/error.hpp"

namespace kivra::shell {

class Pipe {
 public:
  virtual ~Pipe() = default;
  // Blocks until some bytes arrive; 0 at the end of the stream.
  [[nodiscard]] virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
  // Writes all of data.
  [[nodiscard]] virtual Status Write(std::string_view data) = 0;
  // Closes the writing direction: the browser sees the end of its input.
  virtual void CloseWrite() = 0;
  // Makes a Read that waits (and every later one) return the end of the
  // stream: for when the browser has ended but another process still holds
  // its end of the pipe. Where the end always comes, this does nothing.
  virtual void CancelRead() {}
};

#if !defined(_WIN32)
// The pipe over two file descriptors (owned: closed by the destructor).
std::unique_ptr<Pipe> FdPipe(int readFd, int writeFd);
#endif

}  // namespace kivra::shell
