// TIFF encode throughput (megapixels per second) on the 4000 x 3000
// photo-like image: uncompressed, LZW with the horizontal predictor (on the
// cores, and on one thread for comparison), Deflate, and a 1-bit G4 page made
// by thresholding the photo. Each case writes into a memory stream reserved
// to the size the page takes (and written once before timing), so the
// figures are those of the encoder and not of a growing block. Rates are on wall time (strips may be compressed on
// worker threads).
#include <benchmark/benchmark.h>

#include <climits>

#include "bench_photo.h"
#include "codecs/tiff/tiff_glue.h"
#include "codecs/tiff/tiff_writer.h"
#include "core/settings.h"
#include "core/stream.h"
#include "io/params.h"

using namespace lx;

namespace {

struct TWriteFixture {
  bool ok = false;
  TLXBitmap photo, page;  ///< the photo and its 1-bit threshold page
};

TWriteFixture& Fixture() {
  static TWriteFixture f;
  static const bool loaded = [] {
    if (!lxbench::LoadPhoto(f.photo)) return false;
    f.page.Assign(f.photo);
    f.page.SetPixelFormat(lx1g);
    f.ok = true;
    return true;
  }();
  (void)loaded;
  return f;
}

int64_t WriteOnce(TLXStream& s, TLXBitmap& bmp, int compression, bool& abort) {
  TIOParams p;
  p.TiffCompression = uint8_t(compression);
  if (bmp.PixelFormat() == lx1g) {
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
  }
  abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  WriteTiffStream(s, false, &bmp, pr, p);
  return s.Size();
}

void Encode(benchmark::State& state, int compression, bool bilevel = false, bool oneThread = false) {
  TWriteFixture& f = Fixture();
  if (!f.ok) {
    state.SkipWithError("no test photo (ImageMagick missing?)");
    return;
  }
  InstallTiffLzwHooks();
  TLXBitmap& bmp = bilevel ? f.page : f.photo;
  TLXLumirexGlobalSettings& g = LXGlobalSettings();
  const int64_t savedMin = g.ThreadingMinPixels;
  if (oneThread) g.ThreadingMinPixels = INT64_MAX;
  // The stream is reserved to the page's size and written once before
  // timing, so the runs write into memory already mapped.
  TLXMemoryStream s;
  bool abort = false;
  {
    lxbench::TNullStream probe;
    s.Reserve(WriteOnce(probe, bmp, compression, abort));
    WriteOnce(s, bmp, compression, abort);
  }
  for (auto _ : state) {
    s.SetSize(0);
    s.Seek(0, TLXSeekOrigin::Begin);
    WriteOnce(s, bmp, compression, abort);
    benchmark::DoNotOptimize(s.Data());
  }
  g.ThreadingMinPixels = savedMin;
  if (abort) state.SkipWithError("encoding failed");
  state.counters["MP/s"] = benchmark::Counter(double(bmp.Width()) * bmp.Height() / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TiffEncodeNone(benchmark::State& s) { Encode(s, 0); }
void BM_TiffEncodeLzwPredictor(benchmark::State& s) { Encode(s, 5); }
void BM_TiffEncodeLzwPredictorOneThread(benchmark::State& s) { Encode(s, 5, false, true); }
void BM_TiffEncodeDeflate(benchmark::State& s) { Encode(s, 9); }
void BM_TiffEncodeG4(benchmark::State& s) { Encode(s, 4, true); }
BENCHMARK(BM_TiffEncodeNone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffEncodeLzwPredictor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffEncodeLzwPredictorOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffEncodeDeflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffEncodeG4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
