// Fuzz target: the TIFF reader (parameters only, then the whole page when
// its size is reasonable) with the LZW decoder installed; the next-to-last
// input byte picks the page.
#include "codecs/tiff/tiff_glue.h"
#include "codecs/tiff/tiff_reader.h"
#include "glue_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    lx::InstallTiffLzwHooks();
    return true;
  }();
  (void)installed;
  lx::TLXMemoryStream s(data, int64_t(size));
  lx::TiffPageCount(s);
  if (size >= 2 && (data[size - 2] & 3) != 0) {
    lx::TLXBitmap b;
    lx::TIOParams p;
    p.SetImageIndex(data[size - 2] & 3);
    s.SetPosition(0);
    if (lxfuzz::RunGlue(lx::TiffLoadGlue, s, b, p, true) && int64_t(p.Width) * p.Height <= (1 << 22)) {
      s.SetPosition(0);
      lxfuzz::RunGlue(lx::TiffLoadGlue, s, b, p, false);
    }
    return 0;
  }
  return lxfuzz::LoadThenSave(data, size, lx::TiffLoadGlue, lx::TiffSaveGlue);
}
