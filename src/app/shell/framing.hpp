// The DevTools pipe carries JSON messages, each ended by a NUL byte. The
// framer cuts a byte stream into those messages; a message longer than the
// limit is skipped whole (the stream stays in step), never buffered.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kivra::shell {

class Framer {
 public:
  explicit Framer(std::size_t maxMessage) : max_(maxMessage) {}

  // Takes the next bytes of the stream. message runs for every complete
  // message (without its NUL); oversize runs once per skipped message with
  // its length.
  void Feed(std::string_view bytes, const std::function<void(std::string_view)>& message,
            const std::function<void(std::size_t)>& oversize);

  // Bytes of an unfinished message held so far.
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::size_t max_;
  std::string buffer_;
  bool skipping_ = false;
  std::size_t skipped_ = 0;
};

// One message as it goes on the pipe.
inline std::string Frame(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 1);
  out.append(json);
  out.push_back('\0');
  return out;
}

}  // namespace kivra::shell
