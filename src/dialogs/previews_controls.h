// Small controls of the effects preview dialog: a colour swatch button, the
// histogram box, a two-grip ruler and the colour-curve editor.
#pragma once

#include <QPushButton>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

#include "core/lx_types.h"
#include "proc/adjust_histogram.h"
#include "proc/previews.h"

namespace lx {

class TLXBitmap;

/// A button showing a colour; a click opens the colour dialog, a new choice
/// fires OnChange. Colours are packed red * 65536 + green * 256 + blue.
class TPreviewColourButton : public QPushButton {
 public:
  explicit TPreviewColourButton(QWidget* parent = nullptr);
  uint32_t SelectedColor() const { return colour_; }
  void SetSelectedColor(uint32_t packed);
  std::function<void(TPreviewColourButton*)> OnChange;

 private:
  void Choose();
  uint32_t colour_ = 0;
};

/// Histogram curves of an image (grey, red, green, blue as chosen) with a
/// linear, clipped linear or logarithmic scale.
class THistogramBox : public QWidget {
 public:
  explicit THistogramBox(QWidget* parent = nullptr);
  /// Recomputes the histogram of img (nullptr: none) and redraws.
  void Update(TLXBitmap* img);
  void SetKinds(bool red, bool green, bool blue, bool gray);
  /// 0 linear, 1 linear clipped, 2 logarithmic.
  void SetScale(int scale);
  int Scale() const { return scale_; }
  /// Left and right inner margins, to align a ruler below.
  static constexpr int kMargin = 6;
  const TLXHistogram& Histogram() const { return hist_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TLXHistogram hist_;
  bool red_ = false, green_ = false, blue_ = false, gray_ = true;
  int scale_ = 0;
};

/// A ruler over 0..ViewMax with two grips dragged by the mouse.
class TRulerBox : public QWidget {
 public:
  explicit TRulerBox(bool gripsDown, QWidget* parent = nullptr);
  double GripPosition(int i) const { return grips_[size_t(i)]; }
  void SetGripPosition(int i, double v);
  void SetGripColor(int i, QColor c);
  double ViewMax() const { return 255; }
  /// (sender, grip index) after the user moved a grip.
  std::function<void(TRulerBox*, int)> OnRulerPosChange;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;

 private:
  double ToValue(int x) const;
  int ToX(double v) const;
  std::array<double, 2> grips_{0, 255};
  std::array<QColor, 2> colours_{Qt::black, Qt::white};
  bool down_;
  int dragging_ = -1;
};

/// The colour-curve editor: up to 32 control points per channel (0 all,
/// 1 red, 2 green, 3 blue); a click adds a point, a drag moves it, a right
/// click removes it. The curve is the natural cubic spline of LXCurveTable.
class TLXColorCurveBox : public QWidget {
 public:
  explicit TLXColorCurveBox(QWidget* parent = nullptr);
  int Channel() const { return channel_; }
  void SetChannel(int c);
  /// The points of every channel (bound to the dialog's values).
  void SetPoints(std::array<std::vector<TLXCurvePoint>, 4>* points);
  /// Keeps the histogram of img to draw behind the curve.
  void LoadImage(TLXBitmap* img);
  void ResetChannel(int c);
  void ResetAll();
  std::function<void(TLXColorCurveBox*)> OnChange;
  static constexpr size_t kMaxPoints = 32;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QPointF ToScreen(int x, int y) const;
  TLXCurvePoint FromScreen(QPointF p) const;
  std::vector<TLXCurvePoint>& Current() { return (*points_)[size_t(channel_)]; }
  std::array<std::vector<TLXCurvePoint>, 4>* points_ = nullptr;
  int channel_ = 0;
  int dragging_ = -1;
  TLXHistogram hist_;
};

}  // namespace lx
