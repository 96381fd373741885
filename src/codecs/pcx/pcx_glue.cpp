#include "codecs/pcx/pcx_glue.h"

#include "codecs/pcx/pcx_codec.h"
#include "core/progress.h"
#include "core/stream.h"
#include "image/bitmap.h"

namespace lx {

namespace {
void To24Unless1g(TLXBitmap& b) {
  if (b.PixelFormat() != lx24RGB && b.PixelFormat() != lx1g) b.SetPixelFormat(lx24RGB);
}
}  // namespace

void PcxLoadGlue(TLXCodecArgs& args) {
  int64_t length = args.DataSize >= 0 ? args.DataSize : args.Stream->Size() - args.Stream->Position();
  ReadPcxStream(*args.Stream, *args.Bitmap, *args.Params, args.ParamsOnly, *args.Progress, length);
}

void PcxSaveGlue(TLXCodecArgs& args) {
  To24Unless1g(*args.Bitmap);
  WritePcxStream(*args.Stream, *args.Bitmap, *args.Params, *args.Progress);
}

void DcxLoadGlue(TLXCodecArgs& args) {
  ReadDcxStream(*args.Stream, *args.Bitmap, *args.Params, args.ParamsOnly, *args.Progress);
}

void DcxSaveGlue(TLXCodecArgs& args) {
  To24Unless1g(*args.Bitmap);
  // A file save starts a new DCX.
  if (args.FromFile) args.Stream->SetSize(0);
  WriteDcxStream(*args.Stream, *args.Bitmap, *args.Params, *args.Progress);
}

int DcxImageCountGlue(TLXStream& s) { return DcxPageCount(s); }

}  // namespace lx
