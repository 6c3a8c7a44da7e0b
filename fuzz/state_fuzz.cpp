// The state file reader on any bytes: it answers without a crash or a
// sanitizer report; whatever it accepts is written back as text that reads
// to the same values, and the token's stored text opens (with a protection
// that knows nothing of it) to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/state_file.hpp"

namespace {

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "state_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Protection that holds no data of its own: everything is someone else's.
class Foreign final : public kivra::app::TokenProtector {
 public:
  kivra::Result<std::vector<std::uint8_t>> Protect(std::string_view) override { return kivra::fail("none"); }
  kivra::Result<std::optional<std::string>> Unprotect(const std::vector<std::uint8_t>&) override {
    return std::optional<std::string>();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivra::app;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kivra::Result<StoredState> s = ParseState(input);
  if (!s) {
    if (s.error().message.empty()) broken("an error without a message", input);
    return 0;
  }
  std::string text = StateText(*s);
  kivra::Result<StoredState> again = ParseState(text);
  if (!again) broken("its own text does not read back", text);
  // Text that is not UTF-8 is written with replacement characters; valid
  // text round-trips exactly.
  if (text.find("\xEF\xBF\xBD") == std::string::npos && (again->token != s->token || again->perf != s->perf))
    broken("values changed on the way back", text);
  Foreign foreign;
  kivra::Result<std::string> token = OpenToken(s->token, foreign);
  if (!token || *token != s->token) broken("a foreign stored token is not the token itself", s->token);
  return 0;
}
