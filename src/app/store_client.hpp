// The store service client: the service address, the one request routine
// every store call goes through, and the error record of a failure answer.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/http.hpp"
#include "engine/core/user_dirs.hpp"

namespace kivra::app {

// The texts the page shows for store failures.
inline constexpr std::string_view NoConnectionText = "ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่";
inline constexpr std::string_view BadAnswerText = "เซิร์ฟเวอร์ตอบผิดพลาด";

// A failed store call. api: the service answered with a failure status
// (Status, Code); otherwise no answer came (Status 0). Message is the text
// the page receives.
struct StoreError {
  bool api = false;
  int Status = 0;
  std::string Code;
  std::string Message;
};

using StoreResult = std::expected<std::string, StoreError>;

// The apiError of a failure answer: the JSON object's "error" and "code";
// "เซิร์ฟเวอร์ตอบผิดพลาด (%d)" when the body is not such an object or its
// error is empty.
StoreError decodeError(int status, std::string_view body);

class StoreClient {
 public:
  // defaultServer: the build's store address; env supplies MORVI_SERVER,
  // read again for every request; token gives the bearer token (empty: no
  // Authorization header).
  StoreClient(std::shared_ptr<HttpClient> http, std::string defaultServer, UserEnvironment env,
              std::function<std::string()> token);

  // The service address without trailing "/".
  std::string baseURL() const;
  // method and the address followed by path; body JSON when given.
  StoreResult call(const std::string& method, const std::string& path, const nlohmann::json* body);

 private:
  std::shared_ptr<HttpClient> http_;
  std::string defaultServer_;
  UserEnvironment env_;
  std::function<std::string()> token_;
};

}  // namespace kivra::app
