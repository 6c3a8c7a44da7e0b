#include "platform/windows/win32/color_effect.hpp"

#include <gtest/gtest.h>

#include "engine/look/look.hpp"
#include "platform/windows/magnification_double.hpp"

namespace kivra::win32 {
namespace {

using test_support::MagnificationDouble;

constexpr look::Look A{10, -5, 20, 3};
constexpr look::Look B{-30, 30, -7, -12};

class ColorEffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mag.Loaded()) << "Magnification.dll double beside the test program";
    mag.Reset();
  }
  MagnificationDouble mag;
};

TEST_F(ColorEffectTest, RestoreBeforeAnyApplyMakesNoCall) {
  ColorEffect fx(mag.Path());
  ASSERT_TRUE(fx.Available());
  EXPECT_TRUE(fx.RestoreColor());
  fx.Stop();
  EXPECT_EQ(mag.Calls(), "");
  EXPECT_EQ(mag.Matrix(), MagnificationDouble::Start());
}

TEST_F(ColorEffectTest, RestorePutsBackTheMatrixInForceBeforeTheFirstApply) {
  ColorEffect fx(mag.Path());
  ASSERT_TRUE(fx.ApplyColor(A));
  EXPECT_EQ(mag.Matrix(), look::Matrix(A));
  ASSERT_TRUE(fx.ApplyColor(B));
  EXPECT_EQ(mag.Matrix(), look::Matrix(B));
  ASSERT_TRUE(fx.RestoreColor());
  EXPECT_EQ(mag.Matrix(), MagnificationDouble::Start());
  // Ready stays: a later apply changes the matrix without reading it again,
  // so the program's own matrix is never saved as the earlier one.
  ASSERT_TRUE(fx.ApplyColor(A));
  ASSERT_TRUE(fx.RestoreColor());
  EXPECT_EQ(mag.Matrix(), MagnificationDouble::Start());
  EXPECT_EQ(mag.Calls(), "init get set set set set set");
  EXPECT_EQ(mag.Initialised(), 1);
}

TEST_F(ColorEffectTest, ZeroLookSetsTheIdentity) {
  ColorEffect fx(mag.Path());
  ASSERT_TRUE(fx.ApplyColor(look::Look{}));
  look::ColorMatrix identity{};
  for (int i = 0; i < 5; ++i) identity[i * 5 + i] = 1;
  EXPECT_EQ(mag.Matrix(), identity);
  EXPECT_TRUE(fx.Ready());
}

TEST_F(ColorEffectTest, StopRestoresAndUninitialisesOnlyAfterASuccessfulStart) {
  {
    ColorEffect fx(mag.Path());
    ASSERT_TRUE(fx.ApplyColor(A));
    fx.Stop();
    EXPECT_FALSE(fx.Ready());
    EXPECT_EQ(mag.Calls(), "init get set set uninit");
    EXPECT_EQ(mag.Matrix(), MagnificationDouble::Start());
    EXPECT_EQ(mag.Initialised(), 0);
  }
  mag.Reset();
  {
    mag.Fail("init");
    ColorEffect fx(mag.Path());
    EXPECT_FALSE(fx.ApplyColor(A));
    fx.Stop();
    EXPECT_EQ(mag.Calls(), "init:fail");
  }
}

TEST_F(ColorEffectTest, AFailedReadMakesTheNextApplyStartOver) {
  ColorEffect fx(mag.Path());
  mag.Fail("get");
  Status s = fx.ApplyColor(A);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "อ่านค่าสีหน้าจอเดิมไม่ได้");
  EXPECT_FALSE(fx.Ready());
  EXPECT_EQ(mag.Initialised(), 0);
  EXPECT_TRUE(fx.RestoreColor());  // nothing saved, nothing to put back
  mag.Fail("get", false);
  ASSERT_TRUE(fx.ApplyColor(A));
  EXPECT_EQ(mag.Calls(), "init get:fail uninit init get set");
}

TEST_F(ColorEffectTest, EachFailureHasItsMessageAndState) {
  struct Case {
    const char* fail;
    bool applyFirst;  // a successful apply before the failure is armed
    bool restore;     // the failing call is a restore, else an apply
    const char* message;
    bool readyAfter;
  };
  const Case cases[] = {
      {"init", false, false, "เปิดระบบปรับสีหน้าจอของ Windows ไม่ได้", false},
      {"get", false, false, "อ่านค่าสีหน้าจอเดิมไม่ได้", false},
      {"set", false, false, "Windows ไม่ยอมใช้สีนี้", true},
      {"set", true, true, "คืนสีหน้าจอไม่ได้ ลองออกจากระบบ Windows แล้วเข้าใหม่", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fail) + (c.restore ? " on restore" : " on apply"));
    mag.Reset();
    ColorEffect fx(mag.Path());
    if (c.applyFirst) {
      ASSERT_TRUE(fx.ApplyColor(A));
    }
    mag.Fail(c.fail);
    Status s = c.restore ? fx.RestoreColor() : fx.ApplyColor(B);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, c.message);
    EXPECT_EQ(fx.Ready(), c.readyAfter);
  }
}

TEST_F(ColorEffectTest, MissingLibraryOrFunctionMakesTheEffectUnavailable) {
  const std::wstring libraries[] = {MagnificationDouble::besideProgram(L"NoSuchLibrary.dll"), L"kernel32.dll"};
  for (const std::wstring& library : libraries) {
    ColorEffect fx(library);
    EXPECT_FALSE(fx.Available());
    Status s = fx.ApplyColor(A);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "Windows นี้ไม่มีระบบปรับสีหน้าจอ (ต้องเป็น Windows 10/11 แบบ 64 บิต)");
    EXPECT_TRUE(fx.RestoreColor());
    fx.Stop();
  }
  EXPECT_EQ(mag.Calls(), "");
}

TEST(ColorEffectSystem, WithoutTheSystemLibraryTheEffectIsUnavailable) {
  // The default loads only Windows' own library, never one beside the
  // program: Wine has none, so the double next to this test is ignored.
  ColorEffect fx;
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  std::wstring own = std::wstring(system, n) + L"\\Magnification.dll";
  bool present = GetFileAttributesW(own.c_str()) != INVALID_FILE_ATTRIBUTES;
  EXPECT_EQ(fx.Available(), present);
}

}  // namespace
}  // namespace kivra::win32
