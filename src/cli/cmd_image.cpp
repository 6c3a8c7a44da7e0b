// Images: resize, blur. Both read and write image files, which only builds
// with image-file support have; elsewhere the table is empty.
#include <cmath>
#include <fmt/format.h>
#include <variant>

#include "cli/cli.hpp"
#include "engine/img/blur.hpp"
#include "engine/img/image_file.hpp"
#include "engine/img/resample.hpp"

namespace kivra::cli {

namespace {

// Bounds on what the tool is asked to make, so that a typing slip does not
// turn into an allocation of many gigabytes or an hour of blurring.
constexpr std::int64_t maxSide = 1 << 16;
constexpr double maxSigma = 1000;

int runResize(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.options = {"--kernel"}, .minPositional = 4, .maxPositional = 4});
  const std::int64_t w = parseInt(a.positional[2], "W"), h = parseInt(a.positional[3], "H");
  if (w < 1 || h < 1 || w > maxSide || h > maxSide)
    throw UsageError{fmt::format("W and H are 1 to {}, not {}×{}", maxSide, w, h)};
  if (w * h > img::DefaultMaxPixels) throw UsageError{fmt::format("{}×{} is too large", w, h)};
  const img::Kernel* kernel = &img::triangleKernel;
  const auto name = a.option("--kernel");
  if (name && *name == "lanczos3") {
    kernel = &img::lanczos3Kernel;
  } else if (name && *name != "triangle") {
    throw UsageError{fmt::format("--kernel is triangle or lanczos3, not {:?}", *name)};
  }
  auto in = img::ReadImageFile(a.positional[0]);
  if (!in) return failWith(in.error());
  const int W = static_cast<int>(w), H = static_cast<int>(h);
  img::AnyImage out;
  if (const auto* layer = std::get_if<img::Layer>(&*in)) {
    out = layer->Resize(W, H, *kernel);
  } else if (kernel != &img::triangleKernel) {
    // Frames and masks are always resampled with the triangle kernel.
    return failWith(Error{"--kernel lanczos3 applies to images with alpha only"});
  } else if (const auto* rgb = std::get_if<img::RGB>(&*in)) {
    out = rgb->Resize(W, H);
  } else {
    out = std::get<img::Gray>(*in).Resize(W, H);
  }
  warnExtension(a.positional[1], ".png", "PNG");
  if (auto s = img::WritePNGFile(a.positional[1], out); !s) return failWith(s.error());
  return ExitOK;
}

int runBlur(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.minPositional = 3, .maxPositional = 3});
  const double sigma = parseReal(a.positional[2], "SIGMA");
  if (sigma > maxSigma) throw UsageError{fmt::format("SIGMA is at most {:g}", maxSigma)};
  auto in = img::ReadImageFile(a.positional[0]);
  if (!in) return failWith(in.error());
  img::AnyImage out = std::visit([sigma](const auto& im) { return img::AnyImage(im.Blur(sigma)); }, *in);
  warnExtension(a.positional[1], ".png", "PNG");
  if (auto s = img::WritePNGFile(a.positional[1], out); !s) return failWith(s.error());
  return ExitOK;
}

constexpr Command commands[] = {
    {"resize", "resample an image file into a PNG",
     "usage: kivra-cli resize IN OUT.png W H [--kernel triangle|lanczos3]\n"
     "Resamples IN (PNG) to W×H pixels and writes OUT.png whole or not at all. Colour and\n"
     "grey images use the triangle kernel (RGB::Resize, Gray::Resize); images with alpha\n"
     "are premultiplied, resampled with the kernel (default triangle) and unpremultiplied\n"
     "(Layer::Resize). --kernel lanczos3 takes images with alpha only (RGBA and grey+alpha\n"
     "PNG); colour and grey images are always resampled with the triangle kernel.\n" KIVRA_IMAGE_INPUT_LIMITS,
     runResize},
    {"blur", "blur an image file into a PNG",
     "usage: kivra-cli blur IN OUT.png SIGMA\n"
     "Blurs IN (PNG) with the Gaussian-like blur of the given sigma (at most 1000; 0 or\n"
     "less copies) and writes OUT.png whole or not at all: colour, grey and images with\n"
     "alpha (every channel blurred alike, alpha included) keep their kind.\n" KIVRA_IMAGE_INPUT_LIMITS,
     runBlur},
};

}  // namespace

std::span<const Command> imageCommands() { return commands; }

}  // namespace kivra::cli
