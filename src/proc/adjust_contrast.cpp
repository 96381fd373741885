/*
 * Builds one 256-entry lookup table per channel, either scaling about a centre or adding an
 * offset, then applies it to lx24RGB pixels in the clipped rectangle. Both functions leave other
 * formats untouched and answer false.
 */
#include "proc/adjust_contrast.h"

#include <cmath>

#include "core/rounding.h"
#include "proc/adjust_common.h"

namespace lx {

bool ContrastAdjust(TLXBitmap& bmp, int x1, int y1, int x2, int y2, double contrast, double centreRed,
                    double centreGreen, double centreBlue, void* sender, const TLXProgressFunc& progress) {
  if (bmp.PixelFormat() != lx24RGB) return false;
  // For example, contrast 10 gives f = 2; contrast -25 gives 0.5; contrast -100 gives 0, so every
  // entry becomes round(centre).
  const double f = contrast >= 0 ? contrast / 10 + 1 : 1 - std::sqrt(-contrast) / 10;
  uint8_t t[3][256];
  // The blue, green, red order matches the pixel byte order that LXApplyTables24 expects.
  const double centre[3] = {centreBlue, centreGreen, centreRed};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) t[c][i] = ClampByte(Round((i - centre[c]) * f + centre[c]));
  LXApplyTables24(bmp, LXClipAdjustRect(bmp, x1, y1, x2, y2), t[0], t[1], t[2], sender, progress);
  return true;
}

bool ChannelOffset(TLXBitmap& bmp, int x1, int y1, int x2, int y2, int offsetRed, int offsetGreen, int offsetBlue,
                   void* sender, const TLXProgressFunc& progress) {
  if (bmp.PixelFormat() != lx24RGB) return false;
  uint8_t t[3][256];
  const int off[3] = {offsetBlue, offsetGreen, offsetRed};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) t[c][i] = ClampByte(int64_t(i) + off[c]);
  LXApplyTables24(bmp, LXClipAdjustRect(bmp, x1, y1, x2, y2), t[0], t[1], t[2], sender, progress);
  return true;
}

}  // namespace lx
