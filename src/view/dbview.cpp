#include "view/dbview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "core/beneath.h"
#include "core/exception.h"
#include "core/safe_file.h"
#include "io/detect.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"
#include "platform/lx_qimage.h"

namespace lx {

namespace {

constexpr int32_t kFormatToFileType[kDataFieldImageFormatCount] = {
    lxfBMP, lxfJPEG, lxfGIF, lxfPCX, lxfTIFF, lxfTIFF, lxfPNG, lxfTGA, lxfPXM, lxfICO, lxfJP2, lxfJ2K, lxfWBMP,
    lxfUnknown,
};

// Flag holder that also restores the flag when an exception passes.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = saved_; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

// The blob of the current record as a readable stream.
std::unique_ptr<TLXStream> OpenBlob(TDBField* field, bool useMemoryStream) {
  if (useMemoryStream) {
    auto m = std::make_unique<TLXMemoryStream>();
    field->SaveToStream(*m);
    m->SetPosition(0);
    return m;
  }
  return field->DataSet()->CreateBlobStream(field, TBlobStreamMode::Read);
}

bool IsInside(const QString& path, const QString& folder) {
  return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// A descriptor closed when it goes out of scope.
struct TFd {
  int fd = -1;
  explicit TFd(int f) : fd(f) {}
  ~TFd() {
    if (fd >= 0) close(fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

int OpenFolder(const QString& folder) {
  return open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens exactly relative beneath folder, refusing any symbolic link on the
// way: the cleaned path that was checked is the file that opens.
std::unique_ptr<TLXStream> OpenBeneath(const QString& folder, const QString& relative) {
  TFd root(OpenFolder(folder));
  if (root.fd < 0) return nullptr;
  const int fd = LXOpenBeneath(root.fd, QFile::encodeName(relative).toStdString(), O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<TLXDescriptorStream>(fd);
}

}  // namespace

int32_t FormatToFileType(int format) { return kFormatToFileType[(format & 0x7F) % kDataFieldImageFormatCount]; }

TDataFieldImageFormat FileTypeToFormat(int32_t fileType) {
  switch (fileType) {
    case lxfTIFF: return ifTIFF;
    case lxfGIF: return ifGIF;
    case lxfJPEG: return ifJpeg;
    case lxfPCX: return ifPCX;
    case lxfBMP: return ifBitmap;
    case lxfICO: return ifICO;
    case lxfPNG: return ifPNG;
    case lxfTGA: return ifTGA;
    case lxfPXM: return ifPXM;
    case lxfJP2: return ifJP2;
    case lxfJ2K: return ifJ2K;
    case lxfWBMP: return ifWBMP;
    default: return ifUnknown;
  }
}

bool CanWriteFormat(TDataFieldImageFormat f) {
  return f != ifUnknown && f < kDataFieldImageFormatCount && TLumirexIO::HasSaver(FormatToFileType(f));
}

QString FormatExtension(TDataFieldImageFormat f) {
  static const char* const kExtensions[kDataFieldImageFormatCount] = {
      "bmp", "jpg", "gif", "pcx", "tif", "tif", "png", "tga", "ppm", "ico", "jp2", "j2k", "wbmp", ""};
  return QString::fromLatin1(kExtensions[f < kDataFieldImageFormatCount ? f : ifUnknown]);
}

TDataFieldImageFormat FormatOfName(const QString& fileName) {
  const QString leaf = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
  const int dot = leaf.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0 || dot == leaf.size() - 1) return ifUnknown;
  const TLXFileFormatInfo* info = FindFormatInfoByExtension(leaf.mid(dot + 1).toStdString());
  return info ? FileTypeToFormat(info->FileType) : ifUnknown;
}

namespace {

// Formats that write the same file type count as one (TIFF with annotations is a TIFF).
bool SameFileType(TDataFieldImageFormat a, TDataFieldImageFormat b) {
  return FormatToFileType(a) == FormatToFileType(b);
}

QString FormatName(TDataFieldImageFormat f) {
  const TLXFileFormatInfo* info = FindFormatInfo(FormatToFileType(f));
  return info ? QString::fromStdString(info->FullName) : QStringLiteral("an unknown format");
}

}  // namespace

TLumirexDBView::TLumirexDBView(QWidget* parent) : TLumirexView(parent) {
  IOCompanion();
  SetJpegQuality(80);
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnUpdateData = [this] { UpdateData(); };
  link_.OnDataSourceDestroyed = [this] { ClearImage(); };
  link_.OnRecordStored = [this] { RecordStored(); };
  link_.OnPostFailed = [this] { PostFailed(); };
}

TLumirexDBView::~TLumirexDBView() {
  link_.OnDataChange = nullptr;
  link_.OnUpdateData = nullptr;
  link_.OnDataSourceDestroyed = nullptr;
  link_.OnRecordStored = nullptr;
  link_.OnPostFailed = nullptr;
  link_.SetDataSource(nullptr);
  DropStaged();
}

bool TLumirexDBView::PictureModified() const {
  return pixelsChanged_ || (holdsPicture_ && formatChosen_ && !SameFileType(format_, recordFormat_));
}

void TLumirexDBView::SetAutoDisplay(bool v) {
  if (v == autoDisplay_) return;
  autoDisplay_ = v;
  if (v) LoadPicture();
}

void TLumirexDBView::SetDataFieldImageFormat(TDataFieldImageFormat f) {
  // Only a real change of the writing format counts as a change of the
  // picture: setting the same value again must not make a post rewrite it.
  if (f == format_) return;
  format_ = f;
  formatChosen_ = true;
  // The picture is to be written again in the new format; that does not
  // make the view's content a picture of its own.
  TFlagScope formatOnly(formatChange_);
  ImageChange();
}

void TLumirexDBView::ChooseDataFieldImageFormat(TDataFieldImageFormat f) { SetDataFieldImageFormat(f); }

int TLumirexDBView::JpegQuality() const { return const_cast<TLumirexDBView*>(this)->IOCompanion()->Params().JpegQuality; }

bool TLumirexDBView::ShowFormatParameters() {
  uint16_t pages = 0;
  switch (format_) {
    case ifBitmap: pages = lxdpBMP; break;
    case ifJpeg: pages = lxdpJPEG; break;
    case ifGIF: pages = lxdpGIF; break;
    case ifPCX: pages = lxdpPCX; break;
    case ifTIFF:
    case ifTIFFwAnnot: pages = lxdpTIFF; break;
    case ifPNG: pages = lxdpPNG; break;
    case ifTGA: pages = lxdpTGA; break;
    default: return false;
  }
  return IOCompanion()->DoPreviews(pages);
}

void TLumirexDBView::SetJpegQuality(int q) { IOCompanion()->Params().JpegQuality = q; }

void TLumirexDBView::SetIOPreviewsParams(uint8_t v) {
  previewsParams_ = v;
  IOCompanion()->SetPreviewsParams(v);
}

void TLumirexDBView::SetPathPrefix(const QString& prefix) {
  pathPrefix_ = prefix;
  pixelsChanged_ = false;
  formatChosen_ = false;
  LoadPicture();
  UpdateRecordFormat();
}

QString TLumirexDBView::PictureFileName(const QString& text) const {
  if (text.isEmpty() || QDir::isAbsolutePath(text)) return {};
  // A control character (a zero above all) would cut the name short on its
  // way to the file system, so that another file than the one checked opens.
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return {};
  const QString name = pathPrefix_ + text;
  // The folder the prefix names (the prefix may end in a partial file name).
  const int slash = pathPrefix_.lastIndexOf(QLatin1Char('/'));
  const QString folder = slash >= 0 ? pathPrefix_.left(slash + 1) : QStringLiteral(".");
  const QString cleanFolder = QDir::cleanPath(QDir(folder).absolutePath());
  const QString cleanName = QDir::cleanPath(QDir(folder).absoluteFilePath(name.mid(slash + 1)));
  if (!IsInside(cleanName, cleanFolder) || cleanName == cleanFolder) return {};
  // Symbolic links: what exists must resolve inside the folder too.
  const QString realFolder = QFileInfo(cleanFolder).canonicalFilePath();
  if (realFolder.isEmpty()) return {};
  const QFileInfo fi(cleanName);
  if (fi.exists()) {
    if (!IsInside(fi.canonicalFilePath(), realFolder)) return {};
  } else {
    // A dangling symbolic link would create its target wherever it points.
    if (fi.isSymLink()) return {};
    const QString realParent = QFileInfo(fi.absolutePath()).canonicalFilePath();
    if (realParent.isEmpty() || !IsInside(realParent, realFolder)) return {};
  }
  return name;
}

bool TLumirexDBView::PictureLocation(const QString& text, QString& folder, QString& relative) const {
  const QString name = PictureFileName(text);
  if (name.isEmpty()) return false;
  const int slash = pathPrefix_.lastIndexOf(QLatin1Char('/'));
  const QString dir = slash >= 0 ? pathPrefix_.left(slash + 1) : QStringLiteral(".");
  folder = QDir::cleanPath(QDir(dir).absolutePath());
  const QString clean = QDir::cleanPath(QDir(dir).absoluteFilePath(name.mid(slash + 1)));
  relative = clean.mid(folder.size() + (folder.endsWith(QLatin1Char('/')) ? 0 : 1));
  return !relative.isEmpty();
}

void TLumirexDBView::DataChange() {
  // The view renaming the picture's file keeps the picture it holds.
  if (renaming_) return;
  // Whatever was prepared for a post that did not happen is dropped.
  DropStaged();
  {
    // Clearing for a new record is no change of the picture.
    TFlagScope loading(loading_);
    ClearImage();
  }
  pixelsChanged_ = false;
  formatChosen_ = false;
  holdsPicture_ = false;
  if (link_.Active() && autoDisplay_) LoadPicture();
  UpdateRecordFormat();
}

void TLumirexDBView::UpdateRecordFormat() {
  recordFormat_ = DetectStoredFormat();
  if (recordFormat_ == ifUnknown) {
    TDBField* field = BoundField();
    if (field && !field->IsBlob()) recordFormat_ = FormatOfName(field->AsString());
  }
  if (OnRecordShown) OnRecordShown(this);
}

void TLumirexDBView::RenamePicture(const QString& text) {
  TDBField* field = BoundField();
  if (!field) return;
  {
    TFlagScope renaming(renaming_);
    field->SetAsString(text);
  }
  // The picture goes to the new name: the link has to write it at the post.
  if (holdsPicture_) link_.Modified();
  UpdateRecordFormat();
}

QString TLumirexDBView::WriteProblem() const {
  TDBField* field = BoundField();
  if (!field || !holdsPicture_ || !PictureModified()) return {};
  if (!CanWriteFormat(format_))
    return QStringLiteral("Pictures cannot be written as %1 by this program: choose another format.").arg(FormatName(format_));
  if (field->IsBlob()) return {};
  const QString text = field->AsString();
  if (text.isEmpty()) return QStringLiteral("The picture has no file name: give the record a file name to store it.");
  QString folder, relative;
  if (!PictureLocation(text, folder, relative))
    return QStringLiteral("The file name \"%1\" is not a name inside the catalogue folder: give the picture a name there.")
        .arg(text);
  return {};
}

void TLumirexDBView::LoadPicture() {
  if (PictureModified()) return;
  if (!BoundField()) return;
  LoadInto(*this);
}

bool TLumirexDBView::LoadInto(TLumirexView& target) {
  TDBField* field = BoundField();
  bool ok = false;
  if (&target == this) holdsPicture_ = false;
  try {
    if (OnBeforeLoadImage) OnBeforeLoadImage(this, field);
    TLumirexIO* io = target.IOCompanion();
    io->SetStreamHeaders(streamHeaders_);
    // The picture change a load causes, and the clearing after a failed
    // one, are no modification of the record.
    TFlagScope loading(loading_);
    bool ran = false;
    try {
      if (field && field->IsBlob() && field->BlobSize() > 0) {
        TDataFieldImageFormat f = DetectStoredFormat();
        std::unique_ptr<TLXStream> s = OpenBlob(field, useMemoryStream_);
        if (f == ifUnknown) {
          // The header graphic fields put before a bitmap: words 1 and 256, then a length.
          uint8_t h[8] = {};
          if (s->Read(h, 8) == 8 && (h[0] | h[1] << 8) == 1 && (h[2] | h[3] << 8) == 256)
            f = ifBitmap;
          else
            s->SetPosition(0);
        }
        ran = true;
        io->LoadFromStream(*s, FormatToFileType(f));
      } else if (field && !field->IsBlob()) {
        const QString text = field->AsString();
        QString folder, relative;
        if (PictureLocation(text, folder, relative)) {
          if (std::unique_ptr<TLXStream> s = OpenBeneath(folder, relative)) {
            const TDataFieldImageFormat f = DetectStoredFormat();
            ran = true;
            io->LoadFromFileStream(*s, PictureFileName(text).toStdString(), FormatToFileType(f));
          }
        }
      }
      if (ran && io->Aborting()) target.ClearImage();
      ok = ran && !io->Aborting();
    } catch (...) {
      ok = false;
      target.ClearImage();
    }
  } catch (...) {
    ok = false;
  }
  if (&target == this) holdsPicture_ = ok;
  if (!ok && OnUnableToLoadImage) {
    try {
      OnUnableToLoadImage(this, field);
    } catch (...) {
    }
  }
  return ok;
}

TDataFieldImageFormat TLumirexDBView::DetectStoredFormat() {
  if (!autoDisplay_) return ifUnknown;
  TDBField* field = BoundField();
  if (!field) return ifUnknown;
  try {
    if (field->IsBlob()) {
      std::unique_ptr<TLXStream> s = OpenBlob(field, useMemoryStream_);
      return FileTypeToFormat(FindStreamFormat(*s));
    }
    QString folder, relative;
    if (PictureLocation(field->AsString(), folder, relative))
      if (std::unique_ptr<TLXStream> s = OpenBeneath(folder, relative)) return FileTypeToFormat(FindStreamFormat(*s));
  } catch (...) {
  }
  return ifUnknown;
}

void TLumirexDBView::ImageChange() {
  TLumirexView::ImageChange();
  if (loading_) return;
  if (!formatChange_) {
    holdsPicture_ = true;  // the user put a picture in
    pixelsChanged_ = true;
  }
  if (PictureModified()) link_.Modified();
  viewport()->update();
}

void TLumirexDBView::UpdateData() {
  TDBField* field = BoundField();
  if (!field) return;
  // Only a picture that was loaded or put in is written: never the cleared
  // placeholder of one that could not be read. An unchanged picture in its
  // own format is not written again either.
  if (!holdsPicture_ || !PictureModified()) return;
  const QString problem = WriteProblem();
  if (!problem.isEmpty()) throw ELXException(problem.toStdString());
  TLumirexIO* io = IOCompanion();
  io->SetStreamHeaders(streamHeaders_);
  const int32_t type = FormatToFileType(format_);
  if (field->IsBlob()) {
    FitDepthToPicture();
    if (useMemoryStream_) {
      TLXMemoryStream m;
      io->SaveToStream(m, type);
      if (io->Aborting()) throw ELXException("Unable to encode the picture");
      m.SetPosition(0);
      field->LoadFromStream(m);
    } else {
      std::unique_ptr<TLXStream> s = field->DataSet()->CreateBlobStream(field, TBlobStreamMode::Write);
      io->SaveToStream(*s, type);
      if (io->Aborting()) throw ELXException("Unable to encode the picture");
    }
    return;
  }
  StagePicture(field);
  // Moving to another record posts this one instead of cancelling it.
  field->DataSet()->SetModified();
}

void TLumirexDBView::StagePicture(TDBField* field) {
  DropStaged();
  const QString text = field->AsString();
  // The name keeps its stem and gets the extension of the format written;
  // a name already taken by another file gets a number.
  QString target = text;
  if (!SameFileType(FormatOfName(text), format_)) {
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    const int dot = text.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash + 1 ? text.left(dot) : text;
    const QString ext = QLatin1Char('.') + FormatExtension(format_);
    for (int n = 1; n < 1000; ++n) {
      target = (n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n)) + ext;
      const QString name = PictureFileName(target);
      if (name.isEmpty()) continue;
      const QFileInfo fi(name);
      if (!fi.exists() && !fi.isSymLink()) break;
    }
  }
  QString folder, relative;
  if (!PictureLocation(target, folder, relative)) throw ELXException(WriteProblem().toStdString());
  const std::string name = PictureFileName(target).toStdString();
  const std::string failure = "Unable to write the picture file " + name;
  // The folder that holds the file, reached beneath the picture folder
  // without following a symbolic link; the file itself is written beside
  // its entry there and renamed over it once the record is stored.
  std::string parent, leaf;
  if (!LXSplitRelative(QFile::encodeName(relative).toStdString(), parent, leaf)) throw ELXException(failure);
  TFd root(OpenFolder(folder));
  if (root.fd < 0) throw ELXException(failure);
  TFd dir(parent.empty() ? fcntl(root.fd, F_DUPFD_CLOEXEC, 0)
                         : LXOpenBeneath(root.fd, parent, O_RDONLY | O_DIRECTORY));
  if (dir.fd < 0) throw ELXException(failure);
  std::unique_ptr<TLXSafeFileStream> out;
  try {
    out = std::make_unique<TLXSafeFileStream>(dir.fd, leaf);
  } catch (const std::system_error&) {
    throw ELXException(failure);
  }
  TLumirexIO* io = IOCompanion();
  FitDepthToPicture();
  io->SaveToFileStream(*out, name, FormatToFileType(format_));
  if (io->Aborting() || out->WriteFailed()) throw ELXException(failure);
  staged_ = std::move(out);
  stagedOldText_ = text;
  stagedNewText_ = target;
  if (target != text) RenamePicture(target);
}

void TLumirexDBView::FitDepthToPicture() {
  // The writers take their depth from BitsPerSample and SamplesPerPixel, which
  // the reader left as the stored file's (a GIF says one 8-bit sample): the
  // picture written follows the pixels the view holds, as they are now.
  TLXBitmap* b = ImageContainer();
  if (!b) return;
  TIOParams& p = IOCompanion()->Params();
  switch (b->PixelFormat()) {
    case lx1g: p.BitsPerSample = 1; p.SamplesPerPixel = 1; break;
    case lx8g: p.BitsPerSample = 8; p.SamplesPerPixel = 1; break;
    case lx16g: p.BitsPerSample = 16; p.SamplesPerPixel = 1; break;
    case lxRGB48: p.BitsPerSample = 16; p.SamplesPerPixel = 3; break;
    default: p.BitsPerSample = 8; p.SamplesPerPixel = 3; break;
  }
}

void TLumirexDBView::RecordStored() {
  if (!staged_) return;
  std::unique_ptr<TLXSafeFileStream> out = std::move(staged_);
  const QString oldText = stagedOldText_, newText = stagedNewText_;
  stagedOldText_.clear();
  stagedNewText_.clear();
  if (!out->Commit())
    throw ELXException("Unable to write the picture file " + out->Target() + "; the record names it all the same");
  // The file of the old name is no longer this record's; it goes unless
  // another record still shows it.
  if (oldText != newText && !oldText.isEmpty() && !OtherRecordNames(oldText)) {
    const QString old = PictureFileName(oldText);
    if (!old.isEmpty() && QFileInfo(old).isFile()) QFile::remove(old);
  }
}

void TLumirexDBView::PostFailed() {
  if (!staged_) return;
  const QString oldText = stagedOldText_, newText = stagedNewText_;
  DropStaged();
  // The record keeps its old name, and the picture is written again at the
  // next post.
  if (oldText != newText) RenamePicture(oldText);
  link_.Modified();
}

void TLumirexDBView::DropStaged() {
  if (staged_) staged_->Discard();
  staged_.reset();
  stagedOldText_.clear();
  stagedNewText_.clear();
}

bool TLumirexDBView::OtherRecordNames(const QString& text) const {
  TDBTable* t = link_.DataSet();
  TDBField* field = BoundField();
  if (!t || !field) return false;
  const QString name = QDir::cleanPath(PictureFileName(text));
  const int current = t->RecordIndex();
  for (int i = 0; i < t->RecordCount(); ++i) {
    if (i == current) continue;
    TDBTable::TActiveRecordScope scope(*t, i);
    const QString other = PictureFileName(field->AsString());
    if (!other.isEmpty() && QDir::cleanPath(other) == name) return true;
  }
  return false;
}

void TLumirexDBView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) LoadPicture();
  TLumirexView::mouseDoubleClickEvent(e);
}

void TLumirexDBView::wheelEvent(QWheelEvent* e) {
  if (isInsideDbCtrl_ || IsInDBCtrlGrid()) {
    e->ignore();
    return;
  }
  TLumirexView::wheelEvent(e);
}

bool TLumirexDBView::IsInDBCtrlGrid() const {
  for (const QWidget* w = this; w; w = w->parentWidget())
    if (qobject_cast<const TDBCtrlGrid*>(w)) return true;
  return false;
}

void TLumirexDBView::Paint() {
  if (isInsideDbCtrl_ || IsInDBCtrlGrid()) backBufferDirty_ = true;
  TLumirexView::Paint();
}

void TLumirexDBView::RenderView(TLXBitmap& dest, const QRect* clip, bool drawExtras, bool drawBackground) {
  // Replicated panels: the table shows another record than the current one.
  TDBTable* t = link_.DataSet();
  const bool replicate = t && t->Active() && t->PaintingCopy() && (isInsideDbCtrl_ || IsInDBCtrlGrid());
  if (!replicate || !ImageContainer()) {
    TLumirexView::RenderView(dest, clip, drawExtras, drawBackground);
    return;
  }
  TLXBitmap& own = *ImageContainer();
  TLXBitmap kept;
  kept.Assign(own);
  {
    TLumirexView temp(nullptr);
    temp.SetBackground(Background());
    LoadInto(temp);
    TLXBitmap* pic = temp.ImageContainer();
    TFlagScope loading(loading_);
    try {
      if (pic && pic->Width() > 0 && pic->Height() > 0 && !pic->IsEmpty()) {
        own.Assign(*pic);
      } else {
        own.AllocateFilled(1, 1, 255, Background());
      }
      Update();
      TLumirexView::RenderView(dest, clip, drawExtras, drawBackground);
    } catch (...) {
    }
    own.Assign(kept);
    Update();
  }
}

void TLumirexDBView::PaintCopy(QPainter& painter, const QRect& target) {
  TLXBitmap dest(std::max(1, ClientWidth()), std::max(1, ClientHeight()), lx24RGB);
  RenderView(dest, nullptr, false, true);
  TLXImageWrap wrap(dest, false);
  if (!wrap.Image().isNull()) painter.drawImage(target.topLeft(), wrap.Image());
}

}  // namespace lx
