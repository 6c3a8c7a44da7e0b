#include "app/app.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "app/bindings.hpp"
#include "app/state_file.hpp"
#include "engine/presets/builtins.hpp"
#include "engine/core/file.hpp"
#include "engine/core/log.hpp"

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

BuildInfo ThisBuild() { return BuildInfo{KIVRA_VERSION, KIVRA_STORE_URL, BuildMarker}; }

std::string DataDir(const UserEnvironment& env) { return join(ConfigDir(env), "KIVRA SERVICE"); }

App::App(std::string dir_, AppOptions& options)
    : dir(std::move(dir_)),
      protector(options.protector ? options.protector : std::shared_ptr<TokenProtector>(NewSystemProtector())),
      time(options.time ? options.time : std::make_shared<RealTimeline>()),
      env(options.env ? *options.env : SystemEnvironment()),
      build(options.build ? *options.build : ThisBuild()) {
  openBrowser = [this](const std::string& url) {
    if (shell::Window* w = window()) w->OpenURL(url);
  };
  std::shared_ptr<HttpClient> http = options.http ? options.http : std::shared_ptr<HttpClient>(NewHttpClient());
  client = std::make_unique<StoreClient>(http, build.defaultServer, env, [this] { return token(); });
  if (!options.downloadHttp) options.downloadHttp = options.http;
  makeUpdater(options);
}

std::unique_ptr<App> App::newApp(std::string dir, AppOptions options) {
  std::unique_ptr<App> a(new App(std::move(dir), options));
  auto stored = ReadStateFile(join(a->dir, StateFileName));
  if (!stored) {
    logf("kivra.json: {}", stored.error().message);
  } else {
    a->state.Perf = stored->perf;
    // The token is opened on first use, on a page call's thread: opening
    // may ask the keyring, which may ask the user.
    a->state.sealedToken = stored->token;
    a->state.opened = stored->token.empty();
    a->signedIn = !stored->token.empty();
  }
  a->eng = controller::Controller::New(*a, options.platform(), std::move(options.engine));
  return a;
}

App::~App() {
  shutdown();
  eng.reset();  // the loop has ended; nothing calls the Host any more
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
  if (closing || started.exchange(true)) return;
  ctx.store(&w, std::memory_order_release);
  {
    // A failure to write it is ignored: the start goes on.
    std::string pid = std::to_string(processId());
    std::error_code ec;
    std::filesystem::path path = toPath(join(dir, "app.pid"));
    if (WriteFileAtomic(fromPath(path), pid))
      std::filesystem::permissions(path,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                       std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                   ec);
  }
  eng->Start();
  std::string perf;
  {
    std::lock_guard lock(mu);
    perf = state.Perf;
  }
  if (!perf.empty()) eng->SetPerformance(perf);
  {
    std::lock_guard lock(tasksMu);
    workerRunning = true;
  }
  windowWorker = std::jthread([this](std::stop_token st) { runWindowTasks(st); });
  sender = std::jthread([this](std::stop_token st) { sendSnapshots(st); });
  watcher = std::jthread([this](std::stop_token st) { watchWindow(st); });
  updateWatcher = std::jthread([this](std::stop_token st) {
    updater->watchUpdates([this, st](double seconds) {
      return time->sleepMs(static_cast<std::int64_t>(seconds * 1000), st) && !closing;
    });
  });
}

void App::shutdown() {
  if (closing.exchange(true)) return;
  watcher.request_stop();
  updateWatcher.request_stop();
  CancelGoogleLogin();
  eng->Stop();
  // The window goes away once the shell has returned: nothing of ours
  // touches it after this.
  stopBackground();
  ctx.store(nullptr, std::memory_order_release);
  // Only the copy whose window was open wrote app.pid: a second start that
  // handed over to it must leave the first one's file alone.
  if (!started) return;
  std::error_code ec;
  std::filesystem::remove(toPath(join(dir, "app.pid")), ec);
}

void App::stopBackground() {
  for (std::jthread* t : {&sender, &watcher, &windowWorker, &updateWatcher}) {
    t->request_stop();
    if (t->joinable()) t->join();
  }
  // The window worker has ended: only this thread touches the timer now.
  if (topTimer.joinable()) {
    topTimer.request_stop();
    topTimer.join();
  }
}

// --- state

void App::openToken() {
  if (state.opened) return;
  auto token = OpenToken(state.sealedToken, *protector);
  if (!token) {
    // Kept sealed: saved back unchanged, and tried again on the next use.
    logf("kivra.json: token: {}", token.error().message);
    return;
  }
  state.Token = std::move(*token);
  state.sealedToken.clear();
  state.opened = true;
}

void App::save() {
  StoredState out;
  out.perf = state.Perf;
  if (state.opened) {
    auto sealed = SealToken(state.Token, *protector);
    if (!sealed) {
      logf("save state: {}", sealed.error().message);
      return;
    }
    out.token = std::move(*sealed);
  } else {
    out.token = state.sealedToken;
  }
  if (auto st = WritePrivateFile(join(dir, StateFileName), StateText(out)); !st)
    logf("save state: {}", st.error().message);
}

std::string App::token() {
  std::lock_guard lock(mu);
  openToken();
  return state.opened ? state.Token : std::string();
}

void App::setToken(std::string token) {
  bool now = !token.empty();
  {
    std::lock_guard lock(mu);
    state.Token = std::move(token);
    state.sealedToken.clear();
    state.opened = true;
    save();
  }
  // Signing in or out changes the account's presets: the library follows at
  // once instead of at the engine's next rescan.
  if (signedIn.exchange(now) != now && started && !closing) eng->ReloadPresets();
}

std::map<std::string, std::string> App::Info() {
  return {{"product", "kivra-service"},
          {"version", build.version},
          {"server", client->baseURL()},
          {"build", build.marker}};
}

shell::CallResult App::Call(const std::string& name, const nlohmann::json& args) {
  return CallBinding(*this, name, args);
}

void App::SetPerformance(const std::string& name) {
  eng->SetPerformance(name);
  std::lock_guard lock(mu);
  state.Perf = name;
  save();
}

// --- window

void App::postWindowTask(std::function<void(shell::Window&)> task) {
  {
    std::lock_guard lock(tasksMu);
    tasks.push_back(std::move(task));
    ++tasksPosted;
  }
  tasksCv.notify_all();
}

void App::runWindowTasks(std::stop_token stop) {
  struct Running {
    App* app;
    ~Running() {
      {
        std::lock_guard lock(app->tasksMu);
        app->workerRunning = false;
      }
      app->tasksCv.notify_all();
    }
  } running{this};
  for (;;) {
    std::vector<std::function<void(shell::Window&)>> batch;
    {
      std::unique_lock lock(tasksMu);
      if (!waitOrStop(lock, tasksCv, stop, [&] { return !tasks.empty(); })) return;
      batch.swap(tasks);
    }
    for (auto& task : batch)
      if (shell::Window* w = window()) task(*w);
    {
      std::lock_guard lock(tasksMu);
      tasksDone += batch.size();
    }
    tasksCv.notify_all();
  }
}

void App::waitWindowTasks() {
  std::unique_lock lock(tasksMu);
  std::uint64_t target = tasksPosted;
  tasksCv.wait(lock, [&] { return tasksDone >= target || !workerRunning; });
}

void App::HidePanel(bool hide) {
  if (hide) {
    hidden = true;
    postWindowTask([](shell::Window& w) { w.Hide(); });
    return;
  }
  hideAt = time->nowMs();
  minimised = true;
  postWindowTask([](shell::Window& w) { w.Minimise(); });
}

bool App::PanelHidden() { return hidden || minimised; }

void App::ShowPanel() {
  hidden = false;
  hideAt = time->nowMs();
  minimised = false;
  bringToFront();
}

void App::bringToFront() {
  if (!window()) return;
  postWindowTask([this](shell::Window& w) { raise(w); });
}

void App::raise(shell::Window& w) {
  hidden = false;
  w.Unminimise();
  w.ShowApplication();
  w.Show();
  w.SetAlwaysOnTop(true);
  // A later raise replaces this timer (stopping the earlier one).
  topTimer = std::jthread([this](std::stop_token st) {
    if (time->sleepMs(OnTopMs, st)) postWindowTask([](shell::Window& win) { win.SetAlwaysOnTop(false); });
  });
}

void App::onSecondInstance(std::vector<std::string>, std::string) { bringToFront(); }

void App::watchWindow(std::stop_token stop) {
  while (!closing && !stop.stop_requested()) {
    if (shell::Window* w = window(); w && time->nowMs() - hideAt.load() > HideHoldMs) minimised = w->IsMinimised();
    if (!time->sleepMs(WatchEveryMs, stop)) return;
  }
}

// --- snapshots

void App::Emit(const controller::Snapshot& snapshot) {
  controller::Snapshot copy = snapshot;
  {
    std::lock_guard lock(snapMu);
    snap = std::move(copy);
    snapWake = true;  // a token already waiting stays the only one
  }
  snapCv.notify_one();
}

void App::sendSnapshots(std::stop_token stop) {
  for (;;) {
    std::optional<controller::Snapshot> next;
    {
      std::unique_lock lock(snapMu);
      if (!waitOrStop(lock, snapCv, stop, [&] { return snapWake; })) return;
      snapWake = false;
      next.swap(snap);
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
  std::lock_guard lock(storeMu);
  if (!storePresets.empty() || !signedIn) return storePresets;
  // A signed-in account owns the program's own looks.
  return presets::builtinPresets();
}

void App::SetStorePresets(std::vector<presets::Preset> presets) {
  std::lock_guard lock(storeMu);
  storePresets = std::move(presets);
}

}  // namespace kivra::app
