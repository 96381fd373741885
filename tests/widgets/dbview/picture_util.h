// Pictures for the data-aware view and demo tests, written through the
// library's own input/output component.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"

namespace lxtest {

/// A w x h lx24RGB picture of one colour (r, g, b), with a black top-left pixel.
inline std::unique_ptr<lx::TLXBitmap> SolidPicture(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  auto bmp = std::make_unique<lx::TLXBitmap>(w, h, lx::lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp->Pixels24(x, y) = lx::TRGB{b, g, r};
  bmp->Pixels24(0, 0) = lx::TRGB{0, 0, 0};
  return bmp;
}

/// Encodes a picture in a file type; empty when the codec cannot write it.
inline QByteArray Encode(lx::TLXBitmap& bmp, int32_t fileType) {
  lx::TLXMemoryStream m;
  try {
    lx::TLumirexIO io(&bmp);
    io.SaveToStream(m, fileType);
    if (io.Aborting()) return {};
  } catch (...) {
    return {};
  }
  const auto bytes = m.Bytes();
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// Whether the library can write (and so test with) a file type.
inline bool CanWrite(int32_t fileType) {
  auto bmp = SolidPicture(4, 4, 10, 20, 30);
  return !Encode(*bmp, fileType).isEmpty();
}

}  // namespace lxtest
