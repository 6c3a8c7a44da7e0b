// Store answers on any bytes: the JSON reader with its nesting limit and
// the failure decoding answer without a crash or a sanitizer report; a
// failure always carries a message, and one that is not the service's own
// names the status.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/json_read.hpp"
#include "app/store_error.hpp"
#include "engine/core/json_limits.hpp"

namespace {

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "store_answer_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivra::app;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseJSON(input);
  if (parsed && kivra::JSONDepth(input, MaxJSONDepth) > MaxJSONDepth) broken("accepted nesting past the limit", input);
  if (!parsed && parsed.error().message.empty()) broken("an error without a message", input);
  StoreError e = decodeError(502, input);
  if (!e.api || e.Status != 502 || e.Message.empty()) broken("a failure without its status or message", input);
  bool own = parsed && parsed->is_object() && parsed->contains("error") && (*parsed)["error"].is_string() &&
             !(*parsed)["error"].get_ref<const std::string&>().empty();
  if (!own && e.Message != std::string(BadAnswerText) + " (502)") broken("the status is missing", input);
  if (own && e.Message != (*parsed)["error"].get<std::string>()) broken("the service's message changed", input);
  return 0;
}
