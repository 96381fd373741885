/*
 * Connects codec arguments to the PNG reader and writer. A load seeds PngBackground with the
 * component's background and hands the result back as the new background. A save turns any alpha
 * channel into an 8-bit mask for the writer.
 */
#include "codecs/png/png_glue.h"

#include <memory>

#include "codecs/png/png_codec.h"
#include "core/progress.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

void PngLoadGlue(TLXCodecArgs& args) {
  TIOParams& p = *args.Params;
  p.PngBackground = ColorToRGB(args.Background);
  // Drops a previous alpha channel so that a file without transparency does not inherit it.
  if (args.Bitmap && !args.ParamsOnly) args.Bitmap->RemoveAlphaChannel();
  ReadPngStream(*args.Stream, args.ParamsOnly ? nullptr : args.Bitmap, p, args.ParamsOnly, *args.Progress);
  // The component's Background follows the file's bKGD (the value passed in
  // comes back unchanged without one).
  args.BackgroundChanged = true;
  args.NewBackground = RGBToColor(p.PngBackground);
}

void PngSaveGlue(TLXCodecArgs& args) {
  TLXBitmap& b = *args.Bitmap;
  std::unique_ptr<TLXMask> mask;
  if (TLXBitmap* a = b.AlphaChannelIfPresent()) {
    mask = std::make_unique<TLXMask>(b.Width(), b.Height(), 8);
    // Copies only the overlap of the two sizes, so a smaller alpha channel leaves the rest of the
    // mask untouched.
    for (int y = 0; y < b.Height() && y < a->Height(); ++y) {
      const uint8_t* src = a->Scanline(y);
      for (int x = 0; x < b.Width() && x < a->Width(); ++x) mask->SetPixel(x, y, src[x]);
    }
  }
  WritePngStream(*args.Stream, b, *args.Params, mask.get(), *args.Progress);
}

}  // namespace lx
