// Zoomed drawing of a container into a rectangle of an lx24RGB (or lx32RGB)
// destination, with clipping, transparency, an alpha channel and the display
// adjustments kept with the image.
#pragma once

#include <cstdint>
#include <vector>

#include "core/lx_types.h"
#include "image/resample.h"

namespace lx {

class TLXBitmap;

/// Column and row index tables of a direct drawing, indexed from the first
/// drawn column and row. A caller can keep them between paints of the same
/// geometry and hand them back.
struct TLXRenderTables {
  std::vector<int32_t> Cols;
  std::vector<int32_t> Rows;
  void Clear() {
    Cols.clear();
    Rows.clear();
  }
};

/// Draws the source rectangle (xSrc, ySrc, dxSrc, dySrc) scaled into the
/// destination rectangle (xDst, yDst, dxDst, dyDst). transparency 0..255 and
/// opacity 0..1 blend the source over the destination; enableAlpha blends with
/// the source's alpha channel. rfNone draws nearest-neighbour; other filters
/// resample first. Render operations other than 0 are drawn as 0.
void RenderRect(TLXBitmap* src, TLXBitmap* dst, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                int dxSrc, int dySrc, bool enableAlpha, int transparency, TResampleFilter filter,
                uint8_t renderOperation = 0, double opacity = 1.0);

/// RenderRect with a clip rectangle in destination coordinates (right/bottom
/// exclusive; nullptr for none), caller-held index tables (nullptr for none; an
/// empty one is filled and handed back unless freeTables) and repetition of
/// identical source rows by copying the previous destination row.
void RenderRectEx(TLXBitmap* src, TLXBitmap* dst, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                  int dxSrc, int dySrc, bool enableAlpha, int transparency, TResampleFilter filter,
                  uint8_t renderOperation, double opacity, const TRect* clip, TLXRenderTables* tables,
                  bool freeTables, bool repeatRows);

/// Draws an lx32RGB container onto dst with its top-left corner at (x, y),
/// each pixel weighted by its fourth byte a: 255 stores the pixel, 0 leaves
/// the destination, else d + floor(a * (s - d) / 256) per channel. lx24RGB and
/// lx32RGB destinations are blended in place, other formats through their
/// RGB form. The part outside dst is skipped.
void LXDrawTransparent32(TLXBitmap* src, TLXBitmap* dst, int x, int y);

}  // namespace lx
