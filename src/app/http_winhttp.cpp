// The HTTP client on Windows: WinHTTP in its synchronous mode, one request
// handle per request on one shared session (WinHTTP handles several
// requests at once). WinHTTP limits each phase separately; the overall
// limit is kept by giving every blocking step only the time that is left.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/http.hpp"
#include "engine/core/utf16.hpp"

namespace kivra::app {

namespace {

struct InternetHandle {
  HINTERNET h = nullptr;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

std::string describe(const char* step, DWORD err) {
  const char* what = nullptr;
  switch (err) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: what = "the time limit passed"; break;
    case ERROR_WINHTTP_CANNOT_CONNECT: what = "cannot connect"; break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: what = "the name did not resolve"; break;
    case ERROR_WINHTTP_CONNECTION_ERROR: what = "the connection broke"; break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: what = "not an HTTP answer"; break;
    case ERROR_WINHTTP_SECURE_FAILURE: what = "TLS failed"; break;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: what = "not an http or https address"; break;
    case ERROR_WINHTTP_INVALID_URL: what = "not a valid address"; break;
    default: break;
  }
  return what ? fmt::format("{}: {} (WinHTTP {})", step, what, err) : fmt::format("{}: WinHTTP error {}", step, err);
}

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpLimits limits)
      : limits_(limits),
        session_(WinHttpOpen(L"KIVRA-SERVICE", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0)) {}

  Result<HttpResponse> Send(const HttpRequest& request) override {
    using Clock = std::chrono::steady_clock;
    // Without an overall limit each step gets the stall limit (0: WinHTTP
    // waits as long as it takes).
    const bool overall = limits_.timeout.count() > 0;
    const auto deadline = Clock::now() + limits_.timeout;
    auto left = [&]() -> int {
      if (!overall) return static_cast<int>(limits_.stall.count());
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      return ms < 1 ? 1 : static_cast<int>(ms);
    };
    if (!session_.h) return fail(describe("open", GetLastError()));

    std::wstring url = Wide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
        static_cast<DWORD>(-1);
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
      return fail(describe("address", GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
      return fail(describe("address", ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    InternetHandle connect(WinHttpConnect(session_.h, host.c_str(), parts.nPort, 0));
    if (!connect.h) return fail(describe("connect", GetLastError()));
    std::wstring method = Wide(request.method);
    InternetHandle req(WinHttpOpenRequest(connect.h, method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!req.h) return fail(describe("request", GetLastError()));
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

    std::wstring headers;
    for (const auto& [name, value] : request.headers) headers += Wide(name) + L": " + Wide(value) + L"\r\n";
    const std::string& body = request.body ? *request.body : empty_;
    int t = left();
    WinHttpSetTimeouts(req.h, t, t, t, t);
    if (!WinHttpSendRequest(req.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L),
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0))
      return fail(describe("send", GetLastError()));
    t = left();
    WinHttpSetTimeouts(req.h, t, t, t, t);
    if (!WinHttpReceiveResponse(req.h, nullptr)) return fail(describe("answer", GetLastError()));

    HttpResponse res;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail(describe("status", GetLastError()));
    res.status = static_cast<int>(status);
    DWORD headBytes = 0;
    WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &headBytes, WINHTTP_NO_HEADER_INDEX);
    if (headBytes > 0) {
      std::wstring head(headBytes / sizeof(wchar_t) + 1, L'\0');
      if (WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, head.data(),
                              &headBytes, WINHTTP_NO_HEADER_INDEX)) {
        head.resize(headBytes / sizeof(wchar_t));
        std::size_t at = head.find(L"\r\n");  // after the status line
        while (at != std::wstring::npos && at + 2 < head.size()) {
          std::size_t end = head.find(L"\r\n", at + 2);
          std::wstring line = head.substr(at + 2, end == std::wstring::npos ? std::wstring::npos : end - at - 2);
          if (auto colon = line.find(L':'); colon != std::wstring::npos) {
            std::wstring value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == L' ' || value.front() == L'\t')) value.erase(0, 1);
            res.headers.emplace_back(Narrow(line.substr(0, colon)), Narrow(value));
          }
          at = end;
        }
      }
    }

    char buf[64 * 1024];
    for (;;) {
      if (overall && Clock::now() >= deadline) return fail(describe("read", ERROR_WINHTTP_TIMEOUT));
      t = left();
      WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &t, sizeof t);
      std::size_t room = limits_.maxBody - res.body.size();
      // One byte more than fits shows that the answer is longer.
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buf, room + 1));
      DWORD got = 0;
      if (!WinHttpReadData(req.h, buf, want, &got)) return fail(describe("read", GetLastError()));
      if (got == 0) break;
      if (got > room) {
        res.body.append(buf, room);
        res.capped = true;  // the rest is not read
        break;
      }
      res.body.append(buf, got);
    }
    return res;
  }

 private:
  HttpLimits limits_;
  InternetHandle session_;
  const std::string empty_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(HttpLimits limits) { return std::make_unique<WinHttpClient>(limits); }

}  // namespace kivra::app
