// The App: its start and end, the window's hide and show rules, snapshot
// delivery and the state file, on the simulated platform with a fake window.
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/state_file.hpp"
#include "engine/presets/builtins.hpp"
#include "app_fixture.hpp"

namespace kivra::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

[[maybe_unused]] fs::perms mode(const std::string& path) { return fs::status(toPath(path)).permissions() & fs::perms::mask; }

std::string captured(const std::function<void()>& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

TEST(AppLife, StartWritesPidAndShutdownRunsOnce) {
  AppRig r;
  r.start();
  std::string pidFile = fromPath(toPath(r.dataDir) / "app.pid");
#if !defined(_WIN32)
  EXPECT_EQ(ReadFile(pidFile).value_or(""), std::to_string(::getpid()));
  EXPECT_EQ(mode(pidFile), fs::perms(0644));
#endif
  EXPECT_TRUE(r.sim->View().running);
  r.a->shutdown();
  EXPECT_FALSE(r.sim->View().running) << "the engine is stopped";
  EXPECT_FALSE(fs::exists(toPath(pidFile)));
  // A second call changes nothing: a pid file written since stays.
  ASSERT_TRUE(WriteFileAtomic(pidFile, "1"));
  r.a->shutdown();
  EXPECT_TRUE(fs::exists(toPath(pidFile)));
  // Operations after the end return at once with empty results.
  auto state = r.a->Call("PrismoState", json::array());
  ASSERT_TRUE(state);
  EXPECT_EQ(json::parse(*state).at("strength"), 0) << "the empty snapshot";
  // Nothing touches the window once it is going away.
  r.window.TakeCalls();
  r.a->ShowPanel();
  r.a->HidePanel(true);
  r.a->Emit(controller::Snapshot{});
  r.a->waitWindowTasks();
  EXPECT_TRUE(r.window.TakeCalls().empty());
}

TEST(AppLife, DataFolderInTheConfigurationFolder) {
#if !defined(_WIN32)
  EXPECT_EQ(app::DataDir(MapEnvironment(FolderRules::Xdg, {{"HOME", "/home/u"}})), "/home/u/.config/KIVRA SERVICE");
  EXPECT_EQ(app::DataDir(MapEnvironment(FolderRules::Xdg, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}})),
            "/cfg/KIVRA SERVICE");
#endif
  EXPECT_EQ(app::DataDir(MapEnvironment(FolderRules::Windows, {{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}})),
            fromPath(toPath("C:\\Users\\u\\AppData\\Roaming") / "KIVRA SERVICE"));
}

TEST(AppLife, FirstStartWithoutStateFile) {
  AppRig r(/*server=*/"http://127.0.0.1:9", /*make=*/false);
  std::string log = captured([&] { r.build(); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(r.a->token(), "");
  r.start();
  EXPECT_EQ(r.a->engine().Snapshot().Perf, std::string(controller::Profiles[0].Name));
  EXPECT_FALSE(fs::exists(toPath(r.stateFile()))) << "nothing is written until something changes";
}

TEST(AppWindow, MinimiseHoldsForEightHundredMilliseconds) {
  AppRig r;
  r.start();
  ASSERT_TRUE(r.time->waitSleepers(1));  // the watcher
  r.a->HidePanel(false);
  EXPECT_TRUE(r.a->PanelHidden()) << "at once";
  r.a->waitWindowTasks();
  EXPECT_EQ(r.window.TakeCalls(), std::vector<std::string>{"Minimise"});
  // The shell has not minimised the window (the fake says "not minimised"):
  // the program's value stands for 800 ms, then the real state wins.
  for (int t = 250; t <= 750; t += 250) {
    r.time->advanceMs(250);
    ASSERT_TRUE(r.time->waitSleepers(1));
    EXPECT_TRUE(r.a->PanelHidden()) << t << " ms";
  }
  r.time->advanceMs(250);
  ASSERT_TRUE(r.time->waitSleepers(1));
  EXPECT_FALSE(r.a->PanelHidden()) << "1000 ms";
  // The user minimises the window from the task bar: seen within 250 ms.
  r.window.SetMinimised(true);
  r.time->advanceMs(250);
  ASSERT_TRUE(r.time->waitSleepers(1));
  EXPECT_TRUE(r.a->PanelHidden());
}

TEST(AppWindow, ShowRaisesAndKeepsOnTopForHalfASecond) {
  AppRig r;
  r.start();
  ASSERT_TRUE(r.time->waitSleepers(1));
  r.a->HidePanel(true);
  EXPECT_TRUE(r.a->PanelHidden());
  r.a->ShowPanel();
  EXPECT_FALSE(r.a->PanelHidden()) << "at once";
  r.a->waitWindowTasks();
  ASSERT_TRUE(r.time->waitSleepers(2));  // the watcher and the on-top timer
  EXPECT_EQ(r.window.TakeCalls(),
            (std::vector<std::string>{"Hide", "Unminimise", "ShowApplication", "Show", "OnTop"}));
  r.time->advanceMs(499);
  r.a->waitWindowTasks();
  EXPECT_EQ(r.window.TakeCalls(), std::vector<std::string>{});
  r.time->advanceMs(1);
  // The timer has woken; its task reaches the window soon after (a bounded
  // real wait for that event, not a measure of time).
  std::vector<std::string> calls;
  for (int i = 0; i < 5000 && calls.empty(); ++i) {
    r.a->waitWindowTasks();
    calls = r.window.TakeCalls();
    if (calls.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(calls, std::vector<std::string>{"NotOnTop"});
}

TEST(AppWindow, SecondInstanceBringsAHiddenWindowBack) {
  AppRig r;
  r.start();
  r.a->HidePanel(true);
  r.a->handlers().secondInstance({"--whatever"}, "/somewhere");
  r.a->waitWindowTasks();
  EXPECT_FALSE(r.a->PanelHidden());
  EXPECT_EQ(r.window.TakeCalls(),
            (std::vector<std::string>{"Hide", "Unminimise", "ShowApplication", "Show", "OnTop"}));
}

TEST(AppWindow, BringToFrontBeforeTheWindowExistsDoesNothing) {
  AppRig r;
  r.a->onSecondInstance({}, "");
  r.a->OpenURL("https://example.com");
  EXPECT_EQ(r.window.TakeCalls(), std::vector<std::string>{});
}

TEST(AppSnapshots, BurstReachesThePageAsTheLastOne) {
  AppRig r;
  r.start();
  // The engine's own first snapshot arrives first.
  ASSERT_TRUE(r.window.WaitEvent([](const std::string& n, const std::string&) { return n == "prismo"; }));
  r.window.BlockEmits();
  controller::Snapshot s;
  s.Strength = 1;
  r.a->Emit(s);
  ASSERT_TRUE(r.window.WaitBlockedEmit()) << "the sender is held inside the page event";
  // The page is stuck; every Emit returns anyway.
  constexpr int burst = 10'000;
  for (int i = 2; i <= burst; ++i) {
    s.Strength = i;
    r.a->Emit(s);
  }
  r.window.ReleaseEmits();
  auto strength = [](const std::string& j) { return json::parse(j).at("strength").get<int>(); };
  ASSERT_TRUE(r.window.WaitEvent([&](const std::string&, const std::string& j) { return strength(j) == burst; }));
  auto events = r.window.Events();
  ASSERT_EQ(events.size(), 3u) << "the engine's, the one being sent, then only the newest";
  EXPECT_EQ(strength(events[1].second), 1);
  EXPECT_EQ(events[2].first, "prismo");
}

TEST(AppSnapshots, NoWindowNoEvent) {
  AppRig r;
  controller::Snapshot s;
  r.a->Emit(s);  // before startup: kept as pending, never sent without a window
  EXPECT_TRUE(r.window.Events().empty());
}

// --- the state file

TEST(AppState, RoundTripKeepsTokenSealedAndProfile) {
  {
    AppRig r;
    r.start();
    r.a->setToken("secret-token-123");
    ASSERT_TRUE(r.a->Call("PrismoPerformance", json::array({"Studio"})));
    std::string text = r.readState();
    EXPECT_EQ(text.find("secret-token-123"), std::string::npos) << text;
    EXPECT_EQ(text.find("321-nekot-terces"), std::string::npos) << "Base64 of the protected bytes";
    auto stored = app::ParseState(text);
    ASSERT_TRUE(stored);
    EXPECT_EQ(text, "{\n  \"token\": \"" + stored->token + "\",\n  \"perf\": \"Studio\"\n}");
#if !defined(_WIN32)
    EXPECT_EQ(mode(r.stateFile()), fs::perms(0600));
#endif
    EXPECT_FALSE(fs::exists(toPath(r.stateFile() + ".tmp")));
    // Start again from the same folder.
    std::string dir = r.dataDir;
    r.a->shutdown();
    r.a.reset();
    r.build();
    EXPECT_EQ(r.a->token(), "secret-token-123");
    r.start();
    EXPECT_EQ(r.a->engine().Snapshot().Perf, "Studio") << "the saved profile is handed to the engine";
  }
}

TEST(AppState, UnknownProfileNameIsStillStored) {
  AppRig r;
  r.start();
  ASSERT_TRUE(r.a->Call("PrismoPerformance", json::array({"NoSuchProfile"})));
  EXPECT_EQ(app::ParseState(r.readState())->perf, "NoSuchProfile");
}

TEST(AppState, LegacyPlainTokenIsReadAndSealedOnNextSave) {
  AppRig r("http://127.0.0.1:9", false);
  // Plain text tokens of earlier versions, one of which happens to be Base64.
  for (std::string legacy : {"legacy-token-abc", "abcd1234"}) {
    ASSERT_TRUE(WriteFileAtomic(r.stateFile(), json{{"token", legacy}, {"other", 1}}.dump()));
    r.build();
    EXPECT_EQ(r.a->token(), legacy);
    r.a->setToken(r.a->token());
    EXPECT_EQ(r.readState().find(legacy), std::string::npos) << r.readState();
    r.a.reset();
    r.build();
    EXPECT_EQ(r.a->token(), legacy) << "read back from its sealed form";
    r.a.reset();
  }
}

TEST(AppState, BadFilesAreIgnoredWithALogLine) {
  struct Case {
    const char* what;
    std::string text;
    const char* logged;
  };
  const Case cases[] = {
      {"not JSON", "{\"token\": ", "kivra.json: "},
      {"an array", "[1, 2]", "kivra.json: the state is a JSON array, not an object"},
      {"a string", "\"tok\"", "kivra.json: the state is a JSON string, not an object"},
      {"deep nesting", std::string(100000, '['), "kivra.json: JSON nested deeper than"},
  };
  for (const Case& c : cases) {
    AppRig r("http://127.0.0.1:9", false);
    ASSERT_TRUE(WriteFileAtomic(r.stateFile(), c.text));
    std::string log = captured([&] { r.build(); });
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
    EXPECT_EQ(r.a->token(), "") << c.what;
    // The next save replaces the file.
    r.a->setToken("t");
    EXPECT_TRUE(app::ParseState(r.readState())) << c.what;
  }
}

TEST(AppState, HugeFileIsNeverRead) {
  AppRig r("http://127.0.0.1:9", false);
  {
    std::ofstream f(toPath(r.stateFile()), std::ios::binary);
    f << "{\"token\": \"x\"}";
  }
  // 1 GB, sparse: only its size is looked at.
  fs::resize_file(toPath(r.stateFile()), std::uintmax_t{1} << 30);
  std::string log = captured([&] { r.build(); });
  EXPECT_NE(log.find("kivra.json: file of 1073741824 bytes is larger than 1048576 bytes"), std::string::npos) << log;
  EXPECT_EQ(r.a->token(), "");
}

TEST(AppState, LeftoverTemporaryIsReplaced) {
  AppRig r;
  std::string tmp = r.stateFile() + ".tmp";
  ASSERT_TRUE(WriteFileAtomic(tmp, "junk from a crash"));
  fs::permissions(toPath(tmp), fs::perms(0644));
  r.a->setToken("abc");
  EXPECT_FALSE(fs::exists(toPath(tmp)));
  EXPECT_TRUE(app::ParseState(r.readState()));
#if !defined(_WIN32)
  EXPECT_EQ(mode(r.stateFile()), fs::perms(0600));
#endif
}

TEST(AppState, NoKeyringKeepsTheOldFile) {
  AppRig r;
  r.a->setToken("first");
  std::string before = r.readState();
  r.protector->available = false;
  std::string log = captured([&] { r.a->setToken("second"); });
  EXPECT_NE(log.find("save state: no keyring"), std::string::npos) << log;
  EXPECT_EQ(r.readState(), before);
  EXPECT_EQ(log.find("second"), std::string::npos) << "the token is never logged";
  EXPECT_EQ(r.a->token(), "second") << "the change lives in memory";
}

TEST(AppState, SealedTokenSurvivesAStartWithoutKeyring) {
  AppRig r;
  r.a->setToken("kept");
  r.a.reset();
  r.protector->available = false;
  r.build();
  std::string log = captured([&] { EXPECT_EQ(r.a->token(), ""); });
  EXPECT_NE(log.find("kivra.json: token: no keyring"), std::string::npos) << log;
  // Saving another change writes the sealed token back as it was.
  r.start();
  r.a->SetPerformance("Studio");
  EXPECT_EQ(app::ParseState(r.readState())->perf, "Studio");
  r.protector->available = true;
  r.a.reset();
  r.build();
  EXPECT_EQ(r.a->token(), "kept");
}

TEST(AppState, SignedInAccountOwnsTheBuiltInLooks) {
  AppRig r;
  r.start();
  EXPECT_TRUE(r.a->StorePresets().empty()) << "signed out";
  EXPECT_TRUE(r.a->engine().Snapshot().Presets.empty());
  r.a->setToken("t");
  EXPECT_EQ(r.a->StorePresets().size(), presets::builtinPresets().size());
  EXPECT_EQ(r.a->engine().Snapshot().Presets.size(), presets::builtinPresets().size())
      << "the library follows the sign-in at once";
  r.a->setToken("");
  EXPECT_TRUE(r.a->engine().Snapshot().Presets.empty());
  // A stored sign-in counts before the token is opened.
  r.a->setToken("t2");
  r.a.reset();
  r.build();
  EXPECT_EQ(r.a->StorePresets().size(), presets::builtinPresets().size());
}

TEST(AppState, EngineNeverWaitsForTheKeyring) {
  AppRig r;
  r.a->setToken("t");
  r.a.reset();
  r.build();
  std::promise<void> entered, release;
  std::shared_future<void> gate = release.get_future().share();
  r.protector->whileOpening = [&] {
    entered.set_value();
    gate.wait();
  };
  std::thread page([&] { EXPECT_EQ(r.a->token(), "t"); });
  entered.get_future().wait();  // the token is being opened, under the App's lock
  // The engine's Host call returns while the keyring still waits (a real
  // wait bound, so that a fault fails instead of hanging).
  auto host = std::async(std::launch::async, [&] { return r.a->StorePresets().size(); });
  bool returned = host.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  page.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(host.get(), presets::builtinPresets().size()) << "a stored sign-in";
}

}  // namespace
}  // namespace kivra::testing
