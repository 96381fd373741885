// Helpers for the GIF, PCX, TGA and PXM codec tests: running a codec glue on
// a file or on bytes, and comparing decoded pixels with what ImageMagick or
// Pillow decode from the same file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codec_args.h"
#include "io/params.h"
#include "support/test_support.h"

namespace lxtest {

inline const char* kMagick = "/usr/bin/convert";
inline const char* kPython = "/usr/bin/python3";

/// Runs a load or save glue on a stream; answers success (no abort).
/// With incomplete given, a reader may deliver an incomplete picture (a
/// success); incomplete then says what is missing.
inline bool RunGlue(lx::TLXCodecLoadFunc glue, lx::TLXStream& s, lx::TLXBitmap& bmp, lx::TIOParams& params,
                    bool paramsOnly = false, bool fromFile = false, std::string* incomplete = nullptr) {
  bool aborting = false;
  lx::TLXProgressRecord pr = lx::TLXProgressRecord::Silent(aborting);
  pr.Incomplete = incomplete;
  lx::TLXCodecArgs args;
  args.Stream = &s;
  args.Bitmap = &bmp;
  args.Params = &params;
  args.Progress = &pr;
  args.ParamsOnly = paramsOnly;
  args.FromFile = fromFile;
  glue(args);
  return !aborting;
}

inline bool LoadFile(lx::TLXCodecLoadFunc glue, const std::string& path, lx::TLXBitmap& bmp, lx::TIOParams& params) {
  lx::TLXFileStream f(path, lx::TLXFileStream::OpenRead);
  return RunGlue(glue, f, bmp, params, false, true);
}

inline bool LoadBytes(lx::TLXCodecLoadFunc glue, const std::vector<uint8_t>& bytes, lx::TLXBitmap& bmp,
                      lx::TIOParams& params, bool paramsOnly = false) {
  lx::TLXMemoryStream m(bytes.data(), int64_t(bytes.size()));
  return RunGlue(glue, m, bmp, params, paramsOnly);
}

/// A load that takes incomplete pictures: incomplete receives what is missing.
inline bool LoadFileAllowingIncomplete(lx::TLXCodecLoadFunc glue, const std::string& path, lx::TLXBitmap& bmp,
                                       lx::TIOParams& params, std::string& incomplete) {
  lx::TLXFileStream f(path, lx::TLXFileStream::OpenRead);
  incomplete.clear();
  return RunGlue(glue, f, bmp, params, false, true, &incomplete);
}
inline bool LoadBytesAllowingIncomplete(lx::TLXCodecLoadFunc glue, const std::vector<uint8_t>& bytes,
                                        lx::TLXBitmap& bmp, lx::TIOParams& params, std::string& incomplete) {
  lx::TLXMemoryStream m(bytes.data(), int64_t(bytes.size()));
  incomplete.clear();
  return RunGlue(glue, m, bmp, params, false, false, &incomplete);
}

inline std::vector<uint8_t> SaveBytes(lx::TLXCodecSaveFunc glue, lx::TLXBitmap& bmp, lx::TIOParams& params,
                                      bool* ok = nullptr) {
  lx::TLXMemoryStream m;
  bool good = RunGlue(glue, m, bmp, params);
  if (ok) *ok = good;
  return m.Bytes();
}

inline std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

/// Decodes a file with ImageMagick into 8-bit samples (frame, optionally
/// coalesced first). Channels: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA.
inline bool MagickDecode(const std::string& path, RefImage& ref, int frame = 0, bool coalesce = false,
                         const std::string& options = "") {
  static int counter = 0;
  std::string out = TempDir() + "/magick" + std::to_string(++counter) + ".pam";
  std::string cmd;
  if (coalesce) {
    std::string pattern = TempDir() + "/magick" + std::to_string(counter) + "-%d.pam";
    cmd = std::string(kMagick) + " " + options + " " + Quote(path) + " -coalesce -depth 8 +adjoin " + Quote(pattern);
    out = TempDir() + "/magick" + std::to_string(counter) + "-" + std::to_string(frame) + ".pam";
  } else {
    cmd = std::string(kMagick) + " " + options + " " + Quote(path + "[" + std::to_string(frame) + "]") + " -depth 8 " +
          Quote(out);
  }
  std::string log;
  if (Run(cmd, &log) != 0) return false;
  return ReadNetpbm(out, ref);
}

/// Decodes a file with Pillow (frame n) into RGBA samples.
inline bool PillowDecode(const std::string& path, RefImage& ref, int frame = 0) {
  static int counter = 0;
  std::string out = TempDir() + "/pil" + std::to_string(++counter) + ".pam";
  std::string script =
      "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\nim.seek(int(sys.argv[3]))\n"
      "im=im.convert('RGBA')\nf=open(sys.argv[2],'wb')\n"
      "f.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n'%im.size)\n"
      "f.write(im.tobytes())\n";
  std::string py = TempDir() + "/pildecode.py";
  std::ofstream(py) << script;
  std::string log;
  if (Run(std::string(kPython) + " " + py + " " + Quote(path) + " " + Quote(out) + " " + std::to_string(frame), &log) != 0)
    return false;
  return ReadNetpbm(out, ref);
}

/// RGBA of a reference sample (grey and grey+alpha expanded).
inline void RefPixel(const RefImage& ref, int x, int y, int rgba[4]) {
  const uint16_t* s = ref.samples.data() + (size_t(y) * ref.width + x) * ref.channels;
  auto v = [&](int i) { return ref.maxval > 255 ? s[i] >> 8 : s[i]; };
  switch (ref.channels) {
    case 1: rgba[0] = rgba[1] = rgba[2] = v(0); rgba[3] = 255; break;
    case 2: rgba[0] = rgba[1] = rgba[2] = v(0); rgba[3] = v(1); break;
    case 3: rgba[0] = v(0); rgba[1] = v(1); rgba[2] = v(2); rgba[3] = 255; break;
    default: rgba[0] = v(0); rgba[1] = v(1); rgba[2] = v(2); rgba[3] = v(3); break;
  }
}

/// Compares colours (and alpha when withAlpha) within tolerance; fully
/// transparent pixels compare only their alpha. Answers an empty string or
/// the first difference.
inline std::string CompareWithRef(lx::TLXBitmap& bmp, const RefImage& ref, int tolerance = 0, bool withAlpha = true) {
  if (bmp.Width() != ref.width || bmp.Height() != ref.height)
    return "size " + std::to_string(bmp.Width()) + "x" + std::to_string(bmp.Height()) + " vs " +
           std::to_string(ref.width) + "x" + std::to_string(ref.height);
  int64_t bad = 0;
  std::string first;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      int r[4];
      RefPixel(ref, x, y, r);
      lx::TRGB c = bmp.GetPixelRGB(x, y);
      int a = bmp.GetAlpha(x, y);
      bool differs = withAlpha && std::abs(a - r[3]) > tolerance;
      if (!(withAlpha && r[3] == 0 && a == 0))
        differs = differs || std::abs(c.r - r[0]) > tolerance || std::abs(c.g - r[1]) > tolerance ||
                  std::abs(c.b - r[2]) > tolerance;
      if (differs && bad++ == 0) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "pixel (%d,%d): ours %d,%d,%d,%d peer %d,%d,%d,%d", x, y, c.r, c.g, c.b, a, r[0],
                      r[1], r[2], r[3]);
        first = msg;
      }
    }
  if (bad) return first + " (" + std::to_string(bad) + " pixels differ)";
  return {};
}

/// A small deterministic test picture in lx24RGB (gradients and a few flat areas).
inline void MakePicture(lx::TLXBitmap& b, int w, int h, int colours = 0) {
  b.Allocate(w, h, lx::lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      lx::TRGB c{uint8_t(x * 255 / std::max(1, w - 1)), uint8_t(y * 255 / std::max(1, h - 1)), uint8_t((x * y) & 255)};
      if (colours > 0) {
        static const lx::TRGB pal[6] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {40, 80, 120}};
        c = pal[((x / 3) + (y / 2)) % colours];
      }
      b.Pixels24(x, y) = c;
    }
}

}  // namespace lxtest
