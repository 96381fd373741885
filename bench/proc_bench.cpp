// Undo copies and the clipboard forms of a 4000 x 3000 lx24RGB image (36 MB).
// Undo throughput is in bytes per second of image, to set against memcpy of
// the same bytes (BM_UndoMemcpyBaseline); the clipboard in megapixels per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "proc/clipboard_link.h"
#include "proc/lumirex_proc.h"

using namespace lx;

namespace {

constexpr int kW = 4000, kH = 3000;

void Photo(TLXBitmap& b) {
  b.SetMinFileSize(INT64_MAX);
  b.Allocate(kW, kH, lx24RGB);
  for (int y = 0; y < kH; ++y) {
    TRGB* r = reinterpret_cast<TRGB*>(b.Scanline(y));
    for (int x = 0; x < kW; ++x)
      r[x] = TRGB{uint8_t((x * 255 / kW + (x * y % 7)) & 255), uint8_t(y * 255 / kH),
                  uint8_t(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013))};
  }
}

int64_t ImageBytes() { return int64_t(LXRowLen(kW, 24)) * kH; }

void SetUp(TLumirexProc& p, TLXLocation where) {
  p.SetUndoLocation(where);
  p.SetUndoLimit(1);
  p.SetUndoMemoryBudget(int64_t(1) << 30);
  p.SetUndoDiskBudget(int64_t(1) << 30);
}

}  // namespace

static void BM_UndoMemcpyBaseline(benchmark::State& state) {
  const size_t n = size_t(ImageBytes());
  std::vector<uint8_t> a(n, 1), b(n, 0);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * ImageBytes());
}
BENCHMARK(BM_UndoMemcpyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// One undo entry per iteration: range 0 in memory, the previous entry
// dropped by UndoLimit 1 (its memory is reused); 1 on file storage; 2 in
// memory into an empty store (a fresh allocation each time).
static void BM_UndoSave(benchmark::State& state) {
  TLXBitmap img;
  Photo(img);
  TLumirexProc p(&img);
  SetUp(p, state.range(0) == 1 ? lxFile : lxMemory);
  for (auto _ : state) {
    if (state.range(0) == 2) p.ClearUndo();
    p.SaveUndoCaptioned("step");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * ImageBytes());
  state.SetLabel(state.range(0) == 1 ? "file" : state.range(0) == 2 ? "memory, fresh" : "memory");
}
BENCHMARK(BM_UndoSave)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// An undo and a redo per iteration: each restores the saved image and keeps
// the current one for the other direction.
static void BM_UndoRedo(benchmark::State& state) {
  TLXBitmap img;
  Photo(img);
  TLumirexProc p(&img);
  SetUp(p, state.range(0) ? lxFile : lxMemory);
  p.SaveUndoCaptioned("step");
  img.Pixels24(0, 0) = TRGB{1, 2, 3};
  for (auto _ : state) {
    p.Undo();
    p.Redo();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * ImageBytes());
  state.SetLabel(state.range(0) ? "file" : "memory");
}
BENCHMARK(BM_UndoRedo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Copy places the raw, PNG and BMP forms (range 1) or PNG and BMP (range 0).
static void BM_ClipboardCopy(benchmark::State& state) {
  TLXBitmap img;
  Photo(img);
  TLXMemoryClipboard cb;
  LXSetClipboardLink(&cb);
  TLumirexProc p(&img);
  for (auto _ : state) p.CopyToClipboard(state.range(0) != 0);
  LXSetClipboardLink(nullptr);
  state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
  state.SetLabel(state.range(0) ? "raw+png+bmp" : "png+bmp");
}
BENCHMARK(BM_ClipboardCopy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Paste of the whole image from one form: 0 raw, 1 PNG, 2 BMP.
static void BM_ClipboardPaste(benchmark::State& state) {
  TLXBitmap img;
  Photo(img);
  TLXMemoryClipboard cb;
  LXSetClipboardLink(&cb);
  TLumirexProc from(&img);
  from.CopyToClipboard(true);
  const char* keep = state.range(0) == 0 ? kLXMimeRaw : state.range(0) == 1 ? kLXMimePng : kLXMimeBmp;
  for (auto it = cb.Items().begin(); it != cb.Items().end();) it = it->first == keep ? std::next(it) : cb.Items().erase(it);
  TLXBitmap dst;
  dst.SetMinFileSize(INT64_MAX);
  TLumirexProc to(&dst, false);
  for (auto _ : state) to.PasteFromClipboard(1);
  LXSetClipboardLink(nullptr);
  state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
  state.SetLabel(keep);
}
BENCHMARK(BM_ClipboardPaste)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
