#include "app/store_error.hpp"

#include <fmt/format.h>

#include "app/json_read.hpp"

namespace kivra::app {

StoreError decodeError(int status, std::string_view body) {
  StoreError e;
  e.api = true;
  e.Status = status;
  if (auto j = ParseJSON(body); j && j->is_object()) {
    if (auto it = j->find("error"); it != j->end() && it->is_string()) e.Message = it->get<std::string>();
    if (auto it = j->find("code"); it != j->end() && it->is_string()) e.Code = it->get<std::string>();
  }
  if (e.Message.empty()) e.Message = fmt::format("{} ({})", BadAnswerText, status);
  return e;
}

}  // namespace kivra::app
