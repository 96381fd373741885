// Resampling throughput: a 4000x3000 colour image reduced to 1000x750 and
// enlarged to 8000x6000 with each quality filter (megapixels of destination
// per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/settings.h"

#include "image/bitmap.h"
#include "image/resample.h"

using namespace lx;

namespace {

TLXBitmap& Source() {
  static std::unique_ptr<TLXBitmap> src = [] {
    auto b = std::make_unique<TLXBitmap>(4000, 3000, lx24RGB);
    uint32_t seed = 1;
    for (int y = 0; y < 3000; ++y) {
      uint8_t* r = b->Scanline(y);
      for (int x = 0; x < 4000; ++x) {
        seed = seed * 1664525u + 1013904223u;
        r[3 * x] = uint8_t(x / 16 + (seed >> 28));
        r[3 * x + 1] = uint8_t(y / 12 + (seed >> 29));
        r[3 * x + 2] = uint8_t(128 + 100 * std::sin(x * 0.01 + y * 0.02));
      }
    }
    return b;
  }();
  return *src;
}

// The last argument is the number of worker threads: 1, or 0 for all that
// the settings allow (LUMIREX_THREADS=n sets that number).
const bool kThreadsSet = [] {
  if (const char* t = std::getenv("LUMIREX_THREADS")) LXGlobalSettings().MaxResampleThreads = std::atoi(t);
  return true;
}();

void BM_Resample(benchmark::State& state) {
  const TResampleFilter filter = TResampleFilter(state.range(0));
  const int dw = int(state.range(1)), dh = int(state.range(2));
  const bool single = state.range(3) == 1;
  TLXLumirexGlobalSettings& settings = LXGlobalSettings();
  const int savedThreads = settings.MaxResampleThreads;
  if (single) settings.MaxResampleThreads = 1;
  TLXBitmap& src = Source();
  TLXBitmap dst(dw, dh, lx24RGB);
  for (auto _ : state) {
    _ResampleEx(&src, &dst, filter);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  settings.MaxResampleThreads = savedThreads;
  state.SetLabel(std::string(LXResampleFilterName(filter)) + (single ? ", 1 thread" : ", all threads"));
  state.counters["MPix/s"] =
      benchmark::Counter(double(dw) * dh / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int f : {rfLanczos3, rfMitchell, rfTriangle, rfFastLinear, rfBilinear, rfBicubic})
    for (int threads : {1, 0}) {
      b->Args({f, 1000, 750, threads});
      b->Args({f, 8000, 6000, threads});
    }
}

}  // namespace

BENCHMARK(BM_Resample)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();
