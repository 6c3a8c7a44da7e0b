// Answers the browser's requests for the page: files from the map at the
// root of the page's own origin, with their content type and the
// content-security policy; every other request is refused, and a web page
// the window tries to go to is handed to the system browser instead.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/window_shell.hpp"

namespace kivra::shell {

// An address that never reaches a network: the browser asks us for it.
inline constexpr std::string_view kPageOrigin = "https://kivra.invalid";

// The page's policy when the program gives none: its own scripts only.
inline constexpr std::string_view kDefaultPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https:; font-src 'self'; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

struct PageRequest {
  std::string url;
  std::string method = "GET";
  std::string resourceType;  // DevTools' name: "Document", "Script", ...
  bool mainFrame = false;    // the request is for the window's own frame
};

struct PageFulfil {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;
};

struct PageRefuse {
  std::string reason;        // DevTools' error reason
  std::string openOutside;   // a web page to open in the system browser
};

using PageAnswer = std::variant<PageFulfil, PageRefuse>;

class PageServer {
 public:
  PageServer(const PageFiles& files, std::string indexPage, std::string policy);

  PageAnswer Answer(const PageRequest& request) const;

  // The first address the window shows.
  std::string IndexUrl() const;

  // The content type for a file name, by its extension.
  static std::string_view ContentType(std::string_view path);

 private:
  const PageFiles& files_;
  std::string index_;
  std::string policy_;
};

// True for an absolute http: or https: address (scheme in any case).
bool IsWebAddress(std::string_view url);

}  // namespace kivra::shell
