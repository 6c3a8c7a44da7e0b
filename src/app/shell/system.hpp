// What the shell needs from the operating system, one implementation per
// system (posix/ and windows/): finding and starting the browser with its
// pipe, the browser's top-level window, the single-instance lock, file
// dialogs, the system browser and a message box for a failed start.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/pipe.hpp"
#include "app/shell/window_shell.hpp"
#include "engine/core/error.hpp"

namespace kivra::shell::sys {

// The browser to start: KIVRA_BROWSER when set, else the system's usual
// Chromium-family browsers. The error names what to install.
[[nodiscard]] Result<std::string> FindBrowser();

struct BrowserExit {
  bool clean = false;        // ended by itself with status 0
  std::string description;   // "status 3", "signal 9", ...
};

class BrowserProcess {
 public:
  virtual ~BrowserProcess() = default;
  // The shell's end of the DevTools pipe.
  virtual Pipe& pipe() = 0;
  virtual long pid() const = 0;
  // The exit once the process has ended within the time; nothing otherwise.
  virtual std::optional<BrowserExit> WaitFor(std::chrono::milliseconds time) = 0;
  virtual void Kill() = 0;
};

// Starts the browser program with args, the pipe on its descriptors 3 (it
// reads) and 4 (it writes).
[[nodiscard]] Result<std::unique_ptr<BrowserProcess>> StartBrowser(const std::string& program,
                                                                   const std::vector<std::string>& args);

// True when the program runs with administrator rights (Chromium then needs
// its sandbox switched off on Linux).
bool RunningAsRoot();

// The browser's top-level window, found through the process that owns it.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void Hide() = 0;
  virtual void Show() = 0;
  virtual void Raise() = 0;  // to the front, with the input focus
  virtual void Minimise() = 0;
  virtual void Unminimise() = 0;
  virtual bool IsMinimised() = 0;
  virtual void SetAlwaysOnTop(bool onTop) = 0;
  // Keeps the window at least this large (the system's own size hints
  // where it has them).
  virtual void KeepMinimumSize(int width, int height) = 0;
  // True once the window of the process has been seen.
  virtual bool Found() = 0;
};

std::unique_ptr<NativeWindow> WindowOfProcess(long pid, const std::string& title);

// Another copy of the program handed over its arguments and folder.
using HandOver = std::function<void(std::vector<std::string> args, std::string workingDir)>;

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

struct LockOutcome {
  std::unique_ptr<InstanceLock> lock;  // this process is the first one
  bool handedOver = false;             // another one runs and has our arguments
};

// Takes the lock named id for this user, or hands args and the working
// folder to the process that holds it. onHandOver runs on a thread of the
// lock's own.
[[nodiscard]] Result<LockOutcome> AcquireInstanceLock(const std::string& id, const std::vector<std::string>& args,
                                                      HandOver onHandOver);

// File dialogs; each blocks its caller until the user closes it. Cancel
// closes every open one (their callers get an empty path).
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  [[nodiscard]] virtual Result<std::string> Open(const DialogOptions& options) = 0;
  [[nodiscard]] virtual Result<std::string> Save(const DialogOptions& options) = 0;
  virtual void CancelAll() = 0;
};

std::unique_ptr<Dialogs> MakeDialogs();

// Opens a web address in the system's browser, without a shell; the program
// that does it is KIVRA_OPEN_URL when set.
void OpenInSystemBrowser(const std::string& url);

// Shows a start failure to the user where the system can (always logged too).
void ShowStartError(const std::string& message);

// The process's working folder.
std::string WorkingDir();

}  // namespace kivra::shell::sys
