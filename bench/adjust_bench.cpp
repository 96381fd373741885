// Colour adjustments on the 4000 x 3000 photo (megapixels per second), each
// with the default thread count and with one thread.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include "bench_photo.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "proc/adjust_contrast.h"
#include "proc/adjust_enhance.h"
#include "proc/adjust_histogram.h"
#include "proc/adjust_hsl.h"
#include "proc/adjust_levels.h"

using namespace lx;

namespace {

// Built on first call and kept for the process. When LoadPhoto fails, the bitmap is still
// allocated at 4000 x 3000 lx24RGB, so every benchmark below gets an image of the size that W and
// H describe.
TLXBitmap& Photo() {
  static std::unique_ptr<TLXBitmap> p = [] {
    auto b = std::make_unique<TLXBitmap>();
    b->SetLocation(lxMemory);
    if (!lxbench::LoadPhoto(*b)) b->Allocate(4000, 3000, lx24RGB);
    return b;
  }();
  return *p;
}

using TOp = std::function<void(TLXBitmap&)>;

void Run(benchmark::State& state, const TOp& op) {
  TLXLumirexGlobalSettings& s = LXGlobalSettings();
  // MaxResampleThreads is a process-wide setting shared by every benchmark, so it is saved here
  // and put back after the loop; without that, a one-thread run would leave later default-thread
  // runs on one thread.
  const int savedThreads = s.MaxResampleThreads;
  if (state.range(0) == 1) s.MaxResampleThreads = 1;
  TLXBitmap& src = Photo();
  TLXBitmap work;
  work.SetLocation(lxMemory);
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass starts from an unchanged copy of the photo, so the adjustments never pile up on
    // their own output, and the copy is left out of the timing.
    work.Assign(src);
    state.ResumeTiming();
    op(work);
    benchmark::DoNotOptimize(work.Scanline(0));
  }
  s.MaxResampleThreads = savedThreads;
  state.SetLabel(state.range(0) == 1 ? "1 thread" : "default threads");
  // The iteration-invariant rate multiplies the per-pass megapixels by the iteration count and
  // divides by elapsed time: 12 MPix per pass and 20 passes in 4 s gives 60 MPix/s.
  state.counters["MPix/s"] = benchmark::Counter(double(src.Width()) * src.Height() / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

const int W = 4000, H = 3000;

// Times three calls as one step: the channel means are measured first and fed to ContrastAdjust,
// then ChannelOffset runs over the same rectangle.
void BM_Contrast(benchmark::State& st) {
  Run(st, [](TLXBitmap& b) {
    double r, g, bl;
    GetMeanValues(b, r, g, bl);
    ContrastAdjust(b, 0, 0, W, H, 30, r, g, bl);
    ChannelOffset(b, 0, 0, W, H, -10, -10, -10);
  });
}
void BM_Gamma(benchmark::State& st) { Run(st, [](TLXBitmap& b) { GammaAdjust(b, 0, 0, W, H, 1.8, 7); }); }
void BM_HSV(benchmark::State& st) { Run(st, [](TLXBitmap& b) { HSVAdjust(b, 0, 0, W, H, 30, 10, -5); }); }
void BM_HSL(benchmark::State& st) { Run(st, [](TLXBitmap& b) { HSLAdjust(b, 0, 0, W, H, 30, 10, -5); }); }
void BM_Equalize(benchmark::State& st) { Run(st, [](TLXBitmap& b) { AutoEqualize(b, 0, 0, W, H); }); }
void BM_Levels(benchmark::State& st) { Run(st, [](TLXBitmap& b) { LevelsStretch(b, 0, 0, W, H, 0x141414, 0xE6E6E6); }); }
void BM_Histogram(benchmark::State& st) {
  Run(st, [](TLXBitmap& b) { benchmark::DoNotOptimize(GetHistogram(b, lxhRed | lxhGreen | lxhBlue | lxhGrey)); });
}
void BM_AutoEnhance(benchmark::State& st) { Run(st, [](TLXBitmap& b) { AutoEnhanceLocal(b, 64, 20, 2, 25); }); }
void BM_ToneMap(benchmark::State& st) { Run(st, [](TLXBitmap& b) { ToneMap(b, 0.35, 80); }); }

}  // namespace

// Each benchmark runs with Arg 0 (thread count left as set) and Arg 1 (one thread). Real time is
// used because work done on other threads would not show in this thread's processor time.
#define ADJUST_BENCH(f) BENCHMARK(f)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
ADJUST_BENCH(BM_Contrast);
ADJUST_BENCH(BM_Gamma);
ADJUST_BENCH(BM_HSV);
ADJUST_BENCH(BM_HSL);
ADJUST_BENCH(BM_Equalize);
ADJUST_BENCH(BM_Levels);
ADJUST_BENCH(BM_Histogram);
ADJUST_BENCH(BM_AutoEnhance);
ADJUST_BENCH(BM_ToneMap);
