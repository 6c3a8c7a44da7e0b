#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/img/buffers.hpp"

namespace kivra::img {
namespace {

constexpr RGBA red{255, 0, 0, 255}, blue{0, 0, 255, 255}, ghost{10, 20, 30, 40};

RGBA at(const Layer& l, int x, int y) {
  const std::uint8_t* p = &l.Pix[(static_cast<std::size_t>(y) * l.W + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The layer as text, one line per row: '.' transparent, 'r' red, 'b' blue,
// '?' anything else.
std::string picture(const Layer& l) {
  std::string s;
  for (int y = 0; y < l.H; ++y) {
    for (int x = 0; x < l.W; ++x) {
      RGBA c = at(l, x, y);
      s += c == RGBA{} ? '.' : c == red ? 'r' : c == blue ? 'b' : '?';
    }
    s += '\n';
  }
  return s;
}

std::set<std::pair<int, int>> setPixels(const Layer& l) {
  std::set<std::pair<int, int>> s;
  for (int y = 0; y < l.H; ++y)
    for (int x = 0; x < l.W; ++x)
      if (at(l, x, y) != RGBA{}) s.insert({x, y});
  return s;
}

TEST(Draw, SetClipsAndOverwritesWithoutBlending) {
  Layer l = NewLayer(2, 2);
  l.Fill(red);
  l.set(1, 1, ghost);  // half transparent over opaque: replaced, alpha included
  EXPECT_EQ(at(l, 1, 1), ghost);
  for (auto [x, y] : {std::pair{-1, 0}, {2, 0}, {0, -1}, {0, 2}}) l.set(x, y, blue);
  EXPECT_EQ(picture(l), "rr\nr?\n");
}

TEST(Draw, RectAndRectLine) {
  Layer l = NewLayer(6, 4);
  l.Rect(-3, 1, 2, 9, red);
  EXPECT_EQ(picture(l), "......\nrrr...\nrrr...\nrrr...\n");

  // Width 5 on a 6×6 square: the insets 0, 1 and 2 are drawn, inset 3 would be
  // empty and stops it.
  Layer sq = NewLayer(8, 8);
  sq.RectLine(1, 1, 6, 6, red, 5);
  EXPECT_EQ(picture(sq),
            "........\n"
            ".rrrrrr.\n"
            ".rrrrrr.\n"
            ".rrrrrr.\n"
            ".rrrrrr.\n"
            ".rrrrrr.\n"
            ".rrrrrr.\n"
            "........\n");
  Layer two = NewLayer(7, 5);
  two.RectLine(0, 0, 6, 4, blue, 1);
  two.RectLine(1, 1, 5, 3, red, 1);
  EXPECT_EQ(picture(two), "bbbbbbb\nbrrrrrb\nbr...rb\nbrrrrrb\nbbbbbbb\n");
  Layer none = NewLayer(4, 4);
  none.RectLine(3, 0, 1, 3, red, 2);
  none.RectLine(0, 0, 3, 3, red, 0);
  none.RectLine(0, 0, 3, 3, red, -2);
  EXPECT_EQ(setPixels(none).size(), 0u);
  // Partly outside: only the inside part.
  Layer clip = NewLayer(4, 3);
  clip.RectLine(-2, 1, 2, 5, red, 1);
  EXPECT_EQ(picture(clip), "....\nrrr.\n..r.\n");
}

TEST(Draw, EllipseRules) {
  Layer one = NewLayer(5, 5);
  one.Ellipse(2, 3, 2, 3, red, std::nullopt, 0);  // radii 0.5: exactly one pixel
  EXPECT_EQ(setPixels(one), (std::set<std::pair<int, int>>{{2, 3}}));

  // Box 0…8 × 0…4: centre (4, 2), radii 4.5 and 2.5.
  Layer e = NewLayer(9, 5);
  e.Ellipse(0, 0, 8, 4, red, std::nullopt, 0);
  EXPECT_EQ(picture(e),
            "..rrrrr..\n"
            "rrrrrrrrr\n"
            "rrrrrrrrr\n"
            "rrrrrrrrr\n"
            "..rrrrr..\n");
  // Outline width 1: the fill is the ellipse of radii 3.5 and 1.5.
  Layer ring = NewLayer(9, 5);
  ring.Ellipse(0, 0, 8, 4, red, blue, 1);
  EXPECT_EQ(picture(ring),
            "..bbbbb..\n"
            "bbrrrrrbb\n"
            "brrrrrrrb\n"
            "bbrrrrrbb\n"
            "..bbbbb..\n");
  // Radii below the width: all outline.
  Layer small = NewLayer(6, 6);
  small.Ellipse(1, 1, 4, 4, red, blue, 3);
  EXPECT_FALSE(setPixels(small).empty());
  EXPECT_EQ(picture(small).find('r'), std::string::npos);
  // No outline colour, or width 0: all fill.
  Layer plain = NewLayer(6, 6);
  plain.Ellipse(1, 1, 4, 4, red, blue, 0);
  EXPECT_EQ(picture(plain).find('b'), std::string::npos);
  // Inverted box: nothing.
  Layer inv = NewLayer(6, 6);
  inv.Ellipse(4, 1, 1, 4, red, std::nullopt, 0);
  EXPECT_TRUE(setPixels(inv).empty());
  // Centred on the corner: the inside quarter (x² + y² ≤ 3.5²); one far away
  // draws nothing and does not fail.
  Layer out = NewLayer(4, 4);
  out.Ellipse(-3, -3, 3, 3, red, std::nullopt, 0);
  out.Ellipse(1e12, 0, 2e12, 10, red, blue, 2);
  EXPECT_EQ(picture(out), "rrrr\nrrrr\nrrr.\nrr..\n");
}

TEST(Draw, ArcRules) {
  // From 185° to 345° on a wide ellipse: the upper rim only.
  Layer l = NewLayer(21, 9);
  l.Arc(0, 0, 20, 8, 185, 345, red, 1);
  auto pixels = setPixels(l);
  ASSERT_FALSE(pixels.empty());
  for (auto [x, y] : pixels) EXPECT_LT(y, 4) << x << "," << y;
  EXPECT_TRUE(pixels.count({10, 0})) << "top of the rim (270°)";
  // 300 → 60 does not wrap past 360: nothing.
  Layer wrap = NewLayer(21, 9);
  wrap.Arc(0, 0, 20, 8, 300, 60, red, 1);
  EXPECT_TRUE(setPixels(wrap).empty());
  // 0 … 360 is the whole ring; width 0 acts as 1; the ring leaves the inside.
  Layer full = NewLayer(9, 5);
  full.Arc(0, 0, 8, 4, 0, 360, red, 0);
  EXPECT_EQ(picture(full),
            "..rrrrr..\n"
            "rr.....rr\n"
            "r.......r\n"
            "rr.....rr\n"
            "..rrrrr..\n");
  // 0° points right, 90° down: the lower-right quarter only.
  Layer quarter = NewLayer(9, 5);
  quarter.Arc(0, 0, 8, 4, 0, 90, red, 1);
  for (auto [x, y] : setPixels(quarter)) EXPECT_TRUE(x >= 4 && y >= 2) << x << "," << y;
  EXPECT_TRUE(setPixels(quarter).count({8, 2}));
  EXPECT_TRUE(setPixels(quarter).count({4, 4}));
}

TEST(Draw, LineExampleAndEnds) {
  Layer l = NewLayer(5, 3);
  l.Line({0, 0}, {3, 1}, red);
  // n = 3 + 1 = 4 steps: x 0, 0.75, 1.5, 2.25, 3 → 0, 1, 2, 2, 3 (halves away
  // from zero); y 0, 0.25, 0.5, 0.75, 1 → 0, 0, 1, 1, 1.
  EXPECT_EQ(setPixels(l), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
  Layer dot = NewLayer(3, 3);
  dot.Line({1, 1}, {1, 1}, red);
  EXPECT_EQ(setPixels(dot), (std::set<std::pair<int, int>>{{1, 1}}));
  Layer back = NewLayer(4, 4);
  back.Line({3, 3}, {0, 0}, red);
  EXPECT_EQ(setPixels(back), (std::set<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  Layer clip = NewLayer(3, 3);
  clip.Line({-5, 1}, {10, 1}, red);
  clip.Line({1e15, 1e15}, {-1e15, -1e15}, red);  // far too long to walk: nothing, no failure
  EXPECT_EQ(picture(clip), "...\nrrr\n...\n");
}

TEST(Draw, PolygonFillsBetweenCrossingsAndOutlines) {
  // A triangle: rows 0 … 4 take the fill between the crossings of the two
  // slanted edges; the bottom edge is horizontal and never counts, and row 4
  // ends both slanted edges (y < y_end), so only the outline covers it.
  Layer l = NewLayer(9, 6);
  const Point tri[] = {{4, 0}, {8, 4}, {0, 4}};
  l.Polygon(tri, red, blue);
  EXPECT_EQ(picture(l),
            "....b....\n"
            "...brb...\n"
            "..brrrb..\n"
            ".brrrrrb.\n"
            "bbbbbbbbb\n"
            ".........\n");
  Layer two = NewLayer(4, 4);
  const Point seg[] = {{0, 0}, {3, 3}};
  two.Polygon(seg, red, blue);
  EXPECT_TRUE(setPixels(two).empty()) << "fewer than three points";
}

TEST(Draw, RoundRect) {
  Gray g = NewGray(7, 6);
  // Corners inset by r = 2; a pixel counts within 2.5 of the inner rectangle.
  g.RoundRect(0, 0, 6, 5, 2, 9);
  std::string s;
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 7; ++x) s += g.Pix[static_cast<std::size_t>(y) * 7 + x] ? '#' : '.';
    s += '\n';
  }
  EXPECT_EQ(s,
            ".#####.\n"
            "#######\n"
            "#######\n"
            "#######\n"
            "#######\n"
            ".#####.\n");
  Gray clip = NewGray(3, 3);
  clip.RoundRect(-10, -10, 1, 1, 0, 200);
  EXPECT_EQ(clip.Pix, (Bytes{200, 200, 0, 200, 200, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace kivra::img
