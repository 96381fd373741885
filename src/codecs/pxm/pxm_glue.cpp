#include "codecs/pxm/pxm_glue.h"

#include "codecs/pxm/pxm_codec.h"
#include "core/progress.h"
#include "image/bitmap.h"
#include "io/registry.h"

namespace lx {

void PxmLoadGlue(TLXCodecArgs& args) {
  ReadPXMStream(*args.Stream, *args.Bitmap, *args.Params, args.ParamsOnly, *args.Progress);
}

void PxmSaveGlue(TLXCodecArgs& args) {
  // A file named *.pam is written as PAM, with the image's alpha. Other pixel
  // formats than the written ones are converted row by row as they are
  // written, so the caller's image stays as it is (file saves keep 16-bit
  // samples).
  const bool pam = LXExtractFileExt(args.FileName) == ".pam";
  WritePXMImage(*args.Stream, *args.Bitmap, *args.Params, pam, args.FromFile, *args.Progress);
}

}  // namespace lx
