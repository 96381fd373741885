// Time from selecting a 4000 x 3000 JPEG in the open-picture dialog to its
// preview being shown: through the JPEG reader's DCT scaling, and through the
// embedded EXIF thumbnail; beside it the full-size load the preview avoids.
// The photo is made once with ImageMagick (plasma fractal) in the working
// directory; the thumbnail variant gets an EXIF block written here.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dialogs/open_preview_pane.h"
#include "io/lumirex_io.h"
#include "view/lumirex_view.h"

using namespace lx;

namespace {

const char* kPhoto = "open_bench_4000x3000.jpg";
const char* kPhotoThumb = "open_bench_4000x3000_exif.jpg";

std::vector<char> Slurp(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void Put16(std::vector<char>& v, unsigned x) { v.push_back(char(x & 0xFF)), v.push_back(char(x >> 8)); }
void Put32(std::vector<char>& v, unsigned x) { Put16(v, x & 0xFFFF), Put16(v, x >> 16); }

/// The photo with an APP1 EXIF block whose second directory holds a JPEG thumbnail.
bool AddExifThumbnail(const std::vector<char>& jpeg, const std::vector<char>& thumb, const char* out) {
  std::vector<char> tiff = {'I', 'I', 42, 0};
  Put32(tiff, 8);
  Put16(tiff, 0);   // IFD0 without entries
  Put32(tiff, 14);  // IFD1 follows
  Put16(tiff, 3);
  const unsigned thumbAt = 14 + 2 + 3 * 12 + 4;
  Put16(tiff, 0x0103), Put16(tiff, 3), Put32(tiff, 1), Put32(tiff, 6);  // compression: JPEG
  Put16(tiff, 0x0201), Put16(tiff, 4), Put32(tiff, 1), Put32(tiff, thumbAt);
  Put16(tiff, 0x0202), Put16(tiff, 4), Put32(tiff, 1), Put32(tiff, unsigned(thumb.size()));
  Put32(tiff, 0);
  tiff.insert(tiff.end(), thumb.begin(), thumb.end());
  const size_t len = 2 + 6 + tiff.size();
  if (jpeg.size() < 2 || len > 65535) return false;
  std::vector<char> app1 = {char(0xFF), char(0xE1), char(len >> 8), char(len & 0xFF), 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  std::ofstream f(out, std::ios::binary);
  f.write(jpeg.data(), 2);
  f.write(app1.data(), std::streamsize(app1.size()));
  f.write(jpeg.data() + 2, std::streamsize(jpeg.size() - 2));
  return bool(f);
}

bool MakePhotos() {
  static const bool ok = [] {
    if (!std::ifstream(kPhoto)) {
      const std::string cmd = std::string("/usr/bin/convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x0.7 "
                                          "-quality 90 ") + kPhoto;
      if (std::system(cmd.c_str()) != 0) return false;
    }
    if (!std::ifstream(kPhotoThumb)) {
      const std::string cmd = std::string("/usr/bin/convert ") + kPhoto + " -thumbnail 160x120 open_bench_thumb.jpg";
      if (std::system(cmd.c_str()) != 0) return false;
      if (!AddExifThumbnail(Slurp(kPhoto), Slurp("open_bench_thumb.jpg"), kPhotoThumb)) return false;
    }
    return true;
  }();
  return ok;
}

/// Selects the file in a shown pane and waits until the preview is on screen.
void PreviewLatency(benchmark::State& state, const char* file, bool exifThumbnail) {
  if (!MakePhotos()) {
    state.SkipWithError("ImageMagick could not make the photo");
    return;
  }
  TLXOpenPreviewPane pane;
  pane.resize(260, 330);
  pane.SetGetExifThumbnail(exifThumbnail);
  pane.show();
  QApplication::processEvents();
  int shownWidth = 0;
  for (auto _ : state) {
    QEventLoop loop;
    QObject::connect(&pane, &TLXOpenPreviewPane::PreviewDone, &loop, &QEventLoop::quit);
    pane.PreviewFile(QString::fromLatin1(file));
    if (pane.Loading()) loop.exec();
    shownWidth = pane.LumirexView()->ImageContainer()->Width();
    state.PauseTiming();
    pane.PreviewFile(QString());
    state.ResumeTiming();
  }
  state.counters["shown_width"] = shownWidth;
  state.counters["Mpx_per_s"] =
      benchmark::Counter(12.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OpenPreview_JpegDctScaled(benchmark::State& state) { PreviewLatency(state, kPhoto, false); }
void BM_OpenPreview_JpegExifThumbnail(benchmark::State& state) { PreviewLatency(state, kPhotoThumb, true); }

/// What the preview avoids: the whole picture decoded at full size.
void BM_OpenPreview_JpegFullDecode(benchmark::State& state) {
  if (!MakePhotos()) {
    state.SkipWithError("ImageMagick could not make the photo");
    return;
  }
  for (auto _ : state) {
    TLumirexIO io;
    benchmark::DoNotOptimize(io.LoadFromFile(kPhoto));
  }
  state.counters["Mpx_per_s"] =
      benchmark::Counter(12.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_OpenPreview_JpegDctScaled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenPreview_JpegExifThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenPreview_JpegFullDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
