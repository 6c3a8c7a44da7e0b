// The running system's environment as the folder rules see it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/user_dirs.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace kivra {
namespace {

#if defined(_WIN32)

TEST(SystemEnvironment, WindowsVariablesAndRegistryTextsAreUTF8) {
  UserEnvironment env = SystemEnvironment();
  EXPECT_EQ(env.Rules, FolderRules::Windows);
  ASSERT_TRUE(SetEnvironmentVariableW(L"KIVRA_TEST_VAR", L"C:\\ผู้ใช้"));
  EXPECT_EQ(env.Variable("KIVRA_TEST_VAR"), "C:\\ผู้ใช้");
  EXPECT_EQ(env.Variable("kivra_test_var"), "C:\\ผู้ใช้");  // names ignore letter case
  EXPECT_EQ(env.Variable("KIVRA_TEST_UNSET"), "");

  const wchar_t* keyPath = L"Software\\KIVRA-test\\Shell Folders";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t text[] = L"%KIVRA_TEST_VAR%\\ดาวน์โหลด";
  RegSetValueExW(key, L"folder", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  DWORD number = 7;
  RegSetValueExW(key, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(key);

  const std::string k = "Software\\KIVRA-test\\Shell Folders";
  EXPECT_EQ(env.UserRegistryText(k, "folder"), "%KIVRA_TEST_VAR%\\ดาวน์โหลด");
  EXPECT_EQ(ExpandVariables(env.UserRegistryText(k, "folder"), env), "C:\\ผู้ใช้\\ดาวน์โหลด");
  EXPECT_EQ(env.UserRegistryText(k, "number"), "");
  EXPECT_EQ(env.UserRegistryText(k, "absent"), "");
  EXPECT_EQ(env.UserRegistryText("Software\\KIVRA-test\\No Such Key", "folder"), "");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KIVRA-test");
  // The system's own downloads folder is never empty.
  EXPECT_FALSE(UserDownloadsDir(env).empty());
}

#else

TEST(SystemEnvironment, PosixVariables) {
  UserEnvironment env = SystemEnvironment();
  EXPECT_EQ(env.Rules, FolderRules::Xdg);
  ASSERT_EQ(::setenv("KIVRA_TEST_VAR", "/tmp/ผู้ใช้", 1), 0);
  EXPECT_EQ(env.Variable("KIVRA_TEST_VAR"), "/tmp/ผู้ใช้");
  ::unsetenv("KIVRA_TEST_VAR");
  EXPECT_EQ(env.Variable("KIVRA_TEST_VAR"), "");
}

#endif

}  // namespace
}  // namespace kivra
