/*
 * Checks the resampling and stretching routines against independent expectations: a
 * double-precision separable reference for every kernel filter, exact results for kept edges,
 * one-pixel sources and zero sizes, bytewise agreement between one and four threads and between
 * grey and colour forms, a nearest-neighbour index rule, and the bilinear fallback across pixel
 * formats. Helpers fill bitmaps with smooth or random data and compare only the pixel-carrying
 * bytes of each scanline. Tests that change global settings save the old values and restore them
 * before returning.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/resample.h"

using namespace lx;

namespace {

/// A smooth colour image with some noise: gradients in every channel.
void FillSmooth(TLXBitmap& b, uint32_t seed) {
  // Fixed seed so every run sees the same noise; each channel gets up to ±6 added before clamping
  // to 0..255.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      TRGB& p = b.Pixels24(x, y);
      // Blue rises from 20 at the left edge to 220 at the right, e.g. width 23, x 22 gives 20 +
      // 22*200/22 = 220; max(1, Width-1) keeps a one-pixel-wide image from dividing by zero.
      p.b = uint8_t(std::clamp(20 + x * 200 / std::max(1, b.Width() - 1) + noise(rng), 0, 255));
      // Green falls from 230 on the top row to 30 on the bottom row, with the same guard for
      // one-row images.
      p.g = uint8_t(std::clamp(230 - y * 200 / std::max(1, b.Height() - 1) + noise(rng), 0, 255));
      // Red follows a diagonal sine wave of amplitude 100 around 128, so all three channels differ
      // and vary smoothly.
      p.r = uint8_t(std::clamp(128 + int(100 * std::sin(0.15 * x + 0.1 * y)) + noise(rng), 0, 255));
    }
}

// Writes RowLen random bytes into every scanline, so any pixel format gets random content without
// knowing its layout.
void FillRandom(TLXBitmap& b, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.Scanline(y);
    for (int64_t i = 0; i < b.RowLen(); ++i) r[i] = uint8_t(rng());
  }
}

bool SamePixels(TLXBitmap& a, TLXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  // Compares only the bytes that carry pixels, rounding the bit count up, so row padding is
  // ignored: width 13 at 24 bits gives (312 + 7) / 8 = 39 bytes.
  const int64_t n = (int64_t(a.Width()) * a.BitCount() + 7) / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), size_t(n)) != 0) return false;
  return true;
}

// Straightforward separable filter in double precision: the same windows and
// edge mirroring, exact normalised kernel weights, each pass rounded to bytes.
double RefScale(int s, int d) { return (s == 1 || d == 1) ? double(d) / s : double(d - 1) / (s - 1); }

// Each output sample sits at centre c = i / scale in source coordinates. When enlarging, the
// kernel is used as is over ±Support; when reducing, the window widens to Support/scale and the
// kernel is stretched and multiplied by scale. Dividing by the summed weights ws normalises the
// window. Output is count lines of outLen contiguous samples, whatever stride and step the input
// used.
std::vector<double> RefPass(const std::vector<double>& in, int len, int count, int stride, int step, int outLen,
                            const TLXKernel& k) {
  // in: count lines of len samples (sample i of line l at l*stride + i*step)
  const double scale = RefScale(len, outLen);
  std::vector<double> out(size_t(count) * outLen);
  for (int l = 0; l < count; ++l)
    for (int i = 0; i < outLen; ++i) {
      // With RefScale's (d-1)/(s-1) mapping, the last output lands exactly on the last input: 10
      // to 20 gives scale 19/9, so i = 19 gives c = 9.
      const double c = i / scale;
      const double w = scale >= 1 ? k.Support : k.Support / scale;
      double sum = 0, ws = 0;
      for (int j = int(std::floor(c - w)); j <= int(std::ceil(c + w)); ++j) {
        const double kv = scale >= 1 ? k.Func(c - j) : k.Func((c - j) * scale) * scale;
        // Taps outside the line mirror about the edge sample without repeating it: j = -2 reads 2,
        // j = len reads len-1, j = len+1 reads len-2.
        int m = j < 0 ? -j : j >= len ? 2 * len - 1 - j : j;
        // Mirroring alone can still leave the line when the window is wider than it: len 1, j 2
        // gives 2*1-1-2 = -1, which this clamps to 0.
        m = std::clamp(m, 0, len - 1);
        sum += kv * in[size_t(l) * stride + size_t(m) * step];
        ws += kv;
      }
      // Each pass floors and clamps to a byte, as an 8-bit intermediate image would be, so the
      // second pass starts from rounded values.
      out[size_t(l) * outLen + i] = std::clamp(std::floor(sum / ws), 0.0, 255.0);
    }
  return out;
}

}  // namespace

// Pins three enum values, checks that every filter's name maps back to the same value, that an
// unknown name is rejected, and that both default settings pick rfFastLinear.
TEST(ResampleFilters, NamesRoundTripAndOrder) {
  EXPECT_EQ(int(rfNone), 0);
  EXPECT_EQ(int(rfFastLinear), 9);
  EXPECT_EQ(int(rfWICFant), 17);
  for (int i = 0; i < kResampleFilterCount; ++i) {
    TResampleFilter f;
    ASSERT_TRUE(LXResampleFilterFromName(LXResampleFilterName(TResampleFilter(i)), f));
    EXPECT_EQ(int(f), i);
  }
  TResampleFilter f;
  EXPECT_TRUE(LXResampleFilterFromName("rfLanczos3", f));
  EXPECT_EQ(f, rfLanczos3);
  EXPECT_FALSE(LXResampleFilterFromName("sharpest", f));
  EXPECT_EQ(LXGlobalSettings().DefaultResampleFilter, int(rfFastLinear));
  EXPECT_EQ(LXGlobalSettings().PreviewResampleFilter, int(rfFastLinear));
}

// Every kernel filter, reducing and enlarging, against the double reference.
TEST(ResampleKernel, MatchesDoubleReference) {
  // Reduction on both axes, enlargement on both, mixed directions, and an unchanged width with a
  // reduced height.
  const struct { int sw, sh, dw, dh; } sizes[] = {{23, 17, 11, 9}, {10, 12, 20, 25}, {31, 9, 14, 19}, {7, 30, 7, 11}};
  // Walks the enum values from rfTriangle to rfLinear inclusive, dereferencing each filter's
  // kernel for the reference.
  for (int f = rfTriangle; f <= rfLinear; ++f) {
    const TLXKernel& k = *LXKernelOf(TResampleFilter(f));
    for (const auto& s : sizes) {
      TLXBitmap src(s.sw, s.sh, lx24RGB), dst(s.dw, s.dh, lx24RGB);
      FillSmooth(src, 7 + f);
      _ResampleEx(&src, &dst, TResampleFilter(f));
      for (int c = 0; c < 3; ++c) {
        std::vector<double> in(size_t(s.sw) * s.sh);
        for (int y = 0; y < s.sh; ++y)
          for (int x = 0; x < s.sw; ++x) in[size_t(y) * s.sw + x] = src.Scanline(y)[3 * x + c];
        std::vector<double> h = RefPass(in, s.sw, s.sh, s.sw, 1, s.dw, k);  // sh lines of dw
        // vertical: dw lines (columns) of sh samples, stride 1, step dw
        std::vector<double> v = RefPass(h, s.sh, s.dw, 1, s.dw, s.dh, k);  // dw lines of dh
        int worst = 0, off = 0;
        for (int y = 0; y < s.dh; ++y)
          for (int x = 0; x < s.dw; ++x) {
            // The vertical pass leaves v column-major: line x holds dh samples, so pixel (x, y) is
            // v[x*dh + y].
            int e = std::abs(int(dst.Scanline(y)[3 * x + c]) - int(v[size_t(x) * s.dh + y]));
            worst = std::max(worst, e);
            if (e > 1) ++off;
          }
        // Weights in 1/256 may move a rare pixel of a long kernel by one more.
        EXPECT_LE(worst, 2);
        // At most 1% of pixels may differ by more than one: for 11x9 = 99 pixels, off*100 <= 99
        // allows none.
        EXPECT_LE(off * 100, s.dw * s.dh) << LXResampleFilterName(TResampleFilter(f)) << " " << s.sw << "x" << s.sh << "->" << s.dw
                            << "x" << s.dh << " channel " << c;
      }
    }
  }
}

TEST(ResampleKernel, EdgesKeptWhenEnlargingWithTriangle) {
  // 10 -> 20 uses scale 19/9: first and last columns land on source columns.
  TLXBitmap src(10, 1, lx24RGB), dst(20, 1, lx24RGB);
  // Random content makes an exact match of the end pixels meaningful rather than a coincidence of
  // flat data.
  FillRandom(src, 3);
  _ResampleEx(&src, &dst, rfTriangle);
  EXPECT_EQ(dst.Pixels24(0, 0), src.Pixels24(0, 0));
  EXPECT_EQ(dst.Pixels24(19, 0), src.Pixels24(9, 0));
}

// For each listed filter, every destination pixel must equal the lone source pixel, i.e. the
// weights on that one pixel must normalise to exactly one.
TEST(ResampleKernel, OnePixelSourceFillsDestination) {
  for (TResampleFilter f : {rfTriangle, rfLanczos3, rfMitchell, rfFastLinear, rfBicubic, rfNearest}) {
    TLXBitmap src(1, 1, lx24RGB), dst(5, 4, lx24RGB);
    src.Pixels24(0, 0) = TRGB{10, 20, 30};
    _ResampleEx(&src, &dst, f);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(dst.Pixels24(x, y), (TRGB{10, 20, 30})) << LXResampleFilterName(f);
  }
}

TEST(ResampleKernel, ThreadedEqualsSingleThreaded) {
  auto& s = LXGlobalSettings();
  // These three settings are changed below and restored at the end of the test.
  const int oldMax = s.MaxResampleThreads, oldCores = s.ProcessorCoreCount;
  const int64_t oldMin = s.ThreadingMinPixels;
  TLXBitmap src(157, 203, lx24RGB), alpha(157, 203, lx8g);
  FillRandom(src, 11);
  FillRandom(alpha, 12);
  for (TResampleFilter f : {rfLanczos3, rfMitchell, rfFastLinear, rfBilinear, rfBicubic})
    for (auto [dw, dh] : {std::pair{61, 77}, std::pair{301, 415}, std::pair{140, 500}}) {
      TLXBitmap one(dw, dh, lx24RGB), four(dw, dh, lx24RGB);
      // Set on every iteration, because the four-thread run of the previous iteration left
      // MaxResampleThreads at 4.
      s.MaxResampleThreads = 1;
      _ResampleEx(&src, &one, &alpha, nullptr, nullptr, {}, f);
      s.MaxResampleThreads = 4;
      s.ProcessorCoreCount = 4;
      // A one-pixel threshold forces the work to be split even for the smallest destination.
      s.ThreadingMinPixels = 1;
      int calls = 0;
      // The progress callback must fire at least once on the threaded path, besides matching the
      // single-threaded pixels.
      _ResampleEx(&src, &four, &alpha, nullptr, nullptr, [&](void*, int) { ++calls; }, f);
      EXPECT_TRUE(SamePixels(one, four)) << LXResampleFilterName(f) << " " << dw << "x" << dh;
      EXPECT_GT(calls, 0);
      // Put back within the loop so the next single-threaded run sees the original threshold.
      s.ThreadingMinPixels = oldMin;
    }
  s.MaxResampleThreads = oldMax;
  s.ProcessorCoreCount = oldCores;
}

TEST(ResampleKernel, GreyFormsAgreeWithColour) {
  // An lx8g image scaled alone equals each channel of the same grey as colour.
  TLXBitmap g(40, 30, lx8g), c(40, 30, lx24RGB);
  FillRandom(g, 5);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // Each grey value is copied to all three colour channels, so every channel of the colour
      // result must equal the grey result.
      const uint8_t v = g.Pixels8(x, y);
      c.Pixels24(x, y) = TRGB{v, v, v};
    }
  for (TResampleFilter f : {rfLanczos3, rfBell, rfHermite}) {
    TLXBitmap gd(17, 45, lx8g), cd(17, 45, lx24RGB);
    _ResampleEx(&g, &gd, f);
    _ResampleEx(&c, &cd, f);
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 17; ++x) ASSERT_EQ(gd.Pixels8(x, y), cd.Pixels24(x, y).g) << LXResampleFilterName(f);
  }
  // 16 bits: a grey ramp stays a ramp within the word range.
  TLXBitmap w(64, 2, lx16g), wd(32, 2, lx16g);
  // Values 0 to 63000 in steps of 1000 fit in 16 bits; the halved ramp must stay strictly
  // increasing, which fails if samples are limited to a byte or wrap.
  for (int x = 0; x < 64; ++x) w.Pixels16(x, 0) = w.Pixels16(x, 1) = uint16_t(x * 1000);
  _ResampleEx(&w, &wd, rfTriangle);
  for (int x = 1; x < 32; ++x) EXPECT_GT(wd.Pixels16(x, 0), wd.Pixels16(x - 1, 0));
}

// Nearest neighbour takes source (x*4/6, y*3/5): destination x 5 reads 20/6 = 3, and y 4 reads
// 12/5 = 2. The palette entry must be copied, and progress is reported once per destination row,
// 18 apart.
TEST(ResampleStretch, NearestNeighbourTableAndProgress) {
  TLXBitmap src(4, 3, lx8p), dst(6, 5, lx8p);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) src.Pixels8(x, y) = uint8_t(y * 4 + x);
  src.SetPaletteEntry(5, TRGB{1, 2, 3});
  std::vector<int> seen;
  _LXBmpStretchEx(&src, &dst, nullptr, [&](void*, int p) { seen.push_back(p); });
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dst.Pixels8(x, y), src.Pixels8(x * 4 / 6, y * 3 / 5));
  EXPECT_EQ(dst.GetPaletteEntry(5), (TRGB{1, 2, 3}));
  EXPECT_EQ(seen, (std::vector<int>{0, 18, 36, 54, 72}));
  // 1-bit and 48-bit copies.
  TLXBitmap b(9, 2, lx1g), bd(18, 2, lx1g);
  b.Fill(0);
  b.SetPixels1(4, 1, true);
  _LXBmpStretchEx(&b, &bd);
  // Doubling 9 to 18 maps x to x/2, so only destination pixels 8 and 9 come from the set source
  // pixel 4.
  for (int x = 0; x < 18; ++x) EXPECT_EQ(bd.Pixels1(x, 1), x / 2 == 4) << x;
  TLXBitmap h(2, 1, lxRGB48), hd(4, 1, lxRGB48);
  h.Pixels48(1, 0) = TRGB48{1, 2, 3};
  _LXBmpStretchEx(&h, &hd);
  // Destination x 3 maps to 3*2/4 = 1, the only non-zero source pixel.
  EXPECT_EQ(hd.Pixels48(3, 0), (TRGB48{1, 2, 3}));
}

// A default-constructed bitmap has no size; every call with it as source or destination must leave
// dst's fill colour in place.
TEST(ResampleDispatch, ZeroSizesAreNoOps) {
  TLXBitmap empty, dst(3, 3, lx24RGB), src(3, 3, lx24RGB);
  dst.Fill(0x123456);
  _ResampleEx(&empty, &dst, rfLanczos3);
  _ResampleEx(&src, &empty, rfLanczos3);
  _LXBmpStretchEx(&empty, &dst);
  _Resample1BitEx(&empty, &dst, rfTriangle);
  EXPECT_EQ(PackRGB(dst.Pixels24(1, 1)), PackRGB(ColorToRGB(0x123456)));
}

// With an lx8p destination and rfBilinear, the result must be converted to lx24RGB and match
// FastLinearResample byte for byte.
TEST(ResampleDispatch, BilinearAcrossFormatsFallsBackToFastLinear) {
  TLXBitmap src(30, 20, lx24RGB), a(30, 20, lx8p), b(13, 9, lx24RGB);
  FillRandom(src, 9);
  // The 13x9 allocation gives the destination size the resample must keep.
  a.Allocate(13, 9, lx8p);
  _ResampleEx(&src, &a, rfBilinear);
  FastLinearResample(&src, &b);
  ASSERT_EQ(a.PixelFormat(), lx24RGB);
  EXPECT_TRUE(SamePixels(a, b));
}
