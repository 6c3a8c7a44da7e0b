// The live projection's rendering.
#include "engine/scene/projection.hpp"

#include <algorithm>
#include <cstdlib>

#include "engine/core/numeric.hpp"
#include "engine/scene/composition.hpp"

namespace kivra::scene {

double meanDiff(const img::RGB& a, const img::RGB& b) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < a.Pix.size(); ++i) sum += std::abs(int{a.Pix[i]} - int{b.Pix[i]});
  return a.Pix.empty() ? 0.0 : static_cast<double>(sum) / static_cast<double>(a.Pix.size());
}

Projection projectFrame(const img::RGB& frame, double t, const Scene& s, std::int64_t previewW, std::int64_t previewH) {
  const int w = frame.W, h = frame.H;
  // Re-rendered at no more than the profile's preview size.
  double k = std::min({1.0, static_cast<double>(previewW) / w, static_cast<double>(previewH) / h});
  img::RGB reduced =
      k < 1 ? frame.Resize(std::max(1, static_cast<int>(pyRound(w * k))), std::max(1, static_cast<int>(pyRound(h * k))))
            : frame;
  Projection p;
  p.out = CompositeScene(std::move(reduced), t, s);
  if (p.out.W != w || p.out.H != h) p.out = p.out.Resize(w, h);
  p.grabbedThumb = frame.Resize(ThumbW, ThumbH);
  p.shownThumb = p.out.Resize(ThumbW, ThumbH);
  return p;
}

}  // namespace kivra::scene
