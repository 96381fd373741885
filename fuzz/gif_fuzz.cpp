// Fuzz target: the GIF reader (parameters only, the raw frame, then the
// composed frame when the sizes are reasonable) and a write of what was
// decoded.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codecs/gif/gif_glue.h"
#include "core/stream.h"
#include "fuzz_limit.h"
#include "image/bitmap.h"
#include "io/codec_args.h"
#include "io/params.h"

using namespace lx;

namespace {
bool Run(TLXCodecLoadFunc f, TLXStream& s, TLXBitmap& b, TIOParams& p, bool paramsOnly) {
  bool aborting = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(aborting);
  TLXCodecArgs a;
  a.Stream = &s;
  a.Bitmap = &b;
  a.Params = &p;
  a.Progress = &pr;
  a.ParamsOnly = paramsOnly;
  f(a);
  return !aborting;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = (InstallGifLzwHooks(), true);
  (void)installed;
  TLXMemoryStream s(data, int64_t(size));
  if (GifImageCountGlue(s) > 64) return 0;
  TLXBitmap b;
  TIOParams p;
  const int target = size > 0 ? data[size - 1] % 4 : 0;
  p.IsNativePixelFormat = size > 1 && (data[size - 2] & 1);
  // Every frame up to the target is decoded when composing: keep them all small.
  for (int i = 0; i <= target; ++i) {
    p.GifImageIndex = i;
    s.SetPosition(0);
    if (!Run(GifLoadGlue, s, b, p, true)) return 0;
  }
  s.SetPosition(0);
  p.GifRawFrame = true;
  Run(GifLoadGlue, s, b, p, false);
  s.SetPosition(0);
  p.GifRawFrame = false;
  if (!Run(GifLoadGlue, s, b, p, false) || b.IsEmpty()) return 0;
  TLXMemoryStream out;
  p.BitsPerSample = 1 + int(size % 8);
  Run(GifSaveGlue, out, b, p, false);
  return 0;
}
