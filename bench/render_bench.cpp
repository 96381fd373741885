// RenderRect frame rate: a 4000x3000 colour image drawn into a 1920x1080
// lx24RGB back buffer at 100%, 33% and 300% zoom, unfiltered and with the
// fast linear filter (frames per second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "image/bitmap.h"
#include "image/render.h"

using namespace lx;

namespace {

TLXBitmap& Source() {
  static std::unique_ptr<TLXBitmap> src = [] {
    auto b = std::make_unique<TLXBitmap>(4000, 3000, lx24RGB);
    for (int y = 0; y < 3000; ++y) {
      uint8_t* r = b->Scanline(y);
      for (int x = 0; x < 4000 * 3; ++x) r[x] = uint8_t(x * 7 + y * 3);
    }
    return b;
  }();
  return *src;
}

void BM_RenderRect(benchmark::State& state) {
  const double zoom = state.range(0) / 100.0;
  const TResampleFilter filter = TResampleFilter(state.range(1));
  TLXBitmap& src = Source();
  TLXBitmap dst(1920, 1080, lx24RGB);
  // The part of the image the window shows from the top-left corner.
  const int dxSrc = std::min(4000, int(1920 / zoom)), dySrc = std::min(3000, int(1080 / zoom));
  const int dxDst = int(dxSrc * zoom), dyDst = int(dySrc * zoom);
  for (auto _ : state) {
    RenderRect(&src, &dst, 0, 0, dxDst, dyDst, 0, 0, dxSrc, dySrc, false, 255, filter);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.SetLabel(std::to_string(state.range(0)) + "% " + LXResampleFilterName(filter));
  state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_RenderRect)
    ->ArgsProduct({{100, 33, 300}, {rfNone, rfFastLinear}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
