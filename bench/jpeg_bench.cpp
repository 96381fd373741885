// JPEG decode and encode throughput (megapixels per second) on a 4000 x 3000
// photo-like image at quality 85.
#include <benchmark/benchmark.h>

#include "bench_photo.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "core/stream.h"
#include "io/params.h"

using namespace lx;

namespace {

// Encodes the loaded photo once at quality 85 for the decode benchmark, created by Fixture() on
// first call before any timed loop. ok is false when the photo is missing or the encoder aborted.
struct TJpegFixture {
  TLXBitmap photo;
  std::vector<uint8_t> encoded;
  bool ok = false;
  TJpegFixture() {
    if (!lxbench::LoadPhoto(photo)) return;
    TIOParams p;
    p.JpegQuality = 85;
    TLXMemoryStream s;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    WriteJpegStream(s, photo, p, pr);
    encoded = s.Bytes();
    ok = !abort;
  }
};

TJpegFixture& Fixture() {
  static TJpegFixture f;
  return f;
}

void SetRate(benchmark::State& state, const TLXBitmap& b) {
  // Iteration-invariant rate: the photo's megapixels per pass, times the iteration count, over
  // elapsed time.
  state.counters["MP/s"] = benchmark::Counter(double(b.Width()) * b.Height() / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_JpegDecode(benchmark::State& state) {
  TJpegFixture& f = Fixture();
  if (!f.ok) {
    state.SkipWithError("no test photo (ImageMagick missing?)");
    return;
  }
  // out is declared outside the loop and reused by each decode.
  TLXBitmap out;
  for (auto _ : state) {
    TIOParams p;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    TLXMemoryStream s(f.encoded.data(), int64_t(f.encoded.size()));
    ReadJpegStream(s, nullptr, &out, false, -1, true, true, false, true, false, false, pr, p);
    benchmark::DoNotOptimize(out.Scanline(0));
  }
  SetRate(state, f.photo);
}
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncodeQ85(benchmark::State& state) {
  TJpegFixture& f = Fixture();
  if (!f.ok) {
    state.SkipWithError("no test photo (ImageMagick missing?)");
    return;
  }
  for (auto _ : state) {
    TIOParams p;
    // Quality matches the fixture's 85, so this encode mirrors the bytes the decode benchmark
    // reads.
    p.JpegQuality = 85;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    // A new stream per pass, so its growth while writing is part of the measured encode time.
    TLXMemoryStream s;
    WriteJpegStream(s, f.photo, p, pr);
    benchmark::DoNotOptimize(s.Size());
  }
  SetRate(state, f.photo);
}
BENCHMARK(BM_JpegEncodeQ85)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
