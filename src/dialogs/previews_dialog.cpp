#include "dialogs/previews_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/settings.h"
#include "dialogs/previews_controls.h"
#include "image/bitmap.h"
#include "image/render.h"
#include "proc/adjust_histogram.h"
#include "proc/adjust_hsl.h"
#include "proc/fft.h"
#include "view/lumirex_view.h"

namespace lx {

TfPreviews::TfPreviews(TLumirexProc* proc, QWidget* parent) : QDialog(parent), proc_(proc) {
  setWindowTitle("Preview");
  setSizeGripEnabled(true);
  BuildForm();
  BuildPages();
  values_ = *params_;
  worker_ = std::thread([this] { WorkerLoop(); });
}

TfPreviews::~TfPreviews() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    latest_ = ~uint64_t(0);
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// --- Form ---------------------------------------------------------------------------------
void TfPreviews::BuildForm() {
  auto* outer = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  outer->addLayout(left, 1);
  auto* views = new QHBoxLayout;
  left->addLayout(views, 3);
  auto makeView = [&](const QString& caption, TLumirexView*& v, const char* name) {
    auto* box = new QVBoxLayout;
    box->addWidget(new QLabel(caption + ":"));
    v = new TLumirexView(this);
    v->setObjectName(name);
    v->setMinimumSize(200, 150);
    v->SetZoomFilter(TResampleFilter(LXGlobalSettings().PreviewResampleFilter));
    v->SetBackground(0xC0C0C0);
    v->SetCheckerPattern(12, Qt::SolidPattern);
    box->addWidget(v, 1);
    views->addLayout(box, 1);
  };
  makeView("Original", view1_, "Lumirex1");
  auto* copy = new QPushButton(QStringLiteral("»"), this);
  copy->setObjectName("CopyResult");
  copy->setToolTip("Copy Result to Original");
  copy->setFixedWidth(28);
  views->addWidget(copy);
  makeView("Result", view2_, "Lumirex2");
  view2_->ProcCompanion()->SetAutoUndo(false);
  view2_->installEventFilter(this);
  view1_->SetAutoShrink(true);
  view1_->SetAutoFit(true);
  view1_->SetMouseInteract({miZoom, miScroll});
  view1_->SetSelectionBase(lxsbBitmap);
  view1_->OnViewChange = [this](TLumirexView*, int) {
    if (activated_ && !loading_ && !applying_) {
      BuildPreviewBase();
      ForcePreview();
    }
  };
  view1_->OnSelectionChange = [this](TLumirexView* v) {
    if (!activated_ || cropSelecting_ || CurrentPage() != ppCrop || !v->Selected() || !source_) return;
    const auto& p = v->SelectionPolygon();
    if (p.size() < 3) return;
    values_.CropLeft = p[0].x();
    values_.CropTop = p[0].y();
    values_.CropRight = source_->Width() - p[2].x();
    values_.CropBottom = source_->Height() - p[2].y();
    ValuesChanged();
  };

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("PageControl");
  left->addWidget(tabs_, 2);
  status_ = new QLabel(this);
  status_->setObjectName("Status");
  status_->setStyleSheet("color: #a00000");
  left->addWidget(status_);

  auto* right = new QVBoxLayout;
  outer->addLayout(right);
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  previewButton_ = new QPushButton("Preview", this);
  resetButton_ = new QPushButton("Reset", this);
  lock_ = new QCheckBox("Lock preview", this);
  ok->setObjectName("OK");
  cancel->setObjectName("Cancel");
  previewButton_->setObjectName("Preview");
  resetButton_->setObjectName("Reset");
  lock_->setToolTip("Automatically updates your preview with the changes you have selected");
  for (QWidget* w : {static_cast<QWidget*>(ok), static_cast<QWidget*>(cancel), static_cast<QWidget*>(previewButton_),
                     static_cast<QWidget*>(resetButton_), static_cast<QWidget*>(lock_)})
    right->addWidget(w);
  right->addStretch(1);

  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(250);
  connect(timer_, &QTimer::timeout, this, [this] { ForcePreview(); });
  connect(ok, &QPushButton::clicked, this, &TfPreviews::accept);
  connect(cancel, &QPushButton::clicked, this, &TfPreviews::reject);
  connect(previewButton_, &QPushButton::clicked, this, [this] { ForcePreview(); });
  connect(resetButton_, &QPushButton::clicked, this, [this] { Reset(); });
  connect(copy, &QPushButton::clicked, this, [this] { CopyResultToOriginal(); });
  connect(lock_, &QCheckBox::toggled, this, [this](bool on) {
    previewButton_->setVisible(!on);
    previewButton_->setEnabled(!on);
    if (activated_) ForcePreview();
  });
  connect(tabs_, &QTabWidget::currentChanged, this, [this] {
    if (activated_) PageChanged();
  });
}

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
    sl->setRange(lo, sliderMax > 0 ? std::min(hi, sliderMax) : hi);
    sl->setSingleStep(step);
    pg.Grid->addWidget(sl, pg.Row, 2);
    connect(sl, &QSlider::valueChanged, sb, &QSpinBox::setValue);
  }
  ++pg.Row;
  connect(sb, &QSpinBox::valueChanged, this, [this, v, sl](int x) {
    if (sl) {
      QSignalBlocker b(sl);
      sl->setValue(x);
    }
    if (loading_) return;
    *v = x;
    RequestPreview();
  });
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
    if (loading_ || i < 0) return;
    *v = i;
    RequestPreview();
  });
  pg.Refresh.push_back([c, v] {
    QSignalBlocker b(c);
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

void TfPreviews::BuildPages() {
  for (int i = 0; i < kLXPreviewPageCount; ++i) {
    TPage& pg = pagesUi_[size_t(i)];
    pg.Widget = new QWidget;
    pg.Widget->setObjectName(LXPreviewPageCaption(i));
    pg.Grid = new QGridLayout(pg.Widget);
    pg.Grid->setColumnStretch(2, 1);
  }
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
    auto swap = [](uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); };
    colour->OnChange = [this, swap](TPreviewColourButton* s) {
      values_.CropColour = swap(s->SelectedColor());
      RequestPreview();
    };
    pg.Refresh.push_back([this, colour, colourLabel, swap] {
      const TIPDialogParams& c = values_;
      const bool neg = c.CropLeft < 0 || c.CropTop < 0 || c.CropRight < 0 || c.CropBottom < 0;
      colour->setVisible(neg);
      colourLabel->setVisible(neg);
      colour->SetSelectedColor(swap(c.CropColour));
      UpdateCropSelection();
    });
  }
  for (auto& pg : pagesUi_) pg.Grid->setRowStretch(pg.Row, 1);
}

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
      RGBToHSV(TRGB{uint8_t(c & 255), uint8_t((c >> 8) & 255), uint8_t((c >> 16) & 255)}, h, s, v);
    };
    int h0, s0, v0, h1, s1, v1;
    hsv(base->SelectedColor(), h0, s0, v0);
    hsv(now->SelectedColor(), h1, s1, v1);
    int dh = h1 - h0;
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
    values_.HsvHue = dh;
    values_.HsvSaturation = s1 - s0;
    values_.HsvValue = v1 - v0;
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
    values_.LensRefraction = (x + 10) / 10.0;
    RequestPreview();
  });
  pg.Refresh.push_back([this, sb] {
    QSignalBlocker b(sb);
    sb->setValue(int(std::trunc(values_.LensRefraction * 10 - 10)));
  });
}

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
  connect(sl, &QSlider::valueChanged, this, [sb](int x) { sb->setValue(x / 100.0); });
  connect(sb, &QDoubleSpinBox::valueChanged, this, [this, sl](double x) {
    QSignalBlocker b(sl);
    sl->setValue(int(std::lround(x * 100)));
    if (loading_) return;
    values_.RotateAngle = x;
    RequestPreview();
  });
  pg.Refresh.push_back([this, sb, sl] {
    QSignalBlocker b(sb), b2(sl);
    sb->setValue(values_.RotateAngle);
    sl->setValue(int(std::lround(values_.RotateAngle * 100)));
  });
  pg.Grid->addWidget(new QLabel(" Flip: ", pg.Widget), pg.Row++, 0);
  CheckField(pg, "Horizontal", &values_.FlipHorizontal);
  CheckField(pg, "Vertical", &values_.FlipVertical);
}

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
      g->addWidget(sb, i / 3, i % 3);
    } else {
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
  auto dir = [this] { return proc_ ? QString::fromStdString(proc_->FilterDirectory()) : QString(); };
  connect(load, &QPushButton::clicked, this, [this, dir] {
    QFileDialog d(this, "Load filter", dir(), "Filter (*.flt)");
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setDefaultSuffix("flt");
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return;
    std::string why;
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
    if (!LXSavePreviewFilter(d.selectedFiles().first().toStdString(), values_.UserFilter, &why))
      ShowError(QString::fromStdString(why));
  });
  pg.Refresh.push_back([this, boxes] {
    for (int i = 0; i < 10; ++i) {
      QSignalBlocker b(boxes[size_t(i)]);
      boxes[size_t(i)]->setValue(i < 9 ? values_.UserFilter.Weights[size_t(i)] : values_.UserFilter.Divisor);
    }
  });
}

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
  pg.Grid->addLayout(col, pg.Row, 0, 6, 2);
  const char* names[4] = {"Red", "Green", "Blue", "Gray"};
  bool* fields[4] = {&values_.HistRed, &values_.HistGreen, &values_.HistBlue, &values_.HistGray};
  for (int i = 0; i < 4; ++i) {
    auto* c = new QCheckBox(names[i], pg.Widget);
    c->setObjectName(names[i]);
    histChannels_[size_t(i)] = c;
    pg.Grid->addWidget(c, pg.Row + i, 2);
    bool* f = fields[i];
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
  connect(scale, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (loading_) return;
    values_.HistScale = i;
    histogram_->SetScale(i);
  });
  // A grip sets the chosen channels of its colour; Gray sets all three.
  auto setChannels = [this](uint32_t& packed, int v) {
    const bool all = values_.HistGray;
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
    const int shift = (v.HistGray || v.HistRed) ? 16 : v.HistGreen ? 8 : 0;
    auto ch = [shift](uint32_t c) { return double((c >> shift) & 255); };
    thresholdRuler_->SetGripPosition(0, ch(v.ThresholdLow));
    thresholdRuler_->SetGripPosition(1, ch(v.ThresholdHigh));
    equalRuler_->SetGripPosition(0, ch(v.EqualizationLow));
    equalRuler_->SetGripPosition(1, ch(v.EqualizationHigh));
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
    if (loading_ || !fourier_) return;
    if (v->Selected() && v->SelectionPolygon().size() >= 3) {
      const auto& p = v->SelectionPolygon();
      values_.FftSelection = TLXSpectrumRect{p[0].x(), p[0].y(), p[2].x(), p[2].y()};
      values_.FftSelectionSide = fourier_->N();
    } else {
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
  connect(clear, &QPushButton::clicked, this, [this] { ForcePreview(); });
  connect(reset, &QPushButton::clicked, this, [this] {
    values_.FftSelection = TLXSpectrumRect{-1, -1, -1, -1};
    values_.FftSelectionSide = -1;
    spectrum_->ClearSelection();
    BuildPreviewBase();
    ForcePreview();
  });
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
    sl->setValue(int(std::lround(values_.Gamma * 10)));
    shown->setText(QString::number(values_.Gamma, 'f', 1));
    QPixmap pm(100, 100);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setPen(Qt::black);
    QPointF prev(0, 99);
    for (int i = 1; i < 256; ++i) {
      const double v = 255 * std::pow(i / 255.0, 1 / std::max(0.1, values_.Gamma));
      const QPointF cur(i * 99 / 255.0, 99 - v * 99 / 255.0);
      p.drawLine(prev, cur);
      prev = cur;
    }
    p.end();
    gammaCurve_->setPixmap(pm);
  });
}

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
    int64_t tw = 1, th = 1;
    if (W > 0 && H > 0) LXPreviewResizeTarget(values_, W, H, tw, th);
    QSignalBlocker b1(nw), b2(nh), b3(pw), b4(ph);
    nw->setValue(int(std::min<int64_t>(tw, 32767)));
    nh->setValue(int(std::min<int64_t>(th, 32767)));
    pw->setValue(values_.ResizeWidthPercent);
    ph->setValue(values_.ResizeKeepAspect && W > 0 ? int(std::lround(double(th) * 100 / H)) : values_.ResizeHeightPercent);
  };
  pg.Refresh.push_back([this] { refreshResize_(); });
  auto edited = [this](bool width, bool percent, int x) {
    if (loading_ || !source_) return;
    const int W = source_->Width(), H = source_->Height();
    if (width) values_.ResizeWidthPercent = percent ? x : std::max(1, int(std::lround(x * 100.0 / W)));
    else values_.ResizeHeightPercent = percent ? x : std::max(1, int(std::lround(x * 100.0 / H)));
    if (values_.ResizeKeepAspect && !width) values_.ResizeWidthPercent = values_.ResizeHeightPercent;
    refreshResize_();
    RequestPreview();
  };
  connect(nw, &QSpinBox::valueChanged, this, [edited](int x) { edited(true, false, x); });
  connect(nh, &QSpinBox::valueChanged, this, [edited](int x) { edited(false, false, x); });
  connect(pw, &QSpinBox::valueChanged, this, [edited](int x) { edited(true, true, x); });
  connect(ph, &QSpinBox::valueChanged, this, [edited](int x) { edited(false, true, x); });
}

void TfPreviews::BuildSoftShadow(TPage& pg) {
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
    pos->setCurrentIndex(values_.ShadowPosition < 0 ? lxspBottomRight : values_.ShadowPosition);
    const bool alpha = view1_->EnableAlphaChannel();
    for (QWidget* w : {static_cast<QWidget*>(radius), static_cast<QWidget*>(colour), static_cast<QWidget*>(pos)})
      w->setEnabled(alpha);
    offset->setEnabled(alpha && values_.ShadowPosition != lxspGlow);
  });
}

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
    if (i == 1) {
      if (values_.ToneGamma <= 0) values_.ToneGamma = 0.35;
      if (values_.ToneSaturation == 0) values_.ToneSaturation = 80;
    } else {
      values_.ToneGamma = 0;
    }
    ValuesChanged();
  });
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

// --- Set-up and activation -----------------------------------------------------------------
void TfPreviews::SetPreviewsParams(TPRPreviewsParams p) {
  lockFlag_ = p.Has(prppDefaultLockPreview);
  showReset_ = p.Has(prppShowResetButton);
  hardReset_ = p.Has(prppHardReset);
  resetAll_ = !p.Has(prppResetSelectedTab);
}

void TfPreviews::SetPages(TPreviewEffects pages) { pages_ = pages; }

void TfPreviews::SetDialogParams(TIPDialogParams* params) {
  params_ = params ? params : &ownParams_;
  values_ = *params_;
  initialised_.fill(false);
}

void TfPreviews::SetSource(TLXBitmap* image) {
  source_ = image;
  view1_->SetExternalContainer(image);
  view1_->Update();
}

void TfPreviews::Activate() {
  if (activated_) return;
  if (!source_) {
    ownSource_ = std::make_unique<TLXBitmap>(1, 1, lx24RGB);
    SetSource(ownSource_.get());
  }
  if (strings_) strings_->clear();
  lock_->setChecked(lockFlag_);
  previewButton_->setVisible(!lockFlag_);
  previewButton_->setEnabled(!lockFlag_);
  resetButton_->setVisible(showReset_);
  // The histogram shows the result's.
  std::vector<int> shown;
  for (int i = 0; i < kLXPreviewPageCount; ++i)
    if (LXPreviewPageShown(pages_, i)) shown.push_back(i);
  if (shown.empty()) shown.push_back(ppContrast);
  {
    QSignalBlocker b(tabs_);
    for (int i : shown) {
      const int tab = tabs_->addTab(pagesUi_[size_t(i)].Widget, LXPreviewPageCaption(i));
      tabs_->tabBar()->setTabData(tab, i);
    }
    tabs_->setCurrentIndex(0);
  }
  if (!(pages_ & LXPreviewBit(pgAll)) && shown.size() == 1) {
    tabs_->tabBar()->hide();
    tabs_->setDocumentMode(true);
    setWindowTitle(LXPreviewPageCaption(shown[0]));
  }
  view1_->FitToClient(true);
  if (LXPreviewPageShown(pages_, ppColorCurve)) curve_->LoadImage(source_);
  activated_ = true;
  PageChanged();
}

void TfPreviews::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  Activate();
}

void TfPreviews::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  if (activated_) {
    if (FittedPage(CurrentPage())) view1_->FitToClient(true);
    BuildPreviewBase();
    ForcePreview();
  }
}

int TfPreviews::CurrentPage() const {
  const int tab = tabs_->currentIndex();
  return tab < 0 ? -1 : tabs_->tabBar()->tabData(tab).toInt();
}

bool TfPreviews::SetCurrentPage(int page) {
  Activate();
  for (int t = 0; t < tabs_->count(); ++t)
    if (tabs_->tabBar()->tabData(t).toInt() == page) {
      tabs_->setCurrentIndex(t);
      return true;
    }
  return false;
}

std::vector<int> TfPreviews::VisiblePages() const {
  std::vector<int> v;
  for (int t = 0; t < tabs_->count(); ++t) v.push_back(tabs_->tabBar()->tabData(t).toInt());
  return v;
}

bool TfPreviews::LockPreview() const { return lock_->isChecked(); }
void TfPreviews::SetLockPreview(bool on) { lock_->setChecked(on); }

bool TfPreviews::FittedPage(int page) const {
  switch (page) {
    case ppBumpMap: case ppLens: case ppWave: case ppRotate: case ppFFT: case ppResize: case ppSoftShadow:
    case ppCrop:
      return true;
    default: return false;
  }
}

void TfPreviews::LoadPage(int page) {
  if (page < 0 || page >= kLXPreviewPageCount) return;
  values_.CopyPage(page, *params_);
  const int W = source_ ? source_->Width() : 0, H = source_ ? source_->Height() : 0;
  if (page == ppBumpMap && values_.BumpPlaceAtImage) {
    values_.BumpLeft = W / 2;
    values_.BumpTop = H / 2;
    values_.BumpWidth = values_.BumpHeight = std::max(W, H) / 2;
    values_.BumpPlaceAtImage = false;
  }
  if (page == ppLens && values_.LensPlaceAtImage) {
    values_.LensLeft = W / 2;
    values_.LensTop = H / 2;
    values_.LensWidth = values_.LensHeight = std::max(W, H) / 2;
    values_.LensPlaceAtImage = false;
  }
  if (page == ppSoftShadow) {
    if (values_.ShadowOffset == 0) {
      values_.ShadowOffset = 3;
      values_.ShadowPosition = lxspGlow;
    } else if (values_.ShadowPosition < 0) {
      values_.ShadowPosition = lxspBottomRight;
    }
  }
  if (page == ppContrast && source_) {
    if (!GetMeanValues(*source_, meanR_, meanG_, meanB_)) meanR_ = meanG_ = meanB_ = 128;
  }
  if (page == ppFFT) UpdateSpectrum();
  initialised_[size_t(page)] = true;
  RefreshPage(page);
}

void TfPreviews::RefreshPage(int page) {
  if (page < 0 || page >= kLXPreviewPageCount) return;
  const bool was = loading_;
  loading_ = true;
  for (auto& f : pagesUi_[size_t(page)].Refresh) f();
  loading_ = was;
}

void TfPreviews::PageChanged() {
  const int page = CurrentPage();
  if (page < 0) return;
  if (!initialised_[size_t(page)]) LoadPage(page);
  const bool fitted = FittedPage(page);
  view1_->SetMouseInteract(fitted ? TLXMouseInteract{} : TLXMouseInteract{miZoom, miScroll});
  view1_->MouseWheelParams().Action = fitted ? lxmwNone : lxmwZoom;
  if (page == ppCrop) {
    view1_->SetMouseInteract({miSelect});
  } else if (view1_->Selected()) {
    cropSelecting_ = true;
    view1_->ClearSelection();
    cropSelecting_ = false;
  }
  loading_ = true;
  if (fitted) view1_->FitToClient(true);
  loading_ = false;
  UpdateCropSelection();
  BuildPreviewBase();
  ForcePreview();
}

void TfPreviews::UpdateCropSelection() {
  if (!activated_ || CurrentPage() != ppCrop || !source_) return;
  const int W = source_->Width(), H = source_->Height();
  const int x1 = std::clamp(values_.CropLeft, 0, W - 1), y1 = std::clamp(values_.CropTop, 0, H - 1);
  const int x2 = std::clamp(W - values_.CropRight, x1 + 1, W), y2 = std::clamp(H - values_.CropBottom, y1 + 1, H);
  cropSelecting_ = true;
  view1_->SelectRect(x1, y1, x2, y2);
  cropSelecting_ = false;
}

void TfPreviews::UpdateSpectrum() {
  if (!source_ || source_->IsEmpty()) return;
  // A reduced copy: longer side max(side div 3, 128).
  const int W = source_->Width(), H = source_->Height();
  const int longer = std::max(W, H), target = std::min(longer, std::max(longer / 3, 128));
  const double f = double(target) / longer;
  const int w = std::max(1, int(std::lround(W * f))), h = std::max(1, int(std::lround(H * f)));
  TLXBitmap small(w, h, lx24RGB);
  if (small.IsEmpty()) return;
  RenderRect(source_, &small, 0, 0, w, h, 0, 0, W, H, false, 255,
             TResampleFilter(LXGlobalSettings().DefaultResampleFilter));
  fourier_ = std::make_unique<TLXFtImage>();
  fourier_->OnProgress = [this](void*, int pct) { fftProgress_->setValue(pct); };
  TLXBitmap spectrum;
  if (!fourier_->Forward(small, values_.FftGray ? TLXFtImage::lxftGrey : TLXFtImage::lxftColour) ||
      !fourier_->DrawSpectrum(spectrum)) {
    UpdateStatus("The spectrum could not be computed");
    return;
  }
  const bool was = loading_;
  loading_ = true;
  spectrum_->AssignFrom(&spectrum);
  spectrum_->FitToClient(true);
  if (values_.FftSelectionSide > 0 && values_.FftSelection.Left >= 0) {
    const double s = double(fourier_->N()) / values_.FftSelectionSide;
    values_.FftSelection = TLXSpectrumRect{int(values_.FftSelection.Left * s), int(values_.FftSelection.Top * s),
                                 int(values_.FftSelection.Right * s), int(values_.FftSelection.Bottom * s)};
    values_.FftSelectionSide = fourier_->N();
    spectrum_->SelectRect(values_.FftSelection.Left, values_.FftSelection.Top, values_.FftSelection.Right,
                          values_.FftSelection.Bottom);
  } else {
    spectrum_->ClearSelection();
  }
  loading_ = was;
}

// --- Preview ---------------------------------------------------------------------------------
void TfPreviews::BuildPreviewBase() {
  if (!source_ || source_->IsEmpty()) return;
  const int W = source_->Width(), H = source_->Height();
  QRect r = view1_->VisibleSourceRect();
  QSize d = view1_->VisibleDestSize();
  if (CurrentPage() == ppCrop || r.width() <= 0 || r.height() <= 0 || d.width() <= 0 || d.height() <= 0) {
    // The whole image, fitted into the result view.
    r = QRect(0, 0, W, H);
    const int cw = std::max(64, view2_->width()), ch = std::max(48, view2_->height());
    const double f = std::min(1.0, std::min(double(cw) / W, double(ch) / H));
    d = QSize(std::max(1, int(W * f)), std::max(1, int(H * f)));
  }
  // Never larger than the source rectangle: the preview works at display size or below.
  if (d.width() > r.width() || d.height() > r.height()) d = r.size();
  auto b = std::make_shared<TLXBitmap>(d.width(), d.height(), lx24RGB);
  if (b->IsEmpty()) return;
  RenderRect(source_, b.get(), 0, 0, d.width(), d.height(), r.x(), r.y(), r.width(), r.height(), false, 255,
             TResampleFilter(LXGlobalSettings().PreviewResampleFilter));
  if (TLXBitmap* a = source_->AlphaChannelIfPresent()) {
    TLXBitmap* ba = b->AlphaChannel();
    RenderRect(a, ba, 0, 0, d.width(), d.height(), r.x(), r.y(), r.width(), r.height(), false, 255,
               TResampleFilter(LXGlobalSettings().PreviewResampleFilter));
    ba->SetFull(a->Full());
  }
  base_ = std::move(b);
  baseScale_ = double(d.width()) / r.width();
  baseX_ = r.x();
  baseY_ = r.y();
  view2_->AssignFrom(base_.get());
}

TLXPreviewContext TfPreviews::Context(bool preview) const {
  TLXPreviewContext c;
  c.Preview = preview;
  c.Scale = preview ? baseScale_ : 1.0;
  c.OriginX = preview ? baseX_ : 0;
  c.OriginY = preview ? baseY_ : 0;
  c.SourceWidth = source_ ? source_->Width() : 0;
  c.SourceHeight = source_ ? source_->Height() : 0;
  c.MeanRed = meanR_;
  c.MeanGreen = meanG_;
  c.MeanBlue = meanB_;
  c.AlphaShown = view1_->EnableAlphaChannel();
  c.PreviewFilter = LXGlobalSettings().PreviewResampleFilter;
  c.FinalFilter = LXGlobalSettings().DefaultResampleFilter;
  return c;
}

void TfPreviews::ValuesChanged() {
  RefreshPage(CurrentPage());
  RequestPreview();
}

void TfPreviews::RequestPreview() {
  timer_->stop();
  if (lock_->isChecked()) timer_->start();
}

void TfPreviews::ForcePreview() {
  timer_->stop();
  if (!activated_ || !base_) return;
  const int page = CurrentPage();
  if (page < 0) return;
  std::string why;
  if (!LXPreviewResultAllowed(page, values_, source_->Width(), source_->Height(), &why)) {
    ++gen_;
    latest_ = gen_;
    pending_ = false;
    UpdateStatus(QString::fromStdString(why));
    return;
  }
  UpdateStatus(QString());
  TJob job;
  job.Gen = ++gen_;
  job.Page = page;
  job.Base = base_;
  job.Values = values_;
  job.Ctx = Context(true);
  pending_ = true;
  forcedAt_ = std::chrono::steady_clock::now();
  Submit(std::move(job));
}

void TfPreviews::Submit(TJob job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = job.Gen;
    job_ = std::move(job);
  }
  wake_.notify_one();
}

void TfPreviews::WorkerLoop() {
  for (;;) {
    TJob job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || job_.has_value(); });
      if (stop_) return;
      job = std::move(*job_);
      job_.reset();
    }
    auto out = std::make_shared<TLXBitmap>();
    bool ok = false;
    std::string why;
    try {
      out->Assign(*job.Base);
      // A newer request stops this one at its next progress report.
      bool abortFlag = false;
      TLXProgressRecord rec = TLXProgressRecord::Silent(abortFlag);
      const uint64_t gen = job.Gen;
      rec.Progress = [this, gen, &abortFlag](void*, int) {
        if (latest_.load() != gen) abortFlag = true;
      };
      job.Ctx.Progress = &rec;
      ok = LXApplyPreviewPage(*out, job.Page, job.Values, job.Ctx, &why);
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (latest_.load() != job.Gen) continue;  // superseded: never shown
    QMetaObject::invokeMethod(
        this, [this, gen = job.Gen, out, ok, w = QString::fromStdString(why)] { OnResult(gen, out, ok, w); },
        Qt::QueuedConnection);
  }
}

void TfPreviews::OnResult(uint64_t gen, std::shared_ptr<TLXBitmap> img, bool ok, QString why) {
  if (gen != gen_) return;
  pending_ = false;
  if (!ok) {
    UpdateStatus(why);
    return;
  }
  view2_->AssignFrom(img.get());
  if (CurrentPage() == ppResize) {
    view2_->SetAutoShrink(false);
    view2_->SetZoom(100);
  } else {
    view2_->SetAutoShrink(true);
    view2_->FitToClient(true);
  }
  if (CurrentPage() == ppEqualization) histogram_->Update(view2_->ImageContainer());
  lastPreviewMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - forcedAt_).count();
}

bool TfPreviews::WaitPreview(int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while ((pending_ || timer_->isActive()) && t.elapsed() < timeoutMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return !pending_ && !timer_->isActive();
}

void TfPreviews::UpdateStatus(const QString& text) { status_->setText(text); }

bool TfPreviews::eventFilter(QObject* o, QEvent* e) {
  if (o == view2_ && e->type() == QEvent::MouseButtonPress && activated_) {
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() == Qt::LeftButton) {
      const int px = view2_->ClientToBitmapX(int(me->position().x()));
      const int py = view2_->ClientToBitmapY(int(me->position().y()));
      const int page = CurrentPage();
      const int ix = baseX_ + int(px / std::max(1e-9, baseScale_)), iy = baseY_ + int(py / std::max(1e-9, baseScale_));
      if (page == ppBumpMap || page == ppLens) {
        (page == ppBumpMap ? values_.BumpLeft : values_.LensLeft) = ix;
        (page == ppBumpMap ? values_.BumpTop : values_.LensTop) = iy;
        ValuesChanged();
      } else if (page == ppHSV && base_ && px >= 0 && py >= 0 && px < base_->Width() && py < base_->Height()) {
        if (auto* base = pagesUi_[ppHSV].Widget->findChild<TPreviewColourButton*>("Base color")) {
          const TRGB c = view2_->ImageContainer()->GetPixelRGB(px, py);
          base->SetSelectedColor(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
        }
      }
    }
  }
  return QDialog::eventFilter(o, e);
}

// --- Applying ------------------------------------------------------------------------------
void TfPreviews::ShowError(const QString& why) {
  lastError_ = why;
  UpdateStatus(why);
  if (OnError) OnError(why);
  else QMessageBox::warning(this, windowTitle(), why);
}

bool TfPreviews::ApplyFinal() {
  Activate();
  const int page = CurrentPage();
  if (page < 0 || !source_) return false;
  TLXPreviewContext ctx = Context(false);
  bool abortFlag = false;
  TLXProgressRecord rec = TLXProgressRecord::Silent(abortFlag);
  if (proc_) rec.Progress = [this](void*, int pct) { proc_->DoProgress(pct); };
  ctx.Progress = &rec;
  ctx.RotateAntialias = 2;
  std::string why;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = LXApplyPreviewPage(*source_, page, values_, ctx, &why);
  QApplication::restoreOverrideCursor();
  if (!ok) {
    ShowError(QString::fromStdString(why));
    return false;
  }
  lastDescription_ = LXPreviewDescription(page, values_, false);
  applying_ = true;
  view1_->Update();
  applying_ = false;
  return true;
}

void TfPreviews::StoreValues() {
  for (int i = 0; i < kLXPreviewPageCount; ++i)
    if (initialised_[size_t(i)]) params_->CopyPage(i, values_);
}

void TfPreviews::accept() {
  if (!ApplyFinal()) return;
  const std::string name = LXPreviewPageCaption(CurrentPage());
  caption_ = caption_.empty() ? name : caption_ + ", " + name;
  StoreValues();
  if (strings_) strings_->push_back(lastDescription_);
  QDialog::accept();
}

void TfPreviews::CopyResultToOriginal() {
  if (!ApplyFinal()) return;
  if (strings_) strings_->push_back(lastDescription_);
  const std::string name = LXPreviewPageCaption(CurrentPage());
  caption_ = caption_.empty() ? name : caption_ + ", " + name;
  if (LXPreviewPageShown(pages_, ppColorCurve)) curve_->LoadImage(source_);
  initialised_.fill(false);
  PageChanged();
}

void TfPreviews::Reset() {
  if (hardReset_) params_->Reset();
  const int page = CurrentPage();
  if (!resetAll_) {
    if (page >= 0) initialised_[size_t(page)] = false;
  } else {
    initialised_.fill(false);
  }
  if (page >= 0 && !initialised_[size_t(page)]) LoadPage(page);
  ForcePreview();
}

// --- The link DoPreviews calls ----------------------------------------------------------------
namespace {

class TQtPreviewsLink : public TLXPreviewsLink {
 public:
  bool Execute(TLumirexProc& proc, TLXPreviewsRequest& req) override {
    TfPreviews dlg(&proc, QApplication::activeWindow());
    if (!req.Resizable) dlg.setSizeGripEnabled(false);
    if (proc.PreviewFontEnabled() && !proc.PreviewFont().Family.empty()) {
      QFont f(QString::fromStdString(proc.PreviewFont().Family));
      if (proc.PreviewFont().PointSize > 0) f.setPointSize(proc.PreviewFont().PointSize);
      f.setBold(proc.PreviewFont().Bold);
      f.setItalic(proc.PreviewFont().Italic);
      dlg.setFont(f);
    }
    const double dpi = dlg.logicalDpiX() > 0 ? dlg.logicalDpiX() : 96;
    const int w = req.Width > 0 ? req.Width : int(554 * dpi / 96);
    const int h = req.Height > 0 ? req.Height : int(422 * dpi / 96);
    dlg.resize(w, h);
    if (!req.Resizable) dlg.setFixedSize(w, h);
    if (req.Left >= 0 || req.Top >= 0) dlg.move(std::max(0, req.Left), std::max(0, req.Top));
    TPRPreviewsParams flags = proc.PreviewsParams();
    dlg.SetPreviewsParams(flags);
    if (TLXViewLink* v = proc.AttachedLumirex()) {
      if (auto* lv = dynamic_cast<TLumirexView*>(v)) {
        dlg.Lumirex1()->SetEnableAlphaChannel(lv->EnableAlphaChannel());
        dlg.Lumirex2()->SetEnableAlphaChannel(lv->EnableAlphaChannel());
        dlg.Lumirex1()->MouseWheelParams() = lv->MouseWheelParams();
      }
      dlg.Lumirex1()->SetBackground(v->Background());
      dlg.Lumirex2()->SetBackground(v->Background());
    } else {
      dlg.Lumirex1()->SetEnableAlphaChannel(req.Image->HasAlphaChannel());
      dlg.Lumirex2()->SetEnableAlphaChannel(req.Image->HasAlphaChannel());
    }
    dlg.SetSource(req.Image);
    dlg.SetPages(req.Pages);
    dlg.SetDialogParams(req.Params);
    dlg.SetStrings(req.Strings);
    if (proc.OnPreview) proc.OnPreview(&proc, &dlg);
    const bool ok = dlg.exec() == QDialog::Accepted;
    req.Caption = dlg.AppliedCaption();
    req.LockPreview = dlg.LockPreview();
    req.FinalWidth = dlg.width();
    req.FinalHeight = dlg.height();
    return ok;
  }
};

}  // namespace

void LXInstallPreviewsDialog() {
  static TQtPreviewsLink link;
  LXSetPreviewsLink(&link);
}

}  // namespace lx
