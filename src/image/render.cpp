// RenderRect: the view's drawing operation. A direct path maps destination
// pixels to source pixels through index tables (nearest neighbour) and a
// filtered path resamples the visible source rectangle first and then draws
// the result 1:1 through the direct path.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "image/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/rounding.h"
#include "image/bitmap.h"
#include "image/resample_internal.h"

namespace lx {

namespace {

/// A window on a rectangle of another container: rows are the parent's rows
/// offset to the rectangle; nothing is copied. Byte-aligned formats only.
class TClippedRows : public TLXBitmap {
 public:
  // The window copies the parent's format, palette and display range. Its row length covers just w
  // pixels at alignment 8, because Scanline reads through the parent's rows and never through a
  // block of its own.
  TClippedRows(TLXBitmap* parent, int x, int y, int w, int h) : parent_(parent), x_(x), y_(y) {
    width_ = w;
    height_ = h;
    pixelFormat_ = parent->PixelFormat();
    bitCount_ = parent->BitCount();
    channelCount_ = parent->ChannelCount();
    rowLen_ = LXRowLen(w, bitCount_, 8);
    location_ = parent->Location();
    needsAllocation_ = false;
    palette_ = parent->Palette();
    DisplayRangeMin = parent->DisplayRangeMin;
    DisplayRangeMax = parent->DisplayRangeMax;
  }
  // The byte offset is x * bitCount / 8: x = 10 at 24 bits is 30 bytes. This is only exact when
  // the bit count is a multiple of 8.
  uint8_t* Scanline(int row) override { return parent_->Scanline(y_ + row) + int64_t(x_) * bitCount_ / 8; }
  // Refusing Allocate keeps the window from ever getting storage of its own.
  bool Allocate(int, int, TLXPixelFormat) override { return false; }

 private:
  // The parent must outlive the window, since every row points into it.
  TLXBitmap* parent_;
  int x_, y_;
};

/// Display adjustments of 24/32/48-bit colour sources.
struct TAdjust {
  bool On = false;
  // Contrast factor in 16.16 fixed point: 65536 is 1.0.
  int64_t C = 65536;
  // Init fills these from ChannelOffsets[2], [1] and [0], in that order.
  int Off[3] = {0, 0, 0};  ///< for bytes B, G, R
  bool Range = false;
  double Min = 0, Max = 0;
  // One table per output byte for 8-bit channels, built by Apply with mid 128 and top 255.
  uint8_t Lut[3][256];
  const TLXMask* Mask = nullptr;  ///< adjust only selected pixels when set

  bool Selected(int x, int y) const {
    // Pixels outside the mask's size count as not selected and are drawn unchanged.
    return !Mask || (x < Mask->Width() && y < Mask->Height() && Mask->GetPixel(x, y) != 0);
  }

  void Init(const TLXBitmap& s, uint8_t renderOperation) {
    Range = s.DisplayRangeMax != s.DisplayRangeMin;
    // When nothing asks for an adjustment, pixels pass through unchanged and neither the factor
    // nor the tables are built.
    On = s.DisplayFlag != 0 || s.Contrast != 0 || renderOperation != 0 || Range;
    if (!On) return;
    // Positive contrast gives 1 + c / 10, so 10 gives 2.0 (131072). Negative contrast gives 1 -
    // sqrt(-c) / 10, so -25 gives 0.5 (32768).
    C = s.Contrast < 0 ? int64_t((1.0 - std::sqrt(-double(s.Contrast)) / 10.0) * 65536.0)
                       : int64_t((s.Contrast / 10.0 + 1.0) * 65536.0);
    Off[0] = s.ChannelOffsets[2];
    Off[1] = s.ChannelOffsets[1];
    Off[2] = s.ChannelOffsets[0];
    Min = s.DisplayRangeMin;
    Max = s.DisplayRangeMax;
    if (s.Mask() && !s.Mask()->IsEmpty()) Mask = s.Mask();
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) Lut[c][v] = Apply(v, c, 128, 255);
  }
  /// The contrast and offset rule around mid (128 or 32768), then the range.
  uint8_t Apply(int64_t v, int c, int64_t mid, int64_t top) const {
    // With C = 131072, v = 150, offset 0 and mid 128: (2 * 22) + 128 = 172.
    int64_t p = ((C * (v + Off[c] - mid)) >> 16) + mid;
    p = std::clamp<int64_t>(p, 0, top);
    // Without a range, 16-bit results are reduced to their high byte.
    if (!Range) return top == 255 ? uint8_t(p) : uint8_t(p >> 8);
    const int64_t lo = int64_t(Min), hi = int64_t(Max);
    p = std::min(std::max(p, lo), hi);
    // With a range, the value is held within [Min, Max] and then stretched: Min 0, Max 1000 and p
    // = 500 give 127.
    return ClampByte(int64_t((p - lo) / (Max - Min) * 255.0));
  }
};

/// Grey stretch of a display range: trunc((min(v, max) - min) / (max - min) * 255).
inline uint8_t RangeGrey(double v, double mn, double mx) {
  // For v = 300, mn = 100, mx = 500: 200 / 400 * 255 = 127.5, truncated to 127.
  return ClampByte(int64_t((std::min(v, mx) - mn) / (mx - mn) * 255.0));
}

/// Converts the source pixels X[0..n) of row srow to B, G, R bytes.
void FetchRow(TLXBitmap* src, int srow, const int32_t* X, int n, uint8_t* out, const TAdjust& adj,
              const uint8_t* greyLut, const TRGB* pal) {
  // Each output pixel is 3 bytes in B, G, R order, and X holds the source column of each one.
  const uint8_t* s = src->Scanline(srow);
  switch (src->PixelFormat()) {
    case lx1g:
      for (int i = 0; i < n; ++i, out += 3) {
        const int x = X[i];
        // Bits run from the most significant one: column 10 is byte 1, mask 0x80 >> 2 = 0x20.
        const uint8_t v = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        out[0] = out[1] = out[2] = v;
      }
      break;
    case lx8p:
      for (int i = 0; i < n; ++i, out += 3) {
        // A full byte indexes pal, so the caller passes 256 entries.
        const TRGB c = pal[s[X[i]]];
        out[0] = c.b; out[1] = c.g; out[2] = c.r;
      }
      break;
    case lx8g:
      for (int i = 0; i < n; ++i, out += 3) out[0] = out[1] = out[2] = greyLut[s[X[i]]];
      break;
    case lx16g: {
      const uint16_t* w = reinterpret_cast<const uint16_t*>(s);
      const bool range = src->DisplayRangeMax != src->DisplayRangeMin;
      for (int i = 0; i < n; ++i, out += 3)
        out[0] = out[1] = out[2] =
            range ? RangeGrey(w[X[i]], src->DisplayRangeMin, src->DisplayRangeMax) : uint8_t(w[X[i]] >> 8);
      break;
    }
    case lx32f: {
      const float* f = reinterpret_cast<const float*>(s);
      const double mn = src->DisplayRangeMin, mx = src->DisplayRangeMax;
      for (int i = 0; i < n; ++i, out += 3) {
        const double v = f[X[i]];
        // Without a range the value is read as 0..1: 0.5 gives Round(127.5). With a range it is
        // stretched between min and max.
        const uint8_t g = mx != mn ? ClampByte(int64_t((v - mn) / (mx - mn) * 255.0))
                                   : (v >= 1.0 ? 255 : v <= 0.0 ? 0 : ClampByte(Round(v * 255.0)));
        out[0] = out[1] = out[2] = g;
      }
      break;
    }
    case lx24RGB:
      // The adjustment test is hoisted out of the pixel loop for the common 24-bit case.
      if (adj.On) {
        for (int i = 0; i < n; ++i, out += 3) {
          const uint8_t* p = s + int64_t(X[i]) * 3;
          if (adj.Selected(X[i], srow)) {
            out[0] = adj.Lut[0][p[0]]; out[1] = adj.Lut[1][p[1]]; out[2] = adj.Lut[2][p[2]];
          } else {
            out[0] = p[0]; out[1] = p[1]; out[2] = p[2];
          }
        }
      } else {
        for (int i = 0; i < n; ++i, out += 3) {
          const uint8_t* p = s + int64_t(X[i]) * 3;
          out[0] = p[0]; out[1] = p[1]; out[2] = p[2];
        }
      }
      break;
    case lx32RGB:
      for (int i = 0; i < n; ++i, out += 3) {
        const uint8_t* p = s + int64_t(X[i]) * 4;
        if (adj.On && adj.Selected(X[i], srow)) {
          out[0] = adj.Lut[0][p[0]]; out[1] = adj.Lut[1][p[1]]; out[2] = adj.Lut[2][p[2]];
        } else {
          out[0] = p[0]; out[1] = p[1]; out[2] = p[2];
        }
      }
      break;
    case lxRGB48: {
      const uint16_t* w = reinterpret_cast<const uint16_t*>(s);
      for (int i = 0; i < n; ++i, out += 3) {
        // The order is reversed here because the stored samples are R, G, B and the output is B,
        // G, R. Off[c] follows the output byte.
        const uint16_t* p = w + int64_t(X[i]) * 3;  // R, G, B
        if (adj.On && adj.Selected(X[i], srow)) {
          out[0] = adj.Apply(p[2], 0, 32768, 65535);
          out[1] = adj.Apply(p[1], 1, 32768, 65535);
          out[2] = adj.Apply(p[0], 2, 32768, 65535);
        } else {
          out[0] = uint8_t(p[2] >> 8); out[1] = uint8_t(p[1] >> 8); out[2] = uint8_t(p[0] >> 8);
        }
      }
      break;
    }
    default:  // lxCMYK, lxCIELab: the container's own conversion
      for (int i = 0; i < n; ++i, out += 3) {
        const TRGB c = src->GetPixelRGB(X[i], srow);
        out[0] = c.b; out[1] = c.g; out[2] = c.r;
      }
      break;
  }
}

// Destination and source rectangles after clipping to both containers. X1..Y2 may be narrower
// still where a clip rectangle applies.
struct TGeometry {
  int XDst, YDst, DxDst, DyDst, XSrc, YSrc, DxSrc, DySrc;
  double RatioX, RatioY;
  int X1, Y1, X2, Y2;  ///< drawn area, right/bottom exclusive
};

// An alpha that is Full, of another size or not 8-bit grey is ignored, and the source is drawn
// opaque.
bool AlphaUsable(TLXBitmap* src, bool enableAlpha) {
  TLXBitmap* a = src->AlphaChannelIfPresent();
  return enableAlpha && a && !a->Full() && a->Width() == src->Width() && a->Height() == src->Height() &&
         a->PixelFormat() == lx8g;
}

void DirectDraw(TLXBitmap* src, TLXBitmap* dst, TGeometry& g, bool enableAlpha, int transparency,
                uint8_t renderOperation, double opacity, TLXRenderTables* tables, bool freeTables, bool repeatRows) {
  const int sw = src->Width(), sh = src->Height();
  const bool useAlpha = AlphaUsable(src, enableAlpha);
  // Plain means no blending, so destination pixels are only overwritten.
  const bool plain = transparency > 254 && opacity >= 1.0 && !useAlpha;
  const int dstBytes = dst->PixelFormat() == lx32RGB ? 4 : 3;
  TAdjust adj;
  const TLXPixelFormat sf = src->PixelFormat();
  if (sf == lx24RGB || sf == lx32RGB || sf == lxRGB48) adj.Init(*src, renderOperation);

  // Unscaled 24-bit rows move as blocks.
  const int64_t stepX = int64_t(double(g.DxSrc) / g.DxDst * 16384.0), stepY = int64_t(double(g.DySrc) / g.DyDst * 16384.0);
  if (sf == lx24RGB && dstBytes == 3 && stepX == 16384 && stepY == 16384 && plain && !adj.On &&
      renderOperation == 0) {
    const int sx = g.XSrc + (g.X1 - g.XDst), sy = g.YSrc + (g.Y1 - g.YDst);
    // If the source rectangle would run past the source, the general path with index tables is
    // taken instead.
    if (sx >= 0 && sy >= 0 && sx + (g.X2 - g.X1) <= sw && sy + (g.Y2 - g.Y1) <= sh) {
      const size_t n = size_t(g.X2 - g.X1) * 3;
      for (int y = g.Y1; y < g.Y2; ++y)
        std::memcpy(dst->Scanline(y) + int64_t(g.X1) * 3, src->Scanline(sy + (y - g.Y1)) + int64_t(sx) * 3, n);
      return;
    }
  }

  // Index tables: the caller's as they are, else built here.
  TLXRenderTables local;
  // Caller tables are used only when both are non-empty. The drawn area ends at the first entry
  // outside the source.
  const bool callerTables = tables && !tables->Cols.empty() && !tables->Rows.empty();
  TLXRenderTables& t = callerTables ? *tables : local;
  int nx = g.X2 - g.X1, ny = g.Y2 - g.Y1;
  if (callerTables) {
    nx = std::min<int>(nx, int(t.Cols.size()));
    ny = std::min<int>(ny, int(t.Rows.size()));
    for (int i = 0; i < nx; ++i)
      if (t.Cols[size_t(i)] < 0 || t.Cols[size_t(i)] >= sw) { nx = i; break; }
    for (int i = 0; i < ny; ++i)
      if (t.Rows[size_t(i)] < 0 || t.Rows[size_t(i)] >= sh) { ny = i; break; }
    if (nx <= 0 || ny <= 0) return;
  } else {
    t.Cols.resize(size_t(nx));
    t.Rows.resize(size_t(ny));
    for (int i = 0; i < nx; ++i)
      t.Cols[size_t(i)] = int32_t(std::clamp<int64_t>(int64_t((g.X1 + i - g.XDst) * g.RatioX + g.XSrc), 0, sw - 1));
    for (int i = 0; i < ny; ++i)
      t.Rows[size_t(i)] = int32_t(std::clamp<int64_t>(int64_t((g.Y1 + i - g.YDst) * g.RatioY + g.YSrc), 0, sh - 1));
  }

  uint8_t greyLut[256];
  if (sf == lx8g) {
    const bool range = src->DisplayRangeMax != src->DisplayRangeMin;
    for (int v = 0; v < 256; ++v)
      greyLut[v] = range ? RangeGrey(v, src->DisplayRangeMin, src->DisplayRangeMax) : uint8_t(v);
  }
  TRGB pal[256];
  if (sf == lx8p)
    for (int i = 0; i < 256; ++i) pal[i] = src->GetPaletteEntry(i);

  const int constAlpha = int(transparency * opacity);
  const int transp = std::clamp(transparency, 0, 255);
  TLXBitmap* alpha = useAlpha ? src->AlphaChannelIfPresent() : nullptr;
  std::vector<uint8_t> buf(size_t(nx) * 3);
  int prevRow = -1;
  for (int r = 0; r < ny; ++r) {
    const int srow = t.Rows[size_t(r)];
    const int y = g.Y1 + r;
    uint8_t* d = dst->Scanline(y) + int64_t(g.X1) * dstBytes;
    // A row that repeats the previous source row copies the destination row above, which the
    // previous pass just wrote. The first row never does this, since prevRow starts at -1.
    if (plain && repeatRows && srow == prevRow && dst->Location() != lxFile) {
      std::memcpy(d, dst->Scanline(y - 1) + int64_t(g.X1) * dstBytes, size_t(nx) * dstBytes);
      continue;
    }
    prevRow = srow;
    // A plain 24-bit target receives FetchRow's bytes in place, and any other case goes through
    // buf.
    const bool direct = plain && dstBytes == 3;
    uint8_t* o = direct ? d : buf.data();
    FetchRow(src, srow, t.Cols.data(), nx, o, adj, greyLut, pal);
    if (plain) {
      if (!direct)
        for (int i = 0; i < nx; ++i) {
          // A 32-bit target gets an opaque fourth byte.
          d[4 * i] = o[3 * i]; d[4 * i + 1] = o[3 * i + 1]; d[4 * i + 2] = o[3 * i + 2]; d[4 * i + 3] = 255;
        }
      continue;
    }
    const uint8_t* arow = alpha ? alpha->Scanline(srow) : nullptr;
    const int aConst = int(opacity * std::min(transp, constAlpha));
    for (int i = 0; i < nx; ++i) {
      // Per-pixel alpha comes from the alpha row at the same source column, capped by transparency
      // and scaled by opacity.
      const int a = arow ? int(opacity * std::min<int>(transp, arow[t.Cols[size_t(i)]])) : aConst;
      uint8_t* q = d + int64_t(i) * dstBytes;
      const uint8_t* s = o + 3 * i;
      // The result is q + a * (s - q) / 256: with a = 128, s = 200 and q = 100 it is 150.
      for (int c = 0; c < 3; ++c) q[c] = uint8_t(q[c] + ((a * (int(s[c]) - int(q[c]))) >> 8));
    }
  }
  // Tables built here are handed back to a caller that passed empty ones and wants to keep them,
  // so the next call can reuse them.
  if (!callerTables && tables && !freeTables) *tables = std::move(local);
}

/// Copy of a rectangle of an lx1g container, bits shifted to column 0.
void CopyBitsRect(TLXBitmap* src, int x, int y, int w, int h, TLXBitmap& out) {
  out.Allocate(w, h, lx1g);
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src->Scanline(y + r);
    uint8_t* d = out.Scanline(r);
    // Each row is cleared first because set bits are ORed in below.
    std::memset(d, 0, size_t(out.RowLen()));
    for (int i = 0; i < w; ++i) {
      const int sx = x + i;
      if (s[sx >> 3] & (0x80 >> (sx & 7))) d[i >> 3] |= uint8_t(0x80 >> (i & 7));
    }
  }
}

}  // namespace

// Draws the source rectangle scaled onto the destination rectangle of a 24-bit or 32-bit target.
// Empty containers and non-positive sizes draw nothing.
void RenderRectEx(TLXBitmap* src, TLXBitmap* dst, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                  int dxSrc, int dySrc, bool enableAlpha, int transparency, TResampleFilter filter,
                  uint8_t renderOperation, double opacity, const TRect* clip, TLXRenderTables* tables,
                  bool freeTables, bool repeatRows) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty()) return;
  if (dst->PixelFormat() != lx24RGB && dst->PixelFormat() != lx32RGB) return;
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return;
  const int dw = dst->Width(), dh = dst->Height(), sw = src->Width(), sh = src->Height();
  if (xDst >= dw || yDst >= dh) return;
  // The guard holds read access to the source for the whole call, including the recursive second
  // pass.
  TLXAccessGuard guard(src, TLXAccessGuard::kRead);

  // Clip to the destination, moving the source origin along.
  const double ratioX = double(dxSrc) / dxDst, ratioY = double(dySrc) / dyDst;
  int64_t xd = xDst, yd = yDst, dxd = dxDst, dyd = dyDst, xs = xSrc, ys = ySrc, dxs = dxSrc, dys = dySrc;
  // Clipping the top moves the source by the clipped distance times the ratio: yDst = -10 with
  // ratio 2 skips 20 source rows and 10 destination rows.
  if (yd < 0) {
    dyd += yd;
    const int64_t c = Round(-double(yd) * ratioY);
    dys -= c;
    ys += c;
    yd = 0;
  }
  if (xd < 0) {
    dxd += xd;
    const int64_t c = Round(-double(xd) * ratioX);
    dxs -= c;
    xs += c;
    xd = 0;
  }
  // The overhang at the bottom and right is cut from the source, scaled and truncated.
  if (yd + dyd > dh) {
    const int64_t e = yd + dyd - dh;
    dyd -= e;
    dys -= int64_t(double(e) * ratioY);
  }
  if (xd + dxd > dw) {
    const int64_t e = xd + dxd - dw;
    dxd -= e;
    dxs -= int64_t(double(e) * ratioX);
  }
  xd = std::clamp<int64_t>(xd, 0, dw - 1);
  yd = std::clamp<int64_t>(yd, 0, dh - 1);
  dxd = std::clamp<int64_t>(dxd, 0, dw);
  dyd = std::clamp<int64_t>(dyd, 0, dh);
  xs = std::clamp<int64_t>(xs, 0, sw - 1);
  ys = std::clamp<int64_t>(ys, 0, sh - 1);
  dxs = std::clamp<int64_t>(dxs, 0, sw);
  dys = std::clamp<int64_t>(dys, 0, sh);
  if (dxd == 0 || dyd == 0 || dxs == 0 || dys == 0) return;

  TGeometry g{int(xd), int(yd), int(dxd), int(dyd), int(xs), int(ys), int(dxs), int(dys), ratioX, ratioY, 0, 0, 0, 0};
  // The drawn area starts as the clipped destination rectangle and can only shrink.
  int64_t x1 = g.XDst, y1 = g.YDst, x2 = int64_t(g.XDst) + g.DxDst, y2 = int64_t(g.YDst) + g.DyDst;
  if (clip) {
    x1 = std::max<int64_t>(x1, clip->Left);
    y1 = std::max<int64_t>(y1, clip->Top);
    x2 = std::min<int64_t>(x2, clip->Right);
    y2 = std::min<int64_t>(y2, clip->Bottom);
  }
  x2 = std::min<int64_t>(x2, dw);
  y2 = std::min<int64_t>(y2, dh);
  if (x1 >= x2 || y1 >= y2) return;
  g.X1 = int(x1); g.Y1 = int(y1); g.X2 = int(x2); g.Y2 = int(y2);

  filter = LXMapPlatformFilter(filter);
  // With no filter, or with equal sizes, pixels map straight through the index tables.
  if (filter == rfNone || (g.DxSrc == g.DxDst && g.DySrc == g.DyDst)) {
    DirectDraw(src, dst, g, enableAlpha, transparency, renderOperation, opacity, tables, freeTables, repeatRows);
    return;
  }

  // Filtered: resample the source rectangle to the destination size, then draw it 1:1.
  const int w = std::min(g.DxSrc, sw - g.XSrc), h = std::min(g.DySrc, sh - g.YSrc);
  const bool useAlpha = AlphaUsable(src, enableAlpha);
  const bool projection = filter == rfProjectBW || filter == rfProjectWB;
  const TLXPixelFormat sf = src->PixelFormat();
  TLXBitmap temp;
  const TRect tclip{g.X1 - g.XDst, g.Y1 - g.YDst, g.X2 - g.XDst, g.Y2 - g.YDst};
  // Only an unprojected 1-bit reduction without alpha takes the box reduction. Everything else is
  // resampled.
  if (g.DxSrc < g.DxDst || sf != lx1g || useAlpha || projection) {
    if (sf == lx1g) {
      TLXBitmap part;
      CopyBitsRect(src, g.XSrc, g.YSrc, w, h, part);
      // The 1-bit rectangle is first copied to column 0, because TClippedRows cannot offset inside
      // a byte.
      temp.Allocate(g.DxDst, g.DyDst, projection ? lx1g : lx24RGB);
      _Resample1BitEx(&part, &temp, filter);
    } else {
      TClippedRows part(src, g.XSrc, g.YSrc, w, h);
      // These formats are resampled in their own format; all others become 24-bit RGB.
      const bool keeps = sf == lx24RGB || sf == lx8g || sf == lx16g ||
                         (sf == lxRGB48 && (filter == rfBilinear || filter == rfBicubic));
      temp.Allocate(g.DxDst, g.DyDst, keeps ? sf : lx24RGB);
      std::unique_ptr<TClippedRows> alphaPart;
      if (useAlpha) alphaPart = std::make_unique<TClippedRows>(src->AlphaChannelIfPresent(), g.XSrc, g.YSrc, w, h);
      // tclip is the visible part, relative to the destination rectangle's origin.
      _ResampleEx(&part, &temp, alphaPart.get(), &tclip, nullptr, {}, filter);
    }
    // The alpha is scaled to the same size and attached to temp, so the second pass blends with
    // it.
    if (useAlpha) {
      TLXBitmap* a = src->AlphaChannelIfPresent();
      TClippedRows apart(a, g.XSrc, g.YSrc, w, h);
      auto ta = std::make_unique<TLXBitmap>(g.DxDst, g.DyDst, lx8g);
      ResampleGray8(&apart, ta.get(), filter, &tclip);
      ta->SetFull(a->Full());
      temp.ReplaceAlphaChannel(std::move(ta));
    }
  } else {
    temp.Allocate(g.DxDst, g.DyDst, lx24RGB);
    BoxReduce1Bit(src, g.XSrc, g.YSrc, &temp, g.YSrc + h - 1, g.XSrc + w - 1);
  }
  if (temp.IsEmpty()) return;
  // The display fields move to temp because the second pass applies them through TAdjust.
  std::copy(src->ChannelOffsets, src->ChannelOffsets + 4, temp.ChannelOffsets);
  temp.DisplayFlag = src->DisplayFlag;
  temp.Contrast = src->Contrast;
  temp.DisplayRangeMin = src->DisplayRangeMin;
  temp.DisplayRangeMax = src->DisplayRangeMax;
  // temp already has the destination size, so this pass draws it 1:1 with rfNone and builds its
  // own tables.
  RenderRectEx(&temp, dst, g.XDst, g.YDst, g.DxDst, g.DyDst, 0, 0, g.DxDst, g.DyDst, enableAlpha, transparency, rfNone,
               renderOperation, opacity, clip, nullptr, true, false);
}

void RenderRect(TLXBitmap* src, TLXBitmap* dst, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                int dxSrc, int dySrc, bool enableAlpha, int transparency, TResampleFilter filter,
                uint8_t renderOperation, double opacity) {
  // Draws with no clip rectangle and no caller tables.
  RenderRectEx(src, dst, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, enableAlpha, transparency, filter,
               renderOperation, opacity, nullptr, nullptr, true, false);
}

// Composites a 32-bit source with per-pixel alpha in its fourth byte at (x, y). 24-bit and 32-bit
// targets are blended in their bytes, and other formats through GetPixelRGB and SetPixelRGB.
void LXDrawTransparent32(TLXBitmap* src, TLXBitmap* dst, int x, int y) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty() || src->PixelFormat() != lx32RGB || src == dst) return;
  TLXAccessGuard guard(src, TLXAccessGuard::kRead);
  const int x1 = std::max(0, x), y1 = std::max(0, y);
  const int x2 = int(std::min<int64_t>(dst->Width(), int64_t(x) + src->Width()));
  const int y2 = int(std::min<int64_t>(dst->Height(), int64_t(y) + src->Height()));
  if (x1 >= x2 || y1 >= y2) return;
  const TLXPixelFormat df = dst->PixelFormat();
  const int bytes = df == lx24RGB ? 3 : df == lx32RGB ? 4 : 0;
  std::vector<uint8_t> row(size_t(x2 - x1) * 4);
  for (int dy = y1; dy < y2; ++dy) {
    // x1 - x is the first visible source column: x = -5 starts at column 5.
    std::memcpy(row.data(), src->Scanline(dy - y) + int64_t(x1 - x) * 4, row.size());
    uint8_t* d = bytes ? dst->Scanline(dy) + int64_t(x1) * bytes : nullptr;
    for (int i = 0; i < x2 - x1; ++i) {
      const uint8_t* s = row.data() + 4 * i;
      const int a = s[3];
      // Alpha 0 leaves the target untouched. Alpha 255 copies the source exactly, since the blend
      // would give 254 for s = 255 and q = 0.
      if (a == 0) continue;
      if (bytes) {
        uint8_t* q = d + int64_t(i) * bytes;
        for (int c = 0; c < 3; ++c) q[c] = a == 255 ? s[c] : uint8_t(q[c] + ((a * (int(s[c]) - int(q[c]))) >> 8));
        continue;
      }
      // o holds b, g, r, matching the source bytes in B, G, R order.
      TRGB o = dst->GetPixelRGB(x1 + i, dy);
      if (a == 255) {
        o = TRGB{s[0], s[1], s[2]};
      } else {
        o.b = uint8_t(o.b + ((a * (int(s[0]) - int(o.b))) >> 8));
        o.g = uint8_t(o.g + ((a * (int(s[1]) - int(o.g))) >> 8));
        o.r = uint8_t(o.r + ((a * (int(s[2]) - int(o.r))) >> 8));
      }
      dst->SetPixelRGB(x1 + i, dy, PackRGB(o));
    }
  }
  // Changed is called once, after the whole area is drawn.
  dst->Changed();
}

}  // namespace lx
