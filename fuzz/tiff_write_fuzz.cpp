// Fuzz target: the TIFF writer after the reader. A page read from the input
// is written again with the compression the last byte picks, read back, and
// inserted into the input itself; the input is also taken as an EXIF block
// whose maker note is parsed and rebuilt.
#include <vector>

#include "codecs/tiff/ifd_reader.h"
#include "codecs/tiff/tiff_glue.h"
#include "codecs/tiff/tiff_writer.h"
#include "glue_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    lx::InstallTiffLzwHooks();
    return true;
  }();
  (void)installed;
  {
    // EXIF block: read, rebuild, read again.
    lx::TIOParams p;
    if (lx::ReadExifBlock(data, size, p, false)) {
      const std::vector<uint8_t> again = lx::BuildExifBlock(p);
      lx::TIOParams q;
      if (again.size() > 6) lx::ReadExifBlock(again.data() + 6, again.size() - 6, q, false);
    }
  }
  lx::TLXMemoryStream s(data, int64_t(size));
  lx::TLXBitmap b;
  lx::TIOParams p;
  if (!lxfuzz::RunGlue(lx::TiffLoadGlue, s, b, p, true) || int64_t(p.Width) * p.Height > (1 << 20)) return 0;
  s.SetPosition(0);
  if (!lxfuzz::RunGlue(lx::TiffLoadGlue, s, b, p, false) || b.IsEmpty()) return 0;
  static const uint8_t kCompressions[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10};
  p.TiffCompression = size ? kCompressions[data[size - 1] % sizeof kCompressions] : 0;
  lx::TLXMemoryStream out;
  bool aborting = false;
  lx::TLXProgressRecord pr = lx::TLXProgressRecord::Silent(aborting);
  if (lx::WriteTiffStream(out, false, &b, pr, p) > 0) {
    out.SetPosition(0);
    lx::TLXBitmap c;
    lx::TIOParams q;
    lxfuzz::RunGlue(lx::TiffLoadGlue, out, c, q, false);
  }
  // Insertion into the input as it is (damaged chains included).
  lx::TLXMemoryStream copy(std::vector<uint8_t>(data, data + size));
  copy.SetPosition(0);
  aborting = false;
  p.TiffImageIndex = size > 1 ? data[size - 2] & 3 : 0;
  lx::WriteTiffStream(copy, true, &b, pr, p);
  return 0;
}
