#include "engine/look/cube.hpp"

#include <fmt/format.h>

#include <iterator>

#include "engine/core/file.hpp"
#include "engine/core/numeric.hpp"

namespace kivra::look {

std::string CubeText(const Look& look) {
  ColorMatrix m = Matrix(look);
  std::string text;
  text.reserve(128 + CubeSize * CubeSize * CubeSize * 33);
  text += "TITLE \"KIVRA SERVICE Prismo\"\nLUT_3D_SIZE 33\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
  auto out = std::back_inserter(text);
  for (int b = 0; b < CubeSize; ++b) {
    for (int g = 0; g < CubeSize; ++g) {
      for (int r = 0; r < CubeSize; ++r) {
        // Grid index i stands for i/32 (exact: 0.03125 steps).
        const double v[5] = {r * 0.03125, g * 0.03125, b * 0.03125, 1.0, 1.0};
        double o[3];
        for (int k = 0; k < 3; ++k) {
          double sum = 0;
          for (int j = 0; j < 5; ++j) sum += static_cast<double>(m[j * 5 + k]) * v[j];
          o[k] = clampF(sum, 0.0, 1.0);
        }
        // fmt rounds correctly on every system (unlike some C runtimes' printf).
        fmt::format_to(out, "{:.8f} {:.8f} {:.8f}\n", o[0], o[1], o[2]);
      }
    }
  }
  return text;
}

Status WriteCube(const std::string& path, const Look& look) { return WriteFileAtomic(path, CubeText(look)); }

}  // namespace kivra::look
