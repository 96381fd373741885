// The effects preview dialog on a 4000 x 3000 picture: time from a changed
// value of a colour page to the updated result view (the preview is computed
// at display size on the dialog's worker thread; the 250 ms settling timer
// of Lock preview is left out). For comparison, the same operation on the
// full picture. Arguments: page index, dialog width.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <map>
#include <utility>

#include "dialogs/previews_dialog.h"
#include "image/bitmap.h"
#include "proc/adjust_histogram.h"
#include "proc/previews.h"
#include "view/lumirex_view.h"

using namespace lx;

namespace {

constexpr int kImageW = 4000, kImageH = 3000;

TLXBitmap& Picture() {
  static TLXBitmap* b = [] {
    auto* p = new TLXBitmap(kImageW, kImageH, lx24RGB);
    for (int y = 0; y < kImageH; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(p->Scanline(y));
      for (int x = 0; x < kImageW; ++x) row[x] = TRGB{uint8_t(x * 7 + y), uint8_t(x ^ y), uint8_t(y * 3)};
    }
    return p;
  }();
  return *b;
}

// One shown dialog per (page, width); never destroyed (it outlives the application object otherwise).
TfPreviews& Dialog(int page, int width) {
  static std::map<std::pair<int, int>, TfPreviews*> dialogs;
  TfPreviews*& d = dialogs[{page, width}];
  if (!d) {
    d = new TfPreviews;
    d->SetSource(&Picture());
    d->SetPages(LXPreviewBit(LXPreviewPageEffect(page)));
    d->SetPreviewsParams({prppShowResetButton});
    d->resize(width, width * 422 / 554);
    d->show();
    d->WaitPreview();
  }
  return *d;
}

// Changes the page's main value (alternating), as a slider move would.
void Nudge(TIPDialogParams& v, int page, int i) {
  const int s = (i & 1) ? 1 : -1;
  switch (page) {
    case ppContrast: v.Contrast = 30 * s; break;
    case ppHSL: v.HslHue = 40 * s; break;
    case ppRGB: v.RgbRed = 50 * s; break;
    case ppHSV: v.HsvSaturation = 20 * s; break;
    case ppGamma: v.Gamma = s > 0 ? 2.0 : 0.6; break;
    case ppEqualization: v.ThresholdLow = s > 0 ? 0x202020 : 0x101010; break;
    case ppColorCurve: v.CurvePoints[0] = {{0, 0}, {128, s > 0 ? 170 : 90}, {255, 255}}; break;
    default: break;
  }
}

void BM_PreviewAfterChange(benchmark::State& state) {
  const int page = int(state.range(0)), width = int(state.range(1));
  TfPreviews& d = Dialog(page, width);
  int i = 0;
  double total = 0;
  for (auto _ : state) {
    Nudge(d.Values(), page, ++i);
    d.ValuesChanged();
    d.ForcePreview();
    if (!d.WaitPreview()) state.SkipWithError("no preview");
    total += d.LastPreviewMs();
  }
  const TLXBitmap* shown = d.Lumirex2()->ImageContainer();
  state.counters["preview_px"] = double(shown->Width()) * shown->Height();
  state.counters["ms_to_result"] = total / std::max(1, i);
  state.SetLabel(LXPreviewPageCaption(page));
}
BENCHMARK(BM_PreviewAfterChange)
    ->ArgsProduct({{ppContrast, ppHSL, ppRGB, ppHSV, ppGamma, ppEqualization, ppColorCurve}, {554, 1100}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same operation on the whole 12-megapixel picture (what a full-size preview would cost).
void BM_FullSizeApply(benchmark::State& state) {
  const int page = int(state.range(0));
  TIPDialogParams v;
  Nudge(v, page, 1);
  TLXPreviewContext ctx;
  TLXBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(Picture());
    state.ResumeTiming();
    LXApplyPreviewPage(work, page, v, ctx);
  }
  state.SetLabel(LXPreviewPageCaption(page));
}
BENCHMARK(BM_FullSizeApply)
    ->ArgsProduct({{ppContrast, ppHSL, ppRGB, ppHSV, ppGamma, ppEqualization, ppColorCurve}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

namespace {

// Entering the FFT page: the spectrum of a reduced copy (longer side a third
// of the picture's) is computed, then the first preview.
void BM_FftPageLoad(benchmark::State& state) {
  TfPreviews& d = Dialog(ppFFT, 554);
  for (auto _ : state) {
    d.Reset();  // reloads the page: spectrum and preview again
    if (!d.WaitPreview()) state.SkipWithError("no preview");
  }
}
BENCHMARK(BM_FftPageLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
