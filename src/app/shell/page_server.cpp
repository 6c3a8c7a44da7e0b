#include "app/shell/page_server.hpp"

#include <array>
#include <cctype>

namespace kivra::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path below the origin, percent-decoded; false when the encoding is
// broken.
bool decodePath(std::string_view raw, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    if (i + 2 >= raw.size()) return false;
    const int hi = hexValue(raw[i + 1]);
    const int lo = hexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

PageFulfil plain(int status, std::string_view body) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}}, body};
}

}  // namespace

bool IsWebAddress(std::string_view url) {
  const std::string head = lower(url.substr(0, 8));
  return head.starts_with("https://") || head.starts_with("http://");
}

PageServer::PageServer(const PageFiles& files, std::string indexPage, std::string policy)
    : files_(files), index_(std::move(indexPage)), policy_(std::move(policy)) {
  if (policy_.empty()) policy_ = kDefaultPolicy;
}

std::string PageServer::IndexUrl() const { return std::string(kPageOrigin) + "/" + index_; }

std::string_view PageServer::ContentType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string ext = lower(path.substr(dot));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

PageAnswer PageServer::Answer(const PageRequest& request) const {
  const std::string_view url = request.url;
  const std::string origin = std::string(kPageOrigin) + "/";
  if (!url.starts_with(origin)) {
    PageRefuse refuse;
    // A refused navigation of the window itself leaves the page as it is
    // ("Aborted" shows no error page); the web page opens outside instead.
    if (request.mainFrame && request.resourceType == "Document") {
      refuse.reason = "Aborted";
      if (IsWebAddress(url)) refuse.openOutside = request.url;
    } else {
      refuse.reason = "BlockedByClient";
    }
    return refuse;
  }
  std::string_view raw = url.substr(origin.size());
  raw = raw.substr(0, raw.find_first_of("?#"));
  if (request.method != "GET" && request.method != "HEAD") return plain(405, "method not allowed");
  std::string path;
  if (!decodePath(raw, path)) return plain(400, "bad address");
  if (path.empty()) path = index_;
  auto file = files_.find(path);
  if (file == files_.end()) return plain(404, "not found");
  PageFulfil answer;
  answer.headers = {
      {"Content-Type", std::string(ContentType(path))},
      {"Content-Security-Policy", policy_},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-cache"},
  };
  if (request.method == "GET") answer.body = file->second;
  return answer;
}

}  // namespace kivra::shell
