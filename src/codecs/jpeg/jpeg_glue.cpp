#include "codecs/jpeg/jpeg_glue.h"

#include <string>

#include "codecs/jpeg/jpeg_codec.h"
#include "core/progress.h"
#include "image/bitmap.h"
#include "image/writable_copy.h"
#include "io/params.h"

namespace lx {

void JpegLoadGlue(TLXCodecArgs& args) {
  TIOParams& p = *args.Params;
  ReadJpegStream(*args.Stream, nullptr, args.ParamsOnly ? nullptr : args.Bitmap, p.IsNativePixelFormat, -1, true, true,
                 false, true, false, args.ParamsOnly, *args.Progress, p);
}

void JpegSaveGlue(TLXCodecArgs& args) {
  TLXBitmap& b = *args.Bitmap;
  // The annotation block travels in one APP1 marker. One larger than a
  // marker holds cannot be carried: the save fails with the reason rather
  // than writing the picture without the annotations the caller asked to keep.
  const size_t annot = args.Params->LumirexAnnot.size();
  if (annot > kJpegMarkerDataMax) {
    args.Progress->Fail("the annotations take " + std::to_string(annot) +
                        " bytes, more than a JPEG marker holds (" + std::to_string(kJpegMarkerDataMax) +
                        "); save the picture as TIFF to keep them, or remove annotations");
    return;
  }
  // The same for the XMP packet, which shares its marker with a 29-byte
  // signature.
  const size_t xmp = args.Params->XMP_Info().size();
  if (xmp > kJpegMarkerDataMax - kJpegXmpSignatureSize) {
    args.Progress->Fail("the XMP packet takes " + std::to_string(xmp) + " bytes, more than a JPEG marker holds (" +
                        std::to_string(kJpegMarkerDataMax - kJpegXmpSignatureSize) +
                        "); save the picture as TIFF to keep it, or shorten the packet");
    return;
  }
  std::unique_ptr<TLXBitmap> copy;
  TLXBitmap* work = LXWritable24Or1(b, copy);
  if (!work) {
    args.Progress->Fail("not enough memory to convert the image for saving");
    return;
  }
  JpegRefreshMarkers(*args.Params);
  WriteJpegStream(*args.Stream, *work, *args.Params, *args.Progress);
}

}  // namespace lx
