// Histograms and channel means of a container.
#pragma once

#include <cstdint>
#include <vector>

#include "core/progress.h"
#include "image/bitmap.h"

namespace lx {

/// One histogram entry: how many pixels have this value in each quantity.
struct TLXHistogramItem {
  uint32_t r = 0, g = 0, b = 0, grey = 0, hue = 0;
  friend bool operator==(const TLXHistogramItem&, const TLXHistogramItem&) = default;
};
using TLXHistogram = std::vector<TLXHistogramItem>;

/// What GetHistogram counts (flags may be combined).
enum : int {
  lxhRed = 1,
  lxhGreen = 2,
  lxhBlue = 4,
  lxhGrey = 8,
  lxhHue = 16,
};

/// The histogram of the pixels of rows y1..y2-1 and columns x1..x2-1 (right
/// and bottom limited to the container) that lie inside the mask when one is
/// given (mask coordinates are image coordinates). The result has 256 entries,
/// 360 with lxhHue, 65536 for lx16g. lx24RGB counts each selected quantity at
/// its own value, the hue at trunc(length * H / 360) with H from RGBToHSV;
/// lx8g and lx16g count the grey sample in every selected counter. Other
/// pixel formats give an all-zero histogram of 256 entries.
TLXHistogram GetHistogram(TLXBitmap& bmp, int flags, int x1, int y1, int x2, int y2, const TLXMask* mask = nullptr);
/// The whole container.
TLXHistogram GetHistogram(TLXBitmap& bmp, int flags, const TLXMask* mask = nullptr);

/// Per-channel means in the container's own sample units: the sum over rows
/// of (row sum div width), div height. Grey formats give the grey mean in all
/// three. Answers false (means 0) for an empty container or a format other
/// than lx24RGB, lx32RGB, lxRGB48, lx8g and lx16g.
bool GetMeanValues(TLXBitmap& bmp, double& red, double& green, double& blue);

}  // namespace lx
