// The format parameters dialog's preview builds on the 4000 x 3000 photo:
// what a change of an option costs before the result shows (encode, decode
// or colour reduction, difference), and the target size search.
// Counters: megapixels per second.
#include <benchmark/benchmark.h>

#include "../bench_photo.h"
#include "dialogs/io_previews_model.h"
#include "image/bitmap.h"

using namespace lx;

namespace {

TLXBitmap& Photo() {
  static TLXBitmap photo;
  static const bool ok = lxbench::LoadPhoto(photo);
  (void)ok;
  return photo;
}

void BM_IOPreview(benchmark::State& state) {
  const auto page = TLXIOPage(state.range(0));
  TLXBitmap& photo = Photo();
  if (photo.IsEmpty()) {
    state.SkipWithError("no photo");
    return;
  }
  TLXIOWorkingValues w;
  w.GifBits = 8;
  w.PngColors = 2;
  w.BmpColors = 3;
  for (auto _ : state) {
    TLXIOPreviewResult r = LXBuildIOPreview(photo, page, w, 1);
    if (!r.Ok) state.SkipWithError(r.Error.c_str());
    benchmark::DoNotOptimize(r.EncodedSize);
  }
  state.SetLabel(LXIOPageCaption(page));
  state.counters["MP/s"] = benchmark::Counter(double(photo.Width()) * photo.Height() / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IOPreview)
    ->Arg(iopJPEG)->Arg(iopGIF)->Arg(iopBMP)->Arg(iopPNG)->Arg(iopJ2000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_TargetSizeJpeg(benchmark::State& state) {
  TLXBitmap& photo = Photo();
  TLXIOWorkingValues w;
  int encodes = 0;
  for (auto _ : state) {
    TLXTargetSizeResult r = LXFindTargetSize(photo, iopJPEG, w, 1500 * 1024);
    encodes = r.Encodes;
    if (!r.Ok) state.SkipWithError(r.Error.c_str());
  }
  state.counters["encodes"] = encodes;
}
BENCHMARK(BM_TargetSizeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
