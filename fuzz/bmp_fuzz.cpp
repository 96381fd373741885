// The BMP reader on arbitrary bytes, with and without the file header,
// native and expanded, alpha kept or not; a decoded image is written back
// and read again. The library's pixel limit (set low here) bounds the sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "codecs/bmp/bmp_codec.h"
#include "core/stream.h"
#include "fuzz_limit.h"
#include "image/bitmap.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lx;
  const uint8_t flags = size ? data[size - 1] : 0;
  const bool noFileHeader = flags & 1, native = flags & 2, alpha = flags & 4;

  TIOParams probe;
  TLXBitmap bmp;
  std::unique_ptr<TLXMask> mask;
  bool aborted = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(aborted);
  TLXMemoryStream s(data, int64_t(size));
  ReadBmpStream(s, bmp, 0, !alpha, mask, noFileHeader, true, pr, probe);
  if (!bmp.IsEmpty()) std::abort();  // parameters only never decodes

  TIOParams params;
  params.IsNativePixelFormat = native;
  s.SetPosition(0);
  pr = TLXProgressRecord::Silent(aborted);
  ReadBmpStream(s, bmp, 0, !alpha, mask, noFileHeader, false, pr, params);
  if (bmp.IsEmpty()) return 0;
  if (mask) bmp.AlphaFromMask(mask.get());

  TLXMemoryStream out;
  pr = TLXProgressRecord::Silent(aborted);
  WriteBmpStream(out, bmp, params, alpha, pr);
  if (aborted) std::abort();
  TLXBitmap back;
  TIOParams backParams;
  std::unique_ptr<TLXMask> backMask;
  out.SetPosition(0);
  pr = TLXProgressRecord::Silent(aborted);
  ReadBmpStream(out, back, 0, true, backMask, false, false, pr, backParams);
  if (aborted || back.Width() != bmp.Width() || back.Height() != bmp.Height()) std::abort();
  return 0;
}
