// The Fourier image: transform against a direct DFT, round trip, spectrum,
// editing and the memory rule.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "core/settings.h"
#include "image/bitmap.h"
#include "proc/fft.h"
#include "proc/effect_test_util.h"

using namespace lx;
using namespace fxtest;

TEST(EffectFft, ForwardMatchesADirectTransform) {
  // Compares each plane with a direct O(n^4) DFT; this is practical only for these tiny sizes.
  for (auto [w, h] : {std::pair{4, 4}, std::pair{3, 2}, std::pair{7, 5}, std::pair{1, 1}}) {
    TLXBitmap img;
    RandomImage(img, w, h, unsigned(w * 10 + h));
    TLXFtImage ft;
    ASSERT_TRUE(ft.Forward(img, TLXFtImage::lxftColour));
    // n is the smallest power of two at least the longer side: 7 x 5 gives 8, and 1 x 1 gives 1.
    int n = 1;
    while (n < std::max(w, h)) n <<= 1;
    ASSERT_EQ(ft.N(), n);
    // The image is centred in the n x n plane; for 7 x 5 the offsets are (8 - 7) / 2 = 0 and (8 -
    // 5) / 2 = 1.
    ASSERT_EQ(ft.OffsetX(), (n - w) / 2);
    ASSERT_EQ(ft.OffsetY(), (n - h) / 2);
    for (int p = 0; p < 3; ++p) {
      // The prepared plane: centred, divided by its largest value, odd x + y negated.
      std::vector<double> x(size_t(n) * n, 0.0);
      // Starting at 1 means an all-zero channel is divided by 1 rather than 0.
      double mx = 1;
      for (int y = 0; y < h; ++y)
        for (int xx = 0; xx < w; ++xx) mx = std::max<double>(mx, Ch(img.Pixels24(xx, y), 2 - p));
      for (int y = 0; y < h; ++y)
        for (int xx = 0; xx < w; ++xx) {
          const int X = xx + ft.OffsetX(), Y = y + ft.OffsetY();
          const double v = Ch(img.Pixels24(xx, y), 2 - p) / mx;
          // Multiplying by (-1)^(X + Y) moves frequency 0 to position n / 2 in the spectrum.
          x[size_t(Y) * n + X] = (X + Y) % 2 ? -v : v;
        }
      for (int k1 = 0; k1 < n; ++k1)
        for (int k2 = 0; k2 < n; ++k2) {
          std::complex<double> s;
          for (int y = 0; y < n; ++y)
            for (int xx = 0; xx < n; ++xx)
              s += x[size_t(y) * n + xx] * std::polar(1.0, -2 * M_PI * (double(k1) * y + double(k2) * xx) / n);
          // The reference is divided by n, not n * n, to give the scale Forward is expected to
          // use.
          s /= n;
          // The plane is stored row by row: row k1, column k2.
          const std::complex<float> got = ft.Plane(p)[size_t(k1) * n + k2];
          ASSERT_NEAR(got.real(), s.real(), 1e-4) << w << "x" << h << " plane " << p << " at " << k2 << "," << k1;
          ASSERT_NEAR(got.imag(), s.imag(), 1e-4) << w << "x" << h << " plane " << p << " at " << k2 << "," << k1;
        }
    }
  }
}

TEST(EffectFft, RoundTripWithinOnePerSample) {
  for (int mode : {TLXFtImage::lxftColour, TLXFtImage::lxftGrey})
    for (auto [w, h] : {std::pair{37, 23}, std::pair{64, 64}, std::pair{100, 3}}) {
      TLXBitmap img;
      RandomImage(img, w, h, 5);
      // The 255 and 0 pixels make the range reach both ends, so the inverse can map values back to
      // the original bytes within 1.
      img.Pixels24(0, 0) = TRGB{255, 255, 255};  // the range reaches 0 and 255
      img.Pixels24(1, 0) = TRGB{0, 0, 0};
      img.AlphaChannel()->Fill(77);
      // Rebuilt from the same seed, so src equals img before the transform.
      TLXBitmap src;
      RandomImage(src, w, h, 5);
      src.Pixels24(0, 0) = TRGB{255, 255, 255};
      src.Pixels24(1, 0) = TRGB{0, 0, 0};
      TLXFtImage ft;
      ASSERT_TRUE(ft.Forward(img, mode));
      ASSERT_TRUE(ft.Inverse(img));
      ASSERT_EQ(img.Width(), w);
      ASSERT_EQ(img.Height(), h);
      ASSERT_EQ(img.PixelFormat(), lx24RGB);
      ASSERT_TRUE(img.HasAlphaChannel());
      EXPECT_EQ(img.AlphaChannel()->Pixels8(3, 1), 77);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const TRGB a = img.Pixels24(x, y), b = src.Pixels24(x, y);
          if (mode == TLXFtImage::lxftGrey) {
            // Grey mode must return grey: red close to the source's grey value, and green equal to
            // red.
            ASSERT_NEAR(a.r, Grey(b), 1) << x << "," << y;
            ASSERT_EQ(a.r, a.g);
          } else {
            ASSERT_NEAR(a.r, b.r, 1) << x << "," << y;
            ASSERT_NEAR(a.g, b.g, 1);
            ASSERT_NEAR(a.b, b.b, 1);
          }
        }
    }
}

TEST(EffectFft, SpectrumAndEditing) {
  TLXBitmap img;
  RandomImage(img, 30, 20, 9);
  TLXFtImage ft;
  ASSERT_TRUE(ft.Forward(img, TLXFtImage::lxftGrey));
  TLXBitmap spectrum;
  ASSERT_TRUE(ft.DrawSpectrum(spectrum));
  ASSERT_EQ(spectrum.Width(), 32);
  // 30 x 20 pads to 32, so the middle of the spectrum is (16, 16).
  EXPECT_EQ(spectrum.Pixels24(16, 16), (TRGB{255, 255, 255}));  // frequency 0, the strongest, in the middle
  // Keep only frequency 0: the picture comes back flat (all 0 by the range rule).
  TLXMask mask(32, 32, 8);
  // Marks every position with 255 except the centre (16, 16), which stays unmarked.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (x != 16 || y != 16) mask.SetPixel(x, y, 255);
  ft.SetFrequencies(mask, 0, 0);
  ASSERT_TRUE(ft.Inverse(img));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(img.Pixels24(x, y), (TRGB{0, 0, 0}));
}

TEST(EffectFft, RefusesWhatTheMemoryRuleDoesNotAllow) {
  auto& s = LXGlobalSettings();
  const int64_t old = s.MinFileSize;
  // A 300 x 200 image pads to 512, needing 512 * 512 * 8 * 3 = 6291456 bytes, far above this
  // limit.
  s.MinFileSize = 100000;  // in-memory images up to 100 kB
  TLXBitmap img(300, 200, lx24RGB);
  TLXFtImage ft;
  bool abort = false;
  std::string why;
  TLXProgressRecord rec = TLXProgressRecord::Silent(abort);
  rec.Message = &why;
  EXPECT_FALSE(ft.Forward(img, TLXFtImage::lxftColour, &rec));
  // Restored straight after the call so later tests run with the old limit.
  s.MinFileSize = old;
  EXPECT_TRUE(ft.Empty());
  EXPECT_NE(why.find("MB"), std::string::npos) << why;
  // 4000 x 3000 pads to 4096; 8 bytes per complex<float>, times 3 planes.
  EXPECT_EQ(TLXFtImage::MemoryNeeded(4000, 3000, TLXFtImage::lxftColour), int64_t(4096) * 4096 * 8 * 3);
}

TEST(EffectFft, SameValuesWhateverTheThreadCount) {
  TLXBitmap img;
  RandomImage(img, 120, 90, 3);
  TLXFtImage one, four;
  WithThreads(1, [&] { ASSERT_TRUE(one.Forward(img, TLXFtImage::lxftColour)); });
  WithThreads(4, [&] { ASSERT_TRUE(four.Forward(img, TLXFtImage::lxftColour)); });
  for (int p = 0; p < 3; ++p)
    ASSERT_EQ(0, std::memcmp(one.Plane(p), four.Plane(p), sizeof(std::complex<float>) * 128 * 128));
}
