// Repaint throughput of the image view: a 4000 x 3000 picture in a 1280 x 800
// view, fitted with rfFastLinear, and scrolled at 100% with rfNone. Each
// iteration re-renders the back buffer and copies it to a window-like image.
// Counters: repaints per second and megapixels (client area) per second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include "platform/lx_qimage.h"
#include "view/lumirex_view.h"

using namespace lx;

namespace {

constexpr int kImageW = 4000, kImageH = 3000, kViewW = 1280, kViewH = 800;

struct Scene {
  QWidget form;
  TLumirexView* view;
  QImage window{kViewW, kViewH, QImage::Format_RGB32};
  Scene() {
    form.resize(kViewW + 20, kViewH + 20);
    view = new TLumirexView(&form);
    view->SetBorderStyle(bsNone);
    view->setGeometry(0, 0, kViewW, kViewH);
    TLXBitmap& b = *view->ImageContainer();
    b.Allocate(kImageW, kImageH, lx24RGB);
    for (int y = 0; y < kImageH; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(b.Scanline(y));
      for (int x = 0; x < kImageW; ++x) row[x] = TRGB{uint8_t(x * 7 + y), uint8_t(x ^ y), uint8_t(y * 3)};
    }
    form.show();
    QApplication::processEvents();
    view->Update();
  }
  // What a paint does: re-render when dirty, copy to the window.
  void Repaint() {
    view->RefreshBackBuffer();
    TLXImageWrap wrap(view->BackBuffer(), false);
    QPainter p(&window);
    p.drawImage(0, 0, wrap.Image());
  }
};

Scene* g_scene = nullptr;  // created on first use, freed before the application

Scene& TheScene() {
  if (!g_scene) g_scene = new Scene;
  return *g_scene;
}

void Report(benchmark::State& state) {
  state.counters["repaints/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * kViewW * kViewH / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_ViewFitFastLinear(benchmark::State& state) {
  Scene& s = TheScene();
  s.view->SetZoomFilter(rfFastLinear);
  s.view->SetDelayZoomFilter(false);
  s.view->FitToClient(true);
  for (auto _ : state) {
    s.view->Update();  // marks the back buffer dirty
    s.Repaint();
  }
  Report(state);
}
BENCHMARK(BM_ViewFitFastLinear)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_ViewScroll100None(benchmark::State& state) {
  Scene& s = TheScene();
  s.view->SetZoomFilter(rfNone);
  s.view->SetZoom(100);
  s.view->SetScrollPosition(0, 0);
  int step = 0;
  for (auto _ : state) {
    ++step;
    s.view->SetScrollPosition((step * 37) % 2000, (step * 23) % 1500);
    s.Repaint();
  }
  Report(state);
}
BENCHMARK(BM_ViewScroll100None)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ViewScroll300None(benchmark::State& state) {
  Scene& s = TheScene();
  s.view->SetZoomFilter(rfNone);
  s.view->SetZoom(300);
  int step = 0;
  for (auto _ : state) {
    ++step;
    s.view->SetScrollPosition((step * 37) % 6000, (step * 23) % 4000);
    s.Repaint();
  }
  Report(state);
}
BENCHMARK(BM_ViewScroll300None)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_scene;
  return 0;
}
