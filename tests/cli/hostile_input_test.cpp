// kivra-cli against hostile and unusual input: deep nesting, huge numbers,
// special files as inputs and outputs, endless inputs and long names. Each
// case checks the exit status, the message, that an output that was there
// survives untouched, that no temporary file is left, that the command ends
// (a watchdog kills it after a generous time) and how much memory it used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/img/image_file.hpp"
#include "support/cli_run.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::cli {
namespace {

namespace fs = std::filesystem;
using test_support::cli;
using test_support::CliRun;
using test_support::slurp;

// Nested arrays under a key the scene does not know: depth levels in all.
std::string nestedScene(int depth) {
  return "{\"x\": " + std::string(static_cast<std::size_t>(depth - 1), '[') +
         std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
}

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos || name.starts_with(".kivra")) found.push_back(name);
  }
  return found;
}

struct Case {
  std::string what;
  std::function<void(const fs::path&)> setup;  // makes the case's files
  std::vector<std::string> args;
  int status;
  std::string stdoutIs;      // exact, when not empty
  std::string stderrHas;     // a part of the message, when not empty
  std::string keeps;         // a file that must keep its content "old"
  std::string writes;        // a file that must exist afterwards (through links)
};

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

void picture(const fs::path& dir) {
  img::RGB im = img::NewRGB(5, 3);
  ASSERT_TRUE(img::WritePNGFile((dir / "in.png").string(), im));
}

TEST(CliHostileInput, RefusesClearlyAndLeavesNothingBehind) {
  const std::string name241(241 - 4, 'n'), name242(242 - 4, 'n'), name255(255 - 4, 'n');
  std::vector<Case> cases = {
      {"scene nested to the limit is read", [](const fs::path& d) { picture(d); writeText(d / "s.json", nestedScene(256)); },
       {"render", "in.png", "o.png", "--scene", "s.json"}, 0, "", "", "", "o.png"},
      {"scene nested one level beyond", [](const fs::path& d) { picture(d); writeText(d / "s.json", nestedScene(257)); },
       {"render", "in.png", "o.png", "--scene", "s.json"}, 1, "", "s.json: JSON nested deeper than 256 levels", "", ""},
      {"a 2 MB scene of nested arrays",
       [](const fs::path& d) { writeText(d / "s.json", std::string(1'000'000, '[') + std::string(1'000'000, ']')); },
       {"layer", "8", "8", "o.png", "--scene", "s.json"}, 1, "", "larger than 1048576 bytes", "", ""},
      {"scene from /dev/zero", [](const fs::path& d) { picture(d); },
       {"render", "in.png", "o.png", "--scene", "/dev/zero"}, 1, "", "/dev/zero: larger than 1048576 bytes", "", ""},
      {"scene from a pipe without a writer", [](const fs::path& d) { picture(d); mkfifo((d / "p").c_str(), 0600); },
       {"render", "in.png", "o.png", "--scene", "p"}, 1, "", "p: ", "", ""},
      {"huge brightness gives the top of the range", nullptr,
       {"scaled", "9223372036854775807", "0", "0", "0", "100"}, 0, "30 0 0 0\n", "", "", ""},
      {"huge negative brightness gives the bottom", nullptr,
       {"scaled", "-9223372036854775808", "0", "0", "0", "100"}, 0, "-30 0 0 0\n", "", "", ""},
      {"image from /dev/zero", nullptr, {"grade", "/dev/zero", "o.png", "--look", "1,0,0,0"}, 1, "",
       "/dev/zero: unknown image format", "", ""},
      {"image from a pipe without a writer", [](const fs::path& d) { mkfifo((d / "p").c_str(), 0600); },
       {"grade", "p", "o.png", "--look", "1,0,0,0"}, 1, "", "p: unknown image format", "", ""},
      {"image input that is a folder", [](const fs::path& d) { fs::create_directory(d / "dir"); },
       {"grade", "dir", "o.png", "--look", "1,0,0,0"}, 1, "", "dir: is a directory", "", ""},
      {"output that is a folder", [](const fs::path& d) { picture(d); fs::create_directory(d / "out"); },
       {"grade", "in.png", "out", "--look", "1,0,0,0"}, 1, "", "out: is a directory", "", ""},
      {"output that is a pipe", [](const fs::path& d) { picture(d); mkfifo((d / "fifo").c_str(), 0600); },
       {"grade", "in.png", "fifo", "--look", "1,0,0,0"}, 1, "", "fifo: not a regular file", "", ""},
      // A device node of our own, never a system one: a regression here would
      // replace it with a regular file (as root, /dev/null itself).
      {"output that is a device", [](const fs::path& d) { mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)); },
       {"lut", "null", "--look", "1,0,0,0"}, 1, "", "null: not a regular file", "", ""},
      {"output through a link to a pipe",
       [](const fs::path& d) {
         picture(d);
         mkfifo((d / "fifo").c_str(), 0600);
         fs::create_symlink("fifo", d / "link");
       },
       {"grade", "in.png", "link", "--look", "1,0,0,0"}, 1, "", "link: not a regular file", "", ""},
      {"output through a link replaces its target and keeps the link",
       [](const fs::path& d) {
         picture(d);
         writeText(d / "target.png", "old");
         fs::create_symlink("target.png", d / "link.png");
       },
       {"grade", "in.png", "link.png", "--look", "1,0,0,0"}, 0, "", "", "", "link.png"},
      {"output through a dangling link creates its target",
       [](const fs::path& d) {
         picture(d);
         fs::create_symlink("made.png", d / "dangling.png");
       },
       {"grade", "in.png", "dangling.png", "--look", "1,0,0,0"}, 0, "", "", "", "made.png"},
      {"a failing write keeps the old output",
       [](const fs::path& d) { writeText(d / "keep.png", "old"); },
       {"grade", "missing.png", "keep.png", "--look", "1,0,0,0"}, 1, "", "missing.png", "keep.png", ""},
      {"output name of 241 bytes", [](const fs::path& d) { picture(d); },
       {"grade", "in.png", name241 + ".png", "--look", "1,0,0,0"}, 0, "", "", "", name241 + ".png"},
      {"output name of 242 bytes", [](const fs::path& d) { picture(d); },
       {"grade", "in.png", name242 + ".png", "--look", "1,0,0,0"}, 0, "", "", "", name242 + ".png"},
      {"output name of 255 bytes", [](const fs::path& d) { picture(d); },
       {"grade", "in.png", name255 + ".png", "--look", "1,0,0,0"}, 0, "", "", "", name255 + ".png"},
      {"scenario script that is a pipe without a writer", [](const fs::path& d) { mkfifo((d / "p").c_str(), 0600); },
       {"simulate", "p", "--dir", "run"}, 0, "", "", "", ""},
      {"scenario script from /dev/zero", nullptr, {"simulate", "/dev/zero", "--dir", "run"}, 1, "",
       "/dev/zero: larger than", "", ""},
      {"scenario line nested beyond the limit",
       [](const fs::path& d) {
         writeText(d / "s.jsonl", "{\"expect\": {\"status\": " + std::string(100'000, '[') +
                                      std::string(100'000, ']') + "}}\n");
       },
       {"simulate", "s.jsonl", "--dir", "run"}, 2, "", "line 1: nested deeper than 256 levels", "", ""},
      {"scenario importing a pipe without a writer",
       [](const fs::path& d) {
         mkfifo((d / "p.kivrashade.json").c_str(), 0600);
         writeText(d / "s.jsonl",
                   "{\"call\": \"ImportPreset\", \"args\": [\"" + (d / "p.kivrashade.json").string() + "\"]}\n");
       },
       {"simulate", "s.jsonl", "--dir", "run"}, 0, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScratchDir dir("kivra-cli-hostile");
    if (c.setup) c.setup(dir.path());
    if (c.what == "output that is a device" && !fs::is_character_file(dir.path() / "null")) {
      std::printf("skipped (making a device node needs root): %s\n", c.what.c_str());
      continue;
    }
    if (!c.keeps.empty()) writeText(dir.path() / c.keeps, "old");
    CliRun r = cli(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.stdoutIs.empty()) {
      EXPECT_EQ(r.out, c.stdoutIs);
    }
    if (!c.stderrHas.empty()) {
      EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
      EXPECT_TRUE(r.err.starts_with("kivra-cli: ") || r.err.starts_with("line ")) << r.err;
    }
    if (!c.keeps.empty()) {
      EXPECT_EQ(slurp(dir.path() / c.keeps), "old");
    }
    if (!c.writes.empty()) {
      EXPECT_TRUE(fs::is_regular_file(dir.path() / c.writes)) << c.writes;
    }
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    // Well under the size of anything read whole (the probe once grew past
    // 3.5 GB on /dev/zero); the sanitizers' own memory is included.
    EXPECT_LT(r.maxRssKiB, 400 * 1024);
  }
}

TEST(CliHostileInput, LinksStayLinks) {
  test_support::ScratchDir dir("kivra-cli-hostile");
  picture(dir.path());
  writeText(dir.path() / "target.png", "old");
  fs::create_symlink("target.png", dir.path() / "link.png");
  CliRun r = cli(dir.path(), {"grade", "in.png", "link.png", "--look", "1,0,0,0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.png"));
  EXPECT_NE(slurp(dir.path() / "target.png"), "old");
  EXPECT_TRUE(img::ReadImageFile((dir.path() / "target.png").string()).has_value());
}

TEST(CliHostileInput, ATemporaryRunFolderOfAnEndedRunIsRemoved) {
  // A process id that cannot exist (above the kernel's limit of 2^22).
  const fs::path stale = fs::temp_directory_path() / "kivra-simulate-999999999-0123456789abcdef";
  fs::create_directories(stale / "appdata");
  test_support::ScratchDir dir("kivra-cli-hostile");
  writeText(dir.path() / "s.jsonl", "{\"start\": true}\n");
  CliRun r = cli(dir.path(), {"simulate", "s.jsonl"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(stale));
}

}  // namespace
}  // namespace kivra::cli
