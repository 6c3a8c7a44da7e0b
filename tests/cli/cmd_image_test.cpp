#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "engine/img/blur.hpp"
#include "engine/img/image_file.hpp"
#include "engine/img/resample.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::img {
namespace {

namespace fs = std::filesystem;

class CliImage : public ::testing::Test {
 protected:
  kivra::test_support::ScratchDir scratch_{"kivra-cli-image"};
  const fs::path& dir_ = scratch_.path();

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Exit code of kivra-cli with the arguments (already quoted where needed).
  static int cli(const std::string& args) {
#ifdef _WIN32
    // A cross build run under Wine knows the program by its Unix path: the
    // same file is on drive Z:. cmd.exe hands back the exit code as it is.
    std::string exe = KIVRA_CLI;
    if (exe.starts_with('/')) {
      exe = "Z:" + exe;
      for (char& c : exe)
        if (c == '/') c = '\\';
    }
    return std::system((exe + " " + args + " >NUL 2>&1").c_str());
#else
    int status = std::system((std::string(KIVRA_CLI) + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  }

  void write(const std::string& name, const AnyImage& im) const { ASSERT_TRUE(WritePNGFile(path(name), im)); }

  AnyImage read(const std::string& name) const {
    auto im = ReadImageFile(path(name));
    EXPECT_TRUE(im.has_value()) << name;
    return im ? *im : AnyImage{};
  }

 private:
};

template <class Image>
Image randomImage(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Image im{w, h, Bytes(static_cast<std::size_t>(w) * h * Image::Channels)};
  for (auto& b : im.Pix) b = static_cast<std::uint8_t>(rng());
  if constexpr (Image::Channels == 4)
    for (std::size_t p = 3; p < im.Pix.size(); p += 4) im.Pix[p] = static_cast<std::uint8_t>(im.Pix[p] | 1);
  return im;
}

TEST_F(CliImage, ResizeKeepsTheKindAndUsesTheEngine) {
  RGB rgb = randomImage<RGB>(37, 21, 1);
  Gray gray = randomImage<Gray>(37, 21, 2);
  Layer layer = randomImage<Layer>(37, 21, 3);
  write("rgb.png", rgb);
  write("gray.png", gray);
  write("layer.png", layer);
  ASSERT_EQ(cli(path("rgb.png") + " " + path("o1.png") + " 20 9"), 2) << "the command name is missing";
  ASSERT_EQ(cli("resize " + path("rgb.png") + " " + path("o1.png") + " 20 9"), 0);
  EXPECT_EQ(std::get<RGB>(read("o1.png")), rgb.Resize(20, 9));
  ASSERT_EQ(cli("resize " + path("gray.png") + " " + path("o2.png") + " 50 30"), 0);
  EXPECT_EQ(std::get<Gray>(read("o2.png")), gray.Resize(50, 30));
  ASSERT_EQ(cli("resize " + path("layer.png") + " " + path("o3.png") + " 12 40 --kernel lanczos3"), 0);
  EXPECT_EQ(std::get<Layer>(read("o3.png")), layer.Resize(12, 40, lanczos3Kernel));
  ASSERT_EQ(cli("resize " + path("layer.png") + " " + path("o4.png") + " 12 40"), 0);
  EXPECT_EQ(std::get<Layer>(read("o4.png")), layer.Resize(12, 40, triangleKernel));
}

TEST_F(CliImage, BlurKeepsTheKindAndUsesTheEngine) {
  RGB rgb = randomImage<RGB>(30, 17, 4);
  Gray gray = randomImage<Gray>(30, 17, 5);
  Layer layer = randomImage<Layer>(30, 17, 6);
  write("rgb.png", rgb);
  write("gray.png", gray);
  write("layer.png", layer);
  ASSERT_EQ(cli("blur " + path("rgb.png") + " " + path("o1.png") + " 2.5"), 0);
  EXPECT_EQ(std::get<RGB>(read("o1.png")), rgb.Blur(2.5));
  ASSERT_EQ(cli("blur " + path("gray.png") + " " + path("o2.png") + " 7"), 0);
  EXPECT_EQ(std::get<Gray>(read("o2.png")), gray.Blur(7));
  ASSERT_EQ(cli("blur " + path("layer.png") + " " + path("o3.png") + " 1.2"), 0);
  EXPECT_EQ(std::get<Layer>(read("o3.png")), layer.Blur(1.2));
  ASSERT_EQ(cli("blur " + path("rgb.png") + " " + path("o4.png") + " 0"), 0);
  EXPECT_EQ(std::get<RGB>(read("o4.png")), rgb);
}

TEST_F(CliImage, BadArgumentsAndFailuresWriteNothing) {
  write("rgb.png", randomImage<RGB>(8, 8, 7));
  const std::string in = path("rgb.png"), out = path("out.png");
  struct Case {
    std::string args;
    int code;
  } cases[] = {
      {"resize " + in + " " + out + " 5", 2},                          // missing H
      {"resize " + in + " " + out + " 0 5", 2},                        // size below 1
      {"resize " + in + " " + out + " 5 x", 2},                        // not a number
      {"resize " + in + " " + out + " 100000 5", 2},                   // too large
      {"resize " + in + " " + out + " 5 5 --kernel box", 2},           // unknown kernel
      {"resize " + in + " " + out + " 5 5 --kernel lanczos3", 1},      // no alpha to use it on
      {"resize " + path("missing.png") + " " + out + " 5 5", 1},       // no input
      {"resize " + in + " " + path("no/such/dir/o.png") + " 5 5", 1},  // cannot write
      {"blur " + in + " " + out, 2},                                   // missing SIGMA
      {"blur " + in + " " + out + " nan", 2},
      {"blur " + in + " " + out + " 5000", 2},
      {"blur " + path("missing.png") + " " + out + " 2", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli(c.args), c.code) << c.args;
    EXPECT_FALSE(fs::exists(out)) << c.args;
  }
  EXPECT_EQ(cli("resize --help"), 0);
  EXPECT_EQ(cli("blur --help"), 0);
}

}  // namespace
}  // namespace kivra::img
