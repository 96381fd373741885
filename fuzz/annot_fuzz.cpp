// Fuzz target: the imaging-annotation parser (read, write, read again: the
// rewrite must parse cleanly to the same marks), drawing into a small page,
// and the pack's annotation block.
#include <cstdlib>
#include <string>

#include "codecs/tiff_annot/imaging_annot.h"
#include "codecs/tiff_annot/lumirex_annot.h"
#include "fuzz_limit.h"
#include "image/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lx::TLXImagingAnnot a;
  a.LoadImagingAnnotations(data, size);
  const std::vector<uint8_t> written = a.SaveImagingAnnotations();
  lx::TLXImagingAnnot b;
  std::string why;
  if (written.empty() != (a.ObjectCount() == 0)) std::abort();
  if (!written.empty() && (!b.LoadImagingAnnotations(written.data(), written.size(), &why) ||
                           b.ObjectCount() != a.ObjectCount() || b.SaveImagingAnnotations() != written))
    std::abort();
  if (a.ObjectCount() > 0) {
    lx::TLXBitmap page(64, 48, lx::lx1g);
    a.DrawToBitmap(page, (size & 1) != 0);
  }
  lx::TLXLumirexAnnot h;
  h.LoadLumirexAnnotations(data, size);
  if (h.Empty() == lx::TLXLumirexAnnot::IsAnnotationBlock(data, size) && size > 12) std::abort();
  return 0;
}
