/*
 * Plain scalar versions of the image operations: compositing, alpha conversion, resampling and
 * blurring. They work pixel by pixel, and their results depend on the exact order of the
 * arithmetic, above all on where values are rounded to bytes. Resampling makes a horizontal pass
 * and then a vertical one, both using the tables from weights(). Blurring stays in float across
 * its passes and picks a true Gaussian or repeated box averages by sigma. The functions share no
 * state.
 */
#include "reference.hpp"

#include <algorithm>
#include <cmath>

namespace kivra::img::ref {

namespace {

std::size_t at(int x, int y, int w, int ch) { return (static_cast<std::size_t>(y) * w + x) * ch; }

}  // namespace

// Places src with its corner at (x, y), which may be negative; pixels outside dst are skipped.
// Alpha 128 with 200 over 100 gives (25600 + 12700 + 127) / 255 = 150. The cases for alpha 0 and
// 255 give what the formula would.
void over(RGB& dst, const Layer& src, int x, int y) {
  for (int ly = 0; ly < src.H; ++ly)
    for (int lx = 0; lx < src.W; ++lx) {
      int dx = x + lx, dy = y + ly;
      if (dx < 0 || dy < 0 || dx >= dst.W || dy >= dst.H) continue;
      const std::uint8_t* s = &src.Pix[at(lx, ly, src.W, 4)];
      std::uint8_t* d = &dst.Pix[at(dx, dy, dst.W, 3)];
      int a = s[3];
      if (a == 0) continue;
      for (int c = 0; c < 3; ++c) d[c] = a == 255 ? s[c] : static_cast<std::uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
    }
}

void layerOver(Layer& dst, const Layer& src, int x, int y) {
  for (int ly = 0; ly < src.H; ++ly)
    for (int lx = 0; lx < src.W; ++lx) {
      int dx = x + lx, dy = y + ly;
      if (dx < 0 || dy < 0 || dx >= dst.W || dy >= dst.H) continue;
      const std::uint8_t* s = &src.Pix[at(lx, ly, src.W, 4)];
      std::uint8_t* d = &dst.Pix[at(dx, dy, dst.W, 4)];
      float sa = static_cast<float>(s[3]) / 255.0f;
      // Leaving here for a transparent source also keeps oa above 0 for the division below.
      if (sa == 0) continue;
      float da = static_cast<float>(d[3]) / 255.0f;
      float one = 1.0f - sa;
      float oa = one * da;
      oa = oa + sa;
      // Colours are stored unmultiplied, so each side is weighted by its alpha and the sum divided
      // by the resulting alpha. Over a transparent pixel that gives back the source colour. Float
      // arithmetic isn't associative, so regrouping these steps can change a result byte.
      for (int c = 0; c < 3; ++c) {
        float src_part = static_cast<float>(s[c]) * sa;
        float dst_part = static_cast<float>(d[c]) * da;
        dst_part = dst_part * one;
        float sum = src_part + dst_part;
        d[c] = round(sum / oa);
      }
      d[3] = round(oa * 255.0f);
    }
}

RGB composite(const RGB& a, const RGB& b, const Gray& mask) {
  RGB out = NewRGB(a.W, a.H);
  for (std::size_t i = 0; i < out.Pix.size(); ++i) {
    // One mask byte serves three channel bytes: i from 3 to 5 reads mask pixel 1. Mask 0 gives b
    // exactly, since 127 / 255 is 0. Mask 128 with a 200 and b 100 adds 12927 / 255 = 50, giving
    // 150.
    int m = mask.Pix[i / 3];
    int t = m * (a.Pix[i] - b.Pix[i]) + 127;
    out.Pix[i] = static_cast<std::uint8_t>(b.Pix[i] + t / 255);
  }
  return out;
}

RGB blend(const RGB& a, const RGB& b, double alpha) {
  RGB out = NewRGB(a.W, a.H);
  const float f = static_cast<float>(alpha);
  for (std::size_t i = 0; i < out.Pix.size(); ++i) {
    float diff = static_cast<float>(b.Pix[i] - a.Pix[i]);
    float v = static_cast<float>(a.Pix[i]) + diff * f;
    out.Pix[i] = round(v);
  }
  return out;
}

// Rounds to bytes, so the way back isn't exact: 200 at alpha 128 becomes 100, and unpremultiply
// turns that into 25564 / 128 = 199.
Bytes premultiply(const Bytes& pix) {
  Bytes out = pix;
  for (std::size_t p = 0; p + 3 < pix.size(); p += 4)
    for (int c = 0; c < 3; ++c) out[p + c] = static_cast<std::uint8_t>((pix[p + c] * pix[p + 3] + 127) / 255);
  return out;
}

void unpremultiply(Bytes& pix) {
  for (std::size_t p = 0; p + 3 < pix.size(); p += 4) {
    int a = pix[p + 3];
    for (int c = 0; c < 3; ++c) {
      // Alpha 0 would divide by zero and has no colour to recover. The cap below matters when a
      // colour exceeds its alpha: 10 at alpha 5 would give 510.
      if (a == 0) pix[p + c] = 0;
      else if (a != 255) pix[p + c] = static_cast<std::uint8_t>(std::min(255, (pix[p + c] * 255 + a / 2) / a));
    }
  }
}

// For each output position, lists the first input position, the number of inputs and their
// weights. Shrinking widens the kernel by the scale so that skipped pixels still count; enlarging
// keeps its width. From 4 to 2 with support 1, the centre of output 0 is 1, the window is inputs 0
// to 2, and the kernel is read at -0.25, 0.25 and 0.75.
Weights weights(int in, int out, const Kernel& k) {
  Weights r;
  double scale = static_cast<double>(in) / out;
  double fs = scale > 1 ? scale : 1;
  double support = k.support * fs;
  int stride = 2 * static_cast<int>(std::ceil(support)) + 1;
  for (int i = 0; i < out; ++i) {
    double center = (i + 0.5) * scale;
    int xmin = static_cast<int>(std::max(0.0, std::floor(center - support + 0.5)));
    int xmax = static_cast<int>(std::min(static_cast<double>(in), std::floor(center + support + 0.5)));
    int n = std::min(xmax - xmin, stride);
    std::vector<float> w;
    double sum = 0;
    for (int j = xmin; j < xmin + n; ++j) {
      double v = k.f((j - center + 0.5) / fs);
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    // Windows are cut at the image border, so without this division edges would darken or
    // brighten. A zero sum leaves the weights as they are.
    if (sum != 0)
      for (float& v : w) v = static_cast<float>(v / sum);
    r.start.push_back(xmin);
    r.count.push_back(n);
    r.w.push_back(w);
  }
  return r;
}

Bytes resample(const Bytes& pix, int inW, int inH, int ch, int outW, int outH, const Kernel& k) {
  if (inW == outW && inH == outH) return pix;
  Bytes mid = pix;
  if (inW != outW) {
    Weights h = weights(inW, outW, k);
    mid.assign(static_cast<std::size_t>(outW) * inH * ch, 0);
    for (int y = 0; y < inH; ++y)
      for (int i = 0; i < outW; ++i)
        for (int c = 0; c < ch; ++c) {
          float acc = 0;
          for (int t = 0; t < h.count[i]; ++t) {
            float v = static_cast<float>(pix[at(h.start[i] + t, y, inW, ch) + c]);
            acc = acc + v * h.w[i][t];
          }
          // Rounding to bytes between the passes is part of the result: swapping the passes or
          // keeping floats can change the output.
          mid[at(i, y, outW, ch) + c] = round(acc);
        }
  }
  if (inH == outH) return mid;
  Weights v = weights(inH, outH, k);
  Bytes out(static_cast<std::size_t>(outW) * outH * ch);
  const std::size_t row = static_cast<std::size_t>(outW) * ch;
  for (int o = 0; o < outH; ++o)
    for (std::size_t x = 0; x < row; ++x) {
      float acc = 0;
      for (int t = 0; t < v.count[o]; ++t) acc = acc + static_cast<float>(mid[(v.start[o] + t) * row + x]) * v.w[o][t];
      out[o * row + x] = round(acc);
    }
  return out;
}

std::vector<float> gauss(double sigma) {
  // The taps reach three sigma to each side: sigma 1 gives r = 3 and 7 taps, with the centre at
  // index r. Dividing by the sum keeps a flat area unchanged up to float rounding.
  int r = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> raw;
  double sum = 0;
  for (int i = -r; i <= r; ++i) {
    raw.push_back(std::exp(-static_cast<double>(i * i) / (2 * (sigma * sigma))));
    sum += raw.back();
  }
  std::vector<float> taps;
  for (double v : raw) taps.push_back(static_cast<float>(v / sum));
  return taps;
}

namespace {

// Reads in[x, y, c] with positions clamped to the image.
struct View {
  const std::vector<float>& v;
  int W, H, ch;
  float operator()(int x, int y, int c) const {
    // Border pixels repeat outwards. W and H must be at least 1, or std::clamp would get a lower
    // bound above its upper one.
    x = std::clamp(x, 0, W - 1), y = std::clamp(y, 0, H - 1);
    return v[(static_cast<std::size_t>(y) * W + x) * ch + c];
  }
};

// in and out must be different vectors, since later pixels still read unblurred neighbours, and
// out must already have its full size.
void conv(const std::vector<float>& in, std::vector<float>& out, int W, int H, int ch, const std::vector<float>& taps,
          bool horizontal) {
  View view{in, W, H, ch};
  int r = static_cast<int>(taps.size() / 2);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < ch; ++c) {
        float acc = 0;
        for (int l = -r; l <= r; ++l) {
          float s = horizontal ? view(x + l, y, c) : view(x, y + l, c);
          acc = acc + s * taps[l + r];
        }
        out[(static_cast<std::size_t>(y) * W + x) * ch + c] = acc;
      }
}

void box(const std::vector<float>& in, std::vector<float>& out, int W, int H, int ch, int r, bool horizontal) {
  if (r <= 0) {
    out = in;
    return;
  }
  View view{in, W, H, ch};
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  const int lines = horizontal ? H : W, length = horizontal ? W : H;
  for (int line = 0; line < lines; ++line)
    for (int c = 0; c < ch; ++c) {
      auto get = [&](int p) { return horizontal ? view(p, line, c) : view(line, p, c); };
      float s = 0;
      // Only the first window is summed in full; later ones add the pixel entering and subtract
      // the one leaving. With r = 1 and 10, 20, 30, the sum starts at 10 + 10 + 20 = 40, then 30 -
      // 10 makes it 60.
      for (int i = -r; i <= r; ++i) s = s + get(i);
      for (int p = 0; p < length; ++p) {
        int x = horizontal ? p : line, y = horizontal ? line : p;
        out[(static_cast<std::size_t>(y) * W + x) * ch + c] = s * inv;
        float diff = get(p + r + 1) - get(p - r);
        s = s + diff;
      }
    }
}

// Finds three odd box widths that together approximate the Gaussian; odd widths have a centre
// pixel. Sigma 4 gives an ideal of 8.06, so wl is 7 and wu is 9; m is 1.5 rounded to 2, and the
// widths are 7, 7, 9.
std::array<int, 3> sizes(double sigma) {
  double ideal = std::sqrt(12 * (sigma * sigma) / 3 + 1);
  int wl = static_cast<int>(std::floor(ideal));
  if (wl % 2 == 0) wl--;
  int wu = wl + 2;
  double m = std::round((12 * (sigma * sigma) - 3 * wl * wl - 12 * wl - 9) / (-4.0 * wl - 4));
  std::array<int, 3> s{};
  for (int i = 0; i < 3; ++i) s[i] = i < m ? wl : wu;
  return s;
}

}  // namespace

void blurF(std::vector<float>& v, int W, int H, int ch, double sigma) {
  if (sigma <= 0) return;
  std::vector<float> scratch(v.size());
  if (sigma <= 3) {
    std::vector<float> taps = gauss(sigma);
    conv(v, scratch, W, H, ch, taps, true);
    conv(scratch, v, W, H, ch, taps, false);
    return;
  }
  // Each round goes through scratch and ends in v, so the next one continues from the blurred
  // values.
  for (int s : sizes(sigma)) {
    box(v, scratch, W, H, ch, (s - 1) / 2, true);
    box(scratch, v, W, H, ch, (s - 1) / 2, false);
  }
}

Bytes blurN(const Bytes& pix, int W, int H, int ch, double sigma) {
  if (sigma <= 0 || W <= 0 || H <= 0) return pix;
  // All passes run on floats and rounding happens once at the end, so no rounding to bytes builds
  // up between them.
  std::vector<float> v(pix.begin(), pix.end());
  blurF(v, W, H, ch, sigma);
  Bytes out(pix.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = round(v[i]);
  return out;
}

}  // namespace kivra::img::ref
