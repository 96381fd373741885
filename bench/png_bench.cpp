// PNG decode and encode throughput (megapixels per second) on a 4000 x 3000
// photo-like image with the default parameters.
#include <benchmark/benchmark.h>

#include "bench_photo.h"
#include "codecs/png/png_codec.h"
#include "core/stream.h"
#include "io/params.h"

using namespace lx;

namespace {

// Encodes the loaded photo once with default parameters. ok is false when the photo is missing or
// the encoder raised the abort flag, and both benchmarks then skip.
struct TPngFixture {
  TLXBitmap photo;
  std::vector<uint8_t> encoded;
  bool ok = false;
  TPngFixture() {
    if (!lxbench::LoadPhoto(photo)) return;
    TIOParams p;
    TLXMemoryStream s;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    WritePngStream(s, photo, p, nullptr, pr);
    encoded = s.Bytes();
    ok = !abort;
  }
};

// Static, so the photo and its encoding are made on the first call only, outside the timed loops.
TPngFixture& Fixture() {
  static TPngFixture f;
  return f;
}

void SetRate(benchmark::State& state, const TLXBitmap& b) {
  state.counters["MP/s"] = benchmark::Counter(double(b.Width()) * b.Height() / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PngDecode(benchmark::State& state) {
  TPngFixture& f = Fixture();
  if (!f.ok) {
    state.SkipWithError("no test photo (ImageMagick missing?)");
    return;
  }
  TLXBitmap out;
  for (auto _ : state) {
    TIOParams p;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    // A fresh stream over the fixture bytes each pass starts every decode at byte 0; out is
    // reused.
    TLXMemoryStream s(f.encoded.data(), int64_t(f.encoded.size()));
    ReadPngStream(s, &out, p, false, pr);
    benchmark::DoNotOptimize(out.Scanline(0));
  }
  SetRate(state, f.photo);
}
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngEncodeDefault(benchmark::State& state) {
  TPngFixture& f = Fixture();
  if (!f.ok) {
    state.SkipWithError("no test photo (ImageMagick missing?)");
    return;
  }
  for (auto _ : state) {
    TIOParams p;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    // A new stream per pass, so buffer growth while writing is counted in the encode time; the
    // parameters are also rebuilt as defaults on each pass.
    TLXMemoryStream s;
    WritePngStream(s, f.photo, p, nullptr, pr);
    benchmark::DoNotOptimize(s.Size());
  }
  SetRate(state, f.photo);
}
BENCHMARK(BM_PngEncodeDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
