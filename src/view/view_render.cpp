#include "view/view_render.h"

#include <algorithm>

#include "image/bitmap.h"

namespace lx {

void LXViewDrawImage(const TLXViewDrawArgs& a) {
  TLXBitmap* dst = a.Dest;
  TLXBitmap* src = a.Source;
  if (!dst || !src || dst->PixelFormat() != lx24RGB || src->IsEmpty()) return;
  if (a.DstWidth <= 0 || a.DstHeight <= 0 || a.SrcWidth <= 0 || a.SrcHeight <= 0) return;
  QRect area(a.DstX, a.DstY, a.DstWidth, a.DstHeight);
  area = area.intersected(QRect(0, 0, dst->Width(), dst->Height()));
  if (a.Clip) area = area.intersected(*a.Clip);
  if (area.isEmpty()) return;
  TLXBitmap* alpha = a.EnableAlpha ? src->AlphaChannelIfPresent() : nullptr;
  if (alpha && (alpha->Width() != src->Width() || alpha->Height() != src->Height() || alpha->Full())) alpha = nullptr;
  const int sw = src->Width(), sh = src->Height();
  auto mapCol = [&](int x) {
    const int j = x - a.DstX;
    int k = (a.MapX && size_t(j) < a.MapX->size()) ? (*a.MapX)[size_t(j)]
                                                     : int(int64_t(j) * a.SrcWidth / a.DstWidth);
    return std::clamp(k + a.SrcX, 0, sw - 1);
  };
  auto mapRow = [&](int y) {
    const int j = y - a.DstY;
    int k = (a.MapY && size_t(j) < a.MapY->size()) ? (*a.MapY)[size_t(j)]
                                                     : int(int64_t(j) * a.SrcHeight / a.DstHeight);
    return std::clamp(k + a.SrcY, 0, sh - 1);
  };
  std::vector<int> cols(size_t(area.width()));
  for (int x = area.left(); x <= area.right(); ++x) cols[size_t(x - area.left())] = mapCol(x);
  const bool rgb24 = src->PixelFormat() == lx24RGB;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const int sy = mapRow(y);
    TRGB* out = reinterpret_cast<TRGB*>(dst->Scanline(y)) + area.left();
    const TRGB* in = rgb24 ? reinterpret_cast<const TRGB*>(src->Scanline(sy)) : nullptr;
    const uint8_t* ain = alpha ? alpha->Scanline(sy) : nullptr;
    for (size_t i = 0; i < cols.size(); ++i) {
      const int sx = cols[i];
      const TRGB c = in ? in[sx] : src->GetPixelRGB(sx, sy);
      if (!ain) {
        out[i] = c;
        continue;
      }
      const int al = ain[sx];
      TRGB& d = out[i];
      d.b = uint8_t(d.b + ((al * (c.b - d.b)) >> 8));
      d.g = uint8_t(d.g + ((al * (c.g - d.g)) >> 8));
      d.r = uint8_t(d.r + ((al * (c.r - d.r)) >> 8));
    }
  }
}

}  // namespace lx
