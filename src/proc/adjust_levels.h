// Levels, equalisation, gamma correction and colour curves.
#pragma once

#include <cstdint>

#include "core/progress.h"
#include "image/bitmap.h"

namespace lx {

/// Per channel of the lx24RGB pixels in rows y1..y2-1, columns x1..x2-1: a
/// value <= downLimit's channel becomes downValue's, then a value > upLimit's
/// becomes upValue's. Colours are packed (red * 65536 + green * 256 + blue).
/// Limits black and white change nothing.
bool ThresholdLevels(TLXBitmap& bmp, int x1, int y1, int x2, int y2, uint32_t downLimit, uint32_t upLimit,
                     uint32_t downValue, uint32_t upValue, void* sender = nullptr,
                     const TLXProgressFunc& progress = {});

/// Per channel with l = low's and h = max(high's, 1): v becomes b[a[v]] with
/// a[i] = clamp(round((i - l) / (255 - l) * 255)) (divisor 1 when l = 255) and
/// b[i] = clamp(round(i / h * 255)). Packed colours as for ThresholdLevels.
bool LevelsStretch(TLXBitmap& bmp, int x1, int y1, int x2, int y2, uint32_t low, uint32_t high,
                   void* sender = nullptr, const TLXProgressFunc& progress = {});

/// Histogram equalisation of the rectangle with a neighbourhood tie-break:
/// each pixel is mapped through level tables built from the grey histogram of
/// the whole image, or replaced by the mean of its 3 x 3 neighbourhood when
/// that mean's grey lies within its own level's span. Answers false when the
/// format is not lx24RGB or the working copy cannot be allocated.
bool AutoEqualize(TLXBitmap& bmp, int x1, int y1, int x2, int y2, void* sender = nullptr,
                  const TLXProgressFunc& progress = {});

/// Gamma correction t[i] = round(255 * (i / 255)^(1 / gamma)) of the selected
/// channels (bit 0 red, bit 1 green, bit 2 blue) of lx24RGB pixels, or of the
/// selected red, green and blue words of lxRGB48 pixels through a 16-bit table.
/// Raises ELXException (nothing changed) when gamma is not a positive number.
/// Answers false for other formats.
bool GammaAdjust(TLXBitmap& bmp, int x1, int y1, int x2, int y2, double gamma, int channels,
                 void* sender = nullptr, const TLXProgressFunc& progress = {});

/// The four tables of a colour curve: the combined curve and one per channel.
struct TLXColorCurve {
  uint8_t rgb[256], red[256], green[256], blue[256];
  /// Every table the identity.
  TLXColorCurve();
};

/// Each channel v of the lx24RGB pixels becomes rgb[channelCurve[v]].
bool ApplyColorCurve(TLXBitmap& bmp, int x1, int y1, int x2, int y2, const TLXColorCurve& curve,
                     void* sender = nullptr, const TLXProgressFunc& progress = {});

}  // namespace lx
