// TLumirexDBView: the image view bound to one field of a table record.
//
// The field is either a blob holding the encoded picture, or a text field
// holding a file name relative to PathPrefix. The view shows the current
// record's picture, detects the stored encoding from the data itself, and
// writes the picture back in DataFieldImageFormat when the record is posted
// after the picture changed. Inside a control grid it paints the picture of
// each record shown in the grid's other panels.
//
// A picture is written only when its pixels or its format changed. A new
// format is written under the same stem with that format's extension: the new
// file is prepared beside the catalogue, renamed into place once the record
// holding its name is stored, and the old file is removed after that (when
// no other record names it); a refused post leaves the old file and name.
//
// File names come from the table and are treated as outside input: a name
// that is absolute, or that leads out of the folder of PathPrefix (after
// resolving "..", and symbolic links when the file or its folder exists), is
// neither read nor written.
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/db_controls.h"
#include "view/lumirex_view.h"

namespace lx {

class TLumirexIO;
class TLXSafeFileStream;

/// Encodings a data-aware view writes and detects; values are stored and compared.
enum TDataFieldImageFormat : uint8_t {
  ifBitmap, ifJpeg, ifGIF, ifPCX, ifTIFF, ifTIFFwAnnot, ifPNG, ifTGA, ifPXM, ifICO, ifJP2, ifJ2K, ifWBMP,
  ifUnknown,
};
constexpr int kDataFieldImageFormatCount = 14;

/// File type written for a format (the low seven bits of the value index the table).
int32_t FormatToFileType(int format);
/// Format detected for a file type; ifUnknown for any type without one.
TDataFieldImageFormat FileTypeToFormat(int32_t fileType);
/// Whether pictures can be written in a format by this build (never ifUnknown).
bool CanWriteFormat(TDataFieldImageFormat f);
/// The extension a picture written in a format gets ("png", without dot).
QString FormatExtension(TDataFieldImageFormat f);
/// The format a file name's extension names; ifUnknown when none.
TDataFieldImageFormat FormatOfName(const QString& fileName);

class TLumirexDBView;
using TLXDBImageEvent = std::function<void(TLumirexDBView* sender, TDBField* field)>;

class TLumirexDBView : public TLumirexView, public TDBReplicatable {
  Q_OBJECT

 public:
  explicit TLumirexDBView(QWidget* parent = nullptr);
  ~TLumirexDBView() override;

  // --- Published properties ----------------------------------------------------
  bool AutoDisplay() const { return autoDisplay_; }
  /// Switching it on loads the picture at once.
  void SetAutoDisplay(bool v);
  QString DataField() const { return link_.FieldName(); }
  void SetDataField(const QString& name) { link_.SetFieldName(name); }
  TDBDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDBDataSource* s) { link_.SetDataSource(s); }
  bool ReadOnly() const { return link_.ReadOnly(); }
  void SetReadOnly(bool v) { link_.SetReadOnly(v); }
  virtual TDataFieldImageFormat DataFieldImageFormat() const { return format_; }
  /// Stores the format and counts as a picture change (see ImageChange).
  virtual void SetDataFieldImageFormat(TDataFieldImageFormat f);
  /// The user's choice of the writing format: counts as a picture change even
  /// when f is the format already set, so that a post writes the picture in
  /// it. Like SetDataFieldImageFormat, it never makes the cleared view of an
  /// unreadable picture something to write.
  void ChooseDataFieldImageFormat(TDataFieldImageFormat f);
  /// The JPEG quality of the companion's parameters.
  int JpegQuality() const;
  void SetJpegQuality(int q);
  uint8_t IOPreviewsParams() const { return previewsParams_; }
  void SetIOPreviewsParams(uint8_t v);
  const QFont& PreviewFont() const { return previewFont_; }
  void SetPreviewFont(const QFont& f) { previewFont_ = f; }
  bool PreviewFontEnabled() const { return previewFontEnabled_; }
  void SetPreviewFontEnabled(bool v) { previewFontEnabled_ = v; }
  bool UseMemoryStream() const { return useMemoryStream_; }
  void SetUseMemoryStream(bool v) { useMemoryStream_ = v; }
  bool StreamHeaders() const { return streamHeaders_; }
  void SetStreamHeaders(bool v) { streamHeaders_ = v; }
  bool IsInsideDbCtrl() const { return isInsideDbCtrl_; }
  void SetIsInsideDbCtrl(bool v) { isInsideDbCtrl_ = v; }

  /// Fired before every load attempt, and when an attempt shows no picture.
  TLXDBImageEvent OnBeforeLoadImage, OnUnableToLoadImage;

  // --- Operations -----------------------------------------------------------------
  QString PathPrefix() const { return pathPrefix_; }
  /// Stores the prefix, forgets a pending picture change and loads the picture.
  void SetPathPrefix(const QString& prefix);
  /// Loads the current record's picture unless the picture was changed.
  virtual void LoadPicture();
  /// The encoding of what the current record holds (ifUnknown when nothing
  /// can be read, or when AutoDisplay is off).
  virtual TDataFieldImageFormat DetectStoredFormat();
  /// Whether the view is replicated in a control grid.
  virtual bool IsInDBCtrlGrid() const;
  /// The file a text value names: PathPrefix + text, or an empty string when
  /// the text is empty, absolute or leads out of the prefix's folder.
  QString PictureFileName(const QString& text) const;
  /// The folder and the cleaned path inside it that a text value names (as
  /// PictureFileName checks it); false when it names nothing allowed.
  bool PictureLocation(const QString& text, QString& folder, QString& relative) const;
  /// The format parameters dialog for DataFieldImageFormat (the page of
  /// that format only), through the companion's DoPreviews; false (and no
  /// dialog) from ifPXM on. The options chosen apply to the next write.
  bool ShowFormatParameters();
  /// Whether the record's picture is to be written: its pixels changed since
  /// it was loaded, or another format than the record's was chosen since.
  bool PictureModified() const;
  /// Whether the pixels changed since the picture was last loaded.
  bool PixelsChanged() const { return pixelsChanged_; }
  /// The format of the record's stored picture: the detected one, else the
  /// one the file name's extension names (a record whose file does not exist
  /// yet), else ifUnknown.
  TDataFieldImageFormat RecordFormat() const { return recordFormat_; }
  /// Why the picture could not be written at the next post (an empty string
  /// when it can, or when there is nothing to write): no file name, or a name
  /// outside the catalogue folder, or a format this build does not write.
  QString WriteProblem() const;
  /// Gives the record a new file name while keeping the picture the view
  /// holds (the field change does not reload it); the table must be editing.
  void RenamePicture(const QString& text);
  /// Fired after the view took a record's picture (a record shown, a record
  /// stored, a new name): the form shows the stored format.
  std::function<void(TLumirexDBView* sender)> OnRecordShown;
  /// Whether the view holds a picture worth writing: one loaded from the
  /// record, or one the user put in (import, paste, effect). The cleared view
  /// of a record whose picture could not be read is never written over it.
  bool HoldsPicture() const { return holdsPicture_; }
  TDBFieldDataLink& DataLink() { return link_; }

  // --- Overrides ---------------------------------------------------------------------
  /// Base handling, then (unless a load is running) marks the field modified.
  void ImageChange() override;
  void Paint() override;
  /// Inside a grid, while the table shows another record, renders that
  /// record's picture and leaves the view's own container as it was.
  void RenderView(TLXBitmap& dest, const QRect* clip, bool drawExtras, bool drawBackground) override;
  void PaintCopy(QPainter& painter, const QRect& target) override;

 protected:
  /// The record, or the bound field, changed: clear, then load.
  virtual void DataChange();
  /// The record is being posted with a changed picture: write it.
  virtual void UpdateData();
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  /// Inside a control grid the wheel belongs to the grid (it moves through
  /// the records); elsewhere it is the view's.
  void wheelEvent(QWheelEvent* e) override;

 private:
  /// The load routine: loads the current record's picture through target's
  /// companion; answers whether a picture was loaded. Never raises.
  bool LoadInto(TLumirexView& target);
  TDBField* BoundField() const { return link_.Field(); }
  void UpdateRecordFormat();
  /// Writes the picture beside the file it goes to; renamed into place by
  /// RecordStored.
  void StagePicture(TDBField* field);
  void FitDepthToPicture();
  void RecordStored();
  void PostFailed();
  void DropStaged();
  /// Whether a record other than the current one names the file text names.
  bool OtherRecordNames(const QString& text) const;

  TDBFieldDataLink link_;
  QString pathPrefix_;
  bool autoDisplay_ = true;
  TDataFieldImageFormat format_ = ifBitmap;
  uint8_t previewsParams_ = 0;
  QFont previewFont_;
  bool previewFontEnabled_ = false;
  bool useMemoryStream_ = true;
  bool streamHeaders_ = false;
  bool isInsideDbCtrl_ = false;
  bool pixelsChanged_ = false;
  bool holdsPicture_ = false;
  bool renaming_ = false;  ///< the view itself writes the field's name
  /// The writing format was changed since the record's picture was shown: a
  /// format set before only counts for pictures written later.
  bool formatChosen_ = false;
  TDataFieldImageFormat recordFormat_ = ifUnknown;
  /// The picture prepared for the record being posted, and the names involved.
  std::unique_ptr<TLXSafeFileStream> staged_;
  QString stagedOldText_, stagedNewText_;
  bool loading_ = false;
  bool formatChange_ = false;  ///< the change being signalled is a new stored format only
};

}  // namespace lx
