// The HTTP client on Linux: one libcurl easy handle per request (libcurl
// shares nothing between them unless told to, so requests run at once on
// any threads).
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "app/http.hpp"

namespace kivra::app {

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  std::string* body;
  std::size_t max;
  bool capped = false;
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  std::size_t room = sink->max - std::min(sink->max, sink->body->size());
  if (n > room) {
    sink->body->append(data, room);
    sink->capped = true;
    return 0;  // ends the transfer: the rest is not read
  }
  sink->body->append(data, n);
  return n;
}

// "Name: value" lines of the answer's head; a new status line (after a
// "100 Continue") starts the list again.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpLimits limits) : limits_(limits) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HttpResponse> Send(const HttpRequest& request) override {
    std::unique_ptr<CURL, CurlDeleter> c(curl_easy_init());
    if (!c) return fail("curl_easy_init failed");
    CURL* h = c.get();
    HttpResponse res;
    Sink sink{&res.body, limits_.maxBody};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
      std::string line = name + ": " + value;
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (!next) return fail("curl_slist_append failed");
      (void)headers.release();
      headers.reset(next);
    }
    // Without this, libcurl adds "Expect: 100-continue" to larger bodies.
    if (curl_slist* next = curl_slist_append(headers.get(), "Expect:")) {
      (void)headers.release();
      headers.reset(next);
    }
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.timeout.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &res.headers);
    if (limits_.stall.count() > 0) {
      // Less than a byte a second for that long counts as stalled.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((limits_.stall.count() + 999) / 1000));
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.stall.count()));
    }
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (request.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      const std::string& body = request.body ? *request.body : empty_;
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.capped)) return fail(curl_easy_strerror(rc));
    res.status = static_cast<int>(status);
    res.capped = sink.capped;
    return res;
  }

 private:
  HttpLimits limits_;
  const std::string empty_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(HttpLimits limits) { return std::make_unique<CurlClient>(limits); }

}  // namespace kivra::app
