// Helpers shared by the BMP tests: decoding a file with our reader and
// decoding it with the peer tools.
#pragma once

#include <memory>
#include <string>

#include "codecs/bmp/bmp_codec.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "support/test_support.h"

namespace bmptest {

struct Decoded {
  lx::TLXBitmap bmp;
  lx::TIOParams params;
  std::unique_ptr<lx::TLXMask> alpha;
  bool aborted = false;
};

/// Decodes a whole BMP held in memory.
inline void DecodeBytes(const std::vector<uint8_t>& bytes, Decoded& d, bool handleAlpha = false) {
  lx::TLXMemoryStream s(bytes.data(), int64_t(bytes.size()));
  lx::TLXProgressRecord pr = lx::TLXProgressRecord::Silent(d.aborted);
  lx::ReadBmpStream(s, d.bmp, 0, !handleAlpha, d.alpha, false, false, pr, d.params);
}

inline void DecodeFile(const std::string& path, Decoded& d, bool handleAlpha = false) {
  DecodeBytes(lx::ReadWholeFile(path), d, handleAlpha);
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

/// Pillow's decode of path as 8-bit RGB (or RGBA) into a netpbm file. With
/// quiet, a file Pillow refuses answers false without failing the test.
inline bool PillowDecode(const std::string& path, lxtest::RefImage& ref, bool rgba = false, bool quiet = false) {
  if (!lxtest::RequireTool("/usr/bin/python3")) return false;
  std::string out = lxtest::TempDir() + "/pil-ref." + (rgba ? "pam" : "ppm");
  std::string script = rgba
      ? "import sys; from PIL import Image; im=Image.open(sys.argv[1]).convert(\"RGBA\"); "
        "w,h=im.size; f=open(sys.argv[2],\"wb\"); "
        "f.write(b\"P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n\" % (w,h)); "
        "f.write(im.tobytes())"
      : "import sys; from PIL import Image; Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2], \"PPM\")";
  std::string log;
  if (lxtest::Run("/usr/bin/python3 -c " + Quote(script) + " " + Quote(path) + " " + Quote(out), &log) != 0) {
    if (quiet) return false;
    ADD_FAILURE() << "Pillow could not decode " << path << ": " << log;
    return false;
  }
  return lxtest::ReadNetpbm(out, ref);
}

/// ImageMagick's decode of path as 8-bit RGB (or RGBA) PAM.
inline bool MagickDecode(const std::string& path, lxtest::RefImage& ref, bool rgba = false) {
  if (!lxtest::RequireTool("/usr/bin/convert")) return false;
  std::string out = lxtest::TempDir() + "/im-ref.pam";
  std::string log;
  std::string cmd = "/usr/bin/convert " + Quote(path) + " -depth 8 " +
                    (rgba ? "-alpha on " : "-alpha off -type TrueColor ") + Quote("pam:" + out);
  if (lxtest::Run(cmd, &log) != 0) {
    ADD_FAILURE() << "ImageMagick could not decode " << path << ": " << log;
    return false;
  }
  return lxtest::ReadNetpbm(out, ref);
}

}  // namespace bmptest
