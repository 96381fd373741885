/*
 * Entry points of the JP2 and J2K frames. Loads clear the target bitmap's alpha channel unless
 * only parameters are read, then call ReadJ2000Stream; saves call WriteJ2000Stream. The codestream
 * flag tells J2K (true) from JP2.
 */
#include "codecs/jpeg2000/jp2_glue.h"

#include "codecs/jpeg2000/jp2_codec.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

namespace {

void Load(TLXCodecArgs& args, bool codestream) {
  if (!args.ParamsOnly) args.Bitmap->RemoveAlphaChannel();
  ReadJ2000Stream(*args.Stream, *args.Bitmap, *args.Params, codestream, args.ParamsOnly, *args.Progress);
}

}  // namespace

void Jp2LoadGlue(TLXCodecArgs& args) { Load(args, false); }
void J2kLoadGlue(TLXCodecArgs& args) { Load(args, true); }

void Jp2SaveGlue(TLXCodecArgs& args) {
  WriteJ2000Stream(*args.Stream, *args.Bitmap, *args.Params, false, *args.Progress);
}

void J2kSaveGlue(TLXCodecArgs& args) {
  WriteJ2000Stream(*args.Stream, *args.Bitmap, *args.Params, true, *args.Progress);
}

}  // namespace lx
