#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/update/install.hpp"
#include "app/update/stage.hpp"
#include "app/update/version.hpp"
#include "app/update/zip.hpp"
#include "engine/core/file.hpp"
#include "engine/core/sha256.hpp"
#include "support/scratch_dir.hpp"
#include "zip_writer.hpp"

namespace kivra::update {
namespace {

namespace fs = std::filesystem;
using test::TestEntry;
using test::zipOf;

// The marker text put together here, so the test program's own data does not
// matter to anything that scans real program files.
std::string marker(const std::string& version) { return std::string("KIVRA") + "VER:" + version + ":END"; }

void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Version, MarkerScanner) {
  struct Row {
    std::string bytes, want;
  } rows[] = {
      {"xx" + marker("1.2.3") + "yy", "1.2.3"},
      {"no marker at all", ""},
      {std::string("KIVRA") + "VER:abc:END" + marker("1.0"), "1.0"},  // a false start before the real one
      {std::string("KIVRA") + "VER::END" + marker("2"), "2"},          // empty version
      {marker(std::string(32, '9')), std::string(32, '9')},             // the longest version
      {marker(std::string(33, '9')) + marker("3.1"), "3.1"},           // one character too long
      {std::string("KIVRA") + "VER:1.0", ""},                          // no end
      {std::string("KIVRA") + "VER:1.0 " + marker("4"), "4"},           // a space is no version character
  };
  for (const Row& r : rows) EXPECT_EQ(versionIn(r.bytes), r.want) << r.bytes;
}

TEST(Version, ExeVersionFindsAMarkerAcrossThePiecesItReads) {
  test_support::ScratchDir dir("kivra-update");
  // Pieces are 4 MiB: put the marker across the first boundary, after a false
  // start that also crosses it.
  const std::size_t piece = 4u << 20;
  std::string bytes(piece - 5, 'x');
  bytes += marker("12.34.56");
  bytes += std::string(1000, 'y');
  writeText(dir.path() / "prog", bytes);
  EXPECT_EQ(exeVersion(dir.file("prog")), "12.34.56");
  std::string tail(piece - 3, 'x');
  tail += std::string("KIVRA") + "VER:no:END" + std::string(piece, 'z') + marker("7");
  writeText(dir.path() / "prog2", tail);
  EXPECT_EQ(exeVersion(dir.file("prog2")), "7");
  EXPECT_EQ(exeVersion(dir.file("missing")), "");
}

TEST(Version, Newer) {
  struct Row {
    const char *a, *b;
    bool want;
  } rows[] = {
      {"1.0.10", "1.0.9", true}, {"1.0", "1.0.0", false}, {"1.0.0", "1.0", false}, {"v2", "1.9.9", true},
      {"v1.10", "1.9", true},    {"1.9", "1.10", false},  {"1.2", "1.2.0", false}, {"1.x.1", "1.0.0", true},
      {"", "0", false},          {"dev", "1.0.0", false}, {"1.0.0", "dev", true},  {"2", "v1", true},
  };
  for (const Row& r : rows) EXPECT_EQ(newer(r.a, r.b), r.want) << r.a << " against " << r.b;
}

TEST(Zip, ReadsStoredAndDeflatedEntries) {
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  const std::string bytes = zipOf({{"a.txt", "hello", false}, {"dir\\b.bin", big, true}}, "a comment");
  auto zip = ZipArchive::Open(bytes);
  ASSERT_TRUE(zip.has_value()) << zip.error().message;
  ASSERT_EQ(zip->entries().size(), 2u);
  EXPECT_EQ(zip->entries()[1].name, "dir\\b.bin");
  EXPECT_EQ(*zip->Read(zip->entries()[0], 100), "hello");
  EXPECT_EQ(*zip->Read(zip->entries()[1], big.size()), big);
  auto capped = zip->Read(zip->entries()[1], big.size() - 1);
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().message, "dir\\b.bin: larger than 99999 bytes");
}

TEST(Zip, RefusesBrokenArchives) {
  const std::string good = zipOf({{"p.exe", "program", true}});
  struct Row {
    std::string what, bytes, openError, readError;
  } rows[] = {
      {"empty", "", "not a ZIP archive: too short", ""},
      {"cut at the end", good.substr(0, good.size() - 3), "not a ZIP archive: no end of central directory", ""},
      {"cut in the data", good.substr(0, 20) + good.substr(40), "not a ZIP archive: central directory out of bounds", ""},
      {"not a zip", std::string(5000, 'x'), "not a ZIP archive: no end of central directory", ""},
      {"encrypted", zipOf({{"p.exe", "program", true, 1}}), "p.exe: encrypted entries are not supported", ""},
      {"unknown method", zipOf({{"p.exe", "program", false, 0, 99}}), "", "p.exe: compression method 99 is not supported"},
      {"size lie", zipOf({{"p.exe", "program", true, 0, 0xFFFF, 5}}), "", "p.exe: damaged compressed data"},
      {"stored size lie", zipOf({{"p.exe", "program", false, 0, 0xFFFF, 1}}), "", "p.exe: stored sizes differ"},
      {"crc", zipOf({{"p.exe", "program", true, 0, 0xFFFF, 0, 1}}), "", "p.exe: CRC mismatch"},
      {"zip64", zipOf({{"p.exe", "program", true, 0, 0xFFFF, 0xFFFFFFFFll - 7}}), "not a ZIP archive: ZIP64 is not supported", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto zip = ZipArchive::Open(r.bytes);
    if (!r.openError.empty()) {
      ASSERT_FALSE(zip.has_value());
      EXPECT_EQ(zip.error().message, r.openError);
      continue;
    }
    ASSERT_TRUE(zip.has_value()) << zip.error().message;
    auto data = zip->Read(zip->entries().at(0), 1 << 20);
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(data.error().message, r.readError);
  }
}

TEST(Zip, ACountBeyondTheDirectoryIsRefusedWithoutReadingPastIt) {
  std::string bytes = zipOf({{"p.exe", "program", true}});
  // The end record's two entry counts, claiming 65534 entries.
  const std::size_t end = bytes.size() - 22;
  bytes[end + 8] = bytes[end + 10] = static_cast<char>(0xFE);
  bytes[end + 9] = bytes[end + 11] = static_cast<char>(0xFF);
  auto zip = ZipArchive::Open(bytes);
  ASSERT_FALSE(zip.has_value());
  EXPECT_EQ(zip.error().message, "not a ZIP archive: central directory cut");
}

// A system of files in a scratch folder: starts, shortcuts, waits and
// renames are recorded; renames can be made to fail.
struct FakeSystem {
  test_support::ScratchDir dir{"kivra-update"};
  System sys;
  std::vector<std::string> started;  // "program|arg,arg|dir"
  std::vector<std::string> shortcuts;
  std::vector<double> pauses;
  std::map<std::string, int> renameFailures;  // "from>to" file names → failures left (-1: always)
  std::set<std::int64_t> alive;
  std::string running;

  explicit FakeSystem(std::string version = "1.1.0") {
    running = dir.file("Downloads/" + ExeName());
    writeText(running, "new program " + marker(version));
    sys.env = MapEnvironment(FolderRules::Xdg, {{"HOME", dir.file("home")}, {"LOCALAPPDATA", dir.file("local")}});
    sys.version = version;
    sys.pid = 100;
    sys.runningExe = [this]() -> Result<std::string> { return running; };
    sys.start = [this](const std::string& p, const std::vector<std::string>& args, const std::string& d) -> Status {
      std::string a;
      for (const auto& x : args) a += (a.empty() ? "" : ",") + x;
      started.push_back(p + "|" + a + "|" + d);
      return {};
    };
    sys.processAlive = [this](std::int64_t pid) { return alive.count(pid) != 0; };
    sys.pause = [this](double s) { pauses.push_back(s); };
    sys.rename = [this](const std::string& from, const std::string& to) -> Status {
      auto it = renameFailures.find(fromPath(toPath(from).filename()) + ">" + fromPath(toPath(to).filename()));
      if (it != renameFailures.end() && it->second != 0) {
        if (it->second > 0) --it->second;
        return fail("rename refused");
      }
      return RenameFile(from, to);
    };
    sys.shortcutFolder = [this](ShortcutPlace p) -> Result<std::string> {
      return dir.file(p == ShortcutPlace::Programs ? "menu" : "desktop");
    };
    sys.makeShortcut = [this](const std::string& path, const std::string& target) -> Status {
      shortcuts.push_back(fromPath(toPath(path).parent_path().filename()) + " -> " + target);
      writeText(toPath(path), target);
      return {};
    };
  }
  std::string installed() const { return homeExe(sys); }
  std::string data() const { return dir.file("data"); }
};

TEST(CopyExe, ReplacesTheTargetAndLeavesNothingBesideIt) {
  FakeSystem f;
  const std::string target = f.dir.file("prog");
  writeText(target, "old");
  ASSERT_TRUE(copyExe(f.sys, f.running, target));
  EXPECT_EQ(slurp(target), slurp(f.running));
  EXPECT_FALSE(fs::exists(target + ".new"));
  EXPECT_FALSE(fs::exists(target + ".old"));
#if !defined(_WIN32)
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
#endif
}

TEST(CopyExe, EveryFailingStepKeepsTheOldProgram) {
  struct Row {
    std::string what, failing;  // the rename destination that fails
    int failures;
    std::size_t pauses;
  } rows[] = {
      {"moving the old file aside fails", "prog>prog.old", -1, 10},
      {"moving the new file in fails: the old one comes back", "prog.new>prog", -1, 10},
      {"a busy file that frees itself after three tries", "prog>prog.old", 3, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeSystem f;
    const std::string target = f.dir.file("prog");
    writeText(target, "old");
    f.renameFailures[r.failing] = r.failures;
    Status s = copyExe(f.sys, f.running, target);
    EXPECT_EQ(f.pauses.size(), r.pauses) << "200 ms after each failed attempt";
    for (double p : f.pauses) EXPECT_EQ(p, 0.2);
    if (r.failures < 0) {
      EXPECT_FALSE(s);
      EXPECT_EQ(slurp(target), "old");
    } else {
      EXPECT_TRUE(s);
      EXPECT_NE(slurp(target), "old");
    }
    EXPECT_FALSE(fs::exists(target + ".new"));
    EXPECT_FALSE(fs::exists(target + ".old"));
  }
}

TEST(CopyExe, AMissingSourceChangesNothing) {
  FakeSystem f;
  const std::string target = f.dir.file("prog");
  writeText(target, "old");
  EXPECT_FALSE(copyExe(f.sys, f.dir.file("nothing"), target));
  EXPECT_EQ(slurp(target), "old");
}

TEST(OtherCopy, ReadsAppPid) {
  struct Row {
    std::string pid;
    bool want;
  } rows[] = {{"200", true}, {"200\n", true}, {" 200 ", true}, {"100", false}, {"300", false}, {"x", false}, {"", false}};
  for (const Row& r : rows) {
    FakeSystem f;
    f.alive = {100, 200};
    writeText(toPath(f.data()) / "app.pid", r.pid);
    EXPECT_EQ(otherCopyRunning(f.sys, f.data()), r.want) << r.pid;
  }
  FakeSystem f;
  EXPECT_FALSE(otherCopyRunning(f.sys, f.data())) << "no app.pid";
}

TEST(SamePath, ThroughLinksAndDots) {
  test_support::ScratchDir dir("kivra-update");
  writeText(dir.path() / "a" / "prog", "x");
  EXPECT_TRUE(samePath(dir.file("a/./b/../prog"), dir.file("a//prog")));
  EXPECT_FALSE(samePath(dir.file("a/prog"), dir.file("a/prog2")));
#if defined(_WIN32)
  EXPECT_TRUE(samePath(dir.file("A/PROG"), dir.file("a/prog"))) << "names differing in case are one file here";
#else
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "link");
  EXPECT_TRUE(samePath(dir.file("a/prog"), dir.file("link/prog")));
  EXPECT_FALSE(samePath(dir.file("A/prog"), dir.file("a/prog"))) << "names differing in case are two files here";
#endif
}

TEST(SettleLocation, InstallsAStartedCopy) {
  struct Row {
    std::string what;
    std::string installedVersion;  // empty: no installed file; "none": a file without a marker
    std::vector<std::string> args;
    bool otherCopy;
    bool ends;
    bool copies;
  } rows[] = {
      {"nothing installed yet", "", {}, false, true, true},
      {"an older copy is replaced", "1.0.9", {}, false, true, true},
      {"an installed file without a marker counts as older", "none", {}, false, true, true},
      {"the same version is only started", "1.1.0", {}, false, true, false},
      {"a newer version is only started", "2.0", {}, false, true, false},
      {"--settled runs from where it is", "1.0", {"--settled"}, false, false, false},
      {"an open copy makes this one go on", "1.0", {}, true, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeSystem f;
    f.sys.args = r.args;
    if (r.installedVersion == "none") writeText(f.installed(), "old program");
    else if (!r.installedVersion.empty()) writeText(f.installed(), "old " + marker(r.installedVersion));
    if (r.otherCopy) {
      f.alive = {555};
      writeText(toPath(f.data()) / "app.pid", "555");
    }
    const std::string before = fs::exists(f.installed()) ? slurp(f.installed()) : "";
    EXPECT_EQ(settleLocation(f.sys, f.data()), r.ends);
    EXPECT_EQ(slurp(f.installed()) == slurp(f.running), r.copies || before == slurp(f.running));
    const std::string folder = fromPath(toPath(f.installed()).parent_path());
    if (r.ends) {
      ASSERT_EQ(f.started.size(), 1u);
      EXPECT_EQ(f.started[0], f.installed() + "|--settled|" + folder);
    } else {
      EXPECT_TRUE(f.started.empty());
    }
    if (r.copies) {
      EXPECT_EQ(f.shortcuts, (std::vector<std::string>{"menu -> " + f.installed(), "desktop -> " + f.installed()}));
    } else {
      EXPECT_TRUE(f.shortcuts.empty());
    }
  }
}

TEST(SettleLocation, FromTheInstalledPlaceOnlyAMissingMenuEntryIsMade) {
  FakeSystem f;
  writeText(f.installed(), "program " + marker("1.1.0"));
  f.running = f.installed();
  EXPECT_FALSE(settleLocation(f.sys, f.data()));
  EXPECT_EQ(f.shortcuts, std::vector<std::string>{"menu -> " + f.installed()});
  f.shortcuts.clear();
  EXPECT_FALSE(settleLocation(f.sys, f.data()));
  EXPECT_TRUE(f.shortcuts.empty()) << "the menu entry is there now, and the desktop one is never recreated";
  EXPECT_TRUE(f.started.empty());
}

TEST(SettleLocation, AnInstalledFileThatCannotBeReplacedLetsThisCopyRun) {
  FakeSystem f;
  writeText(f.installed(), "old " + marker("1.0"));
  f.renameFailures[ExeName() + ">" + ExeName() + ".old"] = -1;
  EXPECT_FALSE(settleLocation(f.sys, f.data()));
  EXPECT_EQ(slurp(f.installed()), "old " + marker("1.0"));
  EXPECT_TRUE(f.started.empty());
}

// An update archive as the store sends it.
Download download(const std::string& archive, const std::string& entry, const std::string& version,
                  bool goodSum = true) {
  return Download{archive, entry, goodSum ? Sha256Hex(archive) : std::string(64, '0'), version};
}

TEST(StageUpdate, ChecksTheDownloadBeforeStaging) {
  const std::string program = "the new program " + marker("1.2.0");
  const std::string top = zipOf({{"readme.txt", "hi"}, {ExeName(), program}});
  const std::string nested = zipOf({{"Sub\\" + ExeName(), program}});
  const std::string garbage = "garbage";
  struct Row {
    std::string what;
    Download d;
    std::string error;  // empty: staged
  } rows[] = {
      {"a program at the top", download(top, "", "1.2.0"), ""},
      {"a checksum in capitals", Download{top, "", [&] {
         std::string s = Sha256Hex(top);
         for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return s;
       }(), "1.2.0"}, ""},
      {"no checksum", Download{top, "", "", "1.2.0"}, "update file does not match the store's checksum"},
      {"a wrong checksum", download(top, "", "1.2.0", false), "update file does not match the store's checksum"},
      {"a program in a folder without X-Entry", download(nested, "", "1.2.0"), "no " +
#if defined(_WIN32)
                                                                                  std::string(".exe") +
#else
                                                                                  ExeName() +
#endif
                                                                                  " in the update"},
      {"X-Entry names it, another separator and case", download(nested, "SUB/" + ExeName(), "1.2.0"), ""},
      {"the marker says another version", download(top, "", "1.3.0"),
       "the uploaded file is version \"1.2.0\", the store says \"1.3.0\""},
      {"not an archive", download(garbage, "", "1.2.0"), "not a ZIP archive: too short"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeSystem f;
    Status s = stageUpdate(f.sys, f.data(), r.d);
    if (r.error.empty()) {
      ASSERT_TRUE(s) << s.error().message;
      EXPECT_EQ(slurp(stagedExe(f.data())), program);
      EXPECT_EQ(slurp(stagedInfo(f.data())), "1.2.0");
      EXPECT_FALSE(fs::exists(stagedExe(f.data()) + ".tmp"));
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message, r.error);
      EXPECT_FALSE(fs::exists(stagedInfo(f.data()))) << "nothing staged";
    }
  }
}

TEST(ApplyStaged, InstallsOnlyAMatchingNewerFile) {
  struct Row {
    std::string what, marker, ready;
    bool applied;
  } rows[] = {
      {"marker and ready.json agree on a newer version", "1.5.0", "1.5.0", true},
      {"ready.json with a line end", "1.5.0", "1.5.0\n", true},
      {"they disagree", "1.5.0", "1.6.0", false},
      {"not newer than the running build", "1.1.0", "1.1.0", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeSystem f;
    writeText(stagedExe(f.data()), "staged " + marker(r.marker));
    writeText(stagedInfo(f.data()), r.ready);
    const std::string before = slurp(f.running);
    auto path = applyStaged(f.sys, f.data());
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, r.applied ? f.running : "");
    EXPECT_EQ(slurp(f.running), r.applied ? "staged " + marker(r.marker) : before);
    EXPECT_FALSE(fs::exists(toPath(f.data()) / "update")) << "the staging folder goes either way";
  }
  FakeSystem f;
  EXPECT_EQ(*applyStaged(f.sys, f.data()), "") << "nothing staged";
}

TEST(StartupUpdate, AfterARestartWaitsForTheOldProcessAndRemovesItsFile) {
  FakeSystem f;
  f.sys.args = {"--settled", "--after-update=77"};
  f.alive = {77};
  writeText(f.running + ".old", "previous");
  EXPECT_FALSE(startupUpdate(f.sys, f.data()));
  EXPECT_EQ(f.pauses.size(), 200u) << "at most 20 s in steps of 100 ms";
  EXPECT_FALSE(fs::exists(f.running + ".old"));

  FakeSystem own;
  own.sys.args = {"--after-update=100"};  // its own id: no wait
  own.alive = {100};
  EXPECT_FALSE(startupUpdate(own.sys, own.data()));
  EXPECT_TRUE(own.pauses.empty());
}

TEST(StartupUpdate, AStagedUpdateIsInstalledAndStartedBeforeAnyWindow) {
  FakeSystem f;
  writeText(stagedExe(f.data()), "staged " + marker("1.5.0"));
  writeText(stagedInfo(f.data()), "1.5.0");
  EXPECT_TRUE(startupUpdate(f.sys, f.data()));
  EXPECT_EQ(slurp(f.running), "staged " + marker("1.5.0"));
  ASSERT_EQ(f.started.size(), 1u);
  EXPECT_EQ(f.started[0], f.running + "|--settled,--after-update=100|" + fromPath(toPath(f.running).parent_path()));

  FakeSystem busy;
  writeText(stagedExe(busy.data()), "staged " + marker("1.5.0"));
  writeText(stagedInfo(busy.data()), "1.5.0");
  busy.alive = {42};
  writeText(toPath(busy.data()) / "app.pid", "42");
  EXPECT_FALSE(startupUpdate(busy.sys, busy.data())) << "another copy is open: not applied";
  EXPECT_TRUE(fs::exists(stagedInfo(busy.data())));
  EXPECT_TRUE(busy.started.empty());
}

#if !defined(_WIN32)
TEST(LinuxShortcut, ADesktopEntryThatStartsTheInstalledFile) {
  test_support::ScratchDir dir("kivra-update");
  const std::string target = dir.file("share/KIVRA SERVICE/kivra-service");
  const std::string entry = dir.file("applications/kivra-service.desktop");
  System sys = SystemNow({});
  ASSERT_TRUE(sys.makeShortcut(entry, target));
  const std::string text = slurp(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=KIVRA SERVICE\n"), std::string::npos) << text;
  // The path has a space: quoted, as the entry format asks.
  EXPECT_NE(text.find("\nExec=\"" + target + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPath=" + dir.file("share/KIVRA SERVICE") + "\n"), std::string::npos) << text;
  EXPECT_EQ(fs::status(entry).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST(LinuxShortcut, TheFoldersFollowTheUsersSettings) {
  test_support::ScratchDir dir("kivra-update");
  writeText(dir.path() / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  System sys = SystemNow({});
  sys.env = MapEnvironment(FolderRules::Xdg, {{"HOME", dir.file("home")}, {"XDG_CONFIG_HOME", dir.file("config")},
                                              {"XDG_DATA_HOME", dir.file("data")}});
  // SystemNow's folders read the environment it was made with: make them
  // again over the test's.
  EXPECT_EQ(homeExe(sys), dir.file("data/KIVRA SERVICE/kivra-service"));
  EXPECT_EQ(UserDesktopDir(sys.env), dir.file("home/Schreibtisch"));
}
#endif

}  // namespace
}  // namespace kivra::update
