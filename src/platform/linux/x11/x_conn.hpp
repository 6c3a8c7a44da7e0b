// One X connection with its error trap. Xlib reports protocol errors through
// a process-wide handler; ours never ends the program (a window can vanish
// between two calls) but records the first error of the calling thread while
// an ErrorTrap is open on it.
#pragma once

#include "platform/linux/x11/x_headers.hpp"

#include <string>

namespace kivra::x11 {

// Owns an X connection; closed on destruction. Empty when the display could
// not be opened.
class Connection {
 public:
  Connection() = default;
  // Opens the display named by DISPLAY (name empty) or by name.
  static Connection Open(const std::string& name = {});
  ~Connection();
  Connection(Connection&& o) noexcept : d_(o.d_) { o.d_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return d_; }
  explicit operator bool() const { return d_ != nullptr; }
  Window root() const { return DefaultRootWindow(d_); }
  Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

 private:
  explicit Connection(Display* d) : d_(d) {}
  Display* d_ = nullptr;
};

// Catches the X errors of the requests made on this thread while it lives.
// Traps nest; the innermost one records. ok() waits for the server to have
// answered every request made so far (XSync) and tells whether none failed;
// a scope with requests that have no reply (grabs, property changes) must
// call it, or their errors arrive after the trap and are only logged.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  bool ok();
  // The first error's code (Success when none), after ok().
  int code() const { return code_; }

 private:
  friend int onXError(Display*, XErrorEvent*);
  Display* d_;
  ErrorTrap* outer_;
  int code_ = 0;
};

// Installs the program's X error handler once per process; Connection::Open
// calls it.
void InstallErrorHandler();

}  // namespace kivra::x11
