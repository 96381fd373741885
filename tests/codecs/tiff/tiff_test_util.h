// Helpers of the TIFF reader tests: decode a file or a buffer, compare with
// libtiff's tiff2rgba pixels.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codecs/tiff/tiff_glue.h"
#include "codecs/tiff/tiff_reader.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "support/test_support.h"

namespace tifftest {

struct Decoded {
  lx::TLXBitmap bmp;
  lx::TIOParams params;
  std::unique_ptr<lx::TLXMask> mask;
  bool aborted = false;
  std::string why;
  int pages = 0;
  /// Set before decoding to take incomplete pictures (as the component
  /// does); incomplete then says what is missing.
  bool allowIncomplete = false;
  std::string incomplete;
};

/// Reads page `page` of the stream (options as the component's load).
inline void Decode(lx::TLXStream& s, Decoded& d, int page = 0, bool native = false) {
  lx::InstallTiffLzwHooks();
  d.params.SetImageIndex(page);
  d.params.IsNativePixelFormat = native;
  lx::TLXProgressRecord pr = lx::TLXProgressRecord::Silent(d.aborted);
  pr.Message = &d.why;
  if (d.allowIncomplete) pr.Incomplete = &d.incomplete;
  lx::TLXTiffReadOptions o;
  lx::ReadTiffStream(&d.bmp, s, &d.pages, o, &d.mask, pr, d.params);
}

inline void DecodeFile(const std::string& path, Decoded& d, int page = 0, bool native = false) {
  lx::TLXFileStream f(path, lx::TLXFileStream::OpenRead);
  Decode(f, d, page, native);
}

inline void DecodeBytes(const std::vector<uint8_t>& bytes, Decoded& d, int page = 0, bool native = false) {
  lx::TLXMemoryStream s(bytes.data(), int64_t(bytes.size()));
  Decode(s, d, page, native);
}

/// Runs tiff2rgba on each file and writes its pages as RGBA PAM files in
/// dirs[i]/page<N>.pam; answers each file's page count (0 when libtiff
/// refuses it). One process serves the whole list.
inline std::vector<int> TiffRgbaPages(const std::vector<std::string>& paths, const std::vector<std::string>& dirs) {
  std::string cmd = "/usr/bin/python3 " + std::string(LUMIREX_SOURCE_DIR) + "/tests/codecs/tiff/tiff_ref.py";
  for (size_t i = 0; i < paths.size(); ++i) cmd += " '" + paths[i] + "' '" + dirs[i] + "'";
  std::string out;
  lxtest::Run(cmd + " 2>/dev/null", &out);
  std::vector<int> counts;
  size_t pos = 0;
  while (pos < out.size() && counts.size() < paths.size()) {
    size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    counts.push_back(std::atoi(out.substr(pos, eol - pos).c_str()));
    pos = eol + 1;
  }
  counts.resize(paths.size(), 0);
  return counts;
}

inline int TiffRgbaPages(const std::string& path, const std::string& dir) {
  return TiffRgbaPages(std::vector<std::string>{path}, std::vector<std::string>{dir})[0];
}

/// Largest channel difference between our pixel (premultiplied by our
/// alpha) and the reference's, and the share of pixels over tolerance.
struct Diff {
  int max = 0;
  double bad = 0;
  bool sizeMismatch = false;
};

inline Diff Compare(Decoded& d, const lxtest::RefImage& ref, int tolerance) {
  Diff r;
  if (d.bmp.Width() != ref.width || d.bmp.Height() != ref.height) {
    r.sizeMismatch = true;
    return r;
  }
  int64_t bad = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const uint16_t* q = &ref.samples[(size_t(y) * ref.width + x) * ref.channels];
      const lx::TRGB c = d.bmp.GetPixelRGB(x, y);
      const int a = d.mask ? d.mask->Scanline(y)[x] : 255;
      const int ra = ref.channels == 4 ? q[3] : 255;
      const int mine[4] = {c.r * a / 255, c.g * a / 255, c.b * a / 255, a};
      const int theirs[4] = {q[0] * ra / 255, q[1] * ra / 255, q[2] * ra / 255, ra};
      int m = 0;
      for (int k = 0; k < 4; ++k) m = std::max(m, std::abs(mine[k] - theirs[k]));
      r.max = std::max(r.max, m);
      if (m > tolerance) ++bad;
    }
  r.bad = double(bad) / std::max(1, ref.width * ref.height);
  return r;
}

}  // namespace tifftest
