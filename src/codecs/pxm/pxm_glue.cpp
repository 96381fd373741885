#include "codecs/pxm/pxm_glue.h"

#include "codecs/pxm/pxm_codec.h"
#include "core/progress.h"
#include "image/bitmap.h"

namespace lx {

void PxmLoadGlue(TLXCodecArgs& args) {
  ReadPXMStream(*args.Stream, *args.Bitmap, *args.Params, args.ParamsOnly, *args.Progress);
}

void PxmSaveGlue(TLXCodecArgs& args) {
  TLXBitmap& b = *args.Bitmap;
  TLXPixelFormat f = b.PixelFormat();
  if (f != lx24RGB && f != lx1g && !(args.FromFile && f == lxRGB48)) b.SetPixelFormat(lx24RGB);
  WritePXMStream(*args.Stream, b, *args.Params, *args.Progress);
}

}  // namespace lx
