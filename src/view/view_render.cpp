/*
 * Draws a rectangle of a source bitmap, scaled, into an lx24RGB destination with RenderRectEx,
 * clipped to the destination and an optional clip rectangle. When both coordinate maps are given,
 * the visible destination columns and rows are first turned into absolute source indices, so the
 * renderer samples exactly those pixels.
 */
#include "view/view_render.h"

#include <algorithm>

#include "image/bitmap.h"
#include "image/render.h"

namespace lx {

void LXViewDrawImage(const TLXViewDrawArgs& a) {
  TLXBitmap* dst = a.Dest;
  TLXBitmap* src = a.Source;
  if (!dst || !src || dst->PixelFormat() != lx24RGB || src->IsEmpty()) return;
  if (a.DstWidth <= 0 || a.DstHeight <= 0 || a.SrcWidth <= 0 || a.SrcHeight <= 0) return;
  TRect clip{0, 0, dst->Width(), dst->Height()};
  if (a.Clip) {
    clip.Left = std::max(clip.Left, a.Clip->left());
    clip.Top = std::max(clip.Top, a.Clip->top());
    // QRect's right() and bottom() are inclusive, so one is added to match the exclusive Right and
    // Bottom that the destination bounds use above.
    clip.Right = std::min(clip.Right, a.Clip->right() + 1);
    clip.Bottom = std::min(clip.Bottom, a.Clip->bottom() + 1);
  }
  // The view's coordinate maps become the renderer's index tables, so that
  // nearest-neighbour drawing and mouse mapping agree pixel for pixel.
  TLXRenderTables tables;
  if (a.MapX && a.MapY) {
    const int x1 = std::max({a.DstX, clip.Left, 0}), x2 = std::min({a.DstX + a.DstWidth, clip.Right, dst->Width()});
    const int y1 = std::max({a.DstY, clip.Top, 0}), y2 = std::min({a.DstY + a.DstHeight, clip.Bottom, dst->Height()});
    if (x1 >= x2 || y1 >= y2) return;
    for (int x = x1; x < x2; ++x) {
      const size_t j = size_t(x - a.DstX);
      if (j >= a.MapX->size()) break;
      tables.Cols.push_back(a.SrcX + (*a.MapX)[j]);
    }
    for (int y = y1; y < y2; ++y) {
      const size_t j = size_t(y - a.DstY);
      if (j >= a.MapY->size()) break;
      tables.Rows.push_back(a.SrcY + (*a.MapY)[j]);
    }
  }
  // An empty column table passes null, so the renderer then scales by the rectangle sizes alone.
  RenderRectEx(src, dst, a.DstX, a.DstY, a.DstWidth, a.DstHeight, a.SrcX, a.SrcY, a.SrcWidth, a.SrcHeight,
               a.EnableAlpha, 255, a.Filter, 0, 1.0, &clip, tables.Cols.empty() ? nullptr : &tables, true, true);
}

}  // namespace lx
