/*
 * Connects the Targa reader and writer to the codec argument block. Loading turns any alpha mask
 * the reader returns into the bitmap's alpha channel. Saving first obtains a 24-bit or 1-bit
 * working bitmap, then copies its alpha channel into an 8-bit mask for the writer.
 */
#include "codecs/tga/tga_glue.h"

#include <cstring>
#include <memory>

#include "codecs/tga/tga_codec.h"
#include "core/progress.h"
#include "image/bitmap.h"
#include "image/writable_copy.h"

namespace lx {

void TgaLoadGlue(TLXCodecArgs& args) {
  std::unique_ptr<TLXMask> mask;
  ReadTGAStream(*args.Stream, *args.Bitmap, *args.Params, false, mask, args.ParamsOnly, *args.Progress);
  if (mask && !args.ParamsOnly && !args.Bitmap->IsEmpty()) args.Bitmap->AlphaFromMask(mask.get());
}

void TgaSaveGlue(TLXCodecArgs& args) {
  std::unique_ptr<TLXBitmap> copy;
  // copy owns any converted bitmap, so work stays valid until the function returns.
  TLXBitmap* work = LXWritable24Or1(*args.Bitmap, copy);
  if (!work) {
    args.Progress->Fail("not enough memory to convert the image for saving");
    return;
  }
  TLXBitmap& b = *work;
  std::unique_ptr<TLXMask> mask;
  if (TLXBitmap* a = b.AlphaChannelIfPresent()) {
    mask = std::make_unique<TLXMask>(b.Width(), b.Height(), 8);
    // Rows and bytes are clamped to the smaller of the two bitmaps, so an alpha channel of another
    // size never reads past its rows.
    for (int y = 0; y < b.Height() && y < a->Height(); ++y)
      std::memcpy(mask->Scanline(y), a->Scanline(y), size_t(std::min(b.Width(), a->Width())));
  }
  WriteTGAStream(*args.Stream, b, *args.Params, mask.get(), *args.Progress);
}

}  // namespace lx
