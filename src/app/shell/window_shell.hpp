// The window shell: one window showing the page, served from files carried
// inside the program, with the page's calls and events. Its implementation
// starts a Chromium-family browser in app mode and drives it over the
// DevTools protocol on a private pipe; nothing of the browser or of a toolkit
// shows through this header.
//
// Page side (the bridge the shell injects before the page's own scripts):
//   window.kivra.call(name, ...args) -> Promise (the JSON result, or a
//                                       rejection with the error's text)
//   window.kivra.on(event, fn)       -> fn(data) for every event of that name
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/core/error.hpp"

namespace kivra::shell {

// The page files: path below the page's origin ("index.html",
// "js/app.js", ...) → bytes. The views point into data linked into the
// program (or owned by whoever made the map) for the life of the process.
using PageFiles = std::map<std::string, std::string_view, std::less<>>;

// One filter of a file dialog: a name and patterns joined by ';'
// ("*.png;*.jpg").
struct FileFilter {
  std::string name;
  std::string pattern;
};

struct DialogOptions {
  std::string title;
  FileFilter filter;
  std::string defaultName;  // save dialogs: the name offered
};

// The window once it exists; handed to Handlers::startup and valid until Run
// returns. Every operation may be called from any thread and none waits for
// the user, except the two dialogs, which block their caller (only) until the
// dialog closes.
class Window {
 public:
  virtual ~Window() = default;

  // Sends the page event name with data (JSON text) to every
  // window.kivra.on(name) subscriber. Never blocks on the page.
  virtual void Emit(std::string_view name, std::string json) = 0;

  // The chosen path; empty when the user cancelled.
  [[nodiscard]] virtual Result<std::string> OpenFileDialog(const DialogOptions& options) = 0;
  [[nodiscard]] virtual Result<std::string> SaveFileDialog(const DialogOptions& options) = 0;

  // Opens the address in the system's web browser (not in the window).
  virtual void OpenURL(const std::string& url) = 0;

  // The browser's top-level window, through the system's own window calls.
  virtual void Hide() = 0;
  virtual void Show() = 0;             // shows the window (after Hide)
  virtual void ShowApplication() = 0;  // brings the program's windows forward
  virtual void Minimise() = 0;
  virtual void Unminimise() = 0;
  virtual bool IsMinimised() = 0;
  virtual void SetAlwaysOnTop(bool onTop) = 0;

  // Closes the window; Run then returns after shutdown ran.
  virtual void Quit() = 0;
};

// A page call's answer: JSON text of the result ("null" for none), or the
// text the page's promise is rejected with.
using CallResult = std::expected<std::string, std::string>;

struct Handlers {
  // Once, when the window exists and before the first page call.
  std::function<void(Window&)> startup;
  // Once, when the window is about to close (the user closed it, Quit, or
  // the browser went away); the close is never refused.
  std::function<void()> shutdown;
  // A page call, on one of the shell's worker threads (several at once).
  // args is the JSON array of the call's arguments, already read with the
  // shell's size and nesting limits; a call whose message broke them never
  // gets here.
  std::function<CallResult(const std::string& name, const nlohmann::json& args)> call;
  // A second start of the program handed over its arguments and working
  // folder to this process (the second copy ends).
  std::function<void(std::vector<std::string> args, std::string workingDir)> secondInstance;
};

struct WindowOptions {
  std::string title = "KIVRA SERVICE";
  int width = 1180;
  int height = 780;
  int minWidth = 980;
  int minHeight = 640;
  std::uint8_t background[4] = {243, 248, 251, 255};  // red, green, blue, alpha
  bool lightTheme = true;
  std::string userDataDir;          // the browser's own profile folder
  std::string singleInstanceId;     // empty: no lock
  std::vector<std::string> args;    // this process's arguments, for a hand-over
  PageFiles files;                  // served at the root of the page's origin
  std::string indexPage = "index.html";
  std::string contentSecurityPolicy;
};

// Opens the window and runs until it has closed. When another process holds
// the single-instance lock, hands it this process's arguments and returns at
// once with no error, without calling any handler. Errors: no usable browser
// (the message names what to install), the browser failing to start.
[[nodiscard]] Status Run(const WindowOptions& options, Handlers handlers);

}  // namespace kivra::shell
