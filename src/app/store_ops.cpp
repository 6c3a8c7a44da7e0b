// The page's store operations: the generic call, the account, e-mail
// sign-in and registration, sign-out; and the system browser.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/json_read.hpp"

namespace kivra::app {

namespace {

StoreResult badAnswer() { return std::unexpected(StoreError{false, 0, "", std::string(BadAnswerText)}); }

// The page receives the service's own value: the answer must be JSON (an
// empty answer is null).
StoreResult asPageValue(std::string body) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return std::string("null");
  if (!ParseJSON(body)) return badAnswer();
  return body;
}

bool isAuth(const StoreResult& r) { return !r && r.error().api && r.error().Code == "auth"; }

// A method is an HTTP token of capital letters ("GET", "POST").
bool validMethod(const std::string& m) {
  if (m.empty() || m.size() > 16) return false;
  for (char c : m)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

// A path below "/api/" with no character that could end the request line or
// start another part of the address.
bool validPath(const std::string& p) {
  if (!p.starts_with("/api/")) return false;
  for (unsigned char c : p)
    if (c <= 0x20 || c == 0x7f || c == '#' || c == '\\') return false;
  return true;
}

}  // namespace

StoreResult App::Request(const std::string& method, const std::string& path, const nlohmann::json* body) {
  if (!validPath(path)) return std::unexpected(StoreError{false, 0, "", "bad path"});
  if (!validMethod(method)) return std::unexpected(StoreError{false, 0, "", "bad method"});
  if (body && body->is_null()) body = nullptr;
  StoreResult r = client_->call(method, path, body);
  if (isAuth(r)) setToken("");
  if (!r) return r;
  return asPageValue(std::move(*r));
}

StoreResult App::Me() {
  if (token().empty()) return std::string("null");
  StoreResult r = client_->call("GET", "/api/me?app=kivra", nullptr);
  if (isAuth(r)) {
    setToken("");
    return std::string("null");
  }
  if (!r) return r;
  auto j = ParseJSON(*r);
  if (!j || !j->is_object()) return badAnswer();
  auto it = j->find("user");
  if (it == j->end()) return std::string("null");
  return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

StoreResult App::signIn(const std::string& path, const nlohmann::json& body) {
  StoreResult r = client_->call("POST", path, &body);
  if (!r) return r;
  auto j = ParseJSON(*r);
  if (!j || !j->is_object()) return badAnswer();
  auto tok = j->find("token");
  if (tok == j->end() || !tok->is_string() || tok->get_ref<const std::string&>().empty()) return badAnswer();
  setToken(tok->get<std::string>());
  auto user = j->find("user");
  return user == j->end() ? std::string("null") : user->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

StoreResult App::Login(const std::string& email, const std::string& password) {
  return signIn("/api/login", nlohmann::json{{"email", email}, {"password", password}});
}

StoreResult App::Register(const std::string& email, const std::string& name, const std::string& password) {
  return signIn("/api/register", nlohmann::json{{"email", email}, {"name", name}, {"password", password}});
}

void App::Logout() {
  if (!token().empty()) (void)client_->call("POST", "/api/logout", nullptr);
  setToken("");
}

void App::OpenURL(const std::string& url) {
  // Lower case and exact: "HTTPS://..." and other schemes are ignored.
  if (url.starts_with("https://") || url.starts_with("http://")) openBrowser_(url);
}

}  // namespace kivra::app
