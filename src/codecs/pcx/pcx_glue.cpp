/*
 * Connects the component's codec arguments to the PCX and DCX reader and writer. Loads pass the
 * stream, bitmap and parameters through unchanged. Saves first get a writable image from Writable,
 * then write that image.
 */
#include "codecs/pcx/pcx_glue.h"

#include "codecs/pcx/pcx_codec.h"
#include "core/progress.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/writable_copy.h"

namespace lx {

namespace {
/// The caller's image, or a 24-bit copy of it: a save never converts it.
TLXBitmap* Writable(TLXCodecArgs& args, std::unique_ptr<TLXBitmap>& copy) {
  // b is null when the conversion fails; the recorded failure lets each save return without
  // writing.
  TLXBitmap* b = LXWritable24Or1(*args.Bitmap, copy);
  if (!b) args.Progress->Fail("not enough memory to convert the image for saving");
  return b;
}
}  // namespace

void PcxLoadGlue(TLXCodecArgs& args) {
  // A negative DataSize means the image runs to the end of the stream: size 1000 at position 200
  // gives 800, which the reader uses to find the trailing palette.
  int64_t length = args.DataSize >= 0 ? args.DataSize : args.Stream->Size() - args.Stream->Position();
  ReadPcxStream(*args.Stream, *args.Bitmap, *args.Params, args.ParamsOnly, *args.Progress, length);
}

void PcxSaveGlue(TLXCodecArgs& args) {
  std::unique_ptr<TLXBitmap> copy;
  // copy owns any converted image and must outlive the write, since b may point into it.
  TLXBitmap* b = Writable(args, copy);
  if (!b) return;
  WritePcxStream(*args.Stream, *b, *args.Params, *args.Progress);
}

void DcxLoadGlue(TLXCodecArgs& args) {
  ReadDcxStream(*args.Stream, *args.Bitmap, *args.Params, args.ParamsOnly, *args.Progress);
}

void DcxSaveGlue(TLXCodecArgs& args) {
  std::unique_ptr<TLXBitmap> copy;
  TLXBitmap* b = Writable(args, copy);
  if (!b) return;
  // A file save starts a new DCX.
  if (args.FromFile) args.Stream->SetSize(0);
  WriteDcxStream(*args.Stream, *b, *args.Params, *args.Progress);
}

int DcxImageCountGlue(TLXStream& s) { return DcxPageCount(s); }

}  // namespace lx
