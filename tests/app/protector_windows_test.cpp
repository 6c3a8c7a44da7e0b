// The Windows token protection: DPAPI bound to the user.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/state_file.hpp"
#include "app/token_protector.hpp"

namespace kivra::testing {
namespace {

TEST(Dpapi, SealsOpensAndTakesPlainTokens) {
  const std::string token = "bearer-token-ของฉัน-0123456789";
  auto p = app::NewSystemProtector();
  auto sealed = p->Protect(token);
  ASSERT_TRUE(sealed) << sealed.error().message;
  EXPECT_EQ(std::search(sealed->begin(), sealed->end(), token.begin(), token.end()), sealed->end());
  auto opened = app::NewSystemProtector()->Unprotect(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->value_or("<none>"), token);

  std::vector<std::uint8_t> changed = *sealed;
  changed[changed.size() / 2] ^= 0x40;
  auto bad = p->Unprotect(changed);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->has_value()) << "changed bytes are not protected data";

  // Through the state file's text: the sealed form round-trips, and a plain
  // token of an earlier version (Base64 by chance or not) is the token.
  auto text = app::SealToken(token, *p);
  ASSERT_TRUE(text);
  EXPECT_EQ(app::OpenToken(*text, *p).value_or(""), token);
  for (std::string legacy : {"legacy-token", "abcd1234"}) EXPECT_EQ(app::OpenToken(legacy, *p).value_or(""), legacy);
}

}  // namespace
}  // namespace kivra::testing
