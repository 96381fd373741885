/*
 * Connects the icon and cursor load and save frames to the codec functions. Both loaders ask the
 * reader to build an 8-bit transparency mask, then FinishLoad turns it into the bitmap's alpha
 * channel. The saver works on the bitmap or a copy from LXWritable24Or1, and writes the images
 * listed in IcoSizes or one image at the container's size.
 */
#include "codecs/ico/ico_glue.h"

#include <memory>

#include "codecs/ico/ico_codec.h"
#include "core/progress.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/writable_copy.h"
#include "io/params.h"

namespace lx {

namespace {

void FinishLoad(TLXCodecArgs& args, std::unique_ptr<TLXMask>& mask) {
  // A null mask means every pixel was opaque. Parameters-only reads and decodes that left the
  // bitmap empty get no alpha channel.
  if (mask && !args.ParamsOnly && !args.Bitmap->IsEmpty()) args.Bitmap->AlphaFromMask(mask.get());
}

}  // namespace

void IcoLoadGlue(TLXCodecArgs& args) {
  std::unique_ptr<TLXMask> mask;
  ReadIcon(*args.Stream, *args.Bitmap, *args.Params, false, kIcoBuildMask, mask, *args.Progress, args.ParamsOnly);
  FinishLoad(args, mask);
}

void IcoSaveGlue(TLXCodecArgs& args) {
  std::unique_ptr<TLXBitmap> copy;
  TLXBitmap* work = LXWritable24Or1(*args.Bitmap, copy);
  if (!work) {
    args.Progress->Fail("not enough memory to convert the image for saving");
    return;
  }
  TLXBitmap& b = *work;
  TIOParams& p = *args.Params;
  int count = 0;
  while (count < TLXIcoParams::kMaxIcoImages && p.IcoSizes[count].Width > 0) ++count;
  if (count == 0) {
    // One image at the container's own size and depth.
    p.IcoSizes[0] = TLXIcoSize{b.Width(), b.Height()};
    // A bilevel container gets a 1-bit entry, and any other format a 24-bit one.
    p.IcoBitCounts[0] = b.PixelFormat() == lx1g ? 1 : 24;
    count = 1;
  }
  WriteIcon(*args.Stream, b, p, count, p.IcoBitCounts, p.IcoSizes, *args.Progress);
}

void CurLoadGlue(TLXCodecArgs& args) {
  std::unique_ptr<TLXMask> mask;
  ReadCursor(*args.Stream, *args.Bitmap, *args.Params, kIcoBuildMask, mask, *args.Progress, args.ParamsOnly);
  FinishLoad(args, mask);
}

int IcoImageCountGlue(TLXStream& s) {
  int type = 0;
  std::vector<TLXIcoEntry> entries;
  // A stream without a directory (for example one starting with "BM") is read by ReadIcon as one
  // plain bitmap, so it counts as one image.
  if (!ReadIcoDirectory(s, type, entries)) return 1;  // a plain bitmap read as an icon
  return int(entries.size());
}

}  // namespace lx
