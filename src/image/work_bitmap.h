// Two small rasters beside the container: TLXWorkBitmap, a scratch raster for
// processing code, and TLXDibbitmap, a container over a device-independent
// bitmap block (1 or 24 bits) as exchanged with devices and the clipboard.
#pragma once

#include <cstdint>
#include <vector>

#include "image/bitmap.h"

namespace lx {

/// Plain raster with 32-bit aligned rows. One block when the allocator can
/// find it (rows bottom-up), else, when allowed, several blocks (rows
/// top-down). Throws std::bad_alloc when neither works.
class TLXWorkBitmap {
 public:
  TLXWorkBitmap(int width, int height, int bitsPerPixel, bool allowSegmented = true);
  ~TLXWorkBitmap();
  TLXWorkBitmap(const TLXWorkBitmap&) = delete;
  TLXWorkBitmap& operator=(const TLXWorkBitmap&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bpp_; }
  int64_t RowLen() const { return rowLen_; }
  bool IsSegmented() const { return !segments_.empty(); }
  uint8_t* Scanline(int row) {
    if (block_) return block_ + int64_t(height_ - 1 - row) * rowLen_;
    return segments_[size_t(row / rowsPerSegment_)] + int64_t(row % rowsPerSegment_) * rowLen_;
  }

 private:
  int width_, height_, bpp_;
  int64_t rowLen_;
  uint8_t* block_ = nullptr;
  std::vector<uint8_t*> segments_;
  int rowsPerSegment_ = 0;
};

/// A container over a DIB block: a 40-byte information header (one plane,
/// uncompressed) followed by bottom-up, 32-bit aligned rows. Holds lx1g or
/// lx24RGB only and cannot be resized.
class TLXDibbitmap : public TLXBaseBitmap {
 public:
  TLXDibbitmap() = default;
  TLXDibbitmap(int width, int height, TLXPixelFormat format) { Allocate(width, height, format); }

  uint8_t* Scanline(int row) override { return bits() + int64_t(height_ - 1 - row) * rowLen_; }
  int BitCount() const override { return bitCount_; }
  int Height() const override { return height_; }
  int Width() const override { return width_; }
  /// Raises ELXException "Cannot resize TLXDibBitmap".
  void SetWidth(int w) override;
  void SetHeight(int h) override;
  TLXPixelFormat PixelFormat() const override { return format_; }
  int64_t RowLen() const override { return rowLen_; }
  TRGB* PalettePointer() override { return nullptr; }
  TRGB GetPaletteEntry(int) const override { return TRGB{}; }
  void SetPaletteEntry(int, TRGB) override {}
  int PaletteLength() const override { return 0; }
  int PaletteUsed() const override { return 0; }
  void SetPaletteUsed(int) override {}
  /// Answers false for formats other than lx1g and lx24RGB.
  bool Allocate(int width, int height, TLXPixelFormat format) override;
  /// Copies another DIB bitmap.
  void Assign(const TLXDibbitmap& src);

  /// The whole block: header, (2-entry colour table for 1 bit), rows.
  const std::vector<uint8_t>& Block() const { return block_; }
  int64_t HeaderSize() const { return bitCount_ == 1 ? 48 : 40; }

 private:
  uint8_t* bits() { return block_.data() + HeaderSize(); }
  int width_ = 0, height_ = 0, bitCount_ = 0;
  int64_t rowLen_ = 0;
  TLXPixelFormat format_ = lxNone;
  std::vector<uint8_t> block_;
};

}  // namespace lx
