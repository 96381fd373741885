// Drawing a container onto a device: the device-independent bitmap block
// (header, colour table and bottom-up rows, as devices and the clipboard take
// it), its stretched drawing, and whole-image drawing in bands with gamma.
//
// A device here is a TLXRasterCanvas: top-down rows of 24-bit B, G, R or
// 32-bit B, G, R, A pixels that the widget layer wraps around its own images.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/lx_types.h"
#include "image/bitmap.h"
#include "image/resample.h"

namespace lx {

class TLXBitmap;

/// A raster owned by the caller: Height rows of Stride bytes, row 0 on top,
/// pixels B, G, R (BytesPerPixel 3) or B, G, R, A (4; drawing writes A = 255).
struct TLXRasterCanvas {
  uint8_t* Bits = nullptr;
  int Width = 0, Height = 0;
  int64_t Stride = 0;
  int BytesPerPixel = 3;
  bool Valid() const { return Bits && Width > 0 && Height > 0 && (BytesPerPixel == 3 || BytesPerPixel == 4); }
};

/// A container over a canvas's rows (lx24RGB or lx32RGB), so that RenderRect
/// draws straight into the caller's memory. It cannot be reallocated.
class TLXCanvasBitmap : public TLXBitmap {
 public:
  explicit TLXCanvasBitmap(const TLXRasterCanvas& canvas);
  uint8_t* Scanline(int row) override { return bits_ + int64_t(row) * stride_; }
  bool Allocate(int, int, TLXPixelFormat) override { return false; }

 private:
  uint8_t* bits_;
  int64_t stride_;
};

/// A DIB block: BITMAPINFOHEADER (40 bytes, little-endian), the colour table
/// (2 or 256 RGBQUAD entries, none for 24 bits), the rows bottom-up with
/// 32-bit aligned length, and 4 bytes of slack.
struct TLXDibBlock {
  std::vector<uint8_t> Bytes;
  int32_t Width() const;
  int32_t Height() const;
  int BitCount() const;
  int ColorTableSize() const;  ///< bytes
  int64_t RowBytes() const;
  uint8_t* Bits() { return Bytes.data() + 40 + ColorTableSize(); }
  const uint8_t* Bits() const { return Bytes.data() + 40 + ColorTableSize(); }
};

/// Copies the rectangle [x1, x2) x [y1, y2) of src into a DIB block; x2 = 0 and
/// y2 = 0 mean the source width and height. lx1g, lx8p, lx8g and lx24RGB are
/// copied as they are, other formats through an lx24RGB copy. Answers nullptr
/// for an empty source or rectangle, or when memory runs out.
std::unique_ptr<TLXDibBlock> _CopyBitmaptoDIBEx(TLXBitmap* src, int x1, int y1, int dpiY, int dpiX, int y2 = 0,
                                                int x2 = 0);

/// Draws the block's rectangle (xSrc, ySrc, dxSrc, dySrc; ySrc counted from the
/// image's top row) stretched nearest-neighbour onto (xDst, yDst, dxDst, dyDst).
void _DIBDrawTo(TLXRasterCanvas& canvas, const TLXDibBlock& block, int xDst, int yDst, int dxDst, int dyDst, int xSrc,
                int ySrc, int dxSrc, int dySrc);

/// Copies the band (xSrc, ySrc, width, rows) of source 1:1 to (xDst, yDst)
/// through a 200 dpi DIB block.
void PrintPict(TLXRasterCanvas& canvas, int xDst, int yDst, int rows, int width, int ySrc, int xSrc, TLXBitmap* source);

/// Draws the whole container scaled to (xDst, yDst, dxDst, dyDst). An alpha
/// channel that is not full is first merged into the pixels toward background
/// (a TColor), and stays merged. gamma 0 or 1 leaves the pixels as they are.
void RenderToCanvas(TLXBitmap* src, TLXRasterCanvas& canvas, int xDst, int yDst, int dxDst, int dyDst,
                    TResampleFilter filter, double gamma, TColor background);
/// At natural size, unfiltered, on white.
void RenderToCanvas(TLXBitmap* src, TLXRasterCanvas& canvas, int xDst, int yDst);

/// RenderRect onto a canvas, drawing in place.
void RenderRectToCanvas(TLXRasterCanvas& canvas, TLXBitmap* src, int xDst, int yDst, int dxDst, int dyDst, int xSrc,
                        int ySrc, int dxSrc, int dySrc, bool enableAlpha, int transparency, TResampleFilter filter,
                        uint8_t renderOperation = 0, double opacity = 1.0);

/// table[i] = clamp(round(255 * (i / 255) ^ (1 / gamma)), 0, 255).
void LXGammaTable(double gamma, uint8_t table[256]);

}  // namespace lx
