#include "view/dbview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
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

TLumirexDBView::TLumirexDBView(QWidget* parent) : TLumirexView(parent) {
  IOCompanion();
  SetJpegQuality(80);
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnUpdateData = [this] { UpdateData(); };
  link_.OnDataSourceDestroyed = [this] { ClearImage(); };
}

TLumirexDBView::~TLumirexDBView() {
  link_.OnDataChange = nullptr;
  link_.OnUpdateData = nullptr;
  link_.OnDataSourceDestroyed = nullptr;
  link_.SetDataSource(nullptr);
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
  // The picture is to be written again in the new format; that does not
  // make the view's content a picture of its own.
  TFlagScope formatOnly(formatChange_);
  ImageChange();
}

void TLumirexDBView::ChooseDataFieldImageFormat(TDataFieldImageFormat f) {
  if (f != format_) {
    SetDataFieldImageFormat(f);
    return;
  }
  TFlagScope formatOnly(formatChange_);
  ImageChange();
}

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
  pictureModified_ = false;
  LoadPicture();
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
  {
    // Clearing for a new record is no change of the picture.
    TFlagScope loading(loading_);
    ClearImage();
  }
  pictureModified_ = false;
  holdsPicture_ = false;
  if (link_.Active() && autoDisplay_) LoadPicture();
}

void TLumirexDBView::LoadPicture() {
  if (pictureModified_) return;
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
  if (!formatChange_) holdsPicture_ = true;  // the user put a picture in
  link_.Modified();
  pictureModified_ = true;
  viewport()->update();
}

void TLumirexDBView::UpdateData() {
  TDBField* field = BoundField();
  if (!field) return;
  // Only a picture that was loaded or put in is written: never the cleared
  // placeholder of one that could not be read.
  if (!holdsPicture_) return;
  TLumirexIO* io = IOCompanion();
  io->SetStreamHeaders(streamHeaders_);
  const int32_t type = FormatToFileType(format_);
  if (field->IsBlob()) {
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
  const QString text = field->AsString();
  if (text.isEmpty()) return;
  // A name outside the folder is never written.
  QString folder, relative;
  if (!PictureLocation(text, folder, relative)) return;
  const std::string name = PictureFileName(text).toStdString();
  const std::string failure = "Unable to write the picture file " + name;
  // The folder that holds the file, reached beneath the picture folder
  // without following a symbolic link; the file itself is written beside
  // its entry there and renamed over it.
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
  io->SaveToFileStream(*out, name, type);
  if (io->Aborting() || !out->Commit()) throw ELXException(failure);
}

void TLumirexDBView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) LoadPicture();
  TLumirexView::mouseDoubleClickEvent(e);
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
