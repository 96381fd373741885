// TLXBitmap: the image container every other part of the library reads and
// writes. Rows are reached through Scanline(row) (row 0 is the top row) so
// that callers never see where the pixels live.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TIOParams;
class TLXMask;
class TLXStream;
enum TResampleFilter : uint8_t;  // image/resample.h

/// Bits per pixel and channel count of each pixel format.
int LXBitCountOf(TLXPixelFormat f);
int LXChannelCountOf(TLXPixelFormat f);
/// Row length in bytes for the given width, bit count and alignment (bits).
int64_t LXRowLen(int64_t width, int bitCount, int rowAlign = 32);

class TLXBitmap {
 public:
  TLXBitmap();
  TLXBitmap(int width, int height, TLXPixelFormat format);
  virtual ~TLXBitmap();
  TLXBitmap(const TLXBitmap&) = delete;
  TLXBitmap& operator=(const TLXBitmap&) = delete;

  // Geometry
  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitCount() const { return bitCount_; }
  int ChannelCount() const { return channelCount_; }
  int64_t RowLen() const { return rowLen_; }
  TLXPixelFormat PixelFormat() const { return pixelFormat_; }
  bool IsEmpty() const { return width_ == 0 || height_ == 0 || rowLen_ == 0 || bitCount_ == 0; }
  TLXLocation Location() const { return location_; }
  int RowAlign() const { return rowAlign_; }

  /// Allocates width x height in format; answers false (container left empty)
  /// on zero sizes, lxNone or no memory.
  virtual bool Allocate(int width, int height, TLXPixelFormat format);
  /// Allocate in lx24RGB, fill with colour, and fill the alpha with alpha when < 255.
  bool AllocateFilled(int width, int height, int alpha, TColor colour);
  /// Frees all storage (and the alpha channel when withAlpha).
  void FreeImage(bool withAlpha = true);

  /// Pointer to RowLen bytes of row (0 = top).
  virtual uint8_t* Scanline(int row);
  const uint8_t* Scanline(int row) const { return const_cast<TLXBitmap*>(this)->Scanline(row); }
  virtual uint8_t* ScanlineKeep(int row) { return Scanline(row); }
  virtual void ReleaseRow(int /*row*/) {}
  /// Pointer to count pixels starting at column col of row.
  virtual uint8_t* PixelPointer(int row, int col, int count = 1);

  // Typed pixel access (no bounds checks: the caller's responsibility).
  uint8_t& Pixels8(int x, int y) { return Scanline(y)[x]; }
  uint16_t& Pixels16(int x, int y) { return reinterpret_cast<uint16_t*>(Scanline(y))[x]; }
  float& Pixels32f(int x, int y) { return reinterpret_cast<float*>(Scanline(y))[x]; }
  TRGB& Pixels24(int x, int y) { return reinterpret_cast<TRGB*>(Scanline(y))[x]; }
  TRGB48& Pixels48(int x, int y) { return reinterpret_cast<TRGB48*>(Scanline(y))[x]; }
  uint8_t* Pixels32(int x, int y) { return Scanline(y) + int64_t(x) * 4; }
  bool Pixels1(int x, int y) const { return (Scanline(y)[x >> 3] & (0x80 >> (x & 7))) != 0; }
  void SetPixels1(int x, int y, bool white) {
    uint8_t* p = Scanline(y) + (x >> 3);
    if (white) *p |= uint8_t(0x80 >> (x & 7)); else *p &= uint8_t(~(0x80 >> (x & 7)));
  }

  /// Any format to TRGB (see the conversion rules).
  TRGB GetPixelRGB(int x, int y);
  /// Packed RGB (red in bits 16-23) into the pixel.
  void SetPixelRGB(int x, int y, uint32_t packed);
  /// Alpha of a pixel: from the alpha channel (255 without one), or the
  /// container itself when it is an alpha channel.
  uint8_t GetAlpha(int x, int y);
  void SetAlpha(int x, int y, uint8_t a);

  // Palette
  std::vector<TRGB>& Palette() { return palette_; }
  const std::vector<TRGB>& Palette() const { return palette_; }
  int PaletteLength() const { return int(palette_.size()); }
  TRGB GetPaletteEntry(int index) const;
  void SetPaletteEntry(int index, TRGB c);
  int PaletteUsed() const { return paletteUsed_; }
  void SetPaletteUsed(int n) { paletteUsed_ = n; }
  void CopyPaletteTo(TLXBitmap& dst) const;

  // Alpha channel
  /// The alpha container (lx8g, same size), created filled with 255 when missing.
  TLXBitmap* AlphaChannel();
  /// The alpha container when present, else nullptr.
  TLXBitmap* AlphaChannelIfPresent() const { return alpha_.get(); }
  bool HasAlphaChannel() const { return alpha_ != nullptr; }
  void RemoveAlphaChannel(bool merge = false, uint32_t packedBackground = 0);
  /// Takes ownership of alpha and marks it IsAlphaChannel.
  void ReplaceAlphaChannel(std::unique_ptr<TLXBitmap> alpha);
  std::unique_ptr<TLXBitmap> DetachAlphaChannel(bool create);
  bool IsAlphaChannel() const { return isAlphaChannel_; }
  void SetIsAlphaChannel(bool v) { isAlphaChannel_ = v; }
  bool Full() const { return full_; }
  void SetFull(bool v) { full_ = v; }
  /// Sets Full when every byte of every row is 255.
  void UpdateFull();
  /// Alpha from a mask (8-bit mask: lx8g samples; 1-bit: 0/255); no mask fills 255.
  void AlphaFromMask(const TLXMask* mask);

  // Conversion
  /// Converts the pixels to format.
  virtual void SetPixelFormat(TLXPixelFormat format);

  // Copy
  virtual void Assign(const TLXBitmap& src);
  void Fill(double value);

  // Resampling (image/bitmap_resample.cpp)
  /// Replaces the pixels with a copy resampled to newWidth x newHeight; -1 for
  /// one size keeps the aspect ratio. An alpha channel follows with the same filter.
  void Resample(int newWidth, int newHeight, TResampleFilter filter);
  /// Resample by a factor of the current size (each size at least 1).
  void ResampleBy(double factor, TResampleFilter filter);
  void ResampleBy(double factorX, double factorY, TResampleFilter filter);

  // Display fields kept with the image
  int BilevelMethod() const { return bilevelMethod_; }
  void SetBilevelMethod(int m) { bilevelMethod_ = uint8_t(m); }
  double DisplayRangeMin = 0, DisplayRangeMax = 0;
  int32_t ChannelOffsets[4] = {0, 0, 0, 0};
  uint8_t DisplayFlag = 0;
  int32_t Contrast = 0;

  // Change notification
  std::function<void(TLXBitmap* sender)> OnChanged;
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }
  /// Sets Modified and calls OnChanged.
  void Changed();

  // Persistence through the input/output component (see io/bitmap_io.cpp).
  /// Loads from the stream's position (file type 0: detect) with params, else
  /// this container's Params; answers false when the component aborted.
  bool LoadFromStream(TLXStream& s, int32_t fileType = 0, TIOParams* params = nullptr);
  /// Saves with params, else Params, else parameters derived from the pixel format.
  bool SaveToStream(TLXStream& s, int32_t fileType, TIOParams* params = nullptr);
  /// Loads a resource image held in memory (a BMP resource has no file header).
  bool LoadFromResource(const void* data, int64_t size, int32_t fileType);

  // Parameters that travel with the image
  TIOParams* Params() const { return params_.get(); }
  bool ParamsEnabled() const { return params_ != nullptr; }
  void SetParamsEnabled(bool v);

 protected:
  bool BuildStorage();
  void FreeStorage(bool withAlpha);

  int width_ = 0, height_ = 0, bitCount_ = 0, channelCount_ = 0;
  int64_t rowLen_ = 0;
  TLXPixelFormat pixelFormat_ = lxNone;
  TLXLocation location_ = lxFile;
  int rowAlign_ = 32;
  bool topDown_ = false;
  bool full_ = false;
  bool isAlphaChannel_ = false;
  bool modified_ = false;
  bool needsAllocation_ = true;
  uint8_t bilevelMethod_ = 1;
  int paletteUsed_ = 256;
  std::vector<TRGB> palette_;
  std::unique_ptr<TLXBitmap> alpha_;
  // Contiguous memory storage: the 64-byte aligned base, rows bottom-up.
  uint8_t* memBlock_ = nullptr;
  uint8_t* memBase_ = nullptr;
  std::unique_ptr<TIOParams> params_;
};

/// Selection mask raster, 1 or 8 bits per pixel, rows bottom-up, zero-filled
/// on first use.
class TLXMask {
 public:
  TLXMask() = default;
  TLXMask(int width, int height, int bitsPerPixel) { Allocate(width, height, bitsPerPixel); }
  void Allocate(int width, int height, int bitsPerPixel);
  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bpp_; }
  int64_t RowLen() const { return rowLen_; }
  uint8_t* Scanline(int row);
  const uint8_t* Scanline(int row) const { return const_cast<TLXMask*>(this)->Scanline(row); }
  uint8_t GetPixel(int x, int y) const;
  void SetPixel(int x, int y, uint8_t v);
  bool IsEmpty() const { return x1_ == INT32_MAX; }
  bool Full = false;

 private:
  int width_ = 0, height_ = 0, bpp_ = 0;
  int64_t rowLen_ = 0;
  std::vector<uint8_t> bits_;
  int32_t x1_ = INT32_MAX, y1_ = 0, x2_ = 0, y2_ = 0;
};

}  // namespace lx
