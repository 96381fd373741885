// Pixel-format conversion throughput on a 4000 x 3000 photo-like image, in megapixels per second.
#include <benchmark/benchmark.h>

#include <cmath>

#include "image/bitmap.h"

using namespace lx;

namespace {

constexpr int kW = 4000, kH = 3000;

// A smooth field with texture: many distinct colours, like a photograph.
const TLXBitmap& Source() {
  // Built on first use and never released, so the source lives for the whole run.
  static TLXBitmap* src = [] {
    auto* b = new TLXBitmap;
    b->SetMinFileSize(INT64_MAX);
    b->Allocate(kW, kH, lx24RGB);
    for (int y = 0; y < kH; ++y) {
      TRGB* r = reinterpret_cast<TRGB*>(b->Scanline(y));
      // Example: at x = 1000, y = 2, red is 1000*255/4000 = 63 plus 2000 % 7 = 5, giving 68, and
      // green is 2*255/3000 = 0.
      for (int x = 0; x < kW; ++x)
        r[x] = TRGB{uint8_t((x * 255 / kW + (x * y % 7)) & 255), uint8_t(y * 255 / kH),
                    uint8_t(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013))};
    }
    return b;
  }();
  return *src;
}

// The copy and SetPaletteUsed run with timing paused, so each measured span is SetPixelFormat on a
// freshly assigned image, including any storage it allocates. colours sets the palette size the
// bitmap has before the conversion.
void Convert(benchmark::State& state, TLXPixelFormat to, int colours) {
  const TLXBitmap& src = Source();
  for (auto _ : state) {
    state.PauseTiming();
    TLXBitmap b;
    b.SetMinFileSize(INT64_MAX);
    b.Assign(src);
    b.SetPaletteUsed(colours);
    state.ResumeTiming();
    b.SetPixelFormat(to);
    benchmark::DoNotOptimize(b.Scanline(0));
  }
  state.counters["MPix/s"] =
      benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Rgb24ToGrey8(benchmark::State& s) { Convert(s, lx8g, 256); }

// The row conversion alone, into a destination that is already allocated.
void BM_Rgb24ToGrey8_Rows(benchmark::State& state) {
  TLXBitmap& src = const_cast<TLXBitmap&>(Source());
  TLXBitmap dst;
  dst.SetMinFileSize(INT64_MAX);
  // A first conversion before the loop gives dst its lx8g storage, so every timed call converts
  // into storage that already exists.
  src.ConvertTo(dst, lx8g);
  for (auto _ : state) {
    src.ConvertTo(dst, lx8g);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.counters["MPix/s"] =
      benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
void BM_Rgb24ToPalette256(benchmark::State& s) { Convert(s, lx8p, 256); }
void BM_Rgb24ToCMYK(benchmark::State& s) { Convert(s, lxCMYK, 256); }

}  // namespace

BENCHMARK(BM_Rgb24ToGrey8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb24ToGrey8_Rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb24ToPalette256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb24ToCMYK)->Unit(benchmark::kMillisecond);
