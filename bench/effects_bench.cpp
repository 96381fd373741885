// Filters and effects on the 4000 x 3000 photo (megapixels of source per
// second). Each iteration works on a fresh copy made outside the timing.
// LUMIREX_THREADS=n limits the worker threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "bench_photo.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "proc/distort.h"
#include "proc/fft.h"
#include "proc/filters.h"
#include "proc/geometry.h"
#include "proc/morph.h"

using namespace lx;

namespace {

// Built on first call and kept for the process. If LoadPhoto fails, the bitmap is allocated at
// 4000 x 3000 lx24RGB instead, the size the fixed rectangles below assume.
TLXBitmap& Photo() {
  static std::unique_ptr<TLXBitmap> photo = [] {
    auto b = std::make_unique<TLXBitmap>();
    if (!lxbench::LoadPhoto(*b)) b->Allocate(4000, 3000, lx24RGB);
    return b;
  }();
  return *photo;
}

// Runs during static initialization, before any benchmark, and sets the shared thread limit from
// LUMIREX_THREADS when it is present; std::atoi gives 0 for text that is not a number.
const bool kThreadsSet = [] {
  if (const char* t = std::getenv("LUMIREX_THREADS")) LXGlobalSettings().MaxResampleThreads = std::atoi(t);
  return true;
}();

// Each pass restores the photo into work with timing paused, then times op alone; a false return
// marks the benchmark as failed through SkipWithError.
void Run(benchmark::State& state, const std::function<bool(TLXBitmap&)>& op) {
  TLXBitmap& src = Photo();
  TLXBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(src);
    state.ResumeTiming();
    if (!op(work)) state.SkipWithError("operation failed");
    benchmark::DoNotOptimize(work.Scanline(0));
  }
  // The rate counts the source's pixels per pass, so an operation that changes the image size is
  // still scored against the input it was given.
  state.counters["MPix/s"] =
      benchmark::Counter(double(src.Width()) * src.Height() / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FilterBlur(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return ApplyUserFilter(b, kLXWholeImage, FilterPresets()[1].Matrix); }); }
void BM_FilterHighPass1(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return ApplyUserFilter(b, kLXWholeImage, FilterPresets()[4].Matrix); }); }
void BM_Sharpen5x3(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return Sharpen(b, kLXWholeImage, 5, 3); }); }
void BM_MorphClosing1(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return MorphFilter(b, kLXWholeImage, 3, 1); }); }
void BM_MorphClosing3(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return MorphFilter(b, kLXWholeImage, 3, 3); }); }
void BM_BumpMap(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return BumpMap(b, kLXWholeImage, 0, 0, 4000, 3000, 0xFFFFFF, 50); }); }
void BM_LensFull(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return Lens(b, kLXWholeImage, 2000, 1500, 4000, 3000, 1.5); }); }
void BM_Wave(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return Wave(b, kLXWholeImage, 5, 20, 0, false); }); }
void BM_Flip(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return LXFlip(b, 0); }); }
// The three 12.5 degree rotations below differ only in LXRotate's third argument (0, 1 and 2),
// matching the names Plain, Shear and Bilinear; Rotate90 uses 0 as well.
void BM_Rotate90(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return LXRotate(b, 90, 0, 0); }); }
void BM_Rotate12Plain(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return LXRotate(b, 12.5, 0, 0); }); }
void BM_Rotate12Shear(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return LXRotate(b, 12.5, 1, 0); }); }
void BM_Rotate12Bilinear(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return LXRotate(b, 12.5, 2, 0); }); }
void BM_SoftShadow(benchmark::State& s) { Run(s, [](TLXBitmap& b) { return LXSoftShadow(b, 10, 10, 100, 0, true, 5); }); }
// Forward then Inverse on the same bitmap: && skips Inverse when Forward fails, and the false
// result fails the run. The transform object is built inside the timed part.
void BM_FftRoundTripGrey(benchmark::State& s) {
  Run(s, [](TLXBitmap& b) {
    TLXFtImage ft;
    return ft.Forward(b, TLXFtImage::lxftGrey) && ft.Inverse(b);
  });
}
void BM_FftRoundTripColour(benchmark::State& s) {
  Run(s, [](TLXBitmap& b) {
    TLXFtImage ft;
    return ft.Forward(b, TLXFtImage::lxftColour) && ft.Inverse(b);
  });
}

}  // namespace

// Real time, since the operations may spread work over the threads set by MaxResampleThreads, and
// this thread's processor time alone would miss that work.
BENCHMARK(BM_FilterBlur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterHighPass1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sharpen5x3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MorphClosing1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MorphClosing3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BumpMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LensFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate12Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate12Shear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate12Bilinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoftShadow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FftRoundTripGrey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FftRoundTripColour)->Unit(benchmark::kMillisecond)->UseRealTime();
