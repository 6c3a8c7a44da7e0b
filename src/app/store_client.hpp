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
#include "app/store_error.hpp"
#include "engine/core/user_dirs.hpp"

namespace kivra::app {

using StoreResult = std::expected<std::string, StoreError>;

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
