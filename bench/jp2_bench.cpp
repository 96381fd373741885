// JPEG 2000 decode and encode throughput (megapixels per second) on a
// 4000 x 3000 photo-like image: lossy at rate 0.07 (about 14:1) and lossless,
// and a decode with two resolution levels dropped (preview).
#include <benchmark/benchmark.h>

#include "bench_photo.h"
#include "codecs/jpeg2000/jp2_codec.h"
#include "core/stream.h"
#include "io/params.h"

using namespace lx;

namespace {

// Loads the photo and encodes it once with default parameters. ok stays false if the photo could
// not be made or the encoder raised the abort flag, and the benchmarks then skip.
struct TJp2Fixture {
  TLXBitmap photo;
  std::vector<uint8_t> encoded;
  bool ok = false;
  TJp2Fixture() {
    if (!lxbench::LoadPhoto(photo)) return;
    TIOParams p;
    TLXMemoryStream s;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    WriteJ2000Stream(s, photo, p, false, pr);
    encoded = s.Bytes();
    ok = !abort;
  }
};

// A function-local static, so the photo and its encoding are produced on the first call, before
// any timed loop starts.
TJp2Fixture& Fixture() {
  static TJp2Fixture f;
  return f;
}

void SetRate(benchmark::State& state, const TLXBitmap& b) {
  state.counters["MP/s"] =
      benchmark::Counter(double(b.Width()) * b.Height() / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// reduce goes to J2000Reduce: 0 decodes in full, and 2 is the preview case. The rate is taken from
// the full photo's size, so a reduced decode is scored per source megapixel.
void Decode(benchmark::State& state, int reduce) {
  TJp2Fixture& f = Fixture();
  if (!f.ok) {
    state.SkipWithError("no test photo (ImageMagick missing?)");
    return;
  }
  TLXBitmap out;
  for (auto _ : state) {
    TIOParams p;
    p.J2000Reduce = reduce;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    // A fresh stream each pass makes every decode read from the first byte; out is reused across
    // passes.
    TLXMemoryStream s(f.encoded.data(), int64_t(f.encoded.size()));
    ReadJ2000Stream(s, out, p, false, false, pr);
    if (abort) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.Scanline(0));
  }
  SetRate(state, f.photo);
}

void BM_Jp2Decode(benchmark::State& state) { Decode(state, 0); }
BENCHMARK(BM_Jp2Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Jp2DecodeReduce2(benchmark::State& state) { Decode(state, 2); }
BENCHMARK(BM_Jp2DecodeReduce2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only J2000Lossless changes between the two encode benchmarks; every other parameter is default,
// and the photo comes from the fixture.
void Encode(benchmark::State& state, bool lossless) {
  TJp2Fixture& f = Fixture();
  if (!f.ok) {
    state.SkipWithError("no test photo (ImageMagick missing?)");
    return;
  }
  for (auto _ : state) {
    TIOParams p;
    p.J2000Lossless = lossless;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    lxbench::TNullStream s;
    WriteJ2000Stream(s, f.photo, p, false, pr);
    benchmark::DoNotOptimize(s.Size());
  }
  SetRate(state, f.photo);
}

void BM_Jp2EncodeRate007(benchmark::State& state) { Encode(state, false); }
BENCHMARK(BM_Jp2EncodeRate007)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Jp2EncodeLossless(benchmark::State& state) { Encode(state, true); }
BENCHMARK(BM_Jp2EncodeLossless)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
