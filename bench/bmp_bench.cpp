// BMP decode and encode throughput on a 4000x3000 24-bit image held in memory.
#include <benchmark/benchmark.h>

#include <memory>

#include "codecs/bmp/bmp_codec.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace {

using namespace lx;

constexpr int kW = 4000, kH = 3000;

// Built once. Each pixel comes from its coordinates cut to bytes, so (300, 5) becomes {44, 5, 41},
// the last being 300 xor 5 = 297 cut to a byte.
TLXBitmap& SourceImage() {
  static std::unique_ptr<TLXBitmap> b = [] {
    auto img = std::make_unique<TLXBitmap>(kW, kH, lx24RGB);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) img->Pixels24(x, y) = TRGB{uint8_t(x), uint8_t(y), uint8_t(x ^ y)};
    return img;
  }();
  return *b;
}

// Encoded once with default parameters; the decode benchmark reads these bytes, and the encode
// benchmark sizes its stream from them.
const std::vector<uint8_t>& EncodedImage() {
  static std::vector<uint8_t> bytes = [] {
    TLXMemoryStream s;
    TIOParams p;
    bool aborted = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(aborted);
    WriteBmpStream(s, SourceImage(), p, false, pr);
    return s.Bytes();
  }();
  return bytes;
}

// The value already counts every iteration, so kIsRate only divides by elapsed seconds: 12 MPix
// times 50 iterations over 5 s gives 120.
void SetRate(benchmark::State& state) {
  state.counters["MPix"] =
      benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_BmpDecode24(benchmark::State& state) {
  const auto& bytes = EncodedImage();
  TLXBitmap dst;
  TIOParams params;
  std::unique_ptr<TLXMask> alpha;
  for (auto _ : state) {
    // A new stream over the same bytes each pass makes every decode start at the first byte, while
    // dst is reused.
    TLXMemoryStream s(bytes.data(), int64_t(bytes.size()));
    bool aborted = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(aborted);
    ReadBmpStream(s, dst, 0, true, alpha, false, false, pr, params);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  SetRate(state);
}
BENCHMARK(BM_BmpDecode24)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BmpEncode24(benchmark::State& state) {
  TLXBitmap& src = SourceImage();
  TIOParams params;
  TLXMemoryStream s;
  // Reserving the encoded size up front keeps stream growth out of the timing; SetSize and Seek
  // below empty and rewind the stream before each pass.
  s.Reserve(int64_t(EncodedImage().size()));
  for (auto _ : state) {
    s.SetSize(0);
    s.Seek(0, TLXSeekOrigin::Begin);
    bool aborted = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(aborted);
    WriteBmpStream(s, src, params, false, pr);
    benchmark::DoNotOptimize(s.Data());
  }
  SetRate(state);
}
BENCHMARK(BM_BmpEncode24)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
