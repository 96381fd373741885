// Fuzz target: the PCX reader and the DCX page reader (parameters only, then
// the whole image when its size is reasonable) and a write of what was decoded.
#include <cstddef>
#include <cstdint>

#include "codecs/pcx/pcx_glue.h"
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
  TLXMemoryStream s(data, int64_t(size));
  const bool dcx = DcxImageCountGlue(s) > 0;
  TLXCodecLoadFunc load = dcx ? DcxLoadGlue : PcxLoadGlue;
  TLXBitmap b;
  TIOParams p;
  p.DcxImageIndex = size > 0 ? data[size - 1] % 4 : 0;
  if (!Run(load, s, b, p, true)) return 0;
  s.SetPosition(0);
  if (!Run(load, s, b, p, false) || b.IsEmpty()) return 0;
  TLXMemoryStream out;
  p.BitsPerSample = 1 << (size % 4);
  p.SamplesPerPixel = p.BitsPerSample == 8 ? 1 + 2 * (size % 2) : 1;
  Run(PcxSaveGlue, out, b, p, false);
  return 0;
}
