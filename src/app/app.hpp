// The application object: creates the engine with itself as the engine's
// Host, keeps the state file and the bearer token, tracks whether the window
// is hidden or minimised, delivers engine snapshots to the page as the page
// event "prismo", and carries the operations the page calls (bindings.cpp,
// store_ops.cpp, google_login.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/window_shell.hpp"
#include "app/store_client.hpp"
#include "app/timeline.hpp"
#include "app/token_protector.hpp"
#include "app/update/install.hpp"
#include "app/update/updater.hpp"
#include "engine/controller/controller.hpp"
#include "engine/controller/host.hpp"
#include "engine/controller/snapshot.hpp"
#include "engine/core/user_dirs.hpp"

namespace kivra::app {

// Build settings.
struct BuildInfo {
  std::string version;        // "1.0.0"; "dev" for a development build
  std::string defaultServer;  // the store address unless MORVI_SERVER is set
  std::string marker;         // "KIVRAVER:" + version + ":END"
};
BuildInfo ThisBuild();

// The single-instance id of the program's window.
inline constexpr std::string_view SingleInstanceId = "gsnlt-qtcklbs-5d8a5v";

// The data folder: "KIVRA SERVICE" in the user's configuration folder.
std::string DataDir(const UserEnvironment& env);

// What an App is made with besides its data folder. Empty members take the
// running system's: its platform, keyring or DPAPI, HTTP client, clock and
// environment.
struct AppOptions {
  std::function<std::unique_ptr<Platform>()> platform;  // required
  controller::Options engine;
  std::shared_ptr<TokenProtector> protector;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<Timeline> time;
  std::optional<UserEnvironment> env;
  std::optional<BuildInfo> build;
  // The update download's client (no overall time limit, 300 MiB): the
  // system's when empty, or http when that is given.
  std::shared_ptr<HttpClient> downloadHttp;
  // What the update steps start, wait for and rename; the running system's
  // when empty.
  std::optional<update::System> system;
};

class App final : public controller::Host {
 public:
  // Reads the state file and makes the engine, which does not run yet.
  static std::unique_ptr<App> newApp(std::string dir, AppOptions options);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The window shell's handlers for this App.
  shell::Handlers handlers();

  // Once, when the window exists: app.pid, the engine, the saved profile,
  // the snapshot sender and the window watcher.
  void startup(shell::Window& window);
  // When the window is about to close: stops the engine once and removes
  // app.pid; later calls do nothing.
  void shutdown();

  // The bearer token; setToken replaces it and saves the state file.
  std::string token();
  void setToken(std::string token);
  std::map<std::string, std::string> Info();

  // A page call: the operation's name and the JSON array of its arguments;
  // the JSON text of its result, or the text the page's promise is rejected
  // with.
  shell::CallResult Call(const std::string& name, const nlohmann::json& args);

  // Store operations (the page's Request, Me, Login, ...): raw JSON text.
  StoreResult Request(const std::string& method, const std::string& path, const nlohmann::json* body);
  StoreResult Me();
  StoreResult Login(const std::string& email, const std::string& password);
  StoreResult Register(const std::string& email, const std::string& name, const std::string& password);
  void Logout();
  StoreResult GoogleLogin();
  void CancelGoogleLogin();
  void OpenURL(const std::string& url);
  // Hands the profile to the engine and keeps its name in the state file,
  // whatever the engine made of it.
  void SetPerformance(const std::string& name);
  // The update that is downloaded and ready, or none.
  std::optional<update::UpdateInfo> UpdateInfo();
  // The user's press on the update notice: stops the engine, installs the
  // staged program file, starts it and quits. Errors are the page's texts.
  [[nodiscard]] Status RestartToUpdate();
  // The window while it exists (dialogs need it); null before startup and
  // after shutdown.
  shell::Window* windowForDialogs() const { return window(); }

  void onSecondInstance(std::vector<std::string> args, std::string workingDir);
  // Un-minimises, shows and raises the window and keeps it above the others
  // for half a second; does nothing before the window exists.
  void bringToFront();

  // --- Host (the engine's loop calls these; none waits for the window).
  // StorePresets: the list SetStorePresets gave; while it is empty and a
  // token is held, the built-in looks (the account's own); none signed out.
  void Emit(const controller::Snapshot& snapshot) override;
  void HidePanel(bool hide) override;
  bool PanelHidden() override;
  void ShowPanel() override;
  std::vector<presets::Preset> StorePresets() override;
  // The presets the signed-in account owns, for StorePresets.
  void SetStorePresets(std::vector<presets::Preset> presets);

  controller::Controller& engine() { return *eng_; }
  const std::string& dataDir() const { return dir_; }
  StoreClient& store() { return *client_; }

  // Window tasks (hide, minimise, bring to front) run in order on one
  // worker thread; for tests: returns once every task posted so far ran.
  void waitWindowTasks();

 private:
  App(std::string dir, AppOptions& options);

  struct State {
    std::string Token;
    std::string Perf;
    // The stored token text while it could not be opened (the keyring was
    // not available): written back unchanged so the sign-in is not lost.
    std::string sealedToken;
    bool opened = true;  // Token holds the token itself
  };

  void save();       // callers hold mu_
  void openToken();  // callers hold mu_
  StoreResult signIn(const std::string& path, const nlohmann::json& body);
  void sendSnapshots(std::stop_token stop);
  void makeUpdater(AppOptions& options);
  void setUpdate(const update::UpdateInfo& info);
  void watchWindow(std::stop_token stop);
  void postWindowTask(std::function<void(shell::Window&)> task);
  void runWindowTasks(std::stop_token stop);
  void stopTopTimer();
  void raise(shell::Window& w);  // on the window worker
  void stopBackground();
  shell::Window* window() const { return ctx_.load(std::memory_order_acquire); }

  // Fields of the application record.
  std::atomic<shell::Window*> ctx_{nullptr};
  std::string dir_;
  // state_ and cancelLogin_. Opening and sealing the token run under it and
  // may wait for the keyring, so the store presets, which the engine's loop
  // reads, have a lock of their own.
  std::mutex mu_;
  State state_;
  std::function<void()> cancelLogin_;
  std::uint64_t loginSerial_ = 0;  // which GoogleLogin cancelLogin_ belongs to
  std::function<void(const std::string&)> openBrowser_;
  std::unique_ptr<controller::Controller> eng_;
  std::atomic<bool> hidden_{false};
  std::atomic<bool> minimised_{false};
  std::atomic<std::int64_t> hideAt_{0};
  std::atomic<bool> closing_{false};
  std::mutex snapMu_;  // snap_, snapWake_
  std::condition_variable snapCv_;
  std::optional<controller::Snapshot> snap_;
  bool snapWake_ = false;  // the one wake token

  std::atomic<bool> signedIn_{false};  // a token is held (sealed or open)
  std::mutex storeMu_;
  std::vector<presets::Preset> storePresets_;
  std::shared_ptr<TokenProtector> protector_;
  std::shared_ptr<Timeline> time_;
  UserEnvironment env_;
  BuildInfo build_;
  std::unique_ptr<StoreClient> client_;
  update::System sys_;
  std::unique_ptr<update::Updater> updater_;

  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  std::vector<std::function<void(shell::Window&)>> tasks_;
  std::uint64_t tasksPosted_ = 0, tasksDone_ = 0;
  bool workerRunning_ = false;

  std::atomic<bool> started_{false};
  std::jthread sender_, watcher_, windowWorker_, topTimer_, updateWatcher_;
};

}  // namespace kivra::app
