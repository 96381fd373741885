/*
 * Builds device-independent bitmap blocks from containers and draws them onto caller-owned
 * rasters. _CopyBitmaptoDIBEx fills a block with header, colour table and bottom-up rows;
 * _DIBDrawTo stretches a block nearest-neighbour onto a TLXRasterCanvas; PrintPict chains the two
 * for one unscaled band. RenderToCanvas either draws one unfiltered block of the whole image, or
 * resamples into a temporary container at the target size and passes it to PrintPict band by band.
 * RenderRectToCanvas wraps the canvas in a TLXCanvasBitmap so that RenderRect writes straight into
 * the caller's memory.
 */
#include "image/render_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "core/log.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "image/render.h"
#include "image/resample_internal.h"

namespace lx {

namespace {

// Writes little-endian whatever the host byte order, as the block header requires.
void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Logging costs nothing beyond this check unless a debug log file is configured.
bool LogOn() { return !LXGlobalSettings().DebugLogFile.empty(); }
void Log(const std::string& s) {
  if (LogOn()) LXDebugLog(s);
}

// A negative setting means derive it from physical memory: 1,100,000,000 bytes gives
// 1,000,000,000; unknown memory (0 or less) gives 32 MiB.
int64_t MinFileSizeSetting() {
  const int64_t m = LXGlobalSettings().MinFileSize;
  if (m >= 0) return m;
  const int64_t phys = LXPhysicalMemory();
  return phys > 0 ? int64_t(Round(double(phys) / 1.1)) : 33554432;
}

/// For lx24RGB with an alpha channel: c' = b + floor((c - b) * a / 256).
void MergeAlphaWithColor(TLXBitmap* b, TColor background) {
  TLXBitmap* a = b->AlphaChannelIfPresent();
  // Silently does nothing without a same-sized alpha channel or for any format but lx24RGB.
  if (!a || b->PixelFormat() != lx24RGB || a->Width() != b->Width() || a->Height() != b->Height()) return;
  const TRGB bg = ColorToRGB(background);
  // Ordered B, G, R to match the byte order of the pixels. Example: c = 200, b = 255, a = 128
  // gives 255 + floor(-55 * 128 / 256) = 227.
  const int bb[3] = {bg.b, bg.g, bg.r};
  for (int y = 0; y < b->Height(); ++y) {
    uint8_t* p = b->Scanline(y);
    const uint8_t* al = a->Scanline(y);
    for (int x = 0; x < b->Width(); ++x)
      for (int c = 0; c < 3; ++c) p[3 * x + c] = uint8_t(bb[c] + (((int(p[3 * x + c]) - bb[c]) * al[x]) >> 8));
  }
}

// count is in bytes, so all three channels of each pixel pass through the table.
void ApplyGamma24(uint8_t* row, int64_t count, const uint8_t table[256]) {
  for (int64_t i = 0; i < count; ++i) row[i] = table[row[i]];
}

}  // namespace

// Each header field answers 0 when the block is shorter than the 40-byte header.
int32_t TLXDibBlock::Width() const { return Bytes.size() >= 40 ? int32_t(Get32(Bytes.data() + 4)) : 0; }
int32_t TLXDibBlock::Height() const { return Bytes.size() >= 40 ? int32_t(Get32(Bytes.data() + 8)) : 0; }
int TLXDibBlock::BitCount() const { return Bytes.size() >= 40 ? Bytes[14] | (Bytes[15] << 8) : 0; }
int TLXDibBlock::ColorTableSize() const {
  const int bits = BitCount();
  // In bytes: 1 bit gives 8 (two entries), 8 bits gives 1024, 24 bits gives 0.
  return bits < 9 ? 4 << bits : 0;
}
// Rounds each row up to whole 32-bit words: width 10 at 24 bits gives (240 + 31) / 32 * 4 = 32.
int64_t TLXDibBlock::RowBytes() const { return ((int64_t(Width()) * BitCount() + 31) / 32) * 4; }

void LXGammaTable(double gamma, uint8_t table[256]) {
  // Example: gamma 2 maps 64 to round(255 * sqrt(64 / 255)) = 128.
  for (int i = 0; i < 256; ++i)
    table[i] = ClampByte(Round(255.0 * std::pow(i / 255.0, 1.0 / gamma)));
}

std::unique_ptr<TLXDibBlock> _CopyBitmaptoDIBEx(TLXBitmap* src, int x1, int y1, int dpiY, int dpiX, int y2, int x2) {
  Log("_CopyBitmaptoDIBEx: begin");
  if (!src || src->IsEmpty()) return nullptr;
  TLXAccessGuard guard(src, TLXAccessGuard::kRead);
  const TLXPixelFormat f = src->PixelFormat();
  // Other formats go through a 24-bit copy and a recursive call with the same rectangle.
  if (f != lx1g && f != lx8p && f != lx8g && f != lx24RGB) {
    Log("_CopyBitmaptoDIBEx: not supported pixel format, converting to 24bit and recurse");
    TLXBitmap temp;
    temp.Assign(*src);
    temp.SetPixelFormat(lx24RGB);
    if (temp.IsEmpty()) return nullptr;
    return _CopyBitmaptoDIBEx(&temp, x1, y1, dpiY, dpiX, y2, x2);
  }
  // Zero ends are replaced before clamping, so an explicit 0 can never select an empty range.
  if (x2 == 0) x2 = src->Width();
  if (y2 == 0) y2 = src->Height();
  // The rectangle must lie inside the source.
  x1 = std::clamp(x1, 0, src->Width());
  y1 = std::clamp(y1, 0, src->Height());
  x2 = std::clamp(x2, 0, src->Width());
  y2 = std::clamp(y2, 0, src->Height());
  const int width = x2 - x1, height = y2 - y1;
  // Also catches x2 < x1 after clamping.
  if (width <= 0 || height <= 0) return nullptr;
  const int bits = f == lx1g ? 1 : f == lx24RGB ? 24 : 8;
  const int64_t rowBytes = ((int64_t(width) * bits + 31) / 32) * 4;
  const int table = bits == 1 ? 8 : bits == 8 ? 1024 : 0;
  // Colour table, rows, 40 header bytes and 4 bytes of slack; a 24-bit 10 x 2 block takes 0 + 64 +
  // 44 = 108.
  const int64_t total = table + rowBytes * height + 44;
  Log("_CopyBitmaptoDIBEx: allocate " + std::to_string(total) + " bytes");
  auto block = std::make_unique<TLXDibBlock>();
  try {
    // Zero filling leaves the unused header fields at 0 and row padding clear; the unaligned 1-bit
    // path depends on it because it only sets bits.
    block->Bytes.assign(size_t(total), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  uint8_t* h = block->Bytes.data();
  Put32(h, 40);
  Put32(h + 4, uint32_t(width));
  Put32(h + 8, uint32_t(height));
  Put16(h + 12, 1);
  Put16(h + 14, uint16_t(bits));
  // Converts dots per inch to pixels per metre: 200 dpi gives 7874.
  Put32(h + 24, uint32_t(int64_t(dpiX * 39.3700787)));
  Put32(h + 28, uint32_t(int64_t(dpiY * 39.3700787)));
  uint8_t* t = h + 40;
  if (bits == 1) {
    Log("_CopyBitmaptoDIBEx: lx1g");
    // Entry 0 stays black from the zero fill; entry 1 becomes white.
    Put32(t + 4, 0xFFFFFFFF);
  } else if (bits == 8) {
    Log("_CopyBitmaptoDIBEx: lx8g or lx8p");
    for (int i = 0; i < 256; ++i) {
      // lx8g gets a grey ramp, so pixel values index the table unchanged.
      const TRGB c = f == lx8p ? src->GetPaletteEntry(i) : TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
      t[4 * i] = c.b;
      t[4 * i + 1] = c.g;
      t[4 * i + 2] = c.r;
    }
  } else {
    Log("_CopyBitmaptoDIBEx: lx24RGB");
  }
  uint8_t* out = t + table;
  const int64_t srcBits = src->RowLen() * 8;
  // Rows are written bottom-up: the rectangle's last row goes first.
  for (int y = y2 - 1; y >= y1; --y, out += rowBytes) {
    const uint8_t* s = src->Scanline(y);
    if (bits == 24) {
      std::memcpy(out, s + int64_t(x1) * 3, size_t(width) * 3);
    } else if (bits == 8) {
      std::memcpy(out, s + x1, size_t(width));
    } else if ((x1 & 7) == 0) {
      // Byte-aligned 1-bit rows copy whole bytes, capped by what remains of the source row, so
      // trailing bits come from the source.
      std::memcpy(out, s + x1 / 8, size_t(std::min<int64_t>(rowBytes, src->RowLen() - x1 / 8)));
    } else {
      // Shift so that source bit x1 becomes the first bit; bits past the width
      // come from the rest of the source row.
      const int64_t n = std::min<int64_t>(rowBytes * 8, srcBits - x1);
      for (int64_t i = 0; i < n; ++i) {
        const int64_t sx = x1 + i;
        if (s[sx >> 3] & (0x80 >> (sx & 7))) out[i >> 3] |= uint8_t(0x80 >> (i & 7));
      }
    }
  }
  return block;
}

void _DIBDrawTo(TLXRasterCanvas& canvas, const TLXDibBlock& block, int xDst, int yDst, int dxDst, int dyDst, int xSrc,
                int ySrc, int dxSrc, int dySrc) {
  if (!canvas.Valid() || block.Bytes.size() < 44 || dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return;
  const int w = block.Width(), h = block.Height(), bits = block.BitCount();
  if (w <= 0 || h <= 0 || (bits != 1 && bits != 8 && bits != 24)) return;
  const int64_t rowBytes = block.RowBytes();
  // Requires header, table and all rows; the 4 slack bytes are not checked.
  if (int64_t(block.Bytes.size()) < 40 + block.ColorTableSize() + rowBytes * h) return;
  const uint8_t* table = block.Bytes.data() + 40;
  const uint8_t* bitsPtr = block.Bits();
  const int bpp = canvas.BytesPerPixel;
  // Clips to the canvas; the 64-bit sum keeps xDst + dxDst from overflowing.
  const int x1 = std::max(0, xDst), x2 = int(std::min<int64_t>(canvas.Width, int64_t(xDst) + dxDst));
  const int y1 = std::max(0, yDst), y2 = int(std::min<int64_t>(canvas.Height, int64_t(yDst) + dyDst));
  if (x1 >= x2 || y1 >= y2) return;
  std::vector<int> cols(size_t(x2 - x1));
  // Nearest source column by truncated division: dxSrc 100 onto dxDst 50 maps offset 3 to xSrc +
  // 6.
  for (int x = x1; x < x2; ++x) cols[size_t(x - x1)] = int(xSrc + int64_t(x - xDst) * dxSrc / dxDst);
  for (int y = y1; y < y2; ++y) {
    const int64_t sy = ySrc + int64_t(y - yDst) * dySrc / dyDst;
    if (sy < 0 || sy >= h) continue;
    // sy counts from the image's top, so it is flipped to index the bottom-up rows.
    const uint8_t* row = bitsPtr + (h - 1 - sy) * rowBytes;  // bottom-up
    uint8_t* d = canvas.Bits + int64_t(y) * canvas.Stride + int64_t(x1) * bpp;
    for (int i = 0; i < x2 - x1; ++i, d += bpp) {
      const int sx = cols[size_t(i)];
      if (sx < 0 || sx >= w) continue;
      const uint8_t* p;
      if (bits == 24) p = row + int64_t(sx) * 3;
      else if (bits == 8) p = table + 4 * row[sx];
      else p = table + ((row[sx >> 3] & (0x80 >> (sx & 7))) ? 4 : 0);
      d[0] = p[0];
      d[1] = p[1];
      d[2] = p[2];
      if (bpp == 4) d[3] = 255;
    }
  }
}

void PrintPict(TLXRasterCanvas& canvas, int xDst, int yDst, int rows, int width, int ySrc, int xSrc, TLXBitmap* source) {
  Log("PrintPict: calling _CopyBitmaptoDIBEx");
  // The band end is passed as y2 and x2; the 200 dpi only lands in the header.
  auto block = _CopyBitmaptoDIBEx(source, xSrc, ySrc, 200, 200, ySrc + rows, xSrc + width);
  if (!block) return;
  Log("PrintPict: calling _DIBDrawTo");
  // Destination size equals block size, so the band is copied 1:1.
  _DIBDrawTo(canvas, *block, xDst, yDst, block->Width(), block->Height(), 0, 0, block->Width(), block->Height());
  Log("PrintPict: calling GlobalFree");
}

void RenderToCanvas(TLXBitmap* src, TLXRasterCanvas& canvas, int xDst, int yDst, int dxDst, int dyDst,
                    TResampleFilter filter, double gamma, TColor background) {
  Log("TLXBitmap.RenderToCanvas: begin");
  if (!src || src->IsEmpty() || dxDst <= 0 || dyDst <= 0 || !canvas.Valid()) return;
  // The merge writes into src itself, so later draws see the flattened pixels.
  if (src->HasAlphaChannel() && !src->AlphaChannelIfPresent()->Full()) MergeAlphaWithColor(src, background);
  uint8_t table[256];
  if (filter == rfNone) {
    Log("TLXBitmap.RenderToCanvas: filter=none, gamma=1, gamma=0");
    auto block = _CopyBitmaptoDIBEx(src, 0, 0, 200, 200, 0, 0);
    if (block) {
      // Gamma here changes only the block copy, and only 24-bit blocks; 1-bit and 8-bit images are
      // drawn without it.
      if (gamma != 1.0 && gamma != 0.0 && block->BitCount() == 24) {
        LXGammaTable(gamma, table);
        const int64_t n = int64_t(block->Width()) * 3;
        for (int y = 0; y < block->Height(); ++y) ApplyGamma24(block->Bits() + y * block->RowBytes(), n, table);
      }
      Log("TLXBitmap.RenderToCanvas: calling _DIBDrawTo");
      _DIBDrawTo(canvas, *block, xDst, yDst, dxDst, dyDst, 0, 0, block->Width(), block->Height());
    }
    Log("TLXBitmap.RenderToCanvas: end");
    return;
  }
  // Bands of at most a quarter of MinFileSize and 40 MiB.
  const int64_t rowBytes = LXRowLen(dxDst, 24, src->RowAlign());
  // Band height is a quarter of MinFileSize in rows of the target width: 1,000,000,000 with
  // rowBytes 30,000 gives 8,333 rows.
  const int64_t h = rowBytes > 0 ? (MinFileSizeSetting() / 4) / rowBytes : 1;
  int64_t strip = std::max<int64_t>(1, std::min<int64_t>(dyDst, h));
  while (strip > 1 && rowBytes * strip > 41943040) --strip;
  Log("TLXBitmap.RenderToCanvas: stripHeight=" + std::to_string(strip));
  Log("TLXBitmap.RenderToCanvas: allocating " + std::to_string(dxDst) + "x" + std::to_string(dyDst));
  TLXBitmap temp;
  const TLXPixelFormat f = src->PixelFormat();
  if (f != lx1g && f != lx24RGB) {
    if (!temp.Allocate(dxDst, dyDst, f)) return;
    Log("TLXBitmap.RenderToCanvas: _LXBmpStretchEx");
    _LXBmpStretchEx(src, &temp);
  } else if (f == lx1g) {
    // 1-bit sources stay 1-bit only for the projection filters; others are resampled to 24-bit.
    const bool projection = filter == rfProjectBW || filter == rfProjectWB;
    if (!temp.Allocate(dxDst, dyDst, projection ? lx1g : lx24RGB)) return;
    Log("TLXBitmap.RenderToCanvas: _Resample1BitEx");
    _Resample1BitEx(src, &temp, filter);
  } else {
    if (!temp.Allocate(dxDst, dyDst, lx24RGB)) return;
    Log("TLXBitmap.RenderToCanvas: _ResampleEx");
    _ResampleEx(src, &temp, filter);
  }
  // Unlike the unfiltered path, a negative gamma skips correction here.
  if (temp.PixelFormat() == lx24RGB && gamma != 1.0 && gamma > 0.0) {
    Log("TLXBitmap.RenderToCanvas: gamma");
    LXGammaTable(gamma, table);
    for (int y = 0; y < temp.Height(); ++y) ApplyGamma24(temp.Scanline(y), int64_t(temp.Width()) * 3, table);
  }
  int64_t y = 0, rows = strip, yOut = yDst;
  while (y < dyDst) {
    Log("TLXBitmap.RenderToCanvas: PrintPict y=" + std::to_string(y));
    PrintPict(canvas, xDst, int(yOut), int(rows), temp.Width(), int(y), 0, &temp);
    // The next band is the remainder capped at the band height: dyDst 10 with bands of 4 draws 4,
    // 4, 2, after which next is 0 and y reaches 10.
    const int64_t next = std::min(dyDst - rows - y, rows);
    y += rows;
    yOut += rows;
    rows = next;
  }
  Log("TLXBitmap.RenderToCanvas: end");
}

void RenderToCanvas(TLXBitmap* src, TLXRasterCanvas& canvas, int xDst, int yDst) {
  if (!src) return;
  // Gamma 0 leaves pixels unchanged; 0xFFFFFF is the white background for merging a partial alpha
  // channel.
  RenderToCanvas(src, canvas, xDst, yDst, src->Width(), src->Height(), rfNone, 0.0, 0xFFFFFF);
}

void RenderRectToCanvas(TLXRasterCanvas& canvas, TLXBitmap* src, int xDst, int yDst, int dxDst, int dyDst, int xSrc,
                        int ySrc, int dxSrc, int dySrc, bool enableAlpha, int transparency, TResampleFilter filter,
                        uint8_t renderOperation, double opacity) {
  if (!canvas.Valid()) return;
  // No copy is made: area addresses the canvas's own rows.
  TLXCanvasBitmap area(canvas);
  RenderRect(src, &area, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, enableAlpha, transparency, filter,
             renderOperation, opacity);
}

TLXCanvasBitmap::TLXCanvasBitmap(const TLXRasterCanvas& canvas) : bits_(canvas.Bits), stride_(canvas.Stride) {
  // An invalid canvas leaves size and format unset by this constructor.
  if (!canvas.Valid()) return;
  width_ = canvas.Width;
  height_ = canvas.Height;
  pixelFormat_ = canvas.BytesPerPixel == 4 ? lx32RGB : lx24RGB;
  bitCount_ = canvas.BytesPerPixel * 8;
  channelCount_ = canvas.BytesPerPixel;
  rowLen_ = LXRowLen(width_, bitCount_, 8);
  // With allocation off, the container keeps using the canvas's memory.
  location_ = lxMemory;
  needsAllocation_ = false;
}

}  // namespace lx
