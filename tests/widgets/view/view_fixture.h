// Helpers of the view tests: a shown view of a given client size and images
// filled with a colour or a pattern.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <memory>

#include "image/bitmap.h"
#include "view/lumirex_view.h"

namespace lxtest {

/// A top-level parent holding one borderless view of w x h, shown.
struct ShownView {
  std::unique_ptr<QWidget> form;
  lx::TLumirexView* view = nullptr;
  ShownView(int w, int h, bool border = false) {
    form = std::make_unique<QWidget>();
    form->resize(w + 40, h + 40);
    view = new lx::TLumirexView(form.get());
    if (!border) view->SetBorderStyle(lx::bsNone);
    view->setGeometry(0, 0, w, h);
    form->show();
    QApplication::processEvents();
  }
};

inline void FillImage(lx::TLXBitmap& b, int w, int h, lx::TRGB c) {
  b.Allocate(w, h, lx::lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Pixels24(x, y) = c;
}

/// Loads an image of w x h filled with c into the view (Update + ImageChange).
inline void ShowImage(lx::TLumirexView& v, int w, int h, lx::TRGB c) {
  FillImage(*v.ImageContainer(), w, h, c);
  v.Update();
  v.ImageChange();
}

inline lx::TRGB BackPixel(lx::TLumirexView& v, int x, int y) {
  v.RefreshBackBuffer();
  return v.BackBuffer().GetPixelRGB(x, y);
}

constexpr lx::TRGB kRed{0, 0, 255}, kBlue{255, 0, 0}, kGreen{0, 255, 0}, kWhite{255, 255, 255}, kBlack{0, 0, 0};

}  // namespace lxtest
