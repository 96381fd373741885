// Data-aware controls over the table layer: an edit box bound to a text
// field, a control grid that shows several records at once by replicating one
// panel of controls, and the modal text prompt.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <functional>

#include "platform/db_source.h"

class QScrollBar;
class QPainter;

namespace lx {

/// A control a control grid can paint for a record other than the current
/// one. The grid makes that record the table's shown record (see
/// TDBTable::TActiveRecordScope) before calling PaintCopy.
class TDBReplicatable {
 public:
  virtual ~TDBReplicatable() = default;
  /// Paints the control as it would look for the shown record, at target
  /// (the control's size, in the painter's coordinates).
  virtual void PaintCopy(QPainter& painter, const QRect& target) = 0;
};

/// Reports an error that a control caught from the table (the application's
/// default handler: a message box unless SetDBErrorHandler installed another).
void DBShowError(QWidget* parent, const QString& message);
/// Replaces the error reporter (tests install one that records the message);
/// an empty function restores the message box.
void SetDBErrorHandler(std::function<void(QWidget* parent, const QString& message)> handler);

/// Runs fn and reports any exception it raises through DBShowError.
/// Answers false when fn raised.
bool DBGuard(QWidget* parent, const std::function<void()>& fn);

/// Modal text prompt: answers true and the entered text in value when the
/// user confirms; value keeps its initial text otherwise.
bool LXInputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value);

/// Line edit bound to a field. Typing is accepted only while the table is
/// editing (or may start editing through the data source's AutoEdit); what
/// was typed is written into the field when the record is stored.
class TDBEdit : public QLineEdit, public TDBReplicatable {
  Q_OBJECT
 public:
  explicit TDBEdit(QWidget* parent = nullptr);

  TDBDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDBDataSource* s) { link_.SetDataSource(s); }
  QString DataField() const { return link_.FieldName(); }
  void SetDataField(const QString& name) { link_.SetFieldName(name); }
  TDBFieldDataLink& DataLink() { return link_; }

  void PaintCopy(QPainter& painter, const QRect& target) override;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void DataChange();
  void UpdateData();
  void EditingChange();
  void TextEdited();

  TDBFieldDataLink link_;
  bool settingText_ = false;
};

/// Shows ColCount x RowCount records at once. The controls placed on Panel()
/// belong to the current record and sit in its panel; the other panels are
/// painted by moving the table's shown record to each of them and painting
/// the controls again: TDBReplicatable controls paint the shown record, the
/// others are painted as they are. Clicking a panel, the scroll bar, the
/// mouse wheel and the arrow keys move the current record.
class TDBCtrlGrid : public QWidget {
  Q_OBJECT
 public:
  explicit TDBCtrlGrid(QWidget* parent = nullptr);

  TDBDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDBDataSource* s) { link_.SetDataSource(s); }
  int ColCount() const { return cols_; }
  int RowCount() const { return rows_; }
  void SetGridSize(int cols, int rows, int panelWidth, int panelHeight);
  QSize PanelSize() const { return {panelW_, panelH_}; }
  /// The panel holding the current record's controls.
  QWidget* Panel() const { return panel_; }
  /// Index of the first record shown (top left panel).
  int TopRecord() const { return top_; }
  /// Rectangle of panel number i (0 .. ColCount x RowCount - 1, row by row).
  QRect PanelRect(int i) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  /// The wheel moves through the records a row of panels at a time.
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void LayoutPanels();
  void PaintPanelCopy(QPainter& p, int panelIndex, int record);
  void MoveTo(int record);

  TDBFieldDataLink link_;
  QWidget* panel_;
  QScrollBar* scroll_;
  int cols_ = 1, rows_ = 3, panelW_ = 200, panelH_ = 72;
  int top_ = 0;
  bool syncing_ = false;
};

}  // namespace lx
