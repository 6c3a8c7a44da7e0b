#include "engine/core/user_dirs.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/file.hpp"
#include "support/scratch_dir.hpp"

namespace kivra {
namespace {

namespace fs = std::filesystem;

std::string join(const std::string& a, const std::string& b) { return fromPath(toPath(a) / toPath(b)); }

TEST(UserDirs, WindowsRules) {
  const std::string key =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders\\"
      "{374DE290-123F-4565-9164-39C4925E467B}";
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::map<std::string, std::string> registry;
    std::string local, downloads;
  };
  const std::string profile = "C:\\Users\\นก";
  const Case cases[] = {
      {"registry value with a reference",
       {{"USERPROFILE", profile}, {"LOCALAPPDATA", "C:\\L"}},
       {{key, "%USERPROFILE%\\Downloads"}},
       "C:\\L",
       profile + "\\Downloads"},
      {"plain registry value", {{"USERPROFILE", profile}}, {{key, "D:\\Loads"}}, profile, "D:\\Loads"},
      {"no registry value", {{"USERPROFILE", profile}}, {}, profile, join(profile, "Downloads")},
      {"empty registry value", {{"USERPROFILE", profile}}, {{key, ""}}, profile, join(profile, "Downloads")},
      {"unset reference stays", {{"USERPROFILE", profile}}, {{key, "%NOPE%\\x"}}, profile, "%NOPE%\\x"},
  };
  for (const Case& c : cases) {
    UserEnvironment env = MapEnvironment(FolderRules::Windows, c.vars, c.registry);
    EXPECT_EQ(LocalAppDataDir(env), c.local) << c.what;
    EXPECT_EQ(UserDownloadsDir(env), c.downloads) << c.what;
  }
}

TEST(UserDirs, ConfigFolder) {
  struct Case {
    const char* what;
    FolderRules rules;
    std::map<std::string, std::string> vars;
    std::string want;
  };
  const Case cases[] = {
      {"roaming folder", FolderRules::Windows, {{"APPDATA", "C:\\R"}, {"USERPROFILE", "C:\\U"}}, "C:\\R"},
      {"no APPDATA", FolderRules::Windows, {{"USERPROFILE", "C:\\U"}}, join(join("C:\\U", "AppData"), "Roaming")},
#if !defined(_WIN32)  // XDG paths are absolute only on a system whose paths start with "/"
      {"XDG_CONFIG_HOME", FolderRules::Xdg, {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}}, "/x/cfg"},
      {"relative XDG_CONFIG_HOME", FolderRules::Xdg, {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/h"}}, join("/h", ".config")},
      {"no XDG_CONFIG_HOME", FolderRules::Xdg, {{"HOME", "/h"}}, join("/h", ".config")},
      {"APPDATA is not an XDG variable", FolderRules::Xdg, {{"APPDATA", "/r"}, {"HOME", "/h"}}, join("/h", ".config")},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(ConfigDir(MapEnvironment(c.rules, c.vars)), c.want) << c.what;
}

TEST(UserDirs, ExpandVariablesLikeWindows) {
  UserEnvironment env = MapEnvironment(FolderRules::Windows, {{"A", "1"}, {"LONG NAME", "two"}});
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"%A%", "1"},       {"x%A%y%A%z", "x1y1z"}, {"%LONG NAME%", "two"}, {"%B%%A%", "%B%1"},
      {"%%", "%%"},       {"50%", "50%"},         {"%A", "%A"},           {"", ""},
      {"%B%A%", "%B%A%"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandVariables(c.in, env), c.out) << c.in;
}

#if !defined(_WIN32)
// The XDG rules hold on Linux, where "/data" is an absolute path.
class XdgTest : public ::testing::Test {
 protected:
  kivra::test_support::ScratchDir scratch_{"kivra-xdg"};
  const fs::path& home_ = scratch_.path();
  void SetUp() override { fs::create_directories(home_ / ".config"); }
  std::string home() const { return fromPath(home_); }
  void userDirs(const std::string& text) const {
    ASSERT_TRUE(WriteFileAtomic(fromPath(home_ / ".config" / "user-dirs.dirs"), text));
  }
};

TEST_F(XdgTest, DownloadsFollowUserDirs) {
  struct Case {
    const char* what;
    std::string file;  // empty: no file
    std::map<std::string, std::string> extra;
    std::string want;
  };
  const std::string h = home();
  const Case cases[] = {
      {"no file", "", {}, join(h, "Downloads")},
      {"$HOME form",
       "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/ดาวน์โหลด\"\n",
       {},
       h + "/ดาวน์โหลด"},
      {"absolute form, trailing slash", "XDG_DOWNLOAD_DIR=\"/data/dl/\"\n", {}, "/data/dl"},
      {"last line wins", "XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", {}, "/b"},
      {"escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"\n", {}, h + "/a\"b"},
      {"relative value ignored", "XDG_DOWNLOAD_DIR=\"Downloads2\"\n", {}, join(h, "Downloads")},
      {"$HOMEX is not $HOME", "XDG_DOWNLOAD_DIR=\"$HOMEX/a\"\n", {}, join(h, "Downloads")},
      {"environment when the file is silent",
       "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
       {{"XDG_DOWNLOAD_DIR", "/env/dl"}},
       "/env/dl"},
      {"file before environment", "XDG_DOWNLOAD_DIR=\"/file\"\n", {{"XDG_DOWNLOAD_DIR", "/env/dl"}}, "/file"},
  };
  for (const Case& c : cases) {
    fs::remove(home_ / ".config" / "user-dirs.dirs");
    if (!c.file.empty()) userDirs(c.file);
    std::map<std::string, std::string> vars = c.extra;
    vars["HOME"] = h;
    EXPECT_EQ(UserDownloadsDir(MapEnvironment(FolderRules::Xdg, vars)), c.want) << c.what;
  }
}

TEST_F(XdgTest, ConfigHomeAndDataHome) {
  fs::create_directories(home_ / "cfg");
  ASSERT_TRUE(WriteFileAtomic(fromPath(home_ / "cfg" / "user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"/from/cfg\"\n"));
  userDirs("XDG_DOWNLOAD_DIR=\"/from/dot-config\"\n");
  const std::string h = home();
  auto env = [&](std::map<std::string, std::string> vars) {
    vars["HOME"] = h;
    return MapEnvironment(FolderRules::Xdg, vars);
  };
  EXPECT_EQ(UserDownloadsDir(env({{"XDG_CONFIG_HOME", fromPath(home_ / "cfg")}})), "/from/cfg");
  EXPECT_EQ(UserDownloadsDir(env({{"XDG_CONFIG_HOME", "relative/cfg"}})), "/from/dot-config");

  EXPECT_EQ(LocalAppDataDir(env({})), fromPath(toPath(h) / ".local" / "share"));
  EXPECT_EQ(LocalAppDataDir(env({{"XDG_DATA_HOME", "/xdg/data"}})), "/xdg/data");
  EXPECT_EQ(LocalAppDataDir(env({{"XDG_DATA_HOME", "rel"}})), fromPath(toPath(h) / ".local" / "share"));
  EXPECT_EQ(LocalAppDataDir(env({{"XDG_DATA_HOME", "/xdg/data"}, {"LOCALAPPDATA", "/lad"}})), "/lad");
}

#endif

}  // namespace
}  // namespace kivra
