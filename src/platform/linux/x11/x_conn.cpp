#include "platform/linux/x11/x_conn.hpp"

#include <mutex>

#include "engine/core/log.hpp"

namespace kivra::x11 {

namespace {
thread_local ErrorTrap* current = nullptr;
}  // namespace

int onXError(Display* d, XErrorEvent* e) {
  for (ErrorTrap* t = current; t != nullptr; t = t->outer_) {
    if (t->d_ != d) continue;
    if (t->code_ == Success) t->code_ = e->error_code;
    return 0;
  }
  // An error outside any trap (a window that vanished under an unchecked
  // request): noted, never fatal.
  char text[128] = {};
  XGetErrorText(d, e->error_code, text, sizeof text);
  logf("x11: request {} failed: {}", static_cast<int>(e->request_code), text);
  return 0;
}

void InstallErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(onXError); });
}

Connection Connection::Open(const std::string& name) {
  InstallErrorHandler();
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  return Connection(d);
}

Connection::~Connection() {
  if (d_ != nullptr) XCloseDisplay(d_);
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (d_ != nullptr) XCloseDisplay(d_);
    d_ = o.d_;
    o.d_ = nullptr;
  }
  return *this;
}

ErrorTrap::ErrorTrap(Display* d) : d_(d), outer_(current) { current = this; }

ErrorTrap::~ErrorTrap() {
  // No wait for the server here: a request with a reply has had its error
  // by the time it returns, and scopes with requests without one call ok().
  current = outer_;
}

bool ErrorTrap::ok() {
  XSync(d_, False);
  return code_ == Success;
}

}  // namespace kivra::x11
