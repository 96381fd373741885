// A photo-like 4000 x 3000 test image for the codec benchmarks, made once
// with ImageMagick (plasma fractal) in the working directory (the build
// folder) and cached there as a PPM.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace lxbench {

inline const char* kPhotoPath = "bench_photo_4000x3000.ppm";

/// Loads (making it first when missing) the photo into bmp as lx24RGB.
inline bool LoadPhoto(lx::TLXBitmap& bmp) {
  std::ifstream probe(kPhotoPath, std::ios::binary);
  if (!probe) {
    const std::string cmd = std::string("/usr/bin/convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x0.7 ") +
                            "-attenuate 0.4 +noise Gaussian -depth 8 " + kPhotoPath;
    if (std::system(cmd.c_str()) != 0) return false;
    probe.open(kPhotoPath, std::ios::binary);
  }
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  probe >> magic >> w >> h >> maxval;
  probe.get();
  if (magic != "P6" || maxval != 255 || !bmp.Allocate(w, h, lx::lx24RGB)) return false;
  std::vector<char> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    probe.read(row.data(), std::streamsize(row.size()));
    uint8_t* d = bmp.Scanline(y);
    for (int x = 0; x < w; ++x) {
      d[3 * x] = uint8_t(row[size_t(3 * x + 2)]);
      d[3 * x + 1] = uint8_t(row[size_t(3 * x + 1)]);
      d[3 * x + 2] = uint8_t(row[size_t(3 * x)]);
    }
  }
  return bool(probe);
}

}  // namespace lxbench
