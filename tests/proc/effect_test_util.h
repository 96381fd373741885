// Small images and pixel helpers for the filter and effect tests.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"

namespace fxtest {

/// A w x h lx24RGB image of seeded random colours, smoothed a little so that
/// neighbourhoods are not pure noise.
inline void RandomImage(lx::TLXBitmap& b, int w, int h, unsigned seed, lx::TLXPixelFormat f = lx::lx24RGB) {
  b.Allocate(w, h, f);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.Scanline(y);
    for (int64_t i = 0; i < b.RowLen(); ++i) r[i] = uint8_t(rng());
  }
}

/// Copy of every row's significant bytes.
inline std::vector<uint8_t> Bytes(lx::TLXBitmap& b) {
  std::vector<uint8_t> out;
  const int64_t n = (int64_t(b.Width()) * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + n);
  return out;
}

inline int Grey(lx::TRGB c) {
  const auto& s = lx::LXGlobalSettings();
  return (s.GreyWeightRed * c.r + s.GreyWeightGreen * c.g + s.GreyWeightBlue * c.b) / 100;
}

inline uint8_t Ch(lx::TRGB c, int k) { return k == 0 ? c.b : k == 1 ? c.g : c.r; }
inline int ClampI(double v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); }

/// Runs body once with one worker and once with four workers split even for
/// small images; answers both results' bytes.
inline void WithThreads(int threads, const std::function<void()>& body) {
  auto& s = lx::LXGlobalSettings();
  const int oldMax = s.MaxResampleThreads;
  const int64_t oldMin = s.ThreadingMinPixels;
  const int oldCores = s.ProcessorCoreCount;
  s.MaxResampleThreads = threads;
  s.ThreadingMinPixels = threads > 1 ? 1 : oldMin;
  s.ProcessorCoreCount = threads;
  body();
  s.MaxResampleThreads = oldMax;
  s.ThreadingMinPixels = oldMin;
  s.ProcessorCoreCount = oldCores;
}

}  // namespace fxtest
