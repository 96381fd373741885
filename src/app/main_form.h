// The demo's main form: a picture catalogue browsed four records at a time,
// with the record workflow (append, modify, post, delete or cancel), the
// choice of the format pictures are written in and the stored format of the
// current record's picture.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "platform/db_controls.h"
#include "platform/db_source.h"
#include "platform/db_table.h"
#include "view/dbview.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace lx {

class TLumirexIO;
class TLumirexProc;
class TOpenLumirexDialog;

class TMainForm : public QWidget {
 public:
  /// folder: where titles.db and the pictures live (with or without a
  /// trailing separator); empty means the executable's folder.
  explicit TMainForm(const QString& folder = QString(), QWidget* parent = nullptr);
  ~TMainForm() override;

  /// The modal prompt of "Append" (replaceable by tests); answers whether
  /// the user confirmed, with the entered text in value.
  using TInputQuery = std::function<bool(QWidget* parent, const QString& caption, const QString& prompt, QString& value)>;
  void SetInputQuery(TInputQuery q) { inputQuery_ = std::move(q); }

  /// The open-picture prompt of "Import..." (OpenLumirexDialog1 unless
  /// replaced, by tests for instance): answers whether the user chose a
  /// file, with its name in fileName.
  using TOpenPicture = std::function<bool(QWidget* parent, const QString& filter, QString& fileName)>;
  void SetOpenPicture(TOpenPicture q) { openPicture_ = std::move(q); }
  /// The effects preview dialog of the processing component with a page set
  /// (answers whether the user confirmed): DoPreviews unless replaced (by
  /// tests for instance); without one "Effects..." and "Color adjust..." are
  /// disabled.
  using TPreviewsDialog = std::function<bool(TLumirexProc* proc, uint32_t pages)>;
  void SetPreviewsDialog(TPreviewsDialog d);
  /// Page sets of "Effects..." and "Color adjust...".
  static constexpr uint32_t kEffectsPages = 67488;
  static constexpr uint32_t kColorAdjustPages = 667742;
  /// The filter of the open-picture dialog: the formats this build reads.
  static QString OpenFilter();
  /// The "Put as" item of a format, -1 when the list does not offer it.
  int FormatItem(TDataFieldImageFormat f) const;
  /// The format of a "Put as" item.
  TDataFieldImageFormat ItemFormat(int index) const;

  /// The folder with its trailing separator.
  QString Folder() const { return folder_; }

  // Handlers (public so that the start-up code and tests can run them).
  void FormActivate();
  void NewClick();
  void Button4Click();
  void Button1Click();
  void DelClick();
  void ComboBox1Change(int index);
  void Table1AfterScroll();
  void Button2Click();  ///< "Import..."
  void Button3Click();  ///< "Effects..."
  void Button7Click();  ///< "Color adjust..."
  void Button5Click();  ///< "Copy"
  void Button6Click();  ///< "Paste"
  void Button8Click();  ///< "..."

  // Components.
  TDBTable Table1;
  TDBDataSource DataSource1;
  QWidget* Panel1 = nullptr;
  QWidget* Panel2 = nullptr;
  QWidget* Panel3 = nullptr;
  QPushButton* New = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Del = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button5 = nullptr;
  QPushButton* Button6 = nullptr;
  QPushButton* Button7 = nullptr;
  QPushButton* Button8 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  TDBCtrlGrid* DBCtrlGrid1 = nullptr;
  TDBEdit* DBEdit1 = nullptr;
  TLumirexDBView* LumirexDBView1 = nullptr;
  TLumirexIO* LumirexIO1 = nullptr;
  TLumirexProc* LumirexProc1 = nullptr;
  TOpenLumirexDialog* OpenLumirexDialog1 = nullptr;

 protected:
  void changeEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void ShowStoredFormat();
  /// "Put as" and the writing format follow the record's stored format.
  void FollowRecordFormat();
  /// Places the panels, the grid and the tool panel for the window's size.
  void Relayout();
  /// A picture command changes the record: editing starts first, so that the
  /// change is stored at the next post and not dropped at the next move.
  bool StartEditing();
  void RunPreviews(uint32_t pages);
  /// Runs a modal dialog; the form is activated again when it closes.
  bool RunModal(const std::function<bool()>& dialog);

  QString folder_;
  int activations_ = 0;
  /// Another window of this application had the focus since the form was last
  /// active; a return from another program does not count.
  bool otherFormHadFocus_ = false;
  TInputQuery inputQuery_;
  TOpenPicture openPicture_;
  TPreviewsDialog previewsDialog_;
};

}  // namespace lx
