// Colour reduction and grey conversion: the operations behind ReduceColors,
// ReduceColorsToPalette and ConvertToGrey of the processing component, as
// plain functions over a container.
#pragma once

#include <vector>

#include "core/lx_types.h"
#include "core/progress.h"

namespace lx {

class TLXBitmap;

/// Reduces an lx24RGB image to at most n colours and answers the palette used.
/// n = 0 changes nothing (empty palette). n < 3: the image becomes lx1g by the
/// bilevel conversion (mode 0 ordered dithering, any other mode a threshold
/// at the mean luminance) and the palette is black, white. 3 <= n <= 1024:
/// the quantizer builds the palette (at most 256 entries, its limit) and
/// every pixel takes its palette colour; the image stays lx24RGB. n > 1024
/// changes nothing. Answers false when an image of another format is given.
bool LXReduceColorsToPalette(TLXBitmap& img, int n, int mode, std::vector<TRGB>& palette,
                             void* sender = nullptr, const TLXProgressFunc& progress = nullptr);

/// As LXReduceColorsToPalette without the palette, except that mode 2 with
/// 3 <= n <= 256 makes the image lx8p, its pixels chosen with Floyd-Steinberg
/// error diffusion over the quantizer's palette.
bool LXReduceColors(TLXBitmap& img, int n, int mode, void* sender = nullptr, const TLXProgressFunc& progress = nullptr);

/// Every pixel of the rectangle [x1, x2) x [y1, y2) of an lx24RGB image takes
/// its grey (the GreyWeights of the settings) in all three channels.
bool LXConvertToGrey(TLXBitmap& img, int x1, int y1, int x2, int y2, void* sender = nullptr,
                     const TLXProgressFunc& progress = nullptr);

}  // namespace lx
