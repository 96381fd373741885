// Pictures and peer checks for the format parameters dialog tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cmath>
#include <memory>
#include <string>

#include "image/bitmap.h"
#include "support/test_support.h"

namespace lxtest {

/// A w x h lx24RGB picture with smooth gradients, edges and some texture, so
/// that encoded sizes follow the options.
inline std::unique_ptr<lx::TLXBitmap> PhotoPicture(int w, int h) {
  auto bmp = std::make_unique<lx::TLXBitmap>(w, h, lx::lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int r = (x * 255) / std::max(1, w - 1);
      const int g = (y * 255) / std::max(1, h - 1);
      const int b = int(127 + 120 * std::sin(x * 0.21) * std::cos(y * 0.17));
      const int n = ((x * 7919 + y * 104729) % 23) - 11;
      const bool disk = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < (h / 4) * (h / 4);
      bmp->Pixels24(x, y) = lx::TRGB{uint8_t(std::clamp(b + n, 0, 255)), uint8_t(disk ? 30 : std::clamp(g + n, 0, 255)),
                                     uint8_t(std::clamp(r + n, 0, 255))};
    }
  return bmp;
}

/// What Pillow reports of a file: "FORMAT MODE WxH key=value ..." for the info keys asked.
inline std::string Pillow(const std::string& path, const std::string& keys = "") {
  std::string out;
  Run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
      "print(im.format, im.mode, '%dx%d' % im.size, ' '.join('%s=%s' % (k, im.info.get(k)) for k in sys.argv[2:]))\" '" +
          path + "' " + keys + " 2>&1",
      &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline QByteArray ReadBytes(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline int64_t FileSize(const std::string& path) { return QFileInfo(QString::fromStdString(path)).size(); }

}  // namespace lxtest
