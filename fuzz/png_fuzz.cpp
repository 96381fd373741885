// PNG reader on arbitrary bytes: parameters-only and full decodes (both
// routes) end with or without the abort flag, never with a crash.
#include <cstddef>
#include <cstdint>

#include "codecs/png/png_codec.h"
#include "core/stream.h"
#include "fuzz_limit.h"
#include "image/bitmap.h"
#include "io/params.h"

using namespace lx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TIOParams p;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    TLXMemoryStream s(data, int64_t(size));
    ReadPngStream(s, nullptr, p, true, pr);
  }
  for (bool native : {false, true}) {
    TIOParams p;
    p.IsNativePixelFormat = native;
    TLXBitmap b;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    TLXMemoryStream s(data, int64_t(size));
    ReadPngStream(s, &b, p, false, pr);
  }
  return 0;
}
