#include "engine/core/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#if KIVRA_TEST_OPENSSL
#include <openssl/evp.h>
#endif

namespace kivra {
namespace {

// Every test of both compressions: on the SHA extensions where the CPU has
// them, and the plain code.
class Sha256Paths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Sha256UseCpuInstructions(GetParam()); }
  void TearDown() override { Sha256UseCpuInstructions(true); }
};
INSTANTIATE_TEST_SUITE_P(Sha256, Sha256Paths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "CpuInstructions" : "Plain"; });

TEST_P(Sha256Paths, KnownAnswers) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 448 bits: the padding needs a second block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.hex) << "input of " << c.input.size() << " bytes";
}

TEST_P(Sha256Paths, PiecesHashLikeTheWhole) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>((i * 37 + 11) & 0xFF);
  for (std::size_t cut : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 200u}) {
    Sha256 s;
    s.Add(std::string_view(data).substr(0, cut));
    s.Add(std::string_view(data).substr(cut));
    EXPECT_EQ(HexLower(s.Finish()), Sha256Hex(data)) << "cut at " << cut;
  }
}

#if KIVRA_TEST_OPENSSL
// Every length around the block and padding boundaries, against the
// system's library.
TEST_P(Sha256Paths, AgreesWithOpenSSLOnEveryLengthUpTo300) {
  std::string data;
  for (int len = 0; len <= 300; ++len) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), md, &mdLen, EVP_sha256(), nullptr), 1);
    Sha256Digest want{};
    std::copy(md, md + 32, want.begin());
    EXPECT_EQ(Sha256Of(data), want) << "length " << len;
    data += static_cast<char>((len * 131 + 7) & 0xFF);
  }
}
#endif

TEST(Sha256, BothCompressionsAgreeOnLongInputs) {
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  Sha256UseCpuInstructions(false);
  const std::string plain = Sha256Hex(data);
  Sha256UseCpuInstructions(true);
  EXPECT_EQ(Sha256Hex(data), plain);
}

}  // namespace
}  // namespace kivra
