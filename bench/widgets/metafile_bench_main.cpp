// Metafile import at the natural size, one benchmark per corpus file: the
// header, the record player and the move into the container. Megapixels per
// second of raster, and the time per file.
//
//   build/bench/lumirex_metafile_bench [--benchmark_filter=test-15]
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/metafile/metafile_glue.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "platform/metafile_player.h"

namespace {

// Runs one import of the in-memory file per iteration and reports megapixels of raster per second
// across all iterations.
void ImportFile(benchmark::State& state, const std::vector<uint8_t>& data) {
  int64_t pixels = 0;
  for (auto _ : state) {
    // A fresh stream over the same bytes each pass, so every import starts at offset zero.
    lx::TLXMemoryStream s(data.data(), int64_t(data.size()));
    lx::TLXBitmap bmp;
    lx::TIOParams params;
    bool aborting = false;
    lx::TLXProgressRecord pr = lx::TLXProgressRecord::Silent(aborting);
    lx::LXImportMetafile(s, -1, -1, true, false, bmp, params, 0xFFFFFF, pr);
    // Pixels add up over every iteration; kIsRate below divides the total by elapsed time, e.g. 10
    // imports of 2 MP each in 1 s gives 20 MP/s.
    pixels += int64_t(bmp.Width()) * bmp.Height();
    if (aborting) state.SkipWithError("import failed");
  }
  state.counters["MP/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the application object is built, since Qt picks its platform plugin at
  // construction.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  lx::LXInstallMetafilePlayer();
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const char* d : {"libwmf-examples", "libuemf-reference", "libemf2svg-emf/emf", "libemf2svg-emf/emf-ea",
                        "pillow/wmf-emf"}) {
    const fs::path dir = fs::path(LUMIREX_CORPUS_DIR) / d;
    // Corpus folders that are absent are skipped, so a partial corpus still runs.
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".wmf" || ext == ".emf") files.push_back(e.path().string());
    }
  }
  // Sorting fixes the registration order, since directory iteration order is unspecified.
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    // Each file is read once here; the shared pointer lets the copied lambda keep the bytes alive
    // until the benchmarks run.
    auto data = std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The benchmark is named after the file, so --benchmark_filter selects files by name.
    benchmark::RegisterBenchmark(fs::path(f).filename().string().c_str(),
                                 [data](benchmark::State& st) { ImportFile(st, *data); })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  }
  // Flags are parsed only after all files are registered, so the filter applies to them.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
