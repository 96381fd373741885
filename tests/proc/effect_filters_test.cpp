// The neighbourhood filters against direct double-precision computations of
// their formulas on small images.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "core/rounding.h"
#include "image/bitmap.h"
#include "proc/distort.h"
#include "proc/filters.h"
#include "proc/morph.h"
#include "support/test_support.h"
#include "proc/effect_test_util.h"

using namespace lx;
using namespace fxtest;

namespace {

/// The user filter's formula, pixel by pixel.
void UserFilterOracle(TLXBitmap& src, TLXBitmap& dst, TRect r, const TFilterMatrix& m) {
  const int W = src.Width(), H = src.Height();
  const double d = m.Divisor == 0 ? 1 : m.Divisor;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) {
      TRGB out;
      for (int k = 0; k < 3; ++k) {
        double s = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) {
            // Neighbours outside the image repeat the nearest border pixel. At x = 0 the tap i =
            // -1 reads column 0 again.
            const int yy = std::clamp(y + j, 0, H - 1), xx = std::clamp(x + i, 0, W - 1);
            s += double(m.Weights[size_t((j + 1) * 3 + (i + 1))]) * Ch(src.Pixels24(xx, yy), k);
          }
        // The absolute value is taken before dividing, and the quotient is truncated toward zero.
        // For example, s = -700 and d = 3 give 233, which the next line keeps as it lies within
        // 0..255.
        const double q = std::trunc(std::fabs(s) / d);
        const uint8_t v = uint8_t(q < 0 ? 0 : q > 255 ? 255 : q);
        (k == 0 ? out.b : k == 1 ? out.g : out.r) = v;
      }
      // Results go to dst while taps read src, so an already filtered pixel never feeds its
      // neighbours.
      dst.Pixels24(x, y) = out;
    }
}

}  // namespace

// Each preset and each hand-made matrix is run over four rectangles. The oracle on an identical
// copy must match ApplyUserFilter byte for byte.
TEST(EffectUserFilter, MatchesTheFormulaForPresetsAndOwnMatrices) {
  std::vector<TFilterMatrix> cases;
  for (const TFilterPreset& p : FilterPresets()) cases.push_back(p.Matrix);
  cases.push_back({{0, 0, 0, 0, 3, 0, 0, 0, 0}, 0});                                  // divisor 0 counts as 1
  cases.push_back({{1, 2, 3, 4, 5, 6, 7, 8, 9}, 7});                                  // odd divisor
  cases.push_back({{32767, -32768, 100, 0, 0, 0, 0, 0, 5}, 3});                     // widest 16-bit weights
  cases.push_back({{300, 200, 100, 50, 999, 50, 100, 200, 300}, 1000});              // quotients near 255
  cases.push_back({{-3, 0, 0, 0, 0, 0, 0, 0, 1}, -2});                                // negative divisor: 0
  cases.push_back({{2000000000, 0, 0, 0, -2000000000, 0, 0, 0, 1}, 1000000000});     // beyond 32-bit sums
  // The rectangles are the whole image, an inner block, the top-left pixel alone and the
  // bottom-right pixel alone (column 12, row 9 of a 13 x 9 image).
  const TRect rects[] = {kLXWholeImage, TRect{3, 2, 11, 7}, TRect{0, 0, 1, 1}, TRect{12, 8, 13, 9}};
  for (size_t c = 0; c < cases.size(); ++c)
    for (const TRect& r : rects) {
      TLXBitmap img, expect;
      // Both images come from the same seed, so pixels outside the rectangle already agree and
      // only the filtered area is compared in effect. The seed changes per matrix case.
      RandomImage(img, 13, 9, unsigned(c * 7 + 1));
      RandomImage(expect, 13, 9, unsigned(c * 7 + 1));
      // Only the oracle gets the rectangle cut to 13 x 9; ApplyUserFilter receives r as given, so
      // it must bound the rectangle itself.
      TRect clip = r;
      clip.Right = std::min(clip.Right, 13);
      clip.Bottom = std::min(clip.Bottom, 9);
      UserFilterOracle(img, expect, clip, cases[c]);
      ASSERT_TRUE(ApplyUserFilter(img, r, cases[c]));
      ASSERT_EQ(Bytes(img), Bytes(expect)) << "case " << c << " rect " << r.Left << "," << r.Top;
    }
}

TEST(EffectUserFilter, PresetsInOrderAndTheirMeaning) {
  const char* names[] = {"None", "Blur", "Edges", "Emboss", "High Pass 1", "High Pass 2", "High Pass 3", "Low Pass 1",
                         "Low Pass 2"};
  // The preset table must hold exactly nine entries in this order, since callers may index it by
  // position.
  ASSERT_EQ(FilterPresets().size(), 9u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(FilterPresets()[i].Name, names[i]);
  EXPECT_EQ(FilterPresets()[3].Matrix, (TFilterMatrix{{-1, 0, 1, -1, 1, 1, -1, 0, 1}, 1}));
  EXPECT_EQ(FilterPresets()[8].Matrix, (TFilterMatrix{{1, 2, 1, 2, 4, 2, 1, 2, 1}, 16}));
  TFilterMatrix m;
  // The lowercase, space-free name is expected to find "High Pass 2", the preset at index 5.
  ASSERT_TRUE(LXFindFilterPreset("highpass2", m));
  EXPECT_EQ(m, FilterPresets()[5].Matrix);
  EXPECT_FALSE(LXFindFilterPreset("sharpest", m));

  TLXBitmap img, copy;
  RandomImage(img, 10, 6, 5);
  RandomImage(copy, 10, 6, 5);
  // The None preset must leave every byte as it was.
  ASSERT_TRUE(ApplyUserFilter(img, kLXWholeImage, FilterPresets()[0].Matrix));  // None
  EXPECT_EQ(Bytes(img), Bytes(copy));
  TLXBitmap flat(8, 8, lx24RGB);
  flat.Fill(0x336699);
  // Every output byte is expected to be 0 on a uniform fill, so the Edges weights must cancel when
  // all nine taps are equal.
  ASSERT_TRUE(ApplyUserFilter(flat, kLXWholeImage, FilterPresets()[2].Matrix));  // Edges on a flat area
  for (uint8_t v : Bytes(flat)) ASSERT_EQ(v, 0);
}

TEST(EffectUserFilter, RefusesOtherFormatsAndReportsWhy) {
  TLXBitmap grey(4, 4, lx8g);
  bool abort = false;
  std::string why;
  // Silent takes the abort flag by reference, and the refusal is expected to set it.
  TLXProgressRecord rec = TLXProgressRecord::Silent(abort);
  // The reason for the refusal is written through this pointer; the check below looks for "24-bit"
  // in it.
  rec.Message = &why;
  EXPECT_FALSE(ApplyUserFilter(grey, kLXWholeImage, FilterPresets()[1].Matrix, &rec));
  EXPECT_TRUE(abort);
  EXPECT_NE(why.find("24-bit"), std::string::npos);
}

TEST(EffectFilterFile, RoundTripAndRejectsOtherSizes) {
  const std::string dir = lxtest::TempDir(), path = dir + "/fx.flt";
  // INT32_MIN is written as -2147483647 - 1 because 2147483648 does not fit in an int literal.
  // These extremes and the negative divisor -5 must survive the save/load round trip unchanged.
  const TFilterMatrix m{{-1, 2, -3, 4, -2147483647 - 1, 6, 7, -8, 2147483647}, -5};
  std::string why;
  ASSERT_TRUE(LXSaveFilterFile(path, m, &why)) << why;
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // 40 bytes means ten 4-byte integers: the nine weights, then the divisor.
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(uint8_t(bytes[4]), 2);  // little-endian
  // The first weight, -1, has 0xFF as its low byte. Together with byte 4 holding the low byte 2 of
  // the second weight, this pins down the little-endian order.
  EXPECT_EQ(uint8_t(bytes[0]), 0xFF);
  TFilterMatrix back;
  ASSERT_TRUE(LXLoadFilterFile(path, back, &why)) << why;
  EXPECT_EQ(back, m);
  // A 10-byte file must be refused, and the message must name the expected size of 40.
  std::ofstream(dir + "/short.flt", std::ios::binary) << "0123456789";
  EXPECT_FALSE(LXLoadFilterFile(dir + "/short.flt", back, &why));
  EXPECT_NE(why.find("40"), std::string::npos);
  EXPECT_FALSE(LXLoadFilterFile(dir + "/missing.flt", back, &why));
  EXPECT_FALSE(LXSaveFilterFile(dir + "/no/such/dir/x.flt", m, &why));
}

// ---------------------------------------------------------------------------

TEST(EffectSharpen, MatchesTheFormula) {
  // amount scales the sharpening and window is its width. A negative amount softens instead of
  // sharpening.
  struct Case { double amount; int window; TRect r; };
  const Case cases[] = {{5, 3, kLXWholeImage}, {12.5, 5, TRect{2, 1, 9, 6}}, {-4, 2, kLXWholeImage}, {30, 8, TRect{0, 0, 3, 3}}};
  for (const Case& c : cases) {
    TLXBitmap img, src;
    RandomImage(img, 11, 7, 9);
    RandomImage(src, 11, 7, 9);
    TLXBitmap expect;
    RandomImage(expect, 11, 7, 9);
    // h is half the window, truncated. Window 2 gives h = 1, the same reach as window 3, and
    // window 8 gives h = 4.
    const int W = 11, H = 7, h = c.window / 2;
    const TRect r{c.r.Left, c.r.Top, std::min(c.r.Right, W), std::min(c.r.Bottom, H)};
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x)
        for (int k = 0; k < 3; ++k) {
          int64_t sum = 0, n = 0;
          // The centre row is skipped. Within each other row the columns run from x-h to min(W-1,
          // x+h) - 1, so the window's rightmost column is excluded. At x = 5 with h = 1, only
          // columns 4 and 5 count.
          for (int yy = std::max(0, y - h); yy <= std::min(H - 1, y + h); ++yy) {
            if (yy == y) continue;
            for (int xx = std::max(0, x - h); xx <= std::min(W - 1, x + h) - 1; ++xx) sum += Ch(src.Pixels24(xx, yy), k), ++n;
          }
          const int v = Ch(src.Pixels24(x, y), k);
          // The integer mean sum / n is truncated. Its difference from v is scaled by amount/10,
          // added to v, then rounded and clamped. For v = 100, mean 80 and amount 5: 20 × 0.5 +
          // 100 = 110. With amount -4 the result is 92. When no neighbour exists, v stays.
          const uint8_t out = n == 0 ? uint8_t(v) : ClampByte(Round((v - sum / n) * (c.amount / 10) + v));
          // Channels are addressed as b, g, r in memory order, the same order Ch uses for k.
          uint8_t* p = &expect.Pixels24(x, y).b;
          p[k] = out;
        }
    ASSERT_TRUE(Sharpen(img, c.r, c.amount, c.window));
    ASSERT_EQ(Bytes(img), Bytes(expect)) << c.window;
  }
}

TEST(EffectSharpen, WindowOneChangesNothingAndBadWindowsAreRefused) {
  TLXBitmap img, copy;
  RandomImage(img, 6, 5, 2);
  RandomImage(copy, 6, 5, 2);
  // Window 1 gives h = 0. The only row is the centre row, which is skipped, so n = 0 and nothing
  // changes.
  ASSERT_TRUE(Sharpen(img, kLXWholeImage, 9, 1));
  EXPECT_EQ(Bytes(img), Bytes(copy));
  // A zero window and a NaN amount must both be refused without touching the pixels.
  EXPECT_FALSE(Sharpen(img, kLXWholeImage, 9, 0));
  EXPECT_FALSE(Sharpen(img, kLXWholeImage, NAN, 3));
  EXPECT_EQ(Bytes(img), Bytes(copy));
  // A one-pixel-wide image has no columns left of the window: pixels stay.
  TLXBitmap thin, thinCopy;
  RandomImage(thin, 1, 6, 4);
  RandomImage(thinCopy, 1, 6, 4);
  // At width 1 the column range for x = 0 is 0 to -1, which is empty, so n = 0 for every pixel.
  ASSERT_TRUE(Sharpen(thin, kLXWholeImage, 9, 3));
  EXPECT_EQ(Bytes(thin), Bytes(thinCopy));
}

// ---------------------------------------------------------------------------

TEST(EffectMorph, MatchesAScanOfTheWindow) {
  // kind 0 keeps the brightest pixel of the window and kind 1 the darkest. Kind 2 runs the darkest
  // pass and then the brightest; kind 3 runs them the other way round. n is the window radius.
  for (int kind = 0; kind < 4; ++kind)
    for (int n : {1, 2}) {
      TLXBitmap img;
      RandomImage(img, 12, 9, unsigned(kind * 3 + n));
      // Few grey levels so that ties happen.
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) {
          TRGB& p = img.Pixels24(x, y);
          // Keeping only the top two bits leaves four levels per channel, so many window pixels
          // share a grey value and tie-breaking is exercised.
          p.b = uint8_t(p.b & 0xC0), p.g = uint8_t(p.g & 0xC0), p.r = uint8_t(p.r & 0xC0);
        }
      const TRect r{2, 1, 11, 8};
      auto pass = [&](TLXBitmap& b, bool maximum) {
        // Each pass reads only from snap and writes into b, so earlier results in the same pass
        // are not seen by later pixels.
        TLXBitmap snap(b, TRect{0, 0, 11, 8});
        for (int y = r.Top; y < r.Bottom; ++y)
          for (int x = r.Left; x < r.Right; ++x) {
            int bx = -1, by = -1, bv = 0;
            for (int j = y - n; j <= y + n; ++j)
              for (int i = x - n; i <= x + n; ++i) {
                // The window is clamped to r, not to the image, so pixels outside r are never
                // read.
                const int xx = std::clamp(i, r.Left, r.Right - 1), yy = std::clamp(j, r.Top, r.Bottom - 1);
                const int g = Grey(snap.Pixels24(xx, yy));
                // The strict comparison keeps the first pixel in scan order among equal greys. Its
                // whole RGB value is copied, rather than a separate extreme for each channel.
                if (bx < 0 || (maximum ? g > bv : g < bv)) bx = xx, by = yy, bv = g;
              }
            b.Pixels24(x, y) = snap.Pixels24(bx, by);
          }
      };
      TLXBitmap expect(img, TRect{0, 0, 11, 8});
      // Kinds 2 and 3 chain two passes; the second pass starts from the output of the first.
      if (kind == 0) pass(expect, true);
      if (kind == 1) pass(expect, false);
      if (kind == 2) pass(expect, false), pass(expect, true);
      if (kind == 3) pass(expect, true), pass(expect, false);
      ASSERT_TRUE(MorphFilter(img, r, kind, n));
      ASSERT_EQ(Bytes(img), Bytes(expect)) << "kind " << kind << " n " << n;
    }
  TLXBitmap img(3, 3, lx24RGB);
  // Kind 4 is out of range and a negative radius is invalid; both must be refused.
  EXPECT_FALSE(MorphFilter(img, kLXWholeImage, 4, 1));
  EXPECT_FALSE(MorphFilter(img, kLXWholeImage, 0, -1));
}

// ---------------------------------------------------------------------------

TEST(EffectBumpMap, MatchesTheFormulaInsideARectangle) {
  // left and top position the light and lw and lh give its size; both sizes may be negative. q is
  // the percentage of the original pixel kept, and colour tints the light.
  struct Case { int left, top, lw, lh, q; uint32_t colour; TRect r; };
  const Case cases[] = {{0, 0, 14, 10, 40, 0xFFFFFF, kLXWholeImage},
                        {5, 3, -6, 4, 0, 0x20A0F0, TRect{3, 2, 12, 9}},
                        {-3, 20, 7, 9, 100, 0x808080, TRect{0, 4, 7, 10}}};
  for (const Case& c : cases) {
    TLXBitmap img, src, expect;
    RandomImage(img, 14, 10, 21);
    RandomImage(src, 14, 10, 21);
    RandomImage(expect, 14, 10, 21);
    const TRect r{c.r.Left, c.r.Top, std::min(c.r.Right, 14), std::min(c.r.Bottom, 10)};
    // L looks up the light for gradient offsets (u, v). Brightness falls linearly from 1 at (128,
    // 128) to 0 at distance 128 and is scaled by 256, keeping the low byte.
    auto L = [](int u, int v) {
      auto raw = [](int uu, int vv) {
        const double nx = (uu - 128) / 128.0, ny = (vv - 128) / 128.0;
        const double s = std::max(0.0, 1 - std::sqrt(nx * nx + ny * ny));
        return int(int64_t(std::trunc(s * 256)) & 0xFF);
      };
      // At the exact centre s = 1, so 256 & 0xFF would be 0. The value there is instead the mean
      // of the two diagonal neighbours, each at distance √2/128: trunc(0.98895 × 256) = 253, so
      // the mean is 253.
      return u == 128 && v == 128 ? (raw(129, 129) + raw(127, 127)) / 2 : raw(u, v);
    };
    auto G = [&](int x, int y) { return Grey(src.Pixels24(x, y)); };
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) {
        // The gradient uses the right and left neighbours' grey values, clamped to r's edges. At
        // r.Left the left neighbour is the pixel itself.
        const int gx = G(std::min(x + 1, r.Right - 1), y) - G(std::max(x - 1, r.Left), y);
        const int gy = G(x, std::min(y + 1, r.Bottom - 1)) - G(x, std::max(y - 1, r.Top));
        // The offset from the light is scaled so that one light width equals 128. For example, x -
        // left = 3 with lw = 6 gives 64, and lw = -6 flips its sign. The result is shifted by 128
        // and clamped to 0..255.
        const int u = ClampByte(gx - int64_t(std::trunc(double(x - c.left) / c.lw * 128)) + 128);
        const int v = ClampByte(gy - int64_t(std::trunc(double(y - c.top) / c.lh * 128)) + 128);
        // The light's share is the remaining (100 - q) percent.
        const double l = L(u, v) * (100 - c.q) / 100.0;
        const double col[3] = {double(c.colour & 0xFF), double((c.colour >> 8) & 0xFF), double(c.colour >> 16)};
        uint8_t* p = &expect.Pixels24(x, y).b;
        // The kept part of the original and the tinted light are added, then rounded and clamped
        // to a byte.
        for (int k = 0; k < 3; ++k) p[k] = ClampByte(Round(Ch(src.Pixels24(x, y), k) * c.q / 100.0 + l * col[k] / 255));
      }
    ASSERT_TRUE(BumpMap(img, c.r, c.left, c.top, c.lw, c.lh, c.colour, c.q));
    ASSERT_EQ(Bytes(img), Bytes(expect)) << c.left;
  }
  TLXBitmap img, copy;
  RandomImage(img, 5, 5, 1);
  RandomImage(copy, 5, 5, 1);
  // A zero light width returns success with no change. A q of 101 lies above 100 and is refused.
  EXPECT_TRUE(BumpMap(img, kLXWholeImage, 0, 0, 0, 5, 0xFFFFFF, 50));  // zero light size: unchanged
  EXPECT_FALSE(BumpMap(img, kLXWholeImage, 0, 0, 5, 5, 0xFFFFFF, 101));
  EXPECT_EQ(Bytes(img), Bytes(copy));
}

// ---------------------------------------------------------------------------

TEST(EffectLens, MatchesTheFormulaAndCarriesAlpha) {
  // cx and cy centre the lens and w and h size its box. The sign of n selects a convex or concave
  // lens.
  struct Case { int cx, cy, w, h; double n; };
  const Case cases[] = {{10, 8, 14, 10, 1.6}, {3, 4, 12, 12, -2.5}, {19, 15, 9, 7, 1.0}};
  for (const Case& c : cases) {
    TLXBitmap img, src, expect;
    RandomImage(img, 20, 16, 33);
    RandomImage(src, 20, 16, 33);
    RandomImage(expect, 20, 16, 33);
    TLXBitmap* a = img.AlphaChannel();
    // Each alpha value encodes its own position as x × 10 + y (at most 205). expectAlpha tracks
    // the source pixel, which proves that alpha moves together with colour.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) a->Pixels8(x, y) = uint8_t(x * 10 + y);
    std::vector<uint8_t> expectAlpha(20 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) expectAlpha[size_t(y) * 20 + x] = uint8_t(x * 10 + y);
    // The lens box is clamped to the image. For cx = 19 and w = 9, x1 = 15 and x2 = 20, so the box
    // is only 5 wide and A = 2.5.
    const int x1 = std::clamp(c.cx - c.w / 2, 0, 20), y1 = std::clamp(c.cy - c.h / 2, 0, 16);
    const int x2 = std::clamp(c.cx + c.w / 2, 0, 20), y2 = std::clamp(c.cy + c.h / 2, 0, 16);
    const double A = (x2 - x1) / 2.0, B = (y2 - y1) / 2.0, m = std::min(A, B), n = std::fabs(c.n);
    for (int j = 0; j < y2 - y1; ++j)
      for (int i = 0; i < x2 - x1; ++i) {
        // X and Y are pixel centres measured from the box centre, with Y pointing up.
        const double X = i - A + 0.5, Y = -(j - B) - 0.5;
        int sx = x1 + i, sy = y1 + j;
        // Pixels on or outside the inscribed ellipse keep their own position as the source.
        if (!(B * B - B * B * X * X / (A * A) <= Y * Y)) {
          // z is the height of an ellipsoid cap scaled by the smaller half-axis. A negative
          // refraction index makes it a hollow.
          double z = std::sqrt((1 - X * X / (A * A) - Y * Y / (B * B)) * m * m);
          if (c.n < 0) z = -z;
          const double ax = M_PI / 2 - std::acos(X / std::sqrt(X * X + z * z));
          const double ay = M_PI / 2 - std::acos(Y / std::sqrt(Y * Y + z * z));
          // Snell's law gives the refracted angle asin(sin a / n). The deflection, traced down
          // through height z, shifts the sample point.
          const double rx = X - z * std::tan(ax - std::asin(std::sin(ax) / n));
          const double ry = Y - z * std::tan(ay - std::asin(std::sin(ay) / n));
          // The shifted point is mapped back into the box by truncation and clamped to the image.
          sx = std::clamp(x1 + int(std::trunc(rx + A)), 0, 19);
          sy = std::clamp(y1 + int(std::trunc(-ry + B)), 0, 15);
        }
        expect.Pixels24(x1 + i, y1 + j) = src.Pixels24(sx, sy);
        expectAlpha[size_t(y1 + j) * 20 + x1 + i] = uint8_t(sx * 10 + sy);
      }
    ASSERT_TRUE(Lens(img, kLXWholeImage, c.cx, c.cy, c.w, c.h, c.n));
    ASSERT_EQ(Bytes(img), Bytes(expect)) << c.cx;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) ASSERT_EQ(img.AlphaChannel()->Pixels8(x, y), expectAlpha[size_t(y) * 20 + x]);
  }
  TLXBitmap img, copy;
  RandomImage(img, 6, 6, 1);
  RandomImage(copy, 6, 6, 1);
  EXPECT_TRUE(Lens(img, kLXWholeImage, 3, 3, 4, 4, 0.5));  // |refraction| < 1: unchanged
  // A NaN refraction index must be refused.
  EXPECT_FALSE(Lens(img, kLXWholeImage, 3, 3, 4, 4, NAN));
  EXPECT_EQ(Bytes(img), Bytes(copy));
}

// ---------------------------------------------------------------------------

TEST(EffectWave, MatchesTheFormulaForColourAndGrey) {
  struct Case { int amp, len, phase; bool refl; int w, h; TLXPixelFormat f; };
  const Case cases[] = {{3, 5, 0, false, 17, 11, lx24RGB}, {2, 4, 45, true, 17, 11, lx24RGB},
                        {-4, 7, 90, false, 9, 14, lx8g}, {5, 3, 10, true, 8, 8, lx8g}};
  for (const Case& c : cases) {
    TLXBitmap img, src, expect;
    RandomImage(img, c.w, c.h, 77, c.f);
    RandomImage(src, c.w, c.h, 77, c.f);
    RandomImage(expect, c.w, c.h, 77, c.f);
    // C is the number of bytes per pixel: 3 for colour, 1 for grey.
    const int W = c.w, H = c.h, C = c.f == lx24RGB ? 3 : 1;
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    double rx = 1, ry = 1;
    // The shorter axis is stretched so that distances are measured on a circle. For 17 x 11, ry =
    // 8.5 / 5.5 ≈ 1.545; for 9 x 14, rx = 7 / 4.5 ≈ 1.556.
    if (W / 2.0 >= H / 2.0) ry = (W / 2.0) / (H / 2.0);
    else rx = (H / 2.0) / (W / 2.0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double dx = rx * (x - cx), dy = ry * (y - cy);
        // The phase is in degrees. One full cycle spans a distance of 2 × len.
        const double t = c.phase * M_PI / 180 + std::sqrt(dx * dx + dy * dy) / (2.0 * c.len) * 2 * M_PI;
        double sx, sy;
        if (c.refl) {
          // In reflect mode the source lies at |sin t| × amp times the pixel's stretched offset
          // from the centre.
          const double s = std::fabs(std::sin(t)) * c.amp;
          sx = cx + dx * s / rx, sy = cy + dy * s / ry;
        } else {
          // Otherwise amp × sin t is added to both stretched offsets, so x and y shift by the same
          // amount.
          const double s = c.amp * std::sin(t);
          sx = cx + (dx + s) / rx, sy = cy + (dy + s) / ry;
        }
        // i and j stop at W-2 and H-2 so that i+1 and j+1 stay inside the image. Clamping fx and
        // fy to [0, 1] then maps a source beyond an edge onto the edge pixel; for example, sx = W
        // - 0.5 gives i = W-2 and fx = 1.
        const int i = std::clamp(int(std::trunc(sx)), 0, W - 2), j = std::clamp(int(std::trunc(sy)), 0, H - 2);
        const double fx = std::clamp(sx - i, 0.0, 1.0), fy = std::clamp(sy - j, 0.0, 1.0);
        for (int k = 0; k < C; ++k) {
          auto P = [&](int xx, int yy) { return double(src.Scanline(yy)[xx * C + k]); };
          // The bilinear blend of the four neighbours is truncated, not rounded.
          const double v = (1 - fy) * ((1 - fx) * P(i, j) + fx * P(i + 1, j)) + fy * ((1 - fx) * P(i, j + 1) + fx * P(i + 1, j + 1));
          expect.Scanline(y)[x * C + k] = uint8_t(std::trunc(v));
        }
      }
    ASSERT_TRUE(Wave(img, kLXWholeImage, c.amp, c.len, c.phase, c.refl));
    ASSERT_EQ(Bytes(img), Bytes(expect)) << c.amp;
  }
  TLXBitmap img, copy;
  RandomImage(img, 6, 6, 1);
  RandomImage(copy, 6, 6, 1);
  // A zero amplitude and a zero wavelength both return success and leave the image unchanged.
  EXPECT_TRUE(Wave(img, kLXWholeImage, 0, 5, 0, false));
  EXPECT_TRUE(Wave(img, kLXWholeImage, 5, 0, 0, false));
  EXPECT_EQ(Bytes(img), Bytes(copy));
}

// ---------------------------------------------------------------------------

TEST(EffectThreads, EveryFilterGivesTheSameBytesWhateverTheThreadCount) {
  using Op = std::function<bool(TLXBitmap&)>;
  // Each filter runs on a 161 x 103 image; the sharpen rectangle stops short of the right and
  // bottom edges.
  const std::vector<std::pair<const char*, Op>> ops = {
      {"filter", [](TLXBitmap& b) { return ApplyUserFilter(b, kLXWholeImage, FilterPresets()[4].Matrix); }},
      {"sharpen", [](TLXBitmap& b) { return Sharpen(b, TRect{5, 3, 150, 90}, 7, 5); }},
      {"morph", [](TLXBitmap& b) { return MorphFilter(b, kLXWholeImage, 3, 2); }},
      {"bumpmap", [](TLXBitmap& b) { return BumpMap(b, kLXWholeImage, 10, 10, 90, 60, 0xFFEEDD, 30); }},
      {"lens", [](TLXBitmap& b) { return Lens(b, kLXWholeImage, 80, 50, 100, 70, 1.7); }},
      {"wave", [](TLXBitmap& b) { return Wave(b, kLXWholeImage, 4, 9, 30, false); }},
  };
  for (const auto& [name, op] : ops) {
    TLXBitmap one, four;
    RandomImage(one, 161, 103, 8);
    RandomImage(four, 161, 103, 8);
    // The same operation under 1 and under 4 threads must produce identical bytes.
    WithThreads(1, [&] { ASSERT_TRUE(op(one)); });
    WithThreads(4, [&] { ASSERT_TRUE(op(four)); });
    ASSERT_EQ(Bytes(one), Bytes(four)) << name;
    // An image kept in a temporary file (one row window at a time) gives the same bytes.
    TLXBitmap mem;
    RandomImage(mem, 161, 103, 8);
    TLXBitmap file;
    // With the minimum file size at 0, Assign keeps the image in file storage, as the next
    // assertion requires. The four-thread result from file storage must equal the one-thread
    // result from memory.
    file.SetMinFileSize(0);
    file.Assign(mem);
    ASSERT_EQ(file.Location(), lxFile);
    WithThreads(4, [&] { ASSERT_TRUE(op(file)); });
    ASSERT_EQ(Bytes(file), Bytes(one)) << name << " (file storage)";
  }
}
