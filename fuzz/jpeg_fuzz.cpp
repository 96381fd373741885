// JPEG reader on arbitrary bytes: parameters-only and full decodes end with
// or without the abort flag, never with a crash or an escaping error.
#include <cstddef>
#include <cstdint>

#include "codecs/jpeg/jpeg_codec.h"
#include "core/stream.h"
#include "fuzz_limit.h"
#include "image/bitmap.h"
#include "io/params.h"

using namespace lx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t flags = size ? data[size - 1] : 0;
  {
    TIOParams p;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    TLXMemoryStream s(data, int64_t(size));
    ReadJpegStream(s, nullptr, nullptr, false, -1, true, false, false, true, false, true, pr, p);
  }
  TIOParams p;
  p.IsNativePixelFormat = flags & 1;
  p.JpegAdjustOrientation = flags & 2;
  p.JpegGetExifThumbnail = flags & 4;
  p.JpegScale = uint8_t(flags >> 4 & 7);
  p.Width = p.Height = 64;
  p.JpegDctMethod = uint8_t(flags >> 3 & 1 ? 2 : 0);
  TLXBitmap b;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  TLXMemoryStream s(data, int64_t(size));
  ReadJpegStream(s, nullptr, &b, p.IsNativePixelFormat, -1, true, true, flags & 8, true, flags & 64, false, pr, p);
  TLXMemoryStream m(data, int64_t(size));
  MeasureJpegStream(m);
  return 0;
}
