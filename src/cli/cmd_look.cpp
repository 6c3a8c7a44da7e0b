// Looks: matrix, scaled, preview, grade, lut.
#include <fmt/format.h>
#include <cstdio>

#include "cli/cli.hpp"
#include "engine/img/image_file.hpp"
#include "engine/look/cube.hpp"
#include "engine/look/look.hpp"

namespace kivra::cli {

namespace {

int runMatrix(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.minPositional = 4, .maxPositional = 4});
  look::ColorMatrix m = look::Matrix(lookFrom(a.positional));  // clamps, as lookFrom warns
  for (int i = 0; i < 5; ++i) {
    std::string line;
    for (int j = 0; j < 5; ++j) {
      if (j) line += ' ';
      line += fmt::format("{:.9g}", static_cast<double>(m[i * 5 + j]));
    }
    std::puts(line.c_str());
  }
  return ExitOK;
}

int runScaled(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.minPositional = 5, .maxPositional = 5});
  const look::Look given = lookFrom(a.positional);  // its warnings first, then the strength's
  look::Look l = look::Scaled(given, strengthFrom(a.positional[4], "percent"));
  fmt::print("{} {} {} {}\n", l.Brightness, l.Contrast, l.Saturation, l.Warmth);
  return ExitOK;
}

int runPreview(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.minPositional = 7, .maxPositional = 7});
  look::Color c{};
  for (int i = 0; i < 3; ++i) {
    std::int64_t v = parseInt(a.positional[4 + i], "colour");
    if (v < 0 || v > 255) throw UsageError{fmt::format("colour components are 0..255, not {}", v)};
    c[i] = static_cast<std::uint8_t>(v);
  }
  look::Color out = look::PreviewRGB(look::Look{lookFrom(a.positional)}, c);
  fmt::print("{} {} {}\n", out[0], out[1], out[2]);
  return ExitOK;
}

int runLut(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.options = {"--look", "--strength"}, .minPositional = 1, .maxPositional = 1});
  look::Look l = scaledLookOption(a);
  warnExtension(a.positional[0], ".cube", "a .cube LUT");
  if (auto s = look::WriteCube(a.positional[0], l); !s) return failWith(s.error());
  return ExitOK;
}

int runGrade(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.options = {"--look", "--strength"}, .minPositional = 2, .maxPositional = 2});
  look::Look l = scaledLookOption(a);
  auto in = readUpright(a.positional[0]);
  if (!in) return failWith(in.error());
  warnExtension(a.positional[1], ".png", "PNG");
  img::RGB graded = look::Grade(*in, l);
  if (auto s = img::WritePNGFile(a.positional[1], graded); !s) return failWith(s.error());
  return ExitOK;
}

constexpr Command commands[] = {
    {"matrix", "print the 5×5 colour matrix of a look",
     "usage: kivra-cli matrix B C S W\n"
     "Prints the colour matrix of the look (brightness, contrast, saturation, warmth; each\n"
     "limited to -30..30): 5 lines of 5 single-precision numbers, \"%.9g\", one space apart.\n"
     "Rows are the inputs r, g, b, a, 1; columns the outputs r, g, b, a, unused.\n",
     runMatrix},
    {"scaled", "scale a look by a strength percentage",
     "usage: kivra-cli scaled B C S W PERCENT\n"
     "Prints \"B C S W\": each field times PERCENT/100 (PERCENT limited to 0..100), rounded\n"
     "half to even, limited to -30..30.\n",
     runScaled},
    {"preview", "grade one colour",
     "usage: kivra-cli preview B C S W R G B\n"
     "Prints \"R G B\": the colour (components 0..255) through the look's matrix, as the\n"
     "program's before/after swatches show it.\n",
     runPreview},
    {"grade", "grade an image file into a PNG",
     "usage: kivra-cli grade IN OUT.png --look B,C,S,W [--strength P]\n"
     "Scales the look by P percent (default 100), grades IN (PNG, JPEG or WebP; alpha dropped, grey\n"
     "spread to colour; JPEG turned upright by its EXIF orientation) and writes OUT.png whole\n"
     "or not at all.\n" KIVRA_IMAGE_INPUT_LIMITS,
     runGrade},
    {"lut", "export a look as a 3D LUT (.cube)",
     "usage: kivra-cli lut OUT.cube --look B,C,S,W [--strength P]\n"
     "Scales the look by P percent (default 100) and writes its 33×33×33 \".cube\" table.\n",
     runLut},
};

}  // namespace

std::span<const Command> lookCommands() { return commands; }

}  // namespace kivra::cli
