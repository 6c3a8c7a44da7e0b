#include "app/shell/framing.hpp"

#include <cstring>

namespace kivra::shell {

void Framer::Feed(std::string_view bytes, const std::function<void(std::string_view)>& message,
                  const std::function<void(std::size_t)>& oversize) {
  while (!bytes.empty()) {
    const auto* nul = static_cast<const char*>(std::memchr(bytes.data(), '\0', bytes.size()));
    const std::size_t take = nul ? static_cast<std::size_t>(nul - bytes.data()) : bytes.size();
    if (skipping_) {
      skipped_ += take;
    } else if (buffer_.size() + take > max_) {
      skipping_ = true;
      skipped_ = buffer_.size() + take;
      buffer_.clear();
      buffer_.shrink_to_fit();
    } else {
      buffer_.append(bytes.data(), take);
    }
    if (!nul) return;
    bytes.remove_prefix(take + 1);
    if (skipping_) {
      skipping_ = false;
      oversize(skipped_);
      skipped_ = 0;
      continue;
    }
    // The handler may feed nothing back into us, so handing out a view of
    // the buffer is safe; it is cleared afterwards.
    message(buffer_);
    buffer_.clear();
  }
}

}  // namespace kivra::shell
