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
#include "engine/core/file.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::update {
namespace {

// The shortcut at path as the shell reads it (IShellLink), independent of
// the automation object that wrote it.
struct LinkRead {
  std::wstring target, folder, icon, description;
  int iconIndex = -1;
};

LinkRead readLink(const std::wstring& path) {
  LinkRead out;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return out;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      wchar_t buf[MAX_PATH + 1] = {};
      if (SUCCEEDED(link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH))) out.target = buf;
      if (SUCCEEDED(link->GetWorkingDirectory(buf, MAX_PATH))) out.folder = buf;
      if (SUCCEEDED(link->GetIconLocation(buf, MAX_PATH, &out.iconIndex))) out.icon = buf;
      if (SUCCEEDED(link->GetDescription(buf, MAX_PATH))) out.description = buf;
    }
    file->Release();
  }
  link->Release();
  return out;
}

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
  auto same = [](std::wstring a, std::wstring b) {
    for (auto* s : {&a, &b})
      for (wchar_t& c : *s) c = c == L'/' ? L'\\' : static_cast<wchar_t>(towlower(c));
    return a == b;
  };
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
