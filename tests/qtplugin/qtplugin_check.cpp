// The Qt image-format plugin seen from a Qt program: QT_PLUGIN_PATH points at
// the build's plugins folder. Every format is listed, one sample of each
// decodes through QImageReader to the pixels the library's own reader gives
// (every page of a multi-page sample), Size and ScaledSize are honoured, and
// what QImageWriter writes reads back the same. Exit status 0: all passed.
#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "codecs/metafile/metafile_module_api.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"

namespace {

int gFailures = 0;

void Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  ++gFailures;
}

// The library's decoding of page index of file, as 8-bit ARGB.
QImage LibraryImage(const std::string& file, int index, int32_t fileType = lx::lxfUnknown) {
  lx::TLXBitmap bitmap;
  lx::TLumirexIO io(&bitmap);
  io.Params().SetImageIndex(index);
  if (!io.LoadFromFile(file, fileType)) return {};
  bitmap.SetPixelFormat(lx::lx24RGB);
  lx::TLXBitmap* alpha = bitmap.AlphaChannelIfPresent();
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_ARGB32);
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const lx::TRGB c = bitmap.Pixels24(x, y);
      image.setPixel(x, y, qRgba(c.r, c.g, c.b, alpha ? alpha->Pixels8(x, y) : 255));
    }
  return image;
}

void ExpectSamePixels(const QImage& got, const QImage& want, const std::string& what) {
  if (want.isNull()) return Fail(what + ": the library does not read it");
  if (got.isNull()) return Fail(what + ": QImageReader read nothing");
  if (got.size() != want.size())
    return Fail(what + ": size " + std::to_string(got.width()) + "x" + std::to_string(got.height()) + ", want " +
                std::to_string(want.width()) + "x" + std::to_string(want.height()));
  const QImage g = got.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x)
      if (g.pixel(x, y) != want.pixel(x, y)) {
        char buf[128];
        std::snprintf(buf, sizeof buf, ": pixel %d,%d is %08x, want %08x", x, y, g.pixel(x, y), want.pixel(x, y));
        return Fail(what + buf);
      }
}

struct Sample {
  const char* Key;   // the plugin's format key
  const char* Path;  // below the corpus
  bool ByName;       // read by file name (suffix or contents); else with the key
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const std::string corpus = LUMIREX_CORPUS_DIR;
  // The library's own reading of metafiles, for the comparison.
  lx::LXGlobalSettings().MetafilePlayer = lx::LXPlayMetafileThroughModule;

  const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  for (const char* key : {"pcx", "dcx", "tga", "tif", "tiff", "ico", "cur", "jp2", "j2k", "wmf", "emf", "pxm"})
    if (!formats.contains(key)) Fail(std::string("QImageReader does not list ") + key);

  const Sample samples[] = {
      {"pcx", "pillow/pcx-dcx/pil184.pcx", true},
      {"dcx", "pillow/pcx-dcx/hopper.dcx", true},
      {"tga", "truevision-tga/ccm8.tga", true},
      {"tiff", "pillow/tiff/tiff_strip_planar_raw_with_overviews.tif", true},
      {"tiff", "libtiff-pics/fax2d.tif", true},
      {"ico", "pillow/ico-cur/pillow.ico", false},
      {"cur", "pillow/ico-cur/deerstalker.cur", true},
      {"jp2", "pillow/jpeg2000/00r0_gray_l.jp2", true},
      {"j2k", "openjpeg-conformance/p0_01.j2k", true},
      {"wmf", "pillow/wmf-emf/drawing.wmf", true},
      {"emf", "pillow/wmf-emf/drawing.emf", true},
      {"pxm", "image-tiff-tests/rgb-3c-8b.ppm", false},
  };
  for (const Sample& s : samples) {
    const std::string path = corpus + "/" + s.Path;
    QImageReader reader(QString::fromStdString(path), s.ByName ? QByteArray() : QByteArray(s.Key));
    const QByteArray format = reader.format();
    const int count = reader.imageCount();
    if (count < 1) {
      Fail(std::string(s.Path) + ": no image (" + reader.errorString().toStdString() + ")");
      continue;
    }
    if (format != s.Key && !(format == "tif" && std::string(s.Key) == "tiff"))
      Fail(std::string(s.Path) + ": read as " + format.toStdString() + ", not through the plugin");
    const QImage first = LibraryImage(path, 0);
    if (reader.size() != first.size()) Fail(std::string(s.Path) + ": Size option differs from the decoded size");
    for (int i = 0; i < count && i < 8; ++i) {
      if (!reader.jumpToImage(i)) Fail(std::string(s.Path) + ": cannot jump to image " + std::to_string(i));
      ExpectSamePixels(reader.read(), LibraryImage(path, i), std::string(s.Path) + " #" + std::to_string(i));
    }
    std::printf("%-5s %s: %d image(s)\n", s.Key, s.Path, count);
  }

  // Scaled decoding: a raster is resampled, a metafile drawn at the size.
  for (const char* file : {"truevision-tga/ccm8.tga", "pillow/wmf-emf/drawing.emf"}) {
    QImageReader reader(QString::fromStdString(corpus + "/" + file));
    const QSize size = reader.size();
    reader.setScaledSize(size / 2);
    const QImage half = reader.read();
    if (half.size() != size / 2) Fail(std::string(file) + ": ScaledSize not honoured");
  }

  // Writing: what QImageWriter saves reads back through the library.
  QTemporaryDir dir;
  QImage picture(37, 23, QImage::Format_ARGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgba(x * 7, y * 11, (x ^ y) * 5, 255));
  for (const char* key : {"pcx", "tga", "tiff"}) {
    const QString out = dir.filePath(QStringLiteral("out.") + key);
    QImageWriter writer(out, key);
    if (!writer.write(picture)) {
      Fail(std::string("QImageWriter cannot write ") + key + ": " + writer.errorString().toStdString());
      continue;
    }
    ExpectSamePixels(picture, LibraryImage(out.toStdString(), 0), std::string("written ") + key);
  }
  if (QImageWriter::supportedImageFormats().contains("wmf")) Fail("wmf listed as writable");

  if (gFailures) std::fprintf(stderr, "%d failure(s)\n", gFailures);
  return gFailures ? 1 : 0;
}
