// Contrast and brightness (per-channel offsets) of lx24RGB images.
#pragma once

#include "core/progress.h"
#include "image/bitmap.h"

namespace lx {

/// Stretches (contrast > 0) or flattens (contrast < 0, -100 gives the centre
/// itself) each channel about its centre: factor contrast / 10 + 1 for
/// contrast >= 0, else 1 - sqrt(-contrast) / 10; t[i] = clamp(round((i - c) *
/// factor + c)). Works on rows y1..y2-1, columns x1..x2-1 (right and bottom
/// limited to the image). Answers false (nothing changed) unless lx24RGB.
bool ContrastAdjust(TLXBitmap& bmp, int x1, int y1, int x2, int y2, double contrast, double centreRed,
                    double centreGreen, double centreBlue, void* sender = nullptr, const TLXProgressFunc& progress = {});

/// Adds an offset (-255..255) to each channel, clamped to 0..255.
bool ChannelOffset(TLXBitmap& bmp, int x1, int y1, int x2, int y2, int offsetRed, int offsetGreen, int offsetBlue,
                   void* sender = nullptr, const TLXProgressFunc& progress = {});

}  // namespace lx
