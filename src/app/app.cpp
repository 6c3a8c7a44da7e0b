#include "app/app.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "app/bindings.hpp"
#include "app/state_file.hpp"
#include "engine/core/file.hpp"
#include "engine/core/log.hpp"
#include "engine/presets/builtins.hpp"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#ifndef KIVRA_VERSION
#define KIVRA_VERSION "dev"
#endif
#ifndef KIVRA_STORE_URL
#define KIVRA_STORE_URL "http://127.0.0.1:8787"
#endif

namespace kivra::app {

namespace {

// How long the value the program set for "minimised" stands before the
// window's real state wins again, and the watcher's pace.
constexpr std::int64_t HideHoldMs = 800;
constexpr std::int64_t WatchEveryMs = 250;
constexpr std::int64_t OnTopMs = 500;

std::string join(const std::string& dir, std::string_view name) { return fromPath(toPath(dir) / toPath(name)); }

long processId() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

}  // namespace

// Stored whole in the program file, once, where a scanner of program files
// finds the version without running them. Not constexpr: the debug
// information would then carry the text a second time as the constant's
// value.
extern const char BuildMarker[];
[[gnu::used]] const char BuildMarker[] = "KIVRAVER:" KIVRA_VERSION ":END";

BuildInfo ThisBuild() {
  // Read through a pointer the optimiser cannot see through: a copy of the
  // text that it folded into the code (optimised builds do) would put the
  // marker in the file a second time.
  const char* marker = BuildMarker;
  asm("" : "+r"(marker));
  return BuildInfo{KIVRA_VERSION, KIVRA_STORE_URL, marker};
}

std::string DataDir(const UserEnvironment& env) { return join(ConfigDir(env), "KIVRA SERVICE"); }

App::App(std::string dir, AppOptions& options)
    : dir_(std::move(dir)),
      protector_(options.protector ? options.protector : std::shared_ptr<TokenProtector>(NewSystemProtector())),
      time_(options.time ? options.time : std::make_shared<RealTimeline>()),
      env_(options.env ? *options.env : SystemEnvironment()),
      build_(options.build ? *options.build : ThisBuild()) {
  openBrowser_ = [this](const std::string& url) {
    if (shell::Window* w = window()) w->OpenURL(url);
  };
  std::shared_ptr<HttpClient> http = options.http ? options.http : std::shared_ptr<HttpClient>(NewHttpClient());
  client_ = std::make_unique<StoreClient>(http, build_.defaultServer, env_, [this] { return token(); });
  if (!options.downloadHttp) options.downloadHttp = options.http;
  makeUpdater(options);
}

std::unique_ptr<App> App::newApp(std::string dir, AppOptions options) {
  std::unique_ptr<App> a(new App(std::move(dir), options));
  auto stored = ReadStateFile(join(a->dir_, StateFileName));
  if (!stored) {
    logf("kivra.json: {}", stored.error().message);
  } else {
    a->state_.Perf = stored->perf;
    // The token is opened on first use, on a page call's thread: opening
    // may ask the keyring, which may ask the user.
    a->state_.sealedToken = stored->token;
    a->state_.opened = stored->token.empty();
    a->signedIn_ = !stored->token.empty();
  }
  a->eng_ = controller::Controller::New(*a, options.platform(), std::move(options.engine));
  return a;
}

App::~App() {
  shutdown();
  // After RestartToUpdate, shutdown did nothing: the threads stop here (a
  // jthread's own stop would not wake their waits).
  stopBackground();
  eng_.reset();  // the loop has ended; nothing calls the Host any more
}

shell::Handlers App::handlers() {
  shell::Handlers h;
  h.startup = [this](shell::Window& w) { startup(w); };
  h.shutdown = [this] { shutdown(); };
  h.call = [this](const std::string& name, const nlohmann::json& args) { return Call(name, args); };
  h.secondInstance = [this](std::vector<std::string> args, std::string wd) {
    onSecondInstance(std::move(args), std::move(wd));
  };
  return h;
}

void App::startup(shell::Window& w) {
  if (closing_ || started_.exchange(true)) return;
  ctx_.store(&w, std::memory_order_release);
  {
    // A failure to write it is ignored: the start goes on.
    std::string pid = std::to_string(processId());
    std::error_code ec;
    std::filesystem::path path = toPath(join(dir_, "app.pid"));
    if (WriteFileAtomic(fromPath(path), pid))
      std::filesystem::permissions(path,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                       std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                   ec);
  }
  eng_->Start();
  std::string perf;
  {
    std::lock_guard lock(mu_);
    perf = state_.Perf;
  }
  if (!perf.empty()) eng_->SetPerformance(perf);
  {
    std::lock_guard lock(tasksMu_);
    workerRunning_ = true;
  }
  windowWorker_ = std::jthread([this](std::stop_token st) { runWindowTasks(st); });
  sender_ = std::jthread([this](std::stop_token st) { sendSnapshots(st); });
  watcher_ = std::jthread([this](std::stop_token st) { watchWindow(st); });
  updateWatcher_ = std::jthread([this](std::stop_token st) {
    updater_->watchUpdates([this, st](double seconds) {
      return time_->sleepMs(static_cast<std::int64_t>(seconds * 1000), st) && !closing_;
    });
  });
}

void App::shutdown() {
  if (closing_.exchange(true)) return;
  watcher_.request_stop();
  updateWatcher_.request_stop();
  time_->wake();
  CancelGoogleLogin();
  eng_->Stop();
  // The window goes away once the shell has returned: nothing of ours
  // touches it after this.
  stopBackground();
  ctx_.store(nullptr, std::memory_order_release);
  // Only the copy whose window was open wrote app.pid: a second start that
  // handed over to it must leave the first one's file alone.
  if (!started_) return;
  std::error_code ec;
  std::filesystem::remove(toPath(join(dir_, "app.pid")), ec);
}

void App::stopBackground() {
  for (std::jthread* t : {&sender_, &watcher_, &windowWorker_, &updateWatcher_}) t->request_stop();
  // The waits look at their stops once woken (timeline.hpp).
  time_->wake();
  wakeAfterStop(snapMu_, snapCv_);
  wakeAfterStop(tasksMu_, tasksCv_);
  for (std::jthread* t : {&sender_, &watcher_, &windowWorker_, &updateWatcher_})
    if (t->joinable()) t->join();
  // The window worker has ended: only this thread touches the timer now.
  stopTopTimer();
}

void App::stopTopTimer() {
  if (!topTimer_.joinable()) return;
  topTimer_.request_stop();
  time_->wake();
  topTimer_.join();
}

// --- state

void App::openToken() {
  if (state_.opened) return;
  auto token = OpenToken(state_.sealedToken, *protector_);
  if (!token) {
    // Kept sealed: saved back unchanged, and tried again on the next use.
    logf("kivra.json: token: {}", token.error().message);
    return;
  }
  state_.Token = std::move(*token);
  state_.sealedToken.clear();
  state_.opened = true;
}

void App::save() {
  StoredState out;
  out.perf = state_.Perf;
  if (state_.opened) {
    auto sealed = SealToken(state_.Token, *protector_);
    if (!sealed) {
      logf("save state: {}", sealed.error().message);
      return;
    }
    out.token = std::move(*sealed);
  } else {
    out.token = state_.sealedToken;
  }
  if (auto st = WritePrivateFile(join(dir_, StateFileName), StateText(out)); !st)
    logf("save state: {}", st.error().message);
}

std::string App::token() {
  std::lock_guard lock(mu_);
  openToken();
  return state_.opened ? state_.Token : std::string();
}

void App::setToken(std::string token) {
  bool now = !token.empty();
  {
    std::lock_guard lock(mu_);
    state_.Token = std::move(token);
    state_.sealedToken.clear();
    state_.opened = true;
    save();
  }
  // Signing in or out changes the account's presets: the library follows at
  // once instead of at the engine's next rescan.
  if (signedIn_.exchange(now) != now && started_ && !closing_) eng_->ReloadPresets();
}

std::map<std::string, std::string> App::Info() {
  return {{"product", "kivra-service"},
          {"version", build_.version},
          {"server", client_->baseURL()},
          {"build", build_.marker}};
}

shell::CallResult App::Call(const std::string& name, const nlohmann::json& args) {
  return CallBinding(*this, name, args);
}

void App::SetPerformance(const std::string& name) {
  eng_->SetPerformance(name);
  std::lock_guard lock(mu_);
  state_.Perf = name;
  save();
}

// --- window

void App::postWindowTask(std::function<void(shell::Window&)> task) {
  {
    std::lock_guard lock(tasksMu_);
    tasks_.push_back(std::move(task));
    ++tasksPosted_;
  }
  tasksCv_.notify_all();
}

void App::runWindowTasks(std::stop_token stop) {
  struct Running {
    App* app;
    ~Running() {
      {
        std::lock_guard lock(app->tasksMu_);
        app->workerRunning_ = false;
      }
      app->tasksCv_.notify_all();
    }
  } running{this};
  for (;;) {
    std::vector<std::function<void(shell::Window&)>> batch;
    {
      std::unique_lock lock(tasksMu_);
      if (!waitOrStop(lock, tasksCv_, stop, [&] { return !tasks_.empty(); })) return;
      batch.swap(tasks_);
    }
    for (auto& task : batch)
      if (shell::Window* w = window()) task(*w);
    {
      std::lock_guard lock(tasksMu_);
      tasksDone_ += batch.size();
    }
    tasksCv_.notify_all();
  }
}

void App::waitWindowTasks() {
  std::unique_lock lock(tasksMu_);
  std::uint64_t target = tasksPosted_;
  tasksCv_.wait(lock, [&] { return tasksDone_ >= target || !workerRunning_; });
}

void App::HidePanel(bool hide) {
  if (hide) {
    hidden_ = true;
    postWindowTask([](shell::Window& w) { w.Hide(); });
    return;
  }
  hideAt_ = time_->nowMs();
  minimised_ = true;
  postWindowTask([](shell::Window& w) { w.Minimise(); });
}

bool App::PanelHidden() { return hidden_ || minimised_; }

void App::ShowPanel() {
  hidden_ = false;
  hideAt_ = time_->nowMs();
  minimised_ = false;
  bringToFront();
}

void App::bringToFront() {
  if (!window()) return;
  postWindowTask([this](shell::Window& w) { raise(w); });
}

void App::raise(shell::Window& w) {
  hidden_ = false;
  w.Unminimise();
  w.ShowApplication();
  w.Show();
  w.SetAlwaysOnTop(true);
  // A later raise replaces this timer (stopping the earlier one).
  stopTopTimer();
  topTimer_ = std::jthread([this](std::stop_token st) {
    if (time_->sleepMs(OnTopMs, st)) postWindowTask([](shell::Window& win) { win.SetAlwaysOnTop(false); });
  });
}

void App::onSecondInstance(std::vector<std::string>, std::string) { bringToFront(); }

void App::watchWindow(std::stop_token stop) {
  while (!closing_ && !stop.stop_requested()) {
    if (shell::Window* w = window(); w && time_->nowMs() - hideAt_.load() > HideHoldMs) minimised_ = w->IsMinimised();
    if (!time_->sleepMs(WatchEveryMs, stop)) return;
  }
}

// --- snapshots

void App::Emit(const controller::Snapshot& snapshot) {
  controller::Snapshot copy = snapshot;
  {
    std::lock_guard lock(snapMu_);
    snap_ = std::move(copy);
    snapWake_ = true;  // a token already waiting stays the only one
  }
  snapCv_.notify_one();
}

void App::sendSnapshots(std::stop_token stop) {
  for (;;) {
    std::optional<controller::Snapshot> next;
    {
      std::unique_lock lock(snapMu_);
      if (!waitOrStop(lock, snapCv_, stop, [&] { return snapWake_; })) return;
      snapWake_ = false;
      next.swap(snap_);
    }
    shell::Window* w = window();
    if (!next || !w) continue;  // a snapshot taken while there is no window is dropped
    auto json = controller::SnapshotJSON(*next);
    if (!json) {
      logf("snapshot: {}", json.error().message);
      continue;
    }
    w->Emit("prismo", std::move(*json));
  }
}

std::vector<presets::Preset> App::StorePresets() {
  std::lock_guard lock(storeMu_);
  if (!storePresets_.empty() || !signedIn_) return storePresets_;
  // A signed-in account owns the program's own looks.
  return presets::builtinPresets();
}

void App::SetStorePresets(std::vector<presets::Preset> presets) {
  std::lock_guard lock(storeMu_);
  storePresets_ = std::move(presets);
}

}  // namespace kivra::app
