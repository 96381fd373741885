/*
 * Adapts the Bmp codec to the codec argument block: loading ignores 32-bit alpha unless
 * BmpHandleTransparency is set, and saving passes the same flag to the writer.
 */
#include "codecs/bmp/bmp_glue.h"

#include <memory>

#include "codecs/bmp/bmp_codec.h"
#include "core/progress.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

void BmpLoadGlue(TLXCodecArgs& args) {
  TIOParams& p = *args.Params;
  std::unique_ptr<TLXMask> alpha;
  ReadBmpStream(*args.Stream, *args.Bitmap, args.DataSize, !p.BmpHandleTransparency, alpha, false, args.ParamsOnly,
                *args.Progress, p);
  // The mask reaches the bitmap only when pixels were actually decoded.
  if (alpha && !args.ParamsOnly && !args.Bitmap->IsEmpty()) args.Bitmap->AlphaFromMask(alpha.get());
}

void BmpSaveGlue(TLXCodecArgs& args) {
  WriteBmpStream(*args.Stream, *args.Bitmap, *args.Params, args.Params->BmpHandleTransparency, *args.Progress);
}

}  // namespace lx
