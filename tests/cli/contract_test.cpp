// kivra-cli's output contract, through its command line: what each command
// prints or writes, its exit status (0 done, 1 the work failed, 2 a usage
// error), that every message begins with "kivra-cli:", and the warnings that
// leave the exit status alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/img/image_file.hpp"
#include "engine/look/look.hpp"
#include "support/cli_run.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::cli {
namespace {

namespace fs = std::filesystem;
using test_support::cli;
using test_support::CliRun;
using test_support::slurp;

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

void frame(const fs::path& dir) {
  img::RGB im = img::NewRGB(48, 27);
  for (std::size_t i = 0; i < im.Pix.size(); ++i) im.Pix[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(img::WritePNGFile((dir / "in.png").string(), im));
}

// The kind and size of a PNG the command wrote, as "RGB 48x27".
std::string described(const fs::path& p) {
  auto im = img::ReadImageFile(p.string());
  if (!im) return "unreadable: " + im.error().message;
  return std::visit(
      [](const auto& i) {
        const char* kind = i.Channels == 3 ? "RGB" : i.Channels == 4 ? "RGBA" : "grey";
        return std::string(kind) + " " + std::to_string(i.W) + "x" + std::to_string(i.H);
      },
      *im);
}

struct Case {
  std::string what;
  std::vector<std::string> args;
  int status;
  std::string out;                    // exact stdout, when not empty
  std::vector<std::string> messages;  // stderr lines, exactly, in order
  std::string file;                   // a PNG written: its kind and size ...
  std::string fileIs;                 // ... as described()
};

TEST(CliContract, OutputsStatusesAndWarnings) {
  const std::string look = "1,0,0,0";
  std::vector<Case> cases = {
      {"scaled rounds half to even", {"scaled", "10", "20", "-10", "15", "75"}, 0, "8 15 -8 11\n", {}, "", ""},
      {"preview of one colour", {"preview", "10", "20", "-10", "15", "128", "64", "200"}, 0, "146 74 189\n", {}, "", ""},
      {"a clamped look warns and goes on",
       {"scaled", "40", "0", "0", "-31", "130"},
       0,
       "30 0 0 -30\n",
       {"kivra-cli: warning: brightness 40 is outside -30..30: 30 is used",
        "kivra-cli: warning: warmth -31 is outside -30..30: -30 is used",
        "kivra-cli: warning: percent 130 is outside 0..100: 100 is used"},
       "",
       ""},
      {"grade writes a PNG", {"grade", "in.png", "out.png", "--look", look}, 0, "", {}, "out.png", "RGB 48x27"},
      {"a PNG under another name warns",
       {"grade", "in.png", "out.jpg", "--look", look},
       0,
       "",
       {"kivra-cli: warning: out.jpg: written as PNG (the name says .jpg)"},
       "out.jpg",
       "RGB 48x27"},
      {"grade turns a JPEG upright by its EXIF orientation",
       {"grade", "exif6.jpg", "out.png", "--look", look}, 0, "", {}, "out.png", "RGB 4x12"},
      {"render turns a JPEG upright too",
       {"render", "exif6.jpg", "out.png", "--scene", "scene.json"}, 0, "", {}, "out.png", "RGB 4x12"},
      {"render grades and composes",
       {"render", "in.png", "out.png", "--scene", "scene.json", "--look", "5,5,5,5", "--strength", "50"},
       0,
       "",
       {},
       "out.png",
       "RGB 48x27"},
      {"layer is transparent RGBA",
       {"layer", "64", "36", "layer.png", "--scene", "scene.json"},
       0,
       "",
       {},
       "layer.png",
       "RGBA 64x36"},
      {"preview-image at its size", {"preview-image", "effects", "100", "50", "p.png"}, 0, "", {}, "p.png", "RGB 100x50"},
      {"a preview size outside its range warns",
       {"preview-image", "scene", "2000", "10", "p.png"},
       0,
       "",
       {"kivra-cli: warning: the preview size 2000×10 is outside 32..960 × 18..540: 960×18 is drawn"},
       "p.png",
       "RGB 960x18"},
      {"unknown keys, names and ranges in a scene file warn",
       {"layer", "8", "8", "layer.png", "--scene", "odd.json"},
       0,
       "",
       {"kivra-cli: warning: odd.json: \"Gold\" is not a known name for \"effects.frame\": \"None\" is used",
        "kivra-cli: warning: odd.json: unknown key \"rian\" is ignored",
        "kivra-cli: warning: odd.json: \"strength\" 130 is outside its range: 100 is used"},
       "layer.png",
       "RGBA 8x8"},
      {"a missing input names the file once",
       {"grade", "nothere.png", "out.png", "--look", look},
       1,
       "",
       {"kivra-cli: nothere.png: No such file or directory"},
       "",
       ""},
      {"an invalid preset names the file", {"preset", "check", "look.json"}, 1, "",
       {"kivra-cli: look.json: ใช้ไฟล์ .kivrashade.json เท่านั้น"}, "", ""},
      {"preset alone names its subcommands",
       {"preset"},
       2,
       "",
       {"kivra-cli: preset needs a subcommand: check, write, scan, import (kivra-cli preset SUBCOMMAND --help for "
        "details)"},
       "",
       ""},
      {"a bad number is a usage error", {"blur", "in.png", "o.png", "abc"}, 2, "",
       {"kivra-cli: blur: SIGMA: \"abc\" is not a number"}, "", ""},
      {"an unknown option is a usage error", {"lut", "o.cube", "--look", look, "--colour", "x"}, 2, "",
       {"kivra-cli: lut: unknown option --colour"}, "", ""},
      {"missing arguments are a usage error", {"matrix", "1", "2"}, 2, "", {"kivra-cli: matrix: missing arguments"}, "",
       ""},
      {"an unknown command", {"gradde"}, 2, "",
       {"kivra-cli: unknown command \"gradde\" (kivra-cli --help lists them)"}, "", ""},
      {"--strength without --look", {"render", "in.png", "o.png", "--strength", "50"}, 2, "",
       {"kivra-cli: render: --strength needs --look"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScratchDir dir("kivra-cli-contract");
    frame(dir.path());
    writeText(dir.path() / "scene.json", R"({"rain": true, "effects": {"frame": "White Lace"}, "graphics": {"bloom": 40}})");
    writeText(dir.path() / "odd.json", R"({"rian": true, "strength": 130, "effects": {"frame": "Gold"}})");
    writeText(dir.path() / "look.json", "{}");
    fs::copy_file(fs::path(KIVRA_TEST_DATA) / "../../fuzz/seeds/picture/exif6.jpg", dir.path() / "exif6.jpg");
    CliRun r = cli(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    EXPECT_EQ(lines, c.messages);
    if (!c.file.empty()) {
      EXPECT_EQ(described(dir.path() / c.file), c.fileIs);
    }
  }
}

TEST(CliContract, MatrixPrintsEveryElementWithNineDigits) {
  test_support::ScratchDir dir("kivra-cli-contract");
  CliRun r = cli(dir.path(), {"matrix", "10", "20", "-10", "15"});
  ASSERT_EQ(r.status, 0) << r.err;
  const look::ColorMatrix m = look::Matrix(look::Look{10, 20, -10, 15});
  std::istringstream out(r.out);
  for (int i = 0; i < 5; ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(out, line));
    std::istringstream words(line);
    for (int j = 0; j < 5; ++j) {
      std::string word;
      ASSERT_TRUE(words >> word) << line;
      char printed[32];
      std::snprintf(printed, sizeof printed, "%.9g", static_cast<double>(m[i * 5 + j]));
      EXPECT_EQ(word, printed) << "row " << i << " column " << j;
      // Nine significant digits bring the single-precision value back exactly.
      EXPECT_EQ(std::stof(word), m[i * 5 + j]);
    }
    EXPECT_EQ(line.find("  "), std::string::npos) << "single spaces";
  }
  std::string rest;
  EXPECT_FALSE(std::getline(out, rest)) << "five lines only";
}

TEST(CliContract, LutHasTheFullTable) {
  test_support::ScratchDir dir("kivra-cli-contract");
  CliRun r = cli(dir.path(), {"lut", "look.cube", "--look", "10,20,-10,15", "--strength", "75"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream text(slurp(dir.path() / "look.cube"));
  int entries = 0;
  bool size = false;
  for (std::string line; std::getline(text, line);) {
    if (line == "LUT_3D_SIZE 33") size = true;
    float r0, g0, b0;
    if (std::sscanf(line.c_str(), "%f %f %f", &r0, &g0, &b0) == 3) ++entries;
  }
  EXPECT_TRUE(size);
  EXPECT_EQ(entries, 33 * 33 * 33);
}

}  // namespace
}  // namespace kivra::cli
