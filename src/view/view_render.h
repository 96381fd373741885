// Drawing the visible part of the view's container into the back buffer.
#pragma once

#include <QRect>
#include <vector>

#include "view/lumirex_view.h"

namespace lx {

struct TLXViewDrawArgs {
  TLXBitmap* Dest = nullptr;    ///< lx24RGB
  TLXBitmap* Source = nullptr;  ///< any pixel format
  int DstX = 0, DstY = 0, DstWidth = 0, DstHeight = 0;
  int SrcX = 0, SrcY = 0, SrcWidth = 0, SrcHeight = 0;
  TResampleFilter Filter = rfNone;
  bool EnableAlpha = true;
  const QRect* Clip = nullptr;
  /// Destination column/row to source column/row, relative to (SrcX, SrcY).
  const std::vector<int>* MapX = nullptr;
  const std::vector<int>* MapY = nullptr;
};

/// Draws the source rectangle scaled to the destination rectangle, clipped to
/// the destination and the clip; never reads or writes outside either bitmap.
void LXViewDrawImage(const TLXViewDrawArgs& a);

}  // namespace lx
