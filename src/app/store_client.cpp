#include "app/store_client.hpp"

#include <fmt/format.h>

#include "app/json_read.hpp"
#include "engine/core/log.hpp"

namespace kivra::app {

StoreClient::StoreClient(std::shared_ptr<HttpClient> http, std::string defaultServer, UserEnvironment env,
                         std::function<std::string()> token)
    : http_(std::move(http)), defaultServer_(std::move(defaultServer)), env_(std::move(env)), token_(std::move(token)) {}

std::string StoreClient::baseURL() const {
  std::string url = env_.Variable ? env_.Variable("MORVI_SERVER") : std::string();
  if (url.empty()) url = defaultServer_;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

StoreResult StoreClient::call(const std::string& method, const std::string& path, const nlohmann::json* body) {
  HttpRequest req;
  req.method = method;
  req.url = baseURL() + path;
  if (body) {
    try {
      req.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(StoreError{false, 0, "", e.what()});
    }
    req.headers.emplace_back("Content-Type", "application/json");
  }
  if (std::string token = token_ ? token_() : std::string(); !token.empty())
    req.headers.emplace_back("Authorization", "Bearer " + token);
  auto res = http_->Send(req);
  if (!res) {
    // The cause goes to the log (never the token: it is in no error text).
    logf("store {} {}: {}", method, path.substr(0, path.find('?')), res.error().message);
    return std::unexpected(StoreError{false, 0, "", std::string(NoConnectionText)});
  }
  if (res->status < 400) return std::move(res->body);
  return std::unexpected(decodeError(res->status, res->body));
}

}  // namespace kivra::app
