// Run: the window over a Chromium-family browser. The browser is started in
// app mode with its own profile and driven over the DevTools pipe: the page
// comes from the files in memory through request interception, the bridge
// is injected into every document before the page's scripts, and page calls
// run on worker threads.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/shell/bridge.hpp"
#include "app/shell/devtools.hpp"
#include "app/shell/page_server.hpp"
#include "app/shell/system.hpp"
#include "app/shell/window_shell.hpp"
#include "app/shell/worker_pool.hpp"
#include "engine/core/base64.hpp"
#include "engine/core/file.hpp"
#include "engine/core/log.hpp"
#include "engine/core/signal.hpp"

namespace kivra::shell {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Switches that keep the browser to itself: no first-run pages, no checks or
// downloads of its own, no sync, no keyring prompt for its cookie store.
std::vector<std::string> browserArgs(const WindowOptions& options) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + options.userDataDir,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-breakpad",
      "--disable-domain-reliability",
      "--disable-client-side-phishing-detection",
      "--disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication",
      "--no-service-autorun",
      "--metrics-recording-only",
      "--password-store=basic",
      "--hide-crash-restore-bubble",
      fmt::format("--window-size={},{}", options.width, options.height),
      fmt::format("--default-background-color={:02x}{:02x}{:02x}{:02x}", options.background[3], options.background[0],
                  options.background[1], options.background[2]),
      // An empty page in the window's colours until ours is served.
      fmt::format("--app=data:text/html;charset=utf-8,<html style=\"background:%23{:02x}{:02x}{:02x}\"></html>",
                  options.background[0], options.background[1], options.background[2]),
  };
  if (sys::RunningAsRoot()) {
    // Chromium refuses its sandbox as root; --test-type keeps the warning bar
    // about that out of the window.
    args.push_back("--no-sandbox");
    args.push_back("--test-type");
  }
  return args;
}

// The profile's settings that the switches do not reach: no offer to
// translate the (Thai) page. Kept as the browser left them otherwise.
void prepareProfile(const std::string& userDataDir) {
  if (userDataDir.empty()) return;
  const std::string path = userDataDir + "/Default/Preferences";
  constexpr std::size_t kLimit = std::size_t{8} << 20;
  json prefs = json::object();
  std::error_code ec;
  const auto size = std::filesystem::file_size(toPath(path), ec);
  if (!ec && size > kLimit) return;  // not ours to rewrite
  if (auto text = ec ? Result<std::string>(fail("none")) : ReadFile(path)) {
    if (auto parsed = ParseLimited(*text, {kLimit, 256}); parsed && parsed->is_object()) {
      prefs = std::move(*parsed);
    } else {
      return;  // a file the browser will mend or replace itself
    }
  }
  if (prefs["translate"].is_object() && prefs["translate"].value("enabled", true) == false) return;
  if (!prefs["translate"].is_object()) prefs["translate"] = json::object();
  prefs["translate"]["enabled"] = false;
  std::filesystem::create_directories(toPath(userDataDir + "/Default"), ec);
  if (auto written = WriteFileAtomic(path, prefs.dump(-1, ' ', false, json::error_handler_t::replace)); !written) {
    logf("window: browser settings: {}", written.error().message);
  }
}

class Shell final : public Window {
 public:
  Shell(const WindowOptions& options, Handlers handlers)
      : options_(options),
        handlers_(std::move(handlers)),
        server_(options_.files, options_.indexPage, options_.contentSecurityPolicy),
        names_(MakeBridgeNames()) {}

  ~Shell() override = default;

  Status run();

  // Window
  void Emit(std::string_view name, std::string json) override;
  Result<std::string> OpenFileDialog(const DialogOptions& options) override { return dialogs_->Open(options); }
  Result<std::string> SaveFileDialog(const DialogOptions& options) override { return dialogs_->Save(options); }
  void OpenURL(const std::string& url) override;
  void Hide() override { withWindow([](sys::NativeWindow& w) { w.Hide(); }); }
  void Show() override { withWindow([](sys::NativeWindow& w) { w.Show(); }); }
  void ShowApplication() override { withWindow([](sys::NativeWindow& w) { w.Raise(); }); }
  void Minimise() override { withWindow([](sys::NativeWindow& w) { w.Minimise(); }); }
  void Unminimise() override { withWindow([](sys::NativeWindow& w) { w.Unminimise(); }); }
  bool IsMinimised() override {
    bool minimised = false;
    withWindow([&](sys::NativeWindow& w) { minimised = w.IsMinimised(); });
    return minimised;
  }
  void SetAlwaysOnTop(bool onTop) override { withWindow([&](sys::NativeWindow& w) { w.SetAlwaysOnTop(onTop); }); }
  void Quit() override;

 private:
  Status start();
  Result<std::string> findPageTarget();
  Status preparePage();
  void onEvent(DevTools::Event& event);
  void onEnded(const DevTools::Ended& how);
  void onRequest(const json& params, const std::string& session);
  void onBinding(const json& params);
  void onTarget(const json& info);
  void answer(std::int64_t id, std::int64_t context, const CallResult& result);
  void handOver(std::vector<std::string> args, std::string workingDir);
  void withWindow(const std::function<void(sys::NativeWindow&)>& op);
  void finish();
  std::string session() {
    std::lock_guard lock(targetMu_);
    return sessionId_;
  }

  const WindowOptions& options_;
  Handlers handlers_;
  PageServer server_;
  BridgeNames names_;
  JsonLimits limits_;

  std::unique_ptr<sys::InstanceLock> lock_;
  std::unique_ptr<sys::BrowserProcess> browser_;
  std::unique_ptr<DevTools> devtools_;
  std::mutex devMu_;  // guards the pointer for Emit and Quit, which may come from anywhere
  std::unique_ptr<sys::Dialogs> dialogs_ = sys::MakeDialogs();
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<sys::NativeWindow> window_;
  std::mutex windowMu_;

  // The page target: found by the reader thread, waited for by run().
  std::mutex targetMu_;
  std::condition_variable targetCv_;
  std::string targetId_;
  std::string sessionId_;

  Signal ended_;
  std::mutex endMu_;
  std::optional<DevTools::Ended> endedHow_;
  std::atomic<bool> quitting_{false};
  std::atomic<bool> started_{false};

  // Hand-overs that arrive before startup ran wait here.
  std::mutex handOverMu_;
  std::vector<std::pair<std::vector<std::string>, std::string>> earlyHandOvers_;
  bool handOverReady_ = false;

  Clock::time_point t0_ = Clock::now();
  bool timing_ = false;
  std::atomic<bool> painted_{false};
  std::atomic<std::int64_t> ownCallTime_{0};
  // Per call name: how many, and the handlers' time in nanoseconds.
  std::mutex handlerTimeMu_;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> handlerTime_;
  std::atomic<std::int64_t> calls_{0};
};

Status Shell::run() {
  timing_ = std::getenv("KIVRA_SHELL_TIMING") != nullptr;
  if (!options_.singleInstanceId.empty()) {
    auto outcome = sys::AcquireInstanceLock(options_.singleInstanceId, options_.args,
                                            [this](std::vector<std::string> args, std::string dir) {
                                              handOver(std::move(args), std::move(dir));
                                            });
    if (!outcome) return fail(outcome.error());
    if (outcome->handedOver) return {};
    lock_ = std::move(outcome->lock);
  }
  auto started = start();
  finish();
  if (!started) return started;
  std::lock_guard lock(endMu_);
  if (endedHow_ && !endedHow_->eof) return fail(endedHow_->message);
  return {};
}

Status Shell::start() {
  auto program = sys::FindBrowser();
  if (!program) {
    logf("window: {}", program.error().message);
    sys::ShowStartError(program.error().message);
    return fail(program.error());
  }
  if (!options_.userDataDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(toPath(options_.userDataDir), ec);
    prepareProfile(options_.userDataDir);
  }
  pool_ = std::make_unique<WorkerPool>();
  auto process = sys::StartBrowser(*program, browserArgs(options_));
  if (!process) {
    logf("window: starting {} failed: {}", *program, process.error().message);
    return fail(fmt::format("the browser {} did not start: {}", *program, process.error().message));
  }
  browser_ = std::move(*process);
  const auto tStarted = Clock::now();
  devtools_ = std::make_unique<DevTools>(
      browser_->pipe(), [this](DevTools::Event& e) { onEvent(e); }, [this](const DevTools::Ended& e) { onEnded(e); });
  devtools_->Start();

  if (auto prepared = preparePage(); !prepared) {
    logf("window: the browser could not be prepared: {}", prepared.error().message);
    std::lock_guard lock(endMu_);
    if (endedHow_ && !endedHow_->eof) return fail(endedHow_->message);
    return fail(fmt::format("the browser did not open its window: {}", prepared.error().message));
  }
  const auto tReady = Clock::now();
  {
    std::lock_guard lock(windowMu_);
    window_ = sys::WindowOfProcess(browser_->pid(), options_.title);
  }
  if (handlers_.startup) handlers_.startup(*this);
  started_ = true;
  {
    std::lock_guard lock(handOverMu_);
    handOverReady_ = true;
    for (auto& [args, dir] : earlyHandOvers_) {
      pool_->Submit([this, a = std::move(args), d = std::move(dir)]() mutable {
        if (handlers_.secondInstance) handlers_.secondInstance(std::move(a), std::move(d));
      });
    }
    earlyHandOvers_.clear();
  }
  devtools_->Send("Page.navigate", {{"url", server_.IndexUrl()}}, session());
  if (timing_) {
    logf("window timing: our start {:.1f} ms, browser ready {:.1f} ms",
         std::chrono::duration<double, std::milli>(tStarted - t0_).count(),
         std::chrono::duration<double, std::milli>(tReady - tStarted).count());
  }

  // Keep the minimum size: the window is the browser's, so the shell looks
  // again now and then (X11 holds it through size hints; Windows sets a
  // smaller window back).
  std::jthread sizeKeeper([this](std::stop_token stop) {
    while (!stop.stop_requested() && !ended_.wait_for(std::chrono::milliseconds(250))) {
      std::lock_guard lock(windowMu_);
      if (window_ && window_->Found()) window_->KeepMinimumSize(options_.minWidth, options_.minHeight);
    }
  });
  ended_.wait();
  return {};
}

Result<std::string> Shell::findPageTarget() {
  if (auto discover = devtools_->Call("Target.setDiscoverTargets", {{"discover", true}}); !discover) {
    return fail(discover.error());
  }
  auto targets = devtools_->Call("Target.getTargets", json::object());
  if (!targets) return fail(targets.error());
  {
    std::unique_lock lock(targetMu_);
    if (targetId_.empty() && targets->contains("targetInfos") && (*targets)["targetInfos"].is_array()) {
      for (const auto& info : (*targets)["targetInfos"]) {
        if (info.value("type", "") == "page" && info.contains("targetId")) {
          targetId_ = info["targetId"].get<std::string>();
          break;
        }
      }
    }
    // The app window may come a moment after the browser answers.
    targetCv_.wait_for(lock, std::chrono::seconds(20), [&] { return !targetId_.empty() || ended_.closed(); });
    if (targetId_.empty()) return fail("no window");
    return targetId_;
  }
}

Status Shell::preparePage() {
  auto target = findPageTarget();
  if (!target) return fail(target.error());
  auto attached = devtools_->Call("Target.attachToTarget", {{"targetId", *target}, {"flatten", true}});
  if (!attached) return fail(attached.error());
  if (!attached->contains("sessionId")) return fail("no session for the window");
  {
    std::lock_guard lock(targetMu_);
    sessionId_ = (*attached)["sessionId"].get<std::string>();
  }
  const std::string s = session();
  const auto& bg = options_.background;
  // Interception first: the first navigation must already be answered here.
  std::vector<std::pair<std::string, json>> steps = {
      {"Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}},
      {"Page.enable", json::object()},
      {"Runtime.enable", json::object()},
      {"Runtime.addBinding", {{"name", names_.binding}}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", BridgeScript(names_, limits_)}}},
      {"Emulation.setDefaultBackgroundColorOverride",
       {{"color", {{"r", bg[0]}, {"g", bg[1]}, {"b", bg[2]}, {"a", bg[3] / 255.0}}}}},
  };
  if (options_.lightTheme) {
    steps.push_back({"Emulation.setEmulatedMedia",
                     {{"features", json::array({{{"name", "prefers-color-scheme"}, {"value", "light"}}})}}});
  }
  if (timing_) {
    steps.push_back({"Page.setLifecycleEventsEnabled", {{"enabled", true}}});
  }
  return devtools_->CallAll(std::move(steps), s);
}

void Shell::onEvent(DevTools::Event& event) {
  const std::string& m = event.method;
  if (m == "Fetch.requestPaused") {
    onRequest(event.params, event.sessionId);
  } else if (m == "Runtime.bindingCalled") {
    if (event.sessionId == session()) onBinding(event.params);
  } else if (m == "Target.targetCreated" || m == "Target.targetInfoChanged") {
    if (event.params.contains("targetInfo")) onTarget(event.params["targetInfo"]);
  } else if (m == "Target.targetDestroyed") {
    std::string id = event.params.value("targetId", "");
    bool ours;
    {
      std::lock_guard lock(targetMu_);
      ours = !id.empty() && id == targetId_;
    }
    // The window is gone: the browser has nothing left to show.
    if (ours) devtools_->Send("Browser.close", json::object());
  } else if (m == "Page.lifecycleEvent" && timing_) {
    const std::string name = event.params.value("name", "");
    if (name == "firstContentfulPaint" && !painted_.exchange(true)) {
      logf("window timing: first paint {:.1f} ms after the start",
           std::chrono::duration<double, std::milli>(Clock::now() - t0_).count());
    }
  }
}

void Shell::onTarget(const json& info) {
  const std::string type = info.value("type", "");
  const std::string id = info.value("targetId", "");
  if (type != "page" || id.empty()) return;
  std::string url = info.value("url", "");
  {
    std::lock_guard lock(targetMu_);
    if (targetId_.empty()) {
      targetId_ = id;
      targetCv_.notify_all();
      return;
    }
    if (id == targetId_) return;
  }
  // Another window (window.open, a link with a target): the web goes to the
  // system browser; the window itself is closed.
  if (url.empty() || url == "about:blank") return;  // its address comes next
  if (IsWebAddress(url) && !url.starts_with(kPageOrigin)) OpenURL(url);
  devtools_->Send("Target.closeTarget", {{"targetId", id}});
}

void Shell::onRequest(const json& params, const std::string& session) {
  const std::string requestId = params.value("requestId", "");
  if (requestId.empty()) return;
  PageRequest request;
  if (params.contains("request") && params["request"].is_object()) {
    request.url = params["request"].value("url", "");
    request.method = params["request"].value("method", "GET");
  }
  request.resourceType = params.value("resourceType", "");
  {
    std::lock_guard lock(targetMu_);
    request.mainFrame = params.value("frameId", "") == targetId_;
  }
  PageAnswer answer = server_.Answer(request);
  if (auto* refuse = std::get_if<PageRefuse>(&answer)) {
    devtools_->Send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", refuse->reason}}, session);
    if (!refuse->openOutside.empty()) OpenURL(refuse->openOutside);
    return;
  }
  const auto& fulfil = std::get<PageFulfil>(answer);
  json headers = json::array();
  for (const auto& [name, value] : fulfil.headers) headers.push_back({{"name", name}, {"value", value}});
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(fulfil.body.data());
  devtools_->Send("Fetch.fulfillRequest",
                  {{"requestId", requestId},
                   {"responseCode", fulfil.status},
                   {"responseHeaders", std::move(headers)},
                   {"body", Base64({bytes, fulfil.body.size()})}},
                  session);
}

void Shell::onBinding(const json& params) {
  if (params.value("name", "") != names_.binding) return;
  const auto payload = params.find("payload");
  if (payload == params.end() || !payload->is_string()) return;
  const std::int64_t context = params.value("executionContextId", std::int64_t{0});
  PageMessage message = ReadPagePayload(payload->get_ref<const std::string&>(), limits_);
  if (auto* open = std::get_if<PageOpen>(&message)) {
    if (IsWebAddress(open->url)) OpenURL(open->url);
    return;
  }
  if (auto* reject = std::get_if<PageReject>(&message)) {
    logf("window: page call refused: {}", reject->text);
    answer(reject->id, context, std::unexpected(reject->text));
    return;
  }
  if (auto* drop = std::get_if<PageDrop>(&message)) {
    logf("window: page message ignored: {}", drop->why);
    return;
  }
  auto call = std::get<PageCall>(std::move(message));
  pool_->Submit([this, context, call = std::move(call), received = Clock::now()] {
    const auto handling = Clock::now();
    CallResult result = handlers_.call ? handlers_.call(call.name, call.args)
                                       : CallResult(std::unexpected("no call is bound"));
    const auto handled = Clock::now();
    answer(call.id, context, result);
    if (timing_) {
      // The shell's own part: reading the call, the hop to a worker, and
      // the answer up to the pipe's queue (the handler's time excluded).
      const auto ours = (handling - received) + (Clock::now() - handled);
      ownCallTime_ += std::chrono::duration_cast<std::chrono::nanoseconds>(ours).count();
      ++calls_;
      std::lock_guard lock(handlerTimeMu_);
      auto& [count, ns] = handlerTime_[call.name];
      ++count;
      ns += std::chrono::duration_cast<std::chrono::nanoseconds>(handled - handling).count();
    }
  });
}

void Shell::answer(std::int64_t id, std::int64_t context, const CallResult& result) {
  json params = {{"expression", AnswerScript(names_, id, result)}, {"silent", true}};
  if (context != 0) params["contextId"] = context;
  devtools_->Send("Runtime.evaluate", std::move(params), session());
}

void Shell::Emit(std::string_view name, std::string data) {
  const std::string s = session();
  std::lock_guard lock(devMu_);
  if (!devtools_ || s.empty()) return;
  devtools_->Send("Runtime.evaluate", {{"expression", EventScript(names_, name, data)}, {"silent", true}}, s);
}

void Shell::OpenURL(const std::string& url) {
  // Only web addresses: anything else could name a program or a file.
  if (!IsWebAddress(url)) {
    logf("window: not opening \"{}\": not a web address", url.substr(0, 200));
    return;
  }
  sys::OpenInSystemBrowser(url);
}

void Shell::Quit() {
  quitting_ = true;
  std::lock_guard lock(devMu_);
  if (devtools_ && !devtools_->ended()) {
    devtools_->Send("Browser.close", json::object());
  } else {
    ended_.close();
  }
}

void Shell::withWindow(const std::function<void(sys::NativeWindow&)>& op) {
  std::lock_guard lock(windowMu_);
  if (window_) op(*window_);
}

void Shell::handOver(std::vector<std::string> args, std::string workingDir) {
  std::lock_guard lock(handOverMu_);
  if (!handOverReady_) {
    earlyHandOvers_.emplace_back(std::move(args), std::move(workingDir));
    return;
  }
  pool_->Submit([this, a = std::move(args), d = std::move(workingDir)]() mutable {
    if (handlers_.secondInstance) handlers_.secondInstance(std::move(a), std::move(d));
  });
}

void Shell::onEnded(const DevTools::Ended& how) {
  {
    std::lock_guard lock(endMu_);
    endedHow_ = how;
  }
  if (!how.eof) logf("window: {}", how.message);
  ended_.close();
  std::lock_guard lock(targetMu_);
  targetCv_.notify_all();
}

void Shell::finish() {
  // Stop taking hand-overs before anything they would reach goes away.
  {
    std::lock_guard lock(handOverMu_);
    handOverReady_ = false;
  }
  lock_.reset();
  if (started_ && handlers_.shutdown) handlers_.shutdown();
  if (dialogs_) dialogs_->CancelAll();
  if (browser_) {
    bool broken;
    {
      std::lock_guard lock(endMu_);
      broken = endedHow_ && !endedHow_->eof;
    }
    if (devtools_ && !devtools_->ended()) devtools_->Send("Browser.close", json::object());
    if (devtools_) devtools_->CloseWrite();
    // A browser that broke the protocol gets no time to end by itself.
    if (broken) browser_->Kill();
    auto exit = browser_->WaitFor(std::chrono::seconds(5));
    if (!exit) {
      logf("window: the browser did not end; stopping it");
      browser_->Kill();
      exit = browser_->WaitFor(std::chrono::seconds(5));
    }
    std::lock_guard lock(endMu_);
    if (exit && !exit->clean && !quitting_ && endedHow_ && endedHow_->eof) {
      // The pipe closed because the browser died, not because the user
      // closed the window.
      endedHow_ = DevTools::Ended{false, fmt::format("the browser ended unexpectedly ({})", exit->description)};
      logf("window: {}", endedHow_->message);
    }
  }
  pool_.reset();  // the calls still running finish; their answers go nowhere
  if (timing_ && calls_ > 0) {
    logf("window timing: {} page calls, the shell's own share {:.1f} us each (reading, worker hop, answer)",
         calls_.load(), static_cast<double>(ownCallTime_.load()) / 1000.0 / static_cast<double>(calls_.load()));
    std::lock_guard lock(handlerTimeMu_);
    for (const auto& [name, time] : handlerTime_) {
      logf("window timing: the handler of {} took {:.1f} us each over {} calls", name,
           static_cast<double>(time.second) / 1000.0 / static_cast<double>(time.first), time.first);
    }
  }
  {
    std::lock_guard lock(windowMu_);
    window_.reset();
  }
  {
    // Emit and Quit from other threads see either the client or nothing.
    std::lock_guard lock(devMu_);
    devtools_.reset();
  }
  browser_.reset();
}

}  // namespace

Status Run(const WindowOptions& options, Handlers handlers) {
  Shell shell(options, std::move(handlers));
  return shell.run();
}

}  // namespace kivra::shell
