// The pages of the effects preview dialog: their controls, bound to the
// dialog's values (TIPDialogParams); each change stores the value and asks
// for a preview.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "dialogs/previews_controls.h"
#include "dialogs/previews_dialog.h"
#include "image/bitmap.h"
#include "proc/adjust_hsl.h"
#include "proc/fft.h"
#include "view/lumirex_view.h"

namespace lx {

// Adds a labelled spin box bound to *v, and a slider beside it unless sliderMax is negative. With
// sliderMax 0 the slider spans lo..hi; with a positive value it stops at min(hi, sliderMax).
// Returns the spin box, which is the widget that stores the value and asks for a preview; the
// slider only feeds it.
QWidget* TfPreviews::IntField(TPage& pg, const QString& label, int* v, int lo, int hi, int step, int sliderMax) {
  auto* l = new QLabel(label + ":", pg.Widget);
  auto* sb = new QSpinBox(pg.Widget);
  sb->setObjectName(label);
  sb->setRange(lo, hi);
  sb->setSingleStep(step);
  pg.Grid->addWidget(l, pg.Row, 0);
  pg.Grid->addWidget(sb, pg.Row, 1);
  QSlider* sl = nullptr;
  if (sliderMax >= 0) {
    sl = new QSlider(Qt::Horizontal, pg.Widget);
    // For example, Bump "Left" has hi 32767 and sliderMax 2000, so the slider covers 0..2000.
    // Typing 5000 in the spin box leaves the slider at its maximum, because QSlider clamps values
    // to its range.
    sl->setRange(lo, sliderMax > 0 ? std::min(hi, sliderMax) : hi);
    sl->setSingleStep(step);
    pg.Grid->addWidget(sl, pg.Row, 2);
    // The slider writes into the spin box, so every change goes through the spin box handler below
    // and is stored in one place.
    connect(sl, &QSlider::valueChanged, sb, &QSpinBox::setValue);
  }
  ++pg.Row;
  connect(sb, &QSpinBox::valueChanged, this, [this, v, sl](int x) {
    if (sl) {
      // The blocker keeps the slider's own valueChanged from calling setValue on the spin box
      // again.
      QSignalBlocker b(sl);
      sl->setValue(x);
    }
    // While loading, the slider still follows the spin box, but the model is not written and no
    // preview is asked for.
    if (loading_) return;
    *v = x;
    RequestPreview();
  });
  // The refresher copies *v into both widgets with their signals blocked. Refreshing a page
  // therefore never writes back into values_ and never starts a preview. v points into values_, a
  // member, so it stays valid for the life of the dialog.
  pg.Refresh.push_back([sb, sl, v] {
    QSignalBlocker b(sb);
    sb->setValue(*v);
    if (sl) {
      QSignalBlocker b2(sl);
      sl->setValue(*v);
    }
  });
  return sb;
}

QCheckBox* TfPreviews::CheckField(TPage& pg, const QString& label, bool* v) {
  auto* c = new QCheckBox(label, pg.Widget);
  c->setObjectName(label);
  // The check box spans all three grid columns and takes one row.
  pg.Grid->addWidget(c, pg.Row++, 0, 1, 3);
  connect(c, &QCheckBox::toggled, this, [this, v](bool on) {
    if (loading_) return;
    *v = on;
    RequestPreview();
  });
  pg.Refresh.push_back([c, v] {
    QSignalBlocker b(c);
    c->setChecked(*v);
  });
  return c;
}

QComboBox* TfPreviews::ComboField(TPage& pg, const QString& label, int* v, const QStringList& items) {
  auto* c = new QComboBox(pg.Widget);
  c->setObjectName(label);
  c->addItems(items);
  pg.Grid->addWidget(new QLabel(label + ":", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(c, pg.Row++, 1);
  connect(c, &QComboBox::currentIndexChanged, this, [this, v](int i) {
    // A negative index, which QComboBox reports when it has no current item, is ignored so it
    // never reaches the model.
    if (loading_ || i < 0) return;
    *v = i;
    RequestPreview();
  });
  pg.Refresh.push_back([c, v] {
    QSignalBlocker b(c);
    // The stored index is clamped only for display; values_ is left as it is. For example, 7 with
    // four items shows item 3.
    c->setCurrentIndex(std::clamp(*v, 0, c->count() - 1));
  });
  return c;
}

TPreviewColourButton* TfPreviews::ColourField(TPage& pg, const QString& label, uint32_t* packed, bool redLow) {
  auto* b = new TPreviewColourButton(pg.Widget);
  b->setObjectName(label);
  pg.Grid->addWidget(new QLabel(label + ":", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(b, pg.Row++, 1);
  // redLow: the value keeps red in the low byte; the button shows red high.
  auto swap = [](uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); };
  b->OnChange = [this, packed, redLow, swap](TPreviewColourButton* s) {
    *packed = redLow ? swap(s->SelectedColor()) : s->SelectedColor();
    RequestPreview();
  };
  pg.Refresh.push_back([b, packed, redLow, swap] { b->SetSelectedColor(redLow ? swap(*packed) : *packed); });
  return b;
}

// Creates one hidden widget and grid for every page index, including pages the set does not show,
// then binds each page's controls to fields of values_. Every Refresh list is filled here, so a
// refresh can only run after this.
void TfPreviews::BuildPages() {
  for (int i = 0; i < kLXPreviewPageCount; ++i) {
    TPage& pg = pagesUi_[size_t(i)];
    // Owned by the dialog from the start: the pages a dialog does not show
    // go with it instead of staying behind after every use.
    pg.Widget = new QWidget(this);
    pg.Widget->hide();
    pg.Widget->setObjectName(LXPreviewPageCaption(i));
    pg.Grid = new QGridLayout(pg.Widget);
    // Column 2 holds the sliders, so it takes any spare width.
    pg.Grid->setColumnStretch(2, 1);
  }
  // Every field pointer handed out below points into values_. Assigning a new TIPDialogParams to
  // values_ keeps them valid; the widgets show the new values after the next refresh.
  TIPDialogParams& v = values_;
  auto P = [&](int page) -> TPage& { return pagesUi_[size_t(page)]; };
  IntField(P(ppContrast), "Contrast", &v.Contrast, -100, 100);
  IntField(P(ppContrast), "Brightness", &v.Brightness, -100, 100);
  BuildHSV(P(ppHSV));
  IntField(P(ppHSL), "Hue", &v.HslHue, -180, 180);
  IntField(P(ppHSL), "Saturation", &v.HslSaturation, -100, 100);
  IntField(P(ppHSL), "Luminosity", &v.HslLightness, -100, 100);
  IntField(P(ppRGB), "Red", &v.RgbRed, -255, 255);
  IntField(P(ppRGB), "Green", &v.RgbGreen, -255, 255);
  IntField(P(ppRGB), "Blue", &v.RgbBlue, -255, 255);
  BuildUserFilter(P(ppUserFilter));
  BuildEqualization(P(ppEqualization));
  BuildColorCurve(P(ppColorCurve));
  {
    TPage& pg = P(ppBumpMap);
    // Bump rectangle: 0..32767 in steps of 10, with sliders capped at 2000.
    for (auto [name, field] : {std::pair{"Left", &v.BumpLeft}, std::pair{"Top", &v.BumpTop},
                               std::pair{"Width", &v.BumpWidth}, std::pair{"Height", &v.BumpHeight}})
      IntField(pg, name, field, 0, 32767, 10, 2000);
    ColourField(pg, "Color", &v.BumpColour, false);
    IntField(pg, "Original image quantity (%)", &v.BumpQuantity, 0, 100, 10);
  }
  BuildLens(P(ppLens));
  IntField(P(ppWave), "Amplitude", &v.WaveAmplitude, 0, 32767, 1, 200);
  IntField(P(ppWave), "Wave length", &v.WaveLength, 0, 32767, 1, 200);
  IntField(P(ppWave), "Phase", &v.WavePhase, 0, 359);
  CheckField(P(ppWave), "Reflective", &v.WaveReflective);
  ComboField(P(ppMorph), "Filter", &v.MorphKind, {"Maximum", "Minimum", "Opening", "Closing"});
  IntField(P(ppMorph), "Window Size", &v.MorphWindow, 1, 64);
  BuildRotate(P(ppRotate));
  BuildFFT(P(ppFFT));
  BuildGamma(P(ppGamma));
  IntField(P(ppSharpen), "Amplitude", &v.SharpenAmount, 1, 50);
  IntField(P(ppSharpen), "Window Size", &v.SharpenWindow, 1, 64);
  BuildResize(P(ppResize));
  BuildSoftShadow(P(ppSoftShadow));
  BuildAutoEnhance(P(ppAutoEnhance));
  {
    TPage& pg = P(ppCrop);
    for (auto [name, field] : {std::pair{"Left", &v.CropLeft}, std::pair{"Top", &v.CropTop},
                               std::pair{"Right", &v.CropRight}, std::pair{"Bottom", &v.CropBottom}})
      IntField(pg, name, field, -32767, 16960, 1, -1);
    auto* colourLabel = new QLabel("Background:", pg.Widget);
    auto* colour = new TPreviewColourButton(pg.Widget);
    colour->setObjectName("Background");
    pg.Grid->addWidget(colourLabel, pg.Row, 0);
    pg.Grid->addWidget(colour, pg.Row++, 1);
    // CropColour is kept with red in the low byte, the same as ColourField with redLow set.
    auto swap = [](uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); };
    colour->OnChange = [this, swap](TPreviewColourButton* s) {
      values_.CropColour = swap(s->SelectedColor());
      RequestPreview();
    };
    // The background colour is shown only when at least one edge is negative. For example,
    // CropLeft -20 shows it, and all edges at 0 or above hide it. Each refresh also redraws the
    // crop selection from the current edges.
    pg.Refresh.push_back([this, colour, colourLabel, swap] {
      const TIPDialogParams& c = values_;
      const bool neg = c.CropLeft < 0 || c.CropTop < 0 || c.CropRight < 0 || c.CropBottom < 0;
      colour->setVisible(neg);
      colourLabel->setVisible(neg);
      colour->SetSelectedColor(swap(c.CropColour));
      UpdateCropSelection();
    });
  }
  // A stretching row below each page's last row keeps that page's controls packed at the top.
  for (auto& pg : pagesUi_) pg.Grid->setRowStretch(pg.Row, 1);
}

// Besides the three delta fields, two colour buttons let the user pick a base colour and a target
// colour. The HSV deltas are derived from the difference between them.
void TfPreviews::BuildHSV(TPage& pg) {
  IntField(pg, "Hue", &values_.HsvHue, -180, 180);
  IntField(pg, "Saturation", &values_.HsvSaturation, -100, 100);
  IntField(pg, "Value", &values_.HsvValue, -100, 100);
  auto* base = new TPreviewColourButton(pg.Widget);
  auto* now = new TPreviewColourButton(pg.Widget);
  base->setObjectName("Base color");
  now->setObjectName("New color");
  pg.Grid->addWidget(new QLabel("Base color:", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(base, pg.Row++, 1);
  pg.Grid->addWidget(new QLabel("New color:", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(now, pg.Row++, 1);
  auto changed = [this, base, now](TPreviewColourButton*) {
    auto hsv = [](uint32_t c, int& h, int& s, int& v) {
      // The packed colour is read with red in byte 0, green in byte 1 and blue in byte 2.
      RGBToHSV(TRGB{uint8_t(c & 255), uint8_t((c >> 8) & 255), uint8_t((c >> 16) & 255)}, h, s, v);
    };
    int h0, s0, v0, h1, s1, v1;
    hsv(base->SelectedColor(), h0, s0, v0);
    hsv(now->SelectedColor(), h1, s1, v1);
    // The hue difference is wrapped into -180..180. For example, base hue 350 and new hue 10 give
    // -340, which becomes 20.
    int dh = h1 - h0;
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
    values_.HsvHue = dh;
    values_.HsvSaturation = s1 - s0;
    values_.HsvValue = v1 - v0;
    // ValuesChanged, not RequestPreview, because the three spin boxes must also be refreshed to
    // show the derived deltas.
    ValuesChanged();
  };
  base->OnChange = changed;
  now->OnChange = changed;
}

void TfPreviews::BuildLens(TPage& pg) {
  TIPDialogParams& v = values_;
  for (auto [name, field] : {std::pair{"Left", &v.LensLeft}, std::pair{"Top", &v.LensTop},
                             std::pair{"Width", &v.LensWidth}, std::pair{"Height", &v.LensHeight}})
    IntField(pg, name, field, 0, 32767, 10, 2000);
  // The edit shows trunc(refraction x 10 - 10).
  auto* sb = new QSpinBox(pg.Widget);
  sb->setObjectName("Refraction");
  sb->setRange(0, 32767);
  pg.Grid->addWidget(new QLabel("Refraction:", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(sb, pg.Row++, 1);
  connect(sb, &QSpinBox::valueChanged, this, [this](int x) {
    if (loading_) return;
    // Edit value x maps to refraction (x + 10) / 10, which is at least 1.0 since x is at least 0.
    // For example, 5 gives 1.5, and the refresher turns 1.5 back into 5. A stored 1.57 shows as 5.
    values_.LensRefraction = (x + 10) / 10.0;
    RequestPreview();
  });
  pg.Refresh.push_back([this, sb] {
    QSignalBlocker b(sb);
    sb->setValue(int(std::trunc(values_.LensRefraction * 10 - 10)));
  });
}

// Angle spin box in degrees, with two decimals, beside a slider in hundredths of a degree (±18000
// for ±180.00). Ticks fall every 5 degrees.
void TfPreviews::BuildRotate(TPage& pg) {
  auto* sb = new QDoubleSpinBox(pg.Widget);
  sb->setObjectName("Rotate");
  sb->setRange(-180, 180);
  sb->setDecimals(2);
  auto* sl = new QSlider(Qt::Horizontal, pg.Widget);
  sl->setRange(-18000, 18000);
  sl->setTickInterval(500);
  sl->setTickPosition(QSlider::TicksBelow);
  pg.Grid->addWidget(new QLabel("Rotate:", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(sb, pg.Row, 1);
  pg.Grid->addWidget(sl, pg.Row++, 2);
  // The slider only sets the spin box, for example 1234 becomes 12.34. Storing is left to the spin
  // box handler.
  connect(sl, &QSlider::valueChanged, this, [sb](int x) { sb->setValue(x / 100.0); });
  connect(sb, &QDoubleSpinBox::valueChanged, this, [this, sl](double x) {
    QSignalBlocker b(sl);
    // The slider is kept in step even while loading. For example, 12.34 becomes 1234, and the
    // blocker stops it from echoing back.
    sl->setValue(int(std::lround(x * 100)));
    if (loading_) return;
    values_.RotateAngle = x;
    RequestPreview();
  });
  pg.Refresh.push_back([this, sb, sl] {
    // Both widgets are blocked, so neither the slider-to-spin-box link nor the store runs.
    QSignalBlocker b(sb), b2(sl);
    sb->setValue(values_.RotateAngle);
    sl->setValue(int(std::lround(values_.RotateAngle * 100)));
  });
  pg.Grid->addWidget(new QLabel(" Flip: ", pg.Widget), pg.Row++, 0);
  CheckField(pg, "Horizontal", &values_.FlipHorizontal);
  CheckField(pg, "Vertical", &values_.FlipVertical);
}

// A 3×3 grid of weights (±100) plus a divisor (±1000) edits values_.UserFilter. A preset combo and
// .flt load/save buttons sit beside it.
void TfPreviews::BuildUserFilter(TPage& pg) {
  auto* group = new QWidget(pg.Widget);
  auto* g = new QGridLayout(group);
  std::array<QSpinBox*, 10> boxes{};
  for (int i = 0; i < 10; ++i) {
    auto* sb = new QSpinBox(group);
    sb->setRange(i < 9 ? -100 : -1000, i < 9 ? 100 : 1000);
    sb->setObjectName(QStringLiteral("Weight%1").arg(i));
    boxes[size_t(i)] = sb;
    if (i < 9) {
      // Weight i sits at row i/3, column i%3. For example, weight 5 goes to row 1, column 2.
      g->addWidget(sb, i / 3, i % 3);
    } else {
      // This replaces the "Weight9" name set just above, so the tenth box is found as "Divisor".
      sb->setObjectName("Divisor");
      g->addWidget(new QLabel("Divisor:", group), 3, 0);
      g->addWidget(sb, 3, 1);
    }
    connect(sb, &QSpinBox::valueChanged, this, [this, i](int x) {
      if (loading_) return;
      if (i < 9) values_.UserFilter.Weights[size_t(i)] = x;
      else values_.UserFilter.Divisor = x;
      RequestPreview();
    });
  }
  pg.Grid->addWidget(new QLabel(" Filter values ", pg.Widget), pg.Row++, 0);
  pg.Grid->addWidget(group, pg.Row, 0, 1, 2);
  auto* presets = new QComboBox(pg.Widget);
  presets->setObjectName("Presets");
  for (const auto& p : FilterPresets()) presets->addItem(QString::fromStdString(p.Name));
  pg.Grid->addWidget(presets, pg.Row++, 2);
  // activated fires only on user choice, not on programmatic index changes. The chosen preset
  // replaces the whole matrix, and ValuesChanged then shows its values in the ten boxes.
  connect(presets, &QComboBox::activated, this, [this](int i) {
    const auto& list = FilterPresets();
    if (i < 0 || size_t(i) >= list.size()) return;
    values_.UserFilter = list[size_t(i)].Matrix;
    ValuesChanged();
  });
  auto* load = new QPushButton("Load", pg.Widget);
  auto* save = new QPushButton("Save", pg.Widget);
  pg.Grid->addWidget(load, pg.Row, 0);
  pg.Grid->addWidget(save, pg.Row++, 1);
  // With no processing component the file dialogs open with an empty starting directory.
  auto dir = [this] { return proc_ ? QString::fromStdString(proc_->FilterDirectory()) : QString(); };
  connect(load, &QPushButton::clicked, this, [this, dir] {
    QFileDialog d(this, "Load filter", dir(), "Filter (*.flt)");
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setDefaultSuffix("flt");
    // A cancelled dialog, or one that returns no file, changes nothing.
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return;
    std::string why;
    // A failed load shows the reason. ValuesChanged still runs, so the boxes show whatever
    // UserFilter holds after the attempt.
    if (!LXLoadPreviewFilter(d.selectedFiles().first().toStdString(), values_.UserFilter, &why))
      ShowError(QString::fromStdString(why));
    ValuesChanged();
  });
  connect(save, &QPushButton::clicked, this, [this, dir] {
    QFileDialog d(this, "Save filter", dir(), "Filter (*.flt)");
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setDefaultSuffix("flt");
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return;
    std::string why;
    // Saving does not change the values, so no preview follows.
    if (!LXSavePreviewFilter(d.selectedFiles().first().toStdString(), values_.UserFilter, &why))
      ShowError(QString::fromStdString(why));
  });
  // The box pointers are captured by value in a std::array, so the refresher does not depend on
  // local variables of this method.
  pg.Refresh.push_back([this, boxes] {
    for (int i = 0; i < 10; ++i) {
      QSignalBlocker b(boxes[size_t(i)]);
      boxes[size_t(i)]->setValue(i < 9 ? values_.UserFilter.Weights[size_t(i)] : values_.UserFilter.Divisor);
    }
  });
}

// A histogram framed by an equalization ruler above and a threshold ruler below. Channel check
// boxes choose which colour channels the ruler grips edit.
void TfPreviews::BuildEqualization(TPage& pg) {
  equalRuler_ = new TRulerBox(false, pg.Widget);
  equalRuler_->setObjectName("Equalization");
  histogram_ = new THistogramBox(pg.Widget);
  thresholdRuler_ = new TRulerBox(true, pg.Widget);
  thresholdRuler_->setObjectName("Threshold");
  thresholdLabel_ = new QLabel(pg.Widget);
  auto* col = new QVBoxLayout;
  col->setSpacing(0);
  col->addWidget(new QLabel("Equalization", pg.Widget));
  col->addWidget(equalRuler_);
  col->addWidget(histogram_, 1);
  col->addWidget(thresholdRuler_);
  col->addWidget(thresholdLabel_);
  // The ruler and histogram column spans six rows. Beside it, the four channel boxes, the Equalize
  // button and the scale combo fill those same six rows, and the row counter then moves past all
  // of them.
  pg.Grid->addLayout(col, pg.Row, 0, 6, 2);
  const char* names[4] = {"Red", "Green", "Blue", "Gray"};
  bool* fields[4] = {&values_.HistRed, &values_.HistGreen, &values_.HistBlue, &values_.HistGray};
  for (int i = 0; i < 4; ++i) {
    auto* c = new QCheckBox(names[i], pg.Widget);
    c->setObjectName(names[i]);
    histChannels_[size_t(i)] = c;
    pg.Grid->addWidget(c, pg.Row + i, 2);
    bool* f = fields[i];
    // A channel toggle only refreshes this page, so the grips show the newly chosen channel. It
    // does not change the image, so no preview is asked for.
    connect(c, &QCheckBox::toggled, this, [this, f](bool on) {
      if (loading_) return;
      *f = on;
      RefreshPage(ppEqualization);
    });
  }
  auto* eq = new QPushButton("Equalize", pg.Widget);
  eq->setObjectName("Equalize");
  eq->setCheckable(true);
  pg.Grid->addWidget(eq, pg.Row + 4, 2);
  auto* scale = new QComboBox(pg.Widget);
  scale->setObjectName("Scale");
  scale->addItems({"Linear", "Linear (Clipped)", "Logarithmic"});
  pg.Grid->addWidget(scale, pg.Row + 5, 2);
  pg.Row += 6;
  connect(eq, &QPushButton::toggled, this, [this](bool on) {
    if (loading_) return;
    values_.Equalize = on;
    RequestPreview();
  });
  // The scale changes only how the histogram is drawn, so it asks for no preview.
  connect(scale, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (loading_) return;
    values_.HistScale = i;
    histogram_->SetScale(i);
  });
  // A grip sets the chosen channels of its colour; Gray sets all three.
  auto setChannels = [this](uint32_t& packed, int v) {
    const bool all = values_.HistGray;
    // Packed layout: red in bits 16–23, green in bits 8–15, blue in bits 0–7. For example,
    // 0x102030 with only Red chosen and v 200 becomes 0xC82030.
    if (all || values_.HistRed) packed = (packed & 0x00FFFF) | uint32_t(v) << 16;
    if (all || values_.HistGreen) packed = (packed & 0xFF00FF) | uint32_t(v) << 8;
    if (all || values_.HistBlue) packed = (packed & 0xFFFF00) | uint32_t(v);
  };
  thresholdRuler_->OnRulerPosChange = [this, setChannels](TRulerBox* r, int i) {
    setChannels(i == 0 ? values_.ThresholdLow : values_.ThresholdHigh, int(r->GripPosition(i)));
    ValuesChanged();
  };
  equalRuler_->OnRulerPosChange = [this, setChannels](TRulerBox* r, int i) {
    setChannels(i == 0 ? values_.EqualizationLow : values_.EqualizationHigh, int(r->GripPosition(i)));
    ValuesChanged();
  };
  pagesUi_[ppEqualization].Refresh.push_back([this, eq, scale] {
    const TIPDialogParams& v = values_;
    // Grips show the red byte when Gray or Red is chosen, otherwise green if chosen, otherwise
    // blue. For example, only Blue gives shift 0.
    const int shift = (v.HistGray || v.HistRed) ? 16 : v.HistGreen ? 8 : 0;
    auto ch = [shift](uint32_t c) { return double((c >> shift) & 255); };
    thresholdRuler_->SetGripPosition(0, ch(v.ThresholdLow));
    thresholdRuler_->SetGripPosition(1, ch(v.ThresholdHigh));
    equalRuler_->SetGripPosition(0, ch(v.EqualizationLow));
    equalRuler_->SetGripPosition(1, ch(v.EqualizationHigh));
    // The label shows the low and high threshold of the same channel the grips show.
    thresholdLabel_->setText(QStringLiteral("%1 - %2").arg(ch(v.ThresholdLow)).arg(ch(v.ThresholdHigh)));
    const bool* f[4] = {&v.HistRed, &v.HistGreen, &v.HistBlue, &v.HistGray};
    for (int i = 0; i < 4; ++i) {
      QSignalBlocker b(histChannels_[size_t(i)]);
      histChannels_[size_t(i)]->setChecked(*f[i]);
    }
    histogram_->SetKinds(v.HistRed, v.HistGreen, v.HistBlue, v.HistGray);
    QSignalBlocker b1(eq), b2(scale);
    eq->setChecked(v.Equalize);
    scale->setCurrentIndex(std::clamp(v.HistScale, 0, 2));
    histogram_->SetScale(v.HistScale);
  });
}

void TfPreviews::BuildColorCurve(TPage& pg) {
  curve_ = new TLXColorCurveBox(pg.Widget);
  curve_->setObjectName("Curve");
  // The curve box edits values_.CurvePoints directly through this pointer, so its change handler
  // only has to ask for a preview.
  curve_->SetPoints(&values_.CurvePoints);
  curve_->OnChange = [this](TLXColorCurveBox*) { RequestPreview(); };
  pg.Grid->addWidget(curve_, pg.Row, 0, 4, 2);
  auto* channels = new QComboBox(pg.Widget);
  channels->setObjectName("Channels");
  channels->addItems({"All", "Red", "Green", "Blue"});
  auto* reset = new QPushButton("Reset", pg.Widget);
  auto* resetAll = new QPushButton("Reset All", pg.Widget);
  pg.Grid->addWidget(channels, pg.Row, 2);
  pg.Grid->addWidget(reset, pg.Row + 1, 2);
  pg.Grid->addWidget(resetAll, pg.Row + 2, 2);
  pg.Row += 4;
  // The channel combo picks which curve the box edits. It does not alter the image, so it asks for
  // no preview.
  connect(channels, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (loading_ || i < 0) return;
    values_.CurveChannel = i;
    curve_->SetChannel(i);
  });
  connect(reset, &QPushButton::clicked, this, [this] { curve_->ResetChannel(values_.CurveChannel); });
  connect(resetAll, &QPushButton::clicked, this, [this] { curve_->ResetAll(); });
  pg.Refresh.push_back([this, channels] {
    QSignalBlocker b(channels);
    channels->setCurrentIndex(std::clamp(values_.CurveChannel, 0, 3));
    curve_->SetChannel(values_.CurveChannel);
    curve_->update();
  });
}

// The spectrum view lets the user select a rectangle of the Fourier spectrum to clean, with Clear,
// Reset and Gray scale buttons and a progress bar for the transform.
void TfPreviews::BuildFFT(TPage& pg) {
  spectrum_ = new TLumirexView(pg.Widget);
  spectrum_->setObjectName("Spectrum");
  spectrum_->setMinimumSize(160, 160);
  spectrum_->SetBackground(0x808080);
  spectrum_->SetAutoShrink(true);
  spectrum_->SetAutoFit(true);
  spectrum_->SetSelectionBase(lxsbBitmap);
  spectrum_->SetMouseInteract({miSelect});
  spectrum_->OnSelectionChange = [this](TLumirexView* v) {
    // Selections are ignored while loading and before any transform exists, since the rectangle is
    // tied to fourier_'s size.
    if (loading_ || !fourier_) return;
    if (v->Selected() && v->SelectionPolygon().size() >= 3) {
      const auto& p = v->SelectionPolygon();
      // Points 0 and 2 of the selection polygon are taken as opposite corners. The spectrum side N
      // is stored with the rectangle, so it records the size of the transform it was drawn on.
      values_.FftSelection = TLXSpectrumRect{p[0].x(), p[0].y(), p[2].x(), p[2].y()};
      values_.FftSelectionSide = fourier_->N();
    } else {
      // -1 in every coordinate and in the side marks "no selection".
      values_.FftSelection = TLXSpectrumRect{-1, -1, -1, -1};
      values_.FftSelectionSide = -1;
    }
  };
  pg.Grid->addWidget(new QLabel(" Select region to clean ", pg.Widget), pg.Row++, 0, 1, 2);
  pg.Grid->addWidget(spectrum_, pg.Row, 0, 4, 2);
  auto* clear = new QPushButton("Clear", pg.Widget);
  auto* reset = new QPushButton("Reset", pg.Widget);
  reset->setObjectName("FftReset");
  auto* gray = new QCheckBox("Gray scale", pg.Widget);
  gray->setObjectName("Gray scale");
  pg.Grid->addWidget(clear, pg.Row, 2);
  pg.Grid->addWidget(reset, pg.Row + 1, 2);
  pg.Grid->addWidget(gray, pg.Row + 2, 2);
  pg.Row += 4;
  fftProgress_ = new QProgressBar(pg.Widget);
  fftProgress_->setMaximumHeight(6);
  fftProgress_->setTextVisible(false);
  pg.Grid->addWidget(fftProgress_, pg.Row++, 0, 1, 3);
  // Clear re-runs the preview with the current values and leaves the selection as it is.
  connect(clear, &QPushButton::clicked, this, [this] { ForcePreview(); });
  // Reset drops the selection, rebuilds the preview base and then forces a preview from it.
  connect(reset, &QPushButton::clicked, this, [this] {
    values_.FftSelection = TLXSpectrumRect{-1, -1, -1, -1};
    values_.FftSelectionSide = -1;
    spectrum_->ClearSelection();
    BuildPreviewBase();
    ForcePreview();
  });
  // The spectrum is recomputed for the new mode before the preview is forced.
  connect(gray, &QCheckBox::toggled, this, [this](bool on) {
    if (loading_) return;
    values_.FftGray = on;
    UpdateSpectrum();
    ForcePreview();
  });
  pg.Refresh.push_back([this, gray] {
    QSignalBlocker b(gray);
    gray->setChecked(values_.FftGray);
  });
}

// The slider works in tenths, 1..100, which gives gamma 0.1..10.0. A 100×100 plot beside it shows
// the response curve.
void TfPreviews::BuildGamma(TPage& pg) {
  auto* sl = new QSlider(Qt::Horizontal, pg.Widget);
  sl->setObjectName("Gamma correction");
  sl->setRange(1, 100);
  auto* shown = new QLabel(pg.Widget);
  pg.Grid->addWidget(new QLabel("Gamma correction:", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(shown, pg.Row, 1);
  pg.Grid->addWidget(sl, pg.Row++, 2);
  gammaCurve_ = new QLabel(pg.Widget);
  gammaCurve_->setFixedSize(100, 100);
  connect(sl, &QSlider::valueChanged, this, [this](int x) {
    if (loading_) return;
    // For example, slider 25 stores 2.5. RefreshPage then redraws the number and the curve.
    values_.Gamma = x / 10.0;
    RefreshPage(ppGamma);
    RequestPreview();
  });
  pg.Grid->addWidget(new QLabel(" Channels ", pg.Widget), pg.Row++, 0);
  CheckField(pg, "Red", &values_.GammaRed);
  CheckField(pg, "Green", &values_.GammaGreen);
  CheckField(pg, "Blue", &values_.GammaBlue);
  pg.Grid->addWidget(gammaCurve_, pg.Row++, 0, 1, 2);
  pg.Refresh.push_back([this, sl, shown] {
    QSignalBlocker b(sl);
    // The slider position is the stored gamma × 10, rounded. For example, 2.5 gives 25.
    sl->setValue(int(std::lround(values_.Gamma * 10)));
    shown->setText(QString::number(values_.Gamma, 'f', 1));
    QPixmap pm(100, 100);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setPen(Qt::black);
    QPointF prev(0, 99);
    for (int i = 1; i < 256; ++i) {
      // Output is 255·(i/255)^(1/gamma), with gamma floored at 0.1 so the exponent stays finite.
      // For example, with gamma 2.0, i 64 gives about 128, plotted near (24.8, 49.4).
      const double v = 255 * std::pow(i / 255.0, 1 / std::max(0.1, values_.Gamma));
      const QPointF cur(i * 99 / 255.0, 99 - v * 99 / 255.0);
      p.drawLine(prev, cur);
      prev = cur;
    }
    p.end();
    gammaCurve_->setPixmap(pm);
  });
}

// Edits pixel and percent targets for resizing the source. The pixel sizes shown come from
// LXPreviewResizeTarget, and only percentages are stored.
void TfPreviews::BuildResize(TPage& pg) {
  resizeCurrent_ = new QLabel(pg.Widget);
  resizeCurrent_->setObjectName("CurrentSize");
  pg.Grid->addWidget(resizeCurrent_, pg.Row++, 0, 1, 3);
  auto* nw = new QSpinBox(pg.Widget);
  auto* nh = new QSpinBox(pg.Widget);
  auto* pw = new QSpinBox(pg.Widget);
  auto* ph = new QSpinBox(pg.Widget);
  nw->setObjectName("New width");
  nh->setObjectName("New height");
  pw->setObjectName("Width %");
  ph->setObjectName("Height %");
  for (QSpinBox* s : {nw, nh}) {
    s->setRange(1, 32767);
    s->setSingleStep(100);
  }
  for (QSpinBox* s : {pw, ph}) {
    s->setRange(1, 10000);
    s->setSingleStep(5);
  }
  pg.Grid->addWidget(new QLabel("New width:", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(nw, pg.Row, 1);
  pg.Grid->addWidget(pw, pg.Row++, 2);
  pg.Grid->addWidget(new QLabel("New height:", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(nh, pg.Row, 1);
  pg.Grid->addWidget(ph, pg.Row++, 2);
  auto* keep = CheckField(pg, "Maintain Aspect Ratio", &values_.ResizeKeepAspect);
  (void)keep;
  refreshResize_ = [this, nw, nh, pw, ph] {
    const int W = source_ ? source_->Width() : 0, H = source_ ? source_->Height() : 0;
    resizeCurrent_->setText(QStringLiteral("Current width: %1   Current height: %2").arg(W).arg(H));
    // Without a source, or with an empty one, the pixel targets show 1×1.
    int64_t tw = 1, th = 1;
    if (W > 0 && H > 0) LXPreviewResizeTarget(values_, W, H, tw, th);
    QSignalBlocker b1(nw), b2(nh), b3(pw), b4(ph);
    // Targets are clamped to the spin boxes' 32767 maximum.
    nw->setValue(int(std::min<int64_t>(tw, 32767)));
    nh->setValue(int(std::min<int64_t>(th, 32767)));
    pw->setValue(values_.ResizeWidthPercent);
    // With aspect kept, the height percent shown comes from the target height. For example, H 400
    // and target 300 show 75.
    ph->setValue(values_.ResizeKeepAspect && W > 0 ? int(std::lround(double(th) * 100 / H)) : values_.ResizeHeightPercent);
  };
  pg.Refresh.push_back([this] { refreshResize_(); });
  auto edited = [this](bool width, bool percent, int x) {
    if (loading_ || !source_) return;
    const int W = source_->Width(), H = source_->Height();
    // Pixel edits become percentages of the source, at least 1. For example, W 800 and x 400 give
    // 50.
    if (width) values_.ResizeWidthPercent = percent ? x : std::max(1, int(std::lround(x * 100.0 / W)));
    else values_.ResizeHeightPercent = percent ? x : std::max(1, int(std::lround(x * 100.0 / H)));
    // With aspect kept, a height edit also sets the width percent. A width edit leaves the stored
    // height percent alone; the height shown then follows from the target size.
    if (values_.ResizeKeepAspect && !width) values_.ResizeWidthPercent = values_.ResizeHeightPercent;
    // The refresher rewrites all four boxes with their signals blocked, so this handler does not
    // run again for them.
    refreshResize_();
    RequestPreview();
  };
  connect(nw, &QSpinBox::valueChanged, this, [edited](int x) { edited(true, false, x); });
  connect(nh, &QSpinBox::valueChanged, this, [edited](int x) { edited(false, false, x); });
  connect(pw, &QSpinBox::valueChanged, this, [edited](int x) { edited(true, true, x); });
  connect(ph, &QSpinBox::valueChanged, this, [edited](int x) { edited(false, true, x); });
}

void TfPreviews::BuildSoftShadow(TPage& pg) {
  // Radius and offset have no sliders (sliderMax -1). The shadow colour is stored with red in the
  // low byte.
  auto* radius = IntField(pg, "Radius", &values_.ShadowRadius, 1, 100, 1, -1);
  auto* offset = IntField(pg, "Offset", &values_.ShadowOffset, -30, 30, 1, -1);
  auto* colour = ColourField(pg, "Color", &values_.ShadowColour, true);
  auto* pos = new QComboBox(pg.Widget);
  pos->setObjectName("Position");
  pos->addItems({"Top Left", "Top Right", "Bottom Left", "Bottom Right", "All (Glow)"});
  pg.Grid->addWidget(new QLabel("Position:", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(pos, pg.Row++, 1);
  connect(pos, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (loading_) return;
    values_.ShadowPosition = i;
    ValuesChanged();
  });
  pg.Refresh.push_back([this, pos, radius, offset, colour] {
    QSignalBlocker b(pos);
    // A negative stored position shows as Bottom Right.
    pos->setCurrentIndex(values_.ShadowPosition < 0 ? lxspBottomRight : values_.ShadowPosition);
    // Radius, colour and position are enabled only when view1_ has its alpha channel enabled, so
    // view1_ must exist whenever this page is refreshed. Offset is also disabled for the Glow
    // position.
    const bool alpha = view1_->EnableAlphaChannel();
    for (QWidget* w : {static_cast<QWidget*>(radius), static_cast<QWidget*>(colour), static_cast<QWidget*>(pos)})
      w->setEnabled(alpha);
    offset->setEnabled(alpha && values_.ShadowPosition != lxspGlow);
  });
}

// Tone mapping is not a stored field of its own: ToneGamma greater than 0 means Tone Mapping, and
// 0 or less means General.
void TfPreviews::BuildAutoEnhance(TPage& pg) {
  auto* method = new QComboBox(pg.Widget);
  method->setObjectName("Auto-Enhance Method");
  method->addItems({"General", "Tone Mapping"});
  pg.Grid->addWidget(new QLabel("Auto-Enhance Method:", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(method, pg.Row++, 1);
  auto* slope = IntField(pg, "Slope", &values_.EnhanceSlope, 0, 90);
  auto* range = IntField(pg, "Range", &values_.EnhanceRange, 0, 100);
  auto* quality = IntField(pg, "Quality", &values_.EnhanceQuality, 1, 10);
  auto* gamma = new QDoubleSpinBox(pg.Widget);
  gamma->setObjectName("Gamma");
  gamma->setRange(0.01, 10);
  gamma->setSingleStep(0.05);
  pg.Grid->addWidget(new QLabel("Gamma:", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(gamma, pg.Row++, 1);
  auto* sat = new QSpinBox(pg.Widget);
  sat->setObjectName("Tone saturation");
  sat->setRange(-100, 100);
  pg.Grid->addWidget(new QLabel("Saturation:", pg.Widget), pg.Row, 0);
  pg.Grid->addWidget(sat, pg.Row++, 1);
  connect(method, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (loading_) return;
    // Choosing Tone Mapping fills in gamma 0.35 and saturation 80 where they are unset. Choosing
    // General zeroes ToneGamma, which is what selects General.
    if (i == 1) {
      if (values_.ToneGamma <= 0) values_.ToneGamma = 0.35;
      if (values_.ToneSaturation == 0) values_.ToneSaturation = 80;
    } else {
      values_.ToneGamma = 0;
    }
    ValuesChanged();
  });
  // The spin box minimum is 0.01, so gamma edits keep ToneGamma above 0 and the method stays on
  // Tone Mapping.
  connect(gamma, &QDoubleSpinBox::valueChanged, this, [this](double x) {
    if (loading_) return;
    values_.ToneGamma = x;
    RequestPreview();
  });
  connect(sat, &QSpinBox::valueChanged, this, [this](int x) {
    if (loading_) return;
    values_.ToneSaturation = x;
    RequestPreview();
  });
  // In General mode the gamma box shows 0.35 but the stored value stays 0. Only the controls of
  // the active method are enabled.
  pg.Refresh.push_back([this, method, slope, range, quality, gamma, sat] {
    const bool tone = values_.ToneGamma > 0;
    QSignalBlocker b1(method), b2(gamma), b3(sat);
    method->setCurrentIndex(tone ? 1 : 0);
    gamma->setValue(tone ? values_.ToneGamma : 0.35);
    sat->setValue(int(values_.ToneSaturation));
    for (QWidget* w : {slope, range, quality}) w->setEnabled(!tone);
    gamma->setEnabled(tone);
    sat->setEnabled(tone);
  });
}

}  // namespace lx
