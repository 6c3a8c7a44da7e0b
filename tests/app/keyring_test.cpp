// The Linux token protection with a real Secret Service keyring (the
// runner starts one in a D-Bus session of its own) and without one.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/state_file.hpp"
#include "app/token_protector.hpp"
#include "app_fixture.hpp"

namespace kivra::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool contains(const Bytes& data, const std::string& text) {
  return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

TEST(Keyring, SealsAndOpensAcrossInstances) {
  const std::string token = "bearer-token-ของฉัน-0123456789";
  Bytes sealed;
  {
    auto p = app::NewSystemProtector();
    auto s = p->Protect(token);
    ASSERT_TRUE(s) << s.error().message;
    sealed = *s;
    EXPECT_FALSE(contains(sealed, token));
    auto again = p->Protect(token);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, sealed) << "a fresh nonce every time";
  }
  // A new process reads the key back from the keyring.
  auto p = app::NewSystemProtector();
  auto opened = p->Unprotect(sealed);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->value_or("<none>"), token);

  struct Case {
    const char* what;
    Bytes data;
    std::optional<std::string> want;
  };
  Bytes flipped = sealed;
  flipped.back() ^= 1;
  Bytes cut(sealed.begin(), sealed.end() - 1);
  const Case cases[] = {
      {"changed tag", flipped, std::string()},
      {"cut short", cut, std::string()},
      {"plain text", Bytes{'a', 'b', 'c'}, std::nullopt},
      {"other magic", Bytes(40, 'x'), std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = p->Unprotect(c.data);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(*r, c.want) << c.what;
  }
}

TEST(Keyring, AppKeepsTheTokenSealedInTheFile) {
  AppRig r("http://127.0.0.1:9", false);
  r.protector.reset();  // the system's protection
  r.build();
  r.a->setToken("tok-in-file");
  EXPECT_EQ(r.readState().find("tok-in-file"), std::string::npos) << r.readState();
  r.a.reset();
  r.build();
  EXPECT_EQ(r.a->token(), "tok-in-file");
}

TEST(NoKeyring, ProtectionFailsAndTheOldFileStays) {
  auto p = app::NewSystemProtector();
  auto s = p->Protect("tok");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message.starts_with("keyring: ")) << s.error().message;
  // Protected bytes cannot be opened now: an error, not a plain token.
  Bytes ours(64, 0);
  for (std::size_t i = 0; i < 4; ++i) ours[i] = static_cast<std::uint8_t>("KVT1"[i]);
  EXPECT_FALSE(p->Unprotect(ours));
  // A plain token of an earlier version is read without the keyring.
  auto plain = app::OpenToken("legacy-plain-token", *p);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "legacy-plain-token");
}

TEST(NoKeyring, AppLogsAndKeepsTheOldFile) {
  AppRig r("http://127.0.0.1:9", false);
  r.protector.reset();
  const std::string old = "{\n  \"perf\": \"Studio\"\n}";
  ASSERT_TRUE(WriteFileAtomic(r.stateFile(), old));
  r.build();
  ::testing::internal::CaptureStderr();
  r.a->setToken("never-in-the-clear");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("save state: keyring: "), std::string::npos) << log;
  EXPECT_EQ(log.find("never-in-the-clear"), std::string::npos);
  EXPECT_EQ(r.readState(), old);
}

}  // namespace
}  // namespace kivra::testing
