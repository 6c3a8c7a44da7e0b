// The shortcut through the system's automation object, read back through it.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/update/install.hpp"
#include "app/update/link_reader_windows.hpp"
#include "engine/core/file.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::update {
namespace {

using test_support::LinkRead;
using test_support::readLink;

TEST(WindowsShortcut, WritesEveryPropertyThroughTheAutomationObject) {
  test_support::ScratchDir dir("kivra-shortcut");
  const std::string target = dir.file("Programs/KIVRA SERVICE/KIVRA SERVICE.exe");
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::ofstream(std::filesystem::path(target)) << "program";
  const std::string link = dir.file("KIVRA SERVICE.lnk");
  System sys = SystemNow({});
  ASSERT_TRUE(sys.makeShortcut(link, target));
  ASSERT_TRUE(std::filesystem::exists(toPath(link)));
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring w = toPath(link).wstring(), exe = toPath(target).wstring();
  auto same = test_support::samePathText;
  const LinkRead r = readLink(w);
  EXPECT_TRUE(same(r.target, exe));
  EXPECT_TRUE(same(r.folder, toPath(target).parent_path().wstring()));
  EXPECT_TRUE(same(r.icon, exe));
  EXPECT_EQ(r.iconIndex, 0);
  EXPECT_EQ(r.description, L"KIVRA SERVICE");
  CoUninitialize();
}

TEST(WindowsShortcut, KnownFoldersAreThere) {
  System sys = SystemNow({});
  for (ShortcutPlace p : {ShortcutPlace::Programs, ShortcutPlace::Desktop}) {
    auto folder = sys.shortcutFolder(p);
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_FALSE(folder->empty());
  }
}

}  // namespace
}  // namespace kivra::update
