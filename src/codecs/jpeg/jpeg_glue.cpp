#include "codecs/jpeg/jpeg_glue.h"

#include "codecs/jpeg/jpeg_codec.h"
#include "core/progress.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

void JpegLoadGlue(TLXCodecArgs& args) {
  TIOParams& p = *args.Params;
  ReadJpegStream(*args.Stream, nullptr, args.ParamsOnly ? nullptr : args.Bitmap, p.IsNativePixelFormat, -1, true, true,
                 false, true, false, args.ParamsOnly, *args.Progress, p);
}

void JpegSaveGlue(TLXCodecArgs& args) {
  TLXBitmap& b = *args.Bitmap;
  if (b.PixelFormat() != lx24RGB && b.PixelFormat() != lx1g && !b.IsEmpty()) b.SetPixelFormat(lx24RGB);
  JpegRefreshMarkers(*args.Params);
  WriteJpegStream(*args.Stream, b, *args.Params, *args.Progress);
}

}  // namespace lx
