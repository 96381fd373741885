// Decode and encode throughput of the GIF, PCX, TGA and PXM codecs on a
// 4000x3000 picture held in memory (megapixels per second of processor time,
// which stays meaningful on a shared machine), beside a plain copy of the
// same rows. Decodes reuse their container, encodes one reserved stream.
// GIF encoding includes the colour reduction to 256 colours.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "codecs/gif/gif_glue.h"
#include "codecs/pcx/pcx_glue.h"
#include "codecs/pxm/pxm_glue.h"
#include "codecs/tga/tga_glue.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codec_args.h"
#include "io/params.h"

namespace {

using namespace lx;

constexpr int kW = 4000, kH = 3000;

/// A photo-like picture: smooth gradients with a little noise.
TLXBitmap& SourceImage() {
  static std::unique_ptr<TLXBitmap> b = [] {
    auto img = std::make_unique<TLXBitmap>(kW, kH, lx24RGB);
    uint32_t seed = 1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1664525 + 1013904223;
        int n = int(seed >> 29);
        img->Pixels24(x, y) = TRGB{uint8_t((x * 255 / kW + n) & 255), uint8_t((y * 255 / kH + n) & 255),
                                   uint8_t(((x + y) * 127 / (kW + kH) + 64 + n) & 255)};
      }
    return img;
  }();
  return *b;
}

bool RunGlue(TLXCodecLoadFunc glue, TLXStream& s, TLXBitmap& b, TIOParams& p) {
  bool aborting = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(aborting);
  TLXCodecArgs a;
  a.Stream = &s;
  a.Bitmap = &b;
  a.Params = &p;
  a.Progress = &pr;
  glue(a);
  return !aborting;
}

struct Variant {
  TLXCodecSaveFunc save;
  TLXCodecLoadFunc load;
  int bits, samples;
  bool compressed;
};

enum Kind { kPpm, kTga24, kTga24Rle, kPcx24, kPcx8, kGif8 };

const Variant& VariantOf(Kind k) {
  static const std::map<Kind, Variant> v = {
      {kPpm, {PxmSaveGlue, PxmLoadGlue, 8, 3, false}},   {kTga24, {TgaSaveGlue, TgaLoadGlue, 8, 3, false}},
      {kTga24Rle, {TgaSaveGlue, TgaLoadGlue, 8, 3, true}}, {kPcx24, {PcxSaveGlue, PcxLoadGlue, 8, 3, true}},
      {kPcx8, {PcxSaveGlue, PcxLoadGlue, 8, 1, true}},   {kGif8, {GifSaveGlue, GifLoadGlue, 8, 1, false}},
  };
  return v.at(k);
}

void Prepare(TIOParams& p, const Variant& v) {
  p.BitsPerSample = v.bits;
  p.SamplesPerPixel = v.samples;
  p.TgaCompressed = v.compressed;
  p.PcxCompression = v.compressed;
}

const std::vector<uint8_t>& Encoded(Kind k) {
  static std::map<Kind, std::vector<uint8_t>> cache;
  auto it = cache.find(k);
  if (it != cache.end()) return it->second;
  InstallGifLzwHooks();
  TLXBitmap copy;
  copy.Assign(SourceImage());
  TIOParams p;
  Prepare(p, VariantOf(k));
  TLXMemoryStream s;
  RunGlue(VariantOf(k).save, s, copy, p);
  return cache[k] = s.Bytes();
}

void SetRate(benchmark::State& state) {
  state.counters["MPix/s"] =
      benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Decode(benchmark::State& state, Kind k) {
  const std::vector<uint8_t>& bytes = Encoded(k);
  TLXBitmap dst;
  TIOParams p;
  for (auto _ : state) {
    TLXMemoryStream s(bytes.data(), int64_t(bytes.size()));
    if (!RunGlue(VariantOf(k).load, s, dst, p)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  SetRate(state);
}

void BM_Encode(benchmark::State& state, Kind k) {
  InstallGifLzwHooks();
  TLXBitmap& src = SourceImage();
  TIOParams p;
  Prepare(p, VariantOf(k));
  // One stream reserved to the encoded size and emptied before each pass:
  // the figure is the encoder's, not the growth of a memory block.
  TLXMemoryStream s;
  s.Reserve(int64_t(Encoded(k).size()) + 65536);
  for (auto _ : state) {
    s.SetSize(0);
    s.Seek(0, TLXSeekOrigin::Begin);
    if (!RunGlue(VariantOf(k).save, s, src, p)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(s.Size());
  }
  SetRate(state);
}

// Baselines for the uncompressed codecs: the same bytes copied row by row
// into a container that is kept (what a decode into a reused container
// costs at least), and into fresh storage each time (the kernel's clearing
// of new memory included).
void BM_CopyRows(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  TLXBitmap& src = SourceImage();
  TLXBitmap dst(kW, kH, lx24RGB);
  const size_t rowBytes = size_t(kW) * 3;
  for (auto _ : state) {
    if (fresh) {
      dst.FreeImage();
      dst.Allocate(kW, kH, lx24RGB);
    }
    for (int y = 0; y < kH; ++y) std::memcpy(dst.Scanline(y), src.Scanline(y), rowBytes);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.SetLabel(fresh ? "fresh storage" : "kept storage");
  SetRate(state);
}


BENCHMARK(BM_CopyRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, Ppm, kPpm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, Tga24, kTga24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, Tga24Rle, kTga24Rle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, Pcx24, kPcx24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, Pcx8, kPcx8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, Gif8, kGif8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Ppm, kPpm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Tga24, kTga24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Tga24Rle, kTga24Rle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Pcx24, kPcx24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Pcx8, kPcx8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Gif8, kGif8)->Unit(benchmark::kMillisecond);

}  // namespace
