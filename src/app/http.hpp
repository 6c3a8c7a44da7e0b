// The one small HTTP interface the store client speaks through: libcurl on
// Linux (http_curl.cpp), WinHTTP on Windows (http_winhttp.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/error.hpp"

namespace kivra::app {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  std::string body;     // at most HttpLimits::maxBody bytes
  bool capped = false;  // the answer was longer; the rest was not read
  std::vector<std::pair<std::string, std::string>> headers;  // as received

  // The value of the first header of that name (compared without letter
  // case); empty when there is none.
  std::string header(std::string_view name) const;
};

struct HttpLimits {
  // Connecting, sending and reading the answer together; 0: no overall
  // limit (the update download, which may take long on a slow line).
  std::chrono::milliseconds timeout{30'000};
  std::size_t maxBody = std::size_t{32} << 20;
  // A transfer during which nothing arrives for this long fails (0: only
  // the overall limit counts). Keeps a client without an overall limit from
  // waiting for ever on a server that stopped sending.
  std::chrono::milliseconds stall{0};
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the answer. An error means no usable answer
  // came (no connection, the time limit, TLS, a broken transfer); its text
  // is the library's description, for the log.
  [[nodiscard]] virtual Result<HttpResponse> Send(const HttpRequest& request) = 0;
};

// The system's client; safe for several requests at once.
std::unique_ptr<HttpClient> NewHttpClient(HttpLimits limits = {});

}  // namespace kivra::app
