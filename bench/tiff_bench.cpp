// TIFF decode throughput (megapixels per second) on the 4000 x 3000
// photo-like image written by libtiff's tiffcp: uncompressed, LZW and
// Deflate with the horizontal predictor, JPEG, and a 1-bit G4 page made by
// thresholding the photo. The files are made once in the working directory.
// Rates are on wall time (decoding may use worker threads); the OneThread
// cases turn the threads off for comparison.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "bench_photo.h"
#include "codecs/tiff/tiff_glue.h"
#include "codecs/tiff/tiff_reader.h"
#include "core/settings.h"
#include "core/stream.h"
#include "io/params.h"

using namespace lx;

namespace {

/// The photo as a TIFF written by tiffcp with the given options, read into memory.
std::vector<uint8_t> PhotoTiff(const std::string& name, const std::string& tiffcpOptions, bool bilevel = false) {
  lx::TLXBitmap probe;
  if (!lxbench::LoadPhoto(probe)) return {};  // makes the photo when missing
  const std::string path = "bench_photo_" + name + ".tif";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const std::string src = bilevel ? "bench_photo_1bit.tif" : "bench_photo_none_src.tif";
    const std::string make = bilevel ? std::string("/usr/bin/convert ") + lxbench::kPhotoPath +
                                           " -colorspace Gray -threshold 50% -depth 1 -type Bilevel -compress none " + src
                                     : std::string("/usr/bin/convert ") + lxbench::kPhotoPath + " -compress none " + src;
    if (std::system(make.c_str()) != 0) return {};
    if (std::system(("/usr/bin/tiffcp " + tiffcpOptions + " " + src + " " + path).c_str()) != 0) return {};
    in.open(path, std::ios::binary);
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Decode(benchmark::State& state, const std::string& name, const std::string& options, bool bilevel = false,
            bool oneThread = false) {
  static std::map<std::string, std::vector<uint8_t>> files;
  auto it = files.find(name);
  if (it == files.end()) it = files.emplace(name, PhotoTiff(name, options, bilevel)).first;
  const std::vector<uint8_t>& bytes = it->second;
  if (bytes.empty()) {
    state.SkipWithError("no test file (ImageMagick or tiffcp missing?)");
    return;
  }
  InstallTiffLzwHooks();
  TLXLumirexGlobalSettings& g = LXGlobalSettings();
  const int64_t savedMin = g.ThreadingMinPixels;
  if (oneThread) g.ThreadingMinPixels = INT64_MAX;
  TLXBitmap out;
  bool abort = false;
  for (auto _ : state) {
    TIOParams p;
    abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    TLXMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TLXTiffReadOptions o;
    ReadTiffStream(&out, s, nullptr, o, nullptr, pr, p);
    benchmark::DoNotOptimize(out.Scanline(0));
  }
  g.ThreadingMinPixels = savedMin;
  if (abort) state.SkipWithError("decoding failed");
  state.counters["MP/s"] = benchmark::Counter(double(out.Width()) * out.Height() / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TiffDecodeNone(benchmark::State& s) { Decode(s, "none", "-c none"); }
void BM_TiffDecodeLzwPredictor(benchmark::State& s) { Decode(s, "lzw", "-c lzw:2"); }
void BM_TiffDecodeDeflatePredictor(benchmark::State& s) { Decode(s, "zip", "-c zip:2"); }
void BM_TiffDecodeLzwPredictorOneThread(benchmark::State& s) { Decode(s, "lzw", "-c lzw:2", false, true); }
void BM_TiffDecodeDeflatePredictorOneThread(benchmark::State& s) { Decode(s, "zip", "-c zip:2", false, true); }
void BM_TiffDecodeJpeg(benchmark::State& s) { Decode(s, "jpeg", "-r 16 -c jpeg"); }
void BM_TiffDecodeG4(benchmark::State& s) { Decode(s, "g4", "-c g4", true); }
BENCHMARK(BM_TiffDecodeNone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffDecodeLzwPredictor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffDecodeDeflatePredictor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffDecodeLzwPredictorOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffDecodeDeflatePredictorOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffDecodeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffDecodeG4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
