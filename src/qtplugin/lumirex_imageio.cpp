/*
 * Connects the library's readers and writers to Qt's image I/O. The plugin maps a format key to a
 * file type, answers capabilities by peeking at the device's first 64 KiB, and creates handlers. A
 * handler reads the whole device once in Scan and keeps the bytes, page count and size in mutable
 * fields, so const queries such as imageCount and option(Size) can fill them. read decodes the
 * chosen page from those kept bytes into a QImage. write turns a QImage into a 24-bit container,
 * encodes it in memory and copies the bytes to the device.
 */
#include "qtplugin/lumirex_imageio.h"

#include <QIODevice>
#include <QImage>
#include <QVariant>

#include <cstring>
#include <exception>
#include <memory>

#include "codecs/metafile/metafile_module_api.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/detect.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"

namespace lx {

namespace {

struct TFormatKey {
  const char* Key;
  int32_t FileType;
};

// The plugin's keys (its metadata lists the same).
constexpr TFormatKey kKeys[] = {
    {"pcx", lxfPCX}, {"dcx", lxfDCX}, {"tga", lxfTGA}, {"tif", lxfTIFF}, {"tiff", lxfTIFF},
    {"ico", lxfICO}, {"cur", lxfCUR}, {"jp2", lxfJP2}, {"j2k", lxfJ2K},  {"jpc", lxfJ2K},
    {"j2c", lxfJ2K}, {"wmf", lxfWMF}, {"emf", lxfEMF}, {"pxm", lxfPXM},
};

// The comparison ignores case, so "TIF" gives lxfTIFF; an empty or foreign key gives lxfUnknown.
int32_t TypeOfKey(const QByteArray& format) {
  const QByteArray lower = format.toLower();
  for (const TFormatKey& k : kKeys)
    if (lower == k.Key) return k.FileType;
  return lxfUnknown;
}

// Returns the first key listed for the type, so lxfTIFF answers "tif" and lxfJ2K answers "j2k"; a
// type absent from the table gives "".
const char* KeyOfType(int32_t fileType) {
  for (const TFormatKey& k : kKeys)
    if (k.FileType == fileType) return k.Key;
  return "";
}

bool IsMetafile(int32_t fileType) { return fileType == lxfWMF || fileType == lxfEMF; }

// Enough of the data for every content test of the plugin's formats.
constexpr qint64 kProbeBytes = 64 * 1024;

// Metafiles are drawn by the library's player: a program that did not
// install one gets the player module.
void EnsureMetafilePlayer() {
  TLXLumirexGlobalSettings& settings = LXGlobalSettings();
  // A player the program already installed is kept.
  if (!settings.MetafilePlayer) settings.MetafilePlayer = LXPlayMetafileThroughModule;
}

// The container as a QImage: 24-bit colour, with the alpha channel when it has one.
QImage ToQImage(TLXBitmap& bitmap) {
  // The conversion happens in place, so the caller's bitmap ends up 24-bit.
  if (bitmap.PixelFormat() != lx24RGB) bitmap.SetPixelFormat(lx24RGB);
  const int w = bitmap.Width(), h = bitmap.Height();
  TLXBitmap* alpha = bitmap.AlphaChannelIfPresent();
  // An alpha channel that is not 8-bit grey is ignored, and the image comes out opaque.
  if (alpha && alpha->PixelFormat() != lx8g) alpha = nullptr;
  QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
  if (image.isNull()) return image;
  for (int y = 0; y < h; ++y) {
    const TRGB* src = reinterpret_cast<const TRGB*>(bitmap.Scanline(y));
    if (!alpha) {
      // Copies three bytes per pixel unchanged, which relies on TRGB rows having the byte layout
      // of Format_BGR888.
      std::memcpy(image.scanLine(y), src, size_t(w) * 3);
      continue;
    }
    const uint8_t* a = alpha->Scanline(y);
    QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) dst[x] = qRgba(src[x].r, src[x].g, src[x].b, a[x]);
  }
  return image;
}

// A QImage as a 24-bit container, with an alpha channel when it has one.
bool FromQImage(const QImage& source, TLXBitmap& bitmap) {
  const bool hasAlpha = source.hasAlphaChannel();
  // Any source format is converted first, so the loop below only meets ARGB32 or BGR888 rows.
  const QImage image = source.convertToFormat(hasAlpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
  if (image.isNull() || !bitmap.Allocate(image.width(), image.height(), lx24RGB)) return false;
  TLXBitmap* alpha = hasAlpha ? bitmap.AlphaChannel() : nullptr;
  for (int y = 0; y < image.height(); ++y) {
    TRGB* dst = reinterpret_cast<TRGB*>(bitmap.Scanline(y));
    if (!alpha) {
      std::memcpy(dst, image.constScanLine(y), size_t(image.width()) * 3);
      continue;
    }
    uint8_t* a = alpha->Scanline(y);
    const QRgb* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      dst[x].r = uint8_t(qRed(src[x]));
      dst[x].g = uint8_t(qGreen(src[x]));
      dst[x].b = uint8_t(qBlue(src[x]));
      a[x] = uint8_t(qAlpha(src[x]));
    }
  }
  return true;
}

}  // namespace

TLumirexImageIOHandler::TLumirexImageIOHandler(int32_t fileType) : fileType_(fileType) {}

// peek leaves the device position unchanged, and any exception from detection answers lxfUnknown.
int32_t TLumirexImageIOHandler::Probe(QIODevice* device, int32_t hint) {
  if (!device || !device->isReadable()) return lxfUnknown;
  const QByteArray head = device->peek(kProbeBytes);
  if (head.isEmpty()) return lxfUnknown;
  try {
    TLXMemoryStream s(head.constData(), head.size());
    const int32_t t = FindStreamFormat(s);
    // Only detections that are plugin formats are returned; any other detected type falls through
    // to the tests by name.
    switch (t) {
      case lxfPCX: case lxfDCX: case lxfTIFF: case lxfICO: case lxfCUR:
      case lxfJP2: case lxfJ2K: case lxfWMF: case lxfEMF:
        return t;
      default:
        break;
    }
    // Targa and Netpbm data are claimed by name only: Targa has no
    // signature, and Qt reads Netpbm itself.
    s.SetPosition(0);
    if (hint == lxfTGA && TryTGA(s)) return lxfTGA;
    if (hint == lxfPXM && TryPXM(s)) return lxfPXM;
  } catch (...) {
  }
  return lxfUnknown;
}

bool TLumirexImageIOHandler::canRead() const {
  // Once read, the data is here (the device is at its end).
  if (scanned_) return scanOk_ && index_ < count_;
  // A detected type replaces the format key, so data named "tiff" that holds PCX reports "pcx".
  const int32_t t = Probe(device(), fileType_);
  if (!t) return false;
  setFormat(KeyOfType(t));
  return true;
}

bool TLumirexImageIOHandler::Scan() const {
  // Scanning happens once; later calls, even after a failure, answer the first result without
  // reading again.
  if (scanned_) return scanOk_;
  scanned_ = true;
  if (!device()) return false;
  // readAll consumes the device, so from here on only data_ serves read.
  data_ = device()->readAll();
  if (data_.isEmpty()) return false;
  try {
    // Detection from the contents comes first; the key's type is tried only when that fails, and a
    // handler created with type 0 has no fallback.
    TLXBitmap bitmap;
    TLumirexIO io(&bitmap);
    // The contents decide; the name's format is the fallback.
    if (!io.ParamsFromBuffer(data_.constData(), data_.size(), lxfUnknown) &&
        !(fileType_ && io.ParamsFromBuffer(data_.constData(), data_.size(), fileType_)))
      return false;
    const TIOParams& p = io.Params();
    // The detected type replaces the constructor's, so read decodes what the data really is; the
    // cast is needed because Scan is const.
    if (p.FileType) const_cast<TLumirexImageIOHandler*>(this)->fileType_ = p.FileType;
    // An image count of 0 or 1 gives a single page.
    count_ = p.ImageCount() > 1 ? p.ImageCount() : 1;
    size_ = QSize(p.Width, p.Height);
    scanOk_ = true;
  } catch (const std::exception&) {
    scanOk_ = false;
  }
  return scanOk_;
}

bool TLumirexImageIOHandler::read(QImage* image) {
  // index_ is checked against the page count found by Scan.
  if (!Scan() || index_ < 0 || index_ >= count_) return false;
  try {
    if (IsMetafile(fileType_)) EnsureMetafilePlayer();
    TLXBitmap bitmap;
    TLumirexIO io(&bitmap);
    TLXMemoryStream s(data_.constData(), data_.size());
    bool ok;
    // Here the metafile is drawn at the asked size, and index_ is not passed.
    if (IsMetafile(fileType_) && scaledSize_.isValid()) {
      // Metafiles are drawn at the asked size, not scaled afterwards.
      ok = io.ImportMetafile(s, scaledSize_.width(), scaledSize_.height(), true);
    } else {
      io.Params().SetImageIndex(index_);
      ok = io.LoadFromStream(s, fileType_);
    }
    // A bitmap with no pixels counts as failure even when the loader answered true.
    if (!ok || io.Aborting() || bitmap.Width() < 1 || bitmap.Height() < 1) return false;
    QImage result = ToQImage(bitmap);
    if (result.isNull()) return false;
    // Other formats decode at full size and are scaled smoothly without keeping the aspect:
    // 400x300 asked at 100x100 gives 100x100.
    if (scaledSize_.isValid() && result.size() != scaledSize_)
      result = result.scaled(scaledSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    *image = result;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TLumirexImageIOHandler::write(const QImage& image) {
  // The type found or given at creation wins; otherwise Qt's format key decides. A type without a
  // saver fails before anything is written.
  const int32_t t = fileType_ ? fileType_ : TypeOfKey(format());
  if (!t || !TLumirexIO::HasSaver(t) || !device()) return false;
  try {
    TLXBitmap bitmap;
    if (!FromQImage(image, bitmap)) return false;
    TLumirexIO io(&bitmap);
    TLXMemoryStream s;
    io.SaveToStream(s, t);
    if (io.Aborting()) return false;
    // Succeeds only when every encoded byte was written.
    return device()->write(reinterpret_cast<const char*>(s.Data()), s.Size()) == s.Size();
  } catch (const std::exception&) {
    return false;
  }
}

QVariant TLumirexImageIOHandler::option(ImageOption option) const {
  switch (option) {
    // Answering Size reads the whole device through Scan.
    case Size:
      // The data read here is kept for read().
      return Scan() ? QVariant(size_) : QVariant();
    case ScaledSize:
      return scaledSize_;
    default:
      return {};
  }
}

void TLumirexImageIOHandler::setOption(ImageOption option, const QVariant& value) {
  // Every other option is ignored.
  if (option == ScaledSize) scaledSize_ = value.toSize();
}

bool TLumirexImageIOHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ScaledSize;
}

int TLumirexImageIOHandler::imageCount() const { return Scan() ? count_ : 0; }

bool TLumirexImageIOHandler::jumpToImage(int imageNumber) {
  // jumpToNextImage goes through here, so past the last page it answers false and index_ stays.
  if (!Scan() || imageNumber < 0 || imageNumber >= count_) return false;
  index_ = imageNumber;
  return true;
}

QImageIOPlugin::Capabilities TLumirexImageIOPlugin::capabilities(QIODevice* device, const QByteArray& format) const {
  Capabilities caps;
  const int32_t t = TypeOfKey(format);
  // A non-empty key that is not the plugin's gets nothing. An empty key leaves t at 0, so reading
  // rests on probing the content and writing is never offered.
  if (!format.isEmpty() && !t) return caps;
  if (!device) {
    // What the format can do at all.
    if (t) caps |= CanRead;
    if (t && TLumirexIO::HasSaver(t)) caps |= CanWrite;
    return caps;
  }
  if (!device->isOpen()) return caps;
  if (device->isReadable() && TLumirexImageIOHandler::Probe(device, t)) caps |= CanRead;
  if (device->isWritable() && t && TLumirexIO::HasSaver(t)) caps |= CanWrite;
  return caps;
}

QImageIOHandler* TLumirexImageIOPlugin::create(QIODevice* device, const QByteArray& format) const {
  // An unknown key gives type 0, so the handler detects the type from the data.
  auto* handler = new TLumirexImageIOHandler(TypeOfKey(format));
  handler->setDevice(device);
  handler->setFormat(format);
  return handler;
}

}  // namespace lx
