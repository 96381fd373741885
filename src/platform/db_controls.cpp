/*
 * Provides the error reporting path, a modal text prompt and two data-aware widgets. TDBEdit hooks
 * its field link's callbacks, so table events reload its text, switch its read-only state and
 * write typed text back into the field when the record is stored. Typing and navigation run table
 * calls through DBGuard, so exceptions reach DBShowError, which uses a replaceable handler or a
 * message box. TDBCtrlGrid keeps one real panel of controls at the current record's slot and
 * paints every other visible record by switching the table's shown record and painting the
 * controls again. Clicks, the wheel, keys and the scroll bar all go through MoveTo, and
 * LayoutPanels then keeps the top record, the panel position and the scroll bar in step.
 */
#include "platform/db_controls.h"

#include <QApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <exception>

namespace lx {

namespace {

// A function-local static, so the handler exists on first use; it starts empty, which selects the
// message box.
std::function<void(QWidget*, const QString&)>& ErrorHandler() {
  static std::function<void(QWidget*, const QString&)> handler;
  return handler;
}

}  // namespace

void DBShowError(QWidget* parent, const QString& message) {
  if (ErrorHandler()) {
    ErrorHandler()(parent, message);
    return;
  }
  // The box's title is the application's display name.
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), message);
}

void SetDBErrorHandler(std::function<void(QWidget*, const QString&)> handler) {
  ErrorHandler() = std::move(handler);
}

// A std::exception supplies its what() text as the message, and anything else gets a generic one;
// false lets the caller fall back, as TextEdited does.
bool DBGuard(QWidget* parent, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    DBShowError(parent, QString::fromUtf8(e.what()));
  } catch (...) {
    DBShowError(parent, QStringLiteral("Unknown error"));
  }
  return false;
}

bool LXInputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value) {
  QInputDialog box(parent);
  box.setWindowTitle(caption);
  box.setLabelText(prompt);
  box.setTextValue(value);
  box.setInputMode(QInputDialog::TextInput);
  // Wide enough for its title beside the frame's buttons, and for a file name.
  const QFontMetrics fm(box.font());
  // Example: a caption 100 px wide gives max(320, 260) = 320; one 200 px wide gives 360.
  box.setMinimumWidth(std::max(320, fm.horizontalAdvance(caption) + 160));
  // On cancel, value keeps the text the caller passed in.
  if (box.exec() != QDialog::Accepted) return false;
  value = box.textValue();
  return true;
}

// ---------------------------------------------------------------- TDBEdit

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
  // A data change reloads the text, a record update writes the text into the field, and an editing
  // change switches read-only.
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnUpdateData = [this] { UpdateData(); };
  link_.OnEditingChange = [this] { EditingChange(); };
  // QLineEdit emits textEdited only for user edits, so loading a field's value does not count as
  // typing.
  connect(this, &QLineEdit::textEdited, this, [this] { TextEdited(); });
  // Stays read-only until EditingChange finds a bound, editable field.
  setReadOnly(true);
}

void TDBEdit::DataChange() {
  TDBField* f = link_.Field();
  // settingText_ brackets setText so that TextEdited ignores the change this causes.
  settingText_ = true;
  setText(f ? f->AsString() : QString());
  settingText_ = false;
  // A new record or field can change whether typing is allowed, so the read-only state is
  // recomputed.
  EditingChange();
}

void TDBEdit::EditingChange() {
  // Typing is allowed only with a bound field, a link that is not read-only, and a table that is
  // editing or a data source that may start editing.
  const bool canType = link_.Field() && !link_.ReadOnly() &&
                       (link_.Editing() || (link_.DataSource() && link_.DataSource()->AutoEdit()));
  setReadOnly(!canType);
}

void TDBEdit::TextEdited() {
  if (settingText_) return;
  bool ok = false;
  // Edit may switch the table into edit mode; if it throws, DBGuard reports the error and ok stays
  // false.
  DBGuard(this, [&] { ok = link_.Edit(); });
  if (ok) {
    // The mark makes the next UpdateRecord event call UpdateData, which writes the text into the
    // field.
    link_.Modified();
  } else {
    // Editing was refused, so the field's value replaces the keystroke.
    DataChange();
  }
}

void TDBEdit::UpdateData() {
  // Runs from the link's UpdateRecord handling; an unbound edit writes nothing.
  if (TDBField* f = link_.Field()) f->SetAsString(text());
}

void TDBEdit::keyPressEvent(QKeyEvent* e) {
  // Escape reloads the field's text over unstored typing; without typed changes it goes to
  // QLineEdit as usual.
  if (e->key() == Qt::Key_Escape && link_.IsModified()) {
    DataChange();
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

// The grid calls this with another record made the shown one, so the field read here belongs to
// that record.
void TDBEdit::PaintCopy(QPainter& painter, const QRect& target) {
  QStyleOptionFrame opt;
  opt.initFrom(this);
  opt.rect = target;
  opt.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, this);
  opt.midLineWidth = 0;
  opt.state |= QStyle::State_Sunken;
  // Focus and hover states are removed so that a copy never looks like the focused control.
  opt.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &painter, this);
  TDBField* f = link_.Field();
  // The text is inset 2 px on each side inside the style's content area.
  const QRect textRect = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).adjusted(2, 0, -2, 0);
  painter.save();
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::Text));
  // Clipping keeps long text from spilling past the frame.
  painter.setClipRect(textRect);
  painter.drawText(textRect, int(Qt::AlignLeft | Qt::AlignVCenter), f ? f->AsString() : QString());
  painter.restore();
}

// ---------------------------------------------------------------- TDBCtrlGrid

TDBCtrlGrid::TDBCtrlGrid(QWidget* parent)
    : QWidget(parent), panel_(new QWidget(this)), scroll_(new QScrollBar(Qt::Vertical, this)) {
  // StrongFocus lets the grid take focus by click or tab and so receive the navigation keys.
  setFocusPolicy(Qt::StrongFocus);
  panel_->setAutoFillBackground(false);
  // A data change re-lays out the panels; an editing change only repaints.
  link_.OnDataChange = [this] { LayoutPanels(); };
  link_.OnEditingChange = [this] { update(); };
  // syncing_ is set while LayoutPanels writes the scroll bar, so its own setValue does not
  // re-enter MoveTo.
  connect(scroll_, &QScrollBar::valueChanged, this, [this](int v) {
    if (!syncing_) MoveTo(v);
  });
  LayoutPanels();
}

void TDBCtrlGrid::SetGridSize(int cols, int rows, int panelWidth, int panelHeight) {
  // Every size is at least 1, which keeps the divisions in PanelRect's callers and mousePressEvent
  // from dividing by zero.
  cols_ = std::max(1, cols);
  rows_ = std::max(1, rows);
  panelW_ = std::max(1, panelWidth);
  panelH_ = std::max(1, panelHeight);
  LayoutPanels();
}

QRect TDBCtrlGrid::PanelRect(int i) const {
  // Panels go row by row: with 3 columns, panel 4 is column 1 of row 1, at (panelW_, panelH_).
  return QRect((i % cols_) * panelW_, (i / cols_) * panelH_, panelW_, panelH_);
}

void TDBCtrlGrid::resizeEvent(QResizeEvent*) { LayoutPanels(); }

void TDBCtrlGrid::LayoutPanels() {
  const int panels = cols_ * rows_;
  TDBTable* t = link_.Active() ? link_.DataSet() : nullptr;
  const int count = t ? t->RecordCount() : 0;
  const int cur = t ? t->RecordIndex() : -1;
  // Keep the current record visible, scrolling by whole rows.
  if (cur >= 0) {
    // Example with 2 columns and 3 rows (6 panels): cur 7 with top_ 0 gives top_ = (3 - 3 + 1) * 2
    // = 2, so records 2..7 show and 7 sits in the last row; cur 1 with top_ 4 gives top_ 0.
    if (cur < top_) top_ = (cur / cols_) * cols_;
    if (cur >= top_ + panels) top_ = (cur / cols_ - rows_ + 1) * cols_;
  }
  // lastTop is the first record of the last full page: 7 records in 2 columns need 4 rows, one
  // more than the 3 shown, so lastTop is 2.
  const int lastTop = std::max(0, ((count + cols_ - 1) / cols_ - rows_) * cols_);
  // The upper bound also admits the current record's row, so the current record always stays
  // within the shown range.
  top_ = std::clamp(top_, 0, std::max(lastTop, cur >= 0 ? (cur / cols_) * cols_ : 0));
  panel_->resize(panelW_, panelH_);
  if (cur >= 0) {
    // The real controls move to the current record's slot; with no current record they are hidden.
    panel_->move(PanelRect(cur - top_).topLeft());
    panel_->show();
  } else {
    panel_->hide();
  }
  const int sx = cols_ * panelW_;
  scroll_->setGeometry(sx, 0, std::max(16, width() - sx), rows_ * panelH_);
  syncing_ = true;
  // The scroll bar counts records rather than rows, and a page is one screen of panels.
  scroll_->setRange(0, std::max(0, count - 1));
  scroll_->setPageStep(panels);
  scroll_->setValue(std::max(0, cur));
  // With 0 or 1 records there is nothing to scroll to.
  scroll_->setEnabled(count > 1);
  syncing_ = false;
  update();
}

void TDBCtrlGrid::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.fillRect(e->rect(), palette().color(QPalette::Window));
  TDBTable* t = link_.Active() ? link_.DataSet() : nullptr;
  if (!t) return;
  const int panels = cols_ * rows_;
  for (int i = 0; i < panels; ++i) {
    const int r = top_ + i;
    // Panels past the last record keep the plain background.
    if (r >= t->RecordCount()) break;
    // Only panels the paint asks for: painting a copy may schedule a repaint
    // of the current panel's controls, which must not repaint the copies.
    if (r == t->RecordIndex() || !e->region().intersects(PanelRect(i))) continue;
    PaintPanelCopy(p, i, r);
  }
  // The current record's panel carries a thin frame.
  const int cur = t->RecordIndex();
  if (cur >= top_ && cur < top_ + panels) {
    p.setPen(palette().color(QPalette::Highlight));
    // The -1 keeps the frame's right and bottom edges inside the panel.
    p.drawRect(PanelRect(cur - top_).adjusted(0, 0, -1, -1));
  }
}

void TDBCtrlGrid::PaintPanelCopy(QPainter& p, int panelIndex, int record) {
  TDBTable* t = link_.DataSet();
  // The scope makes record the table's shown record and restores the previous one when it ends,
  // including after an exception.
  TDBTable::TActiveRecordScope scope(*t, record);
  const QPoint origin = PanelRect(panelIndex).topLeft();
  for (QObject* o : panel_->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Hidden children are skipped.
    if (!w || !w->isVisibleTo(panel_)) continue;
    const QRect target(origin + w->pos(), w->size());
    if (auto* r = dynamic_cast<TDBReplicatable*>(w)) {
      p.save();
      p.setClipRect(target);
      try {
        r->PaintCopy(p, target);
      } catch (...) {
        // A copy that cannot be painted stays blank; painting never raises.
      }
      p.restore();
    } else {
      // Controls that cannot replicate are rendered as they are, so they show the current record's
      // content.
      w->render(&p, target.topLeft(), QRegion(), QWidget::DrawChildren);
    }
  }
}

void TDBCtrlGrid::MoveTo(int record) {
  TDBTable* t = link_.Active() ? link_.DataSet() : nullptr;
  // Also guards the clamp below, whose upper bound would be -1 for an empty table.
  if (!t || t->IsEmpty()) return;
  record = std::clamp(record, 0, t->RecordCount() - 1);
  // Moving the table stores or drops pending edits first, and errors from that are reported; the
  // layout is redone either way.
  if (record != t->RecordIndex()) DBGuard(this, [&] { t->SetRecordIndex(record); });
  LayoutPanels();
}

void TDBCtrlGrid::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  const QPoint pos = e->position().toPoint();
  // Clicks on the scroll bar strip or below the grid select nothing.
  if (pos.x() >= cols_ * panelW_ || pos.y() >= rows_ * panelH_) return;
  // Example with 200 x 72 panels and 1 column: a click at (50, 150) hits panel 2.
  const int i = (pos.y() / panelH_) * cols_ + pos.x() / panelW_;
  TDBTable* t = link_.Active() ? link_.DataSet() : nullptr;
  if (t && top_ + i < t->RecordCount()) MoveTo(top_ + i);
}

void TDBCtrlGrid::wheelEvent(QWheelEvent* e) {
  TDBTable* t = link_.Active() ? link_.DataSet() : nullptr;
  const int delta = e->angleDelta().y();
  if (!t || delta == 0) return QWidget::wheelEvent(e);
  e->accept();
  // Wheel up moves back one row of panels, that is, cols_ records.
  MoveTo(t->RecordIndex() + (delta > 0 ? -cols_ : cols_));
}

void TDBCtrlGrid::keyPressEvent(QKeyEvent* e) {
  TDBTable* t = link_.Active() ? link_.DataSet() : nullptr;
  if (!t) return QWidget::keyPressEvent(e);
  const int cur = t->RecordIndex();
  switch (e->key()) {
    case Qt::Key_Left: MoveTo(cur - 1); break;
    case Qt::Key_Right: MoveTo(cur + 1); break;
    case Qt::Key_Up: MoveTo(cur - cols_); break;
    case Qt::Key_Down: MoveTo(cur + cols_); break;
    // A page is one screen of records, cols_ x rows_.
    case Qt::Key_PageUp: MoveTo(cur - cols_ * rows_); break;
    case Qt::Key_PageDown: MoveTo(cur + cols_ * rows_); break;
    case Qt::Key_Home: MoveTo(0); break;
    case Qt::Key_End: MoveTo(t->RecordCount() - 1); break;
    // Other keys go to QWidget and are not accepted here.
    default: QWidget::keyPressEvent(e); return;
  }
  e->accept();
}

}  // namespace lx
