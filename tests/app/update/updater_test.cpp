#include "app/update/updater.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "engine/core/file.hpp"
#include "engine/core/sha256.hpp"
#include "support/scratch_dir.hpp"
#include "zip_writer.hpp"

namespace kivra::update {
namespace {

namespace fs = std::filesystem;

std::string marker(const std::string& version) { return std::string("KIVRA") + "VER:" + version + ":END"; }

// A store with one answer for the games list and one for the download; it
// records every request.
struct FakeStore {
  std::string token = "tok";
  std::string games;
  DownloadAnswer archive;
  std::vector<std::string> requests;
  std::mutex mu;

  Store store() {
    return Store{[this] { return token; },
                 [this](const std::string& path) -> Result<std::string> {
                   std::lock_guard lock(mu);
                   requests.push_back("GET " + path);
                   return games;
                 },
                 [this](const std::string& path) -> Result<DownloadAnswer> {
                   std::lock_guard lock(mu);
                   requests.push_back("DOWNLOAD " + path);
                   return archive;
                 },
                 [](int status, const std::string& body) { return fmt::format("failed {} {}", status, body); }};
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return std::exchange(requests, {});
  }
};

std::string gamesOffering(const std::string& version) {
  return R"({"games": [{"id": "other", "builds": {"win": {"version": "9.9"}, "linux": {"version": "9.9"}}},
                      {"id": "kivra-service", "builds": {")" +
         std::string(BuildEntry()) + R"(": {"version": ")" + version + R"("}}}]})";
}

DownloadAnswer archiveOf(const std::string& version) {
  const std::string zip = test::zipOf({{ExeName(), "program " + marker(version)}});
  return DownloadAnswer{200, zip, "", Sha256Hex(zip)};
}

struct Fixture {
  test_support::ScratchDir dir{"kivra-updater"};
  FakeStore store;
  std::vector<std::string> told;
  System sys;
  Fixture() {
    sys.version = "1.0.0";
    sys.rename = RenameFile;
    sys.pause = [](double) {};
  }
  Updater updater() {
    return Updater(sys, dir.file("data"), store.store(), [this](const UpdateInfo& u) { told.push_back(u.Version); });
  }
};

TEST(Updater, ChecksDownloadsAndTellsThePage) {
  const std::string path = "DOWNLOAD /api/download/kivra-service/" + std::string(BuildEntry());
  struct Row {
    std::string what, token, offered;
    std::vector<std::string> requests;
    bool told;
  } rows[] = {
      {"signed out: no request", "", "1.1.0", {}, false},
      {"the running version: nothing", "tok", "1.0.0", {"GET /api/games?app=kivra"}, false},
      {"a lower version: nothing", "tok", "0.9.9", {"GET /api/games?app=kivra"}, false},
      {"a newer version: downloaded and told", "tok", "1.0.10", {"GET /api/games?app=kivra", path}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Fixture f;
    f.store.token = r.token;
    f.store.games = gamesOffering(r.offered);
    f.store.archive = archiveOf(r.offered);
    Updater u = f.updater();
    ASSERT_TRUE(u.fetchUpdate());
    EXPECT_EQ(f.store.taken(), r.requests);
    EXPECT_EQ(f.told, r.told ? std::vector<std::string>{r.offered} : std::vector<std::string>{});
    EXPECT_EQ(fs::exists(stagedInfo(f.dir.file("data"))), r.told);
    EXPECT_EQ(u.ready().has_value(), r.told);
  }
}

TEST(Updater, AStagedVersionIsNotDownloadedAgainButTheNoticeIsRepeated) {
  Fixture f;
  f.store.games = gamesOffering("1.2.0");
  f.store.archive = archiveOf("1.2.0");
  Updater u = f.updater();
  ASSERT_TRUE(u.fetchUpdate());
  f.store.taken();
  ASSERT_TRUE(u.fetchUpdate());
  EXPECT_EQ(f.store.taken(), std::vector<std::string>{"GET /api/games?app=kivra"});
  EXPECT_EQ(f.told, (std::vector<std::string>{"1.2.0", "1.2.0"}));
}

TEST(Updater, FailuresLeaveNothingStaged) {
  struct Row {
    std::string what;
    std::string games;
    DownloadAnswer answer;
    std::string error;
  } rows[] = {
      {"not JSON", "<html>", {}, ""},
      {"a failure answer", gamesOffering("2.0"), DownloadAnswer{503, std::string(100000, 'x'), "", ""}, "failed 503 "},
      {"a wrong checksum", gamesOffering("2.0"), [] {
         DownloadAnswer a = archiveOf("2.0");
         a.sha256 = std::string(64, 'f');
         return a;
       }(), "update file does not match the store's checksum"},
      {"another version inside", gamesOffering("2.0"), archiveOf("2.1"),
       "the uploaded file is version \"2.1\", the store says \"2.0\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Fixture f;
    f.store.games = r.games;
    f.store.archive = r.answer;
    Updater u = f.updater();
    Status s = u.fetchUpdate();
    ASSERT_FALSE(s);
    if (!r.error.empty()) {
      EXPECT_EQ(s.error().message.substr(0, r.error.size()), r.error);
    }
    if (r.answer.status >= 400) {
      EXPECT_LE(s.error().message.size(), std::string("failed 503 ").size() + MaxFailureBodyBytes) << "64 KiB at most";
    }
    EXPECT_FALSE(fs::exists(stagedInfo(f.dir.file("data"))));
    EXPECT_TRUE(f.told.empty());
  }
}

TEST(Updater, TheWatcherChecks15SecondsAfterTheStartThenEveryFourHours) {
  Fixture f;
  f.store.games = gamesOffering("1.0.0");
  Updater u = f.updater();
  // The program ends during the third wait.
  std::vector<double> waits;
  std::vector<std::size_t> checksBefore;
  u.watchUpdates([&](double s) {
    waits.push_back(s);
    checksBefore.push_back(f.store.taken().size());
    return waits.size() < 3;
  });
  EXPECT_EQ(waits, (std::vector<double>{15, 14'400, 14'400}));
  EXPECT_EQ(checksBefore, (std::vector<std::size_t>{0, 1, 1})) << "one check after each wait";
  EXPECT_TRUE(f.store.taken().empty()) << "ending the program ends the watcher without another check";

  Fixture early;
  Updater v = early.updater();
  v.watchUpdates([](double) { return false; });
  EXPECT_TRUE(early.store.taken().empty()) << "ending before the first check";
}

TEST(Updater, ADevelopmentBuildNeverAsks) {
  Fixture f;
  f.sys.version = "dev";
  f.store.games = gamesOffering("9.0");
  Updater u = f.updater();
  bool waited = false;
  u.watchUpdates([&](double) { return waited = true; });
  EXPECT_FALSE(waited) << "returns at once";
  EXPECT_TRUE(f.store.taken().empty());
}

}  // namespace
}  // namespace kivra::update
