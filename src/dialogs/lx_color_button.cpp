/*
 * Shows a colour swatch that, when clicked or activated by Space or Return, lets the user pick a
 * new colour. Choose asks OnGetPalette for a palette: if one comes back, a modal
 * TLumirexPaletteDialog shows it as a grid of 16-pixel cells, 32 per row, and a click picks an
 * entry; if not, the standard QColorDialog opens, its custom colours loaded from the button's own
 * list and saved back into that list afterwards. OnChange fires only after a colour is picked
 * there; setting a colour from code stays silent.
 */
#include "dialogs/lx_color_button.h"

#include <QColorDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "core/exception.h"
#include "platform/lx_qimage.h"

namespace lx {

namespace {

/// The colour dialog's custom colours when the button has none (values as
/// blue, green, red hex).
const char* const kDefaultCustomColors[16] = {
    "ColorA=D670DA", "ColorB=8B3D48", "ColorC=FF901E", "ColorD=ED9564", "ColorE=EBCE87", "ColorF=908070",
    "ColorG=4F4F2F", "ColorH=2F6B55", "ColorI=008080", "ColorJ=7FFF00", "ColorK=00FC7C", "ColorL=32CD9A",
    "ColorM=B9DAFF", "ColorN=00D7FF", "ColorO=20A5DA", "ColorP=1E69D2"};

// Text that does not parse as hex falls back to white; parsed values pass through TColor to
// LXToQColor.
QColor FromBgrHex(const QString& hex) {
  bool ok = false;
  const uint v = hex.toUInt(&ok, 16);
  return ok ? LXToQColor(TColor(v)) : QColor(Qt::white);
}

// Red goes in the low byte and blue in the high byte: r 0x12, g 0x34, b 0x56 gives 0x563412.
TColor FromRGB(TRGB c) { return TColor(c.r) | (TColor(c.g) << 8) | (TColor(c.b) << 16); }

}  // namespace

// --- Palette chooser -----------------------------------------------------------------------

TLumirexPaletteDialog::TLumirexPaletteDialog(const TRGB* palette, int count, QWidget* parent) : QDialog(parent) {
  // Throws on a null or empty palette; the entries are copied, so the caller's buffer need not
  // outlive the dialog.
  if (!palette || count <= 0) throw ELXException("Invalid Palette!");
  palette_.assign(palette, palette + count);
  setWindowTitle(QStringLiteral("Palette"));
  setFixedSize(520, 199);
  setMouseTracking(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->adjustSize();
  cancel->move(width() - 8 - cancel->width(), 136);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Inverts the paintEvent layout, with 16-pixel cells starting at pixel 1 and 32 per row: (40, 20)
// gives column 2, row 1, entry 34. Points left of or above the grid, past column 31, or past the
// palette give -1.
int TLumirexPaletteDialog::EntryAt(int x, int y) const {
  if (x < 1 || y < 1) return -1;
  const int col = (x - 1) / 16, row = (y - 1) / 16;
  if (col >= 32) return -1;
  const int i = col + 32 * row;
  return i < int(palette_.size()) ? i : -1;
}

void TLumirexPaletteDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  for (int i = 0; i < int(palette_.size()); ++i) {
    const int col = i % 32, row = i / 32;
    const QRect r(16 * col + 1, 16 * row + 1, 15, 15);
    const TRGB c = palette_[size_t(i)];
    p.setPen(i == hot_ ? Qt::black : Qt::white);
    p.setBrush(QColor(c.r, c.g, c.b));
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
}

void TLumirexPaletteDialog::mouseMoveEvent(QMouseEvent* e) {
  const int i = EntryAt(int(e->position().x()), int(e->position().y()));
  // The highlight moves only over a valid cell, so leaving the grid keeps the last one, and a
  // repaint happens only when it changes.
  if (i >= 0 && i != hot_) {
    hot_ = i;
    update();
  }
}

// Clicks outside every cell are ignored; chosen_ is set before accept so Chosen is valid once exec
// returns.
void TLumirexPaletteDialog::mousePressEvent(QMouseEvent* e) {
  const int i = EntryAt(int(e->position().x()), int(e->position().y()));
  if (i < 0) return;
  chosen_ = i;
  accept();
}

// --- Colour button ------------------------------------------------------------------------------

TLXColorButton::TLXColorButton(QWidget* parent) : QWidget(parent) {
  resize(50, 25);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void TLXColorButton::SetSelectedColor(TColor c) {
  // Skips the repaint when nothing changes; no OnChange fires here, only from Choose.
  if (c == selected_) return;
  selected_ = c;
  update();
}

TRGB TLXColorButton::SelectedRGB() const {
  return TRGB{uint8_t((selected_ >> 16) & 0xFF), uint8_t((selected_ >> 8) & 0xFF), uint8_t(selected_ & 0xFF)};
}

void TLXColorButton::SetSelectedRGB(TRGB c) { SetSelectedColor(FromRGB(c)); }

void TLXColorButton::SetFrameColor(TColor c) {
  frame_ = c;
  update();
}

void TLXColorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect().adjusted(0, 0, -1, -1);
  // A disabled button uses palette colours, so its swatch hides the selected colour.
  if (!isEnabled()) {
    p.setPen(palette().color(QPalette::Dark));
    p.setBrush(palette().color(QPalette::Button));
  } else {
    p.setPen(LXToQColor(frame_));
    p.setBrush(LXToQColor(selected_));
  }
  p.drawRect(r);
}

void TLXColorButton::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // Painting depends on isEnabled, so an enabled change needs a repaint.
  if (e->type() == QEvent::EnabledChange) update();
}

void TLXColorButton::mouseReleaseEvent(QMouseEvent* e) {
  // The press must also be released inside the button for a click to count.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) Choose();
}

void TLXColorButton::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return) Choose();
}

void TLXColorButton::Choose() {
  std::vector<TRGB> pal;
  // A non-empty palette from OnGetPalette picks the grid dialog; otherwise the colour dialog
  // opens.
  if (OnGetPalette) OnGetPalette(this, pal);
  if (!pal.empty()) {
    TLumirexPaletteDialog d(pal.data(), int(pal.size()), this);
    if (d.exec() == QDialog::Accepted && d.Chosen() >= 0) {
      SetSelectedRGB(d.ChosenColor());
      if (OnChange) OnChange(this);
    }
  } else {
    // The button's list is seeded with defaults on first use. It is loaded into QColorDialog's
    // shared custom colours and read back afterwards, so each button keeps its own set.
    if (customColors_.isEmpty())
      for (const char* c : kDefaultCustomColors) customColors_ << QString::fromLatin1(c);
    for (int i = 0; i < customColors_.size() && i < QColorDialog::customCount(); ++i)
      QColorDialog::setCustomColor(i, FromBgrHex(customColors_[i].section(QLatin1Char('='), 1)));
    const QColor c = QColorDialog::getColor(LXToQColor(selected_), this);
    customColors_.clear();
    for (int i = 0; i < QColorDialog::customCount(); ++i) {
      const QColor k = QColorDialog::customColor(i);
      // Saved as "Color", a letter from A, "=", then six upper-case hex digits of the TColor.
      customColors_ << QStringLiteral("Color%1=%2")
                            .arg(QChar('A' + i))
                            .arg(QString::number(uint(LXFromQColor(k)), 16).rightJustified(6, QLatin1Char('0')).toUpper());
    }
    // A cancelled dialog gives an invalid colour and leaves the selection alone, but the custom
    // colours above are still saved.
    if (c.isValid()) {
      SetSelectedColor(LXFromQColor(c));
      if (OnChange) OnChange(this);
    }
  }
  update();
}

}  // namespace lx
