// TLXBitmap: the image container every other part of the library reads and
// writes. Rows are reached through Scanline(row) (row 0 is the top row) so
// that callers never see where the pixels live.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/icc.h"
#include "core/lx_types.h"

namespace lx {

class TIOParams;
class TLXMask;
class TLXStream;
class TLXFileBuffer;
class TLXPlatformBitmap;
class TLXBitmap;

/// A set of pixel formats (empty set = every format).
struct TLXPixelFormatSet {
  uint16_t bits = 0;
  TLXPixelFormatSet() = default;
  TLXPixelFormatSet(std::initializer_list<TLXPixelFormat> l) {
    for (TLXPixelFormat f : l) bits |= uint16_t(1u << (f & 0x7F));
  }
  bool Has(TLXPixelFormat f) const { return (bits >> (f & 0x7F)) & 1; }
  bool Empty() const { return bits == 0; }
};

/// Abstract raster: what every container offers, whatever holds its pixels.
class TLXBaseBitmap {
 public:
  virtual ~TLXBaseBitmap() = default;
  virtual uint8_t* Scanline(int row) = 0;
  virtual int BitCount() const = 0;
  virtual int Height() const = 0;
  virtual int Width() const = 0;
  virtual void SetWidth(int w) = 0;
  virtual void SetHeight(int h) = 0;
  virtual TLXPixelFormat PixelFormat() const = 0;
  virtual int64_t RowLen() const = 0;
  virtual TRGB* PalettePointer() = 0;
  virtual TRGB GetPaletteEntry(int index) const = 0;
  virtual void SetPaletteEntry(int index, TRGB c) = 0;
  virtual int PaletteLength() const = 0;
  virtual int PaletteUsed() const = 0;
  virtual void SetPaletteUsed(int n) = 0;
  virtual bool Allocate(int width, int height, TLXPixelFormat format) = 0;
};
enum TResampleFilter : uint8_t;  // image/resample.h

/// Bits per pixel and channel count of each pixel format.
int LXBitCountOf(TLXPixelFormat f);
int LXChannelCountOf(TLXPixelFormat f);
/// Row length in bytes for the given width, bit count and alignment (bits).
int64_t LXRowLen(int64_t width, int bitCount, int rowAlign = 32);

/// Fills dst with count pixels of row y starting at column x (virtual containers).
using TLXPixelCallback = std::function<void(TLXBitmap* sender, int x, uint8_t* dst, int y)>;
/// Supplies whole rows of a virtual container: fills RowLen bytes of row y.
using TLXRowProvider = std::function<void(TLXBitmap* sender, int y, uint8_t* dst)>;

class TLXBitmap : public TLXBaseBitmap {
 public:
  TLXBitmap();
  TLXBitmap(int width, int height, TLXPixelFormat format);
  /// Copy of the inclusive rectangle r of src (alpha included).
  TLXBitmap(TLXBitmap& src, TRect r);
  /// Copy of the inclusive rectangle r of a platform bitmap.
  TLXBitmap(const TLXPlatformBitmap& src, TRect r);
  ~TLXBitmap() override;
  TLXBitmap(const TLXBitmap&) = delete;
  TLXBitmap& operator=(const TLXBitmap&) = delete;

  // Geometry
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int BitCount() const override { return bitCount_; }
  int ChannelCount() const { return channelCount_; }
  int64_t RowLen() const override { return rowLen_; }
  TLXPixelFormat PixelFormat() const override { return pixelFormat_; }
  bool IsEmpty() const { return width_ == 0 || height_ == 0 || rowLen_ == 0 || bitCount_ == 0; }
  TLXLocation Location() const { return location_; }
  int RowAlign() const { return rowAlign_; }
  /// Keeps the pixels of the rows and columns that remain.
  void SetWidth(int w) override;
  void SetHeight(int h) override;
  /// True when rows come from a pixel callback or a row provider.
  bool IsVirtual() const { return pixelCallback_ != nullptr || rowProvider_ != nullptr; }
  bool TopDown() const { return topDown_; }

  /// Allocates width x height in format; answers false (container left empty)
  /// on zero sizes, lxNone or no memory.
  bool Allocate(int width, int height, TLXPixelFormat format) override;
  /// Allocate in lx24RGB, fill with colour, and fill the alpha with alpha when < 255.
  bool AllocateFilled(int width, int height, int alpha, TColor colour);
  /// Frees all storage (and the alpha channel when withAlpha).
  void FreeImage(bool withAlpha = true);

  /// Pointer to RowLen bytes of row (0 = top). For file storage only the last
  /// pointer stays valid.
  uint8_t* Scanline(int row) override;
  const uint8_t* Scanline(int row) const { return const_cast<TLXBitmap*>(this)->Scanline(row); }
  /// Like Scanline, but a file row stays valid until ReleaseRow(row).
  virtual uint8_t* ScanlineKeep(int row);
  virtual void ReleaseRow(int row);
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
    if (white) *p |= uint8_t(0x80 >> (x & 7)); else { *p &= uint8_t(~(0x80 >> (x & 7))); full_ = false; }
  }
  // Typed setters that keep Full up to date.
  void SetPixel8(int x, int y, uint8_t v) { Pixels8(x, y) = v; if (v != 255) full_ = false; }
  void SetPixel16(int x, int y, uint16_t v) { Pixels16(x, y) = v; if (v != 65535) full_ = false; }
  void SetPixel32f(int x, int y, float v) { Pixels32f(x, y) = v; if (v != 1.0f) full_ = false; }
  void SetPixel24(int x, int y, TRGB v) { Pixels24(x, y) = v; if (!(v == TRGB{255, 255, 255})) full_ = false; }
  void SetPixel48(int x, int y, TRGB48 v) {
    Pixels48(x, y) = v;
    if (!(v == TRGB48{65535, 65535, 65535})) full_ = false;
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
  TRGB* PalettePointer() override { return palette_.empty() ? nullptr : palette_.data(); }
  int PaletteLength() const override { return int(palette_.size()); }
  TRGB GetPaletteEntry(int index) const override;
  void SetPaletteEntry(int index, TRGB c) override;
  int PaletteUsed() const override { return paletteUsed_; }
  void SetPaletteUsed(int n) override { paletteUsed_ = n; }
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
  /// True when every significant byte of every row is 0.
  bool IsAllZero();
  /// Alpha from a mask (8-bit mask: lx8g samples; 1-bit: 0/255); no mask fills 255.
  void AlphaFromMask(const TLXMask* mask);
  /// A selection mask made from the pixels: lx1g gives 1 bit, lx8g 8 bits,
  /// lx24RGB 8 bits of grey div 4; other formats give none.
  std::unique_ptr<TLXMask> MaskFromImage();
  /// lx24RGB with alpha: blends every pixel over the packed RGB background.
  void MergeAlphaWithColor(uint32_t packedBackground);
  /// Ramps the alpha up from its transparent edges over width pixels, then smooths it.
  void FeatherAlphaEdges(int width);
  /// Combines src's alpha into this alpha over the clipped rectangle:
  /// mode 0 max, 1 min, 2 add factor*s, 3 subtract factor*s, 4 set factor*s where s != 0.
  void CombineAlpha(TLXBitmap& src, int dx, int dy, TRect srcRect, int mode, double factor = 1.0);
  /// lx32RGB: fourth bytes to the alpha channel (and, with convert, to lx24RGB),
  /// or with toAlpha false the alpha samples into the fourth bytes.
  void AlphaToFourthByte(bool toAlpha, bool convert);

  // Conversion
  /// Converts the pixels to format.
  virtual void SetPixelFormat(TLXPixelFormat format);
  /// Writes this image converted to format into dst, which is reallocated only
  /// when its size or format differ; this container is unchanged. Answers false
  /// when dst cannot be allocated.
  bool ConvertTo(TLXBitmap& dst, TLXPixelFormat format);
  /// Whether the format is allowed; with convert, converts to the preferred allowed one.
  bool EnsurePixelFormat(TLXPixelFormatSet allowed, bool convert);
  /// True when every colour has equal channels (always for single-channel formats).
  bool IsGrayScale();

  // Storage
  void SetLocation(TLXLocation loc);
  int64_t MinFileSize() const { return minFileSize_; }
  void SetMinFileSize(int64_t v) { minFileSize_ = v; }
  uint8_t AllocKind() const { return allocKind_; }
  void SetAllocKind(uint8_t k) { allocKind_ = k; }
  /// Re-lays the rows out with a new alignment in bits, keeping pixels and alpha.
  void SetRowAlign(int bits);
  /// Access bits for file rows (1 read on take, 2 write back on release).
  uint8_t AccessMode() const { return accessMode_; }
  void SetAccessMode(uint8_t m);
  /// True when the memory storage is split into blocks.
  bool IsSegmented() const { return !segments_.empty(); }
  /// True when the pixels live in a block or platform bitmap the caller lent.
  bool IsExternalStorage() const { return externalMemory_ || externalPlatform_; }
  /// The temporary-file store (used when Location is lxFile).
  TLXFileBuffer& FileBuffer() { return *fileBuffer_; }
  /// Uses the caller's block as memory storage without copying; the block
  /// stays the caller's. Rows are bottom-up unless topDown.
  bool EncapsulateMemory(void* bits, int width, int height, TLXPixelFormat format, bool topDown,
                         bool freeFirst = true);
  /// Uses the caller's platform bitmap as storage without copying.
  bool EncapsulateTBitmap(TLXPlatformBitmap* bmp, bool freeFirst = true);
  /// Copies a platform bitmap's pixels.
  void AssignTBitmap(const TLXPlatformBitmap& bmp);
  /// Copies the rows of a DIB container (1 bit to lx1g, 8 to lx8g, 24 to lx24RGB).
  void AssignDibBitmap(TLXBaseBitmap& dib);
  /// Moves to lxTBitmap storage and answers the platform bitmap.
  TLXPlatformBitmap* VclBitmap();
  /// Hands every storage field to dst (its own storage is freed); this becomes empty.
  void MoveStorageTo(TLXBitmap& dst);
  /// Pushes a copy of the current state; PopState restores it (false when none).
  void PushState();
  bool PopState();
  int StateCount() const { return int(snapshots_.size()); }

  // Virtual containers
  void SetPixelCallback(TLXPixelCallback cb) { pixelCallback_ = std::move(cb); }
  void SetRowProvider(TLXRowProvider p) { rowProvider_ = std::move(p); }

  // Copy
  virtual void Assign(const TLXBitmap& src);
  /// Copies pixels and palette only; alpha, RowAlign and TopDown are kept.
  virtual void AssignImage(const TLXBitmap& src);
  void Fill(double value);
  /// Fill over the inclusive rectangle, clipped to the image.
  void FillRect(int x1, int y1, int x2, int y2, double value);
  /// Copies a width x height rectangle to dst (see the clipping rules).
  void CopyRectTo(TLXBitmap& dst, int sx, int sy, int dx, int dy, int width, int height, bool copyAlpha = false,
                  bool elliptical = false);
  /// Keeps the inclusive rectangle.
  void Crop(int x1, int y1, int x2, int y2);
  /// New canvas size, old content placed by alignment (0 left/top, 1 centre, 2 right/bottom).
  void ResizeCanvas(int newWidth, int newHeight, int hAlign, int vAlign, int alphaFill, double fill);
  void EnlargeBy(int left, int top, int right, int bottom, int alphaFill, double fill);
  /// Moves the inclusive rectangle r to (dx, dy).
  void MoveRegion(TRect r, int dx, int dy, bool fillOld, double fill);

  /// A container holding a copy of the inclusive rectangle r of source
  /// (normalised; converted to format unless lxNone), or with empty an lx32RGB
  /// container of that size filled with 0. When destroyed it writes itself
  /// back onto source at r (which must outlive it).
  static std::unique_ptr<TLXBitmap> CreateRegion(TLXBitmap& source, TRect r, TLXPixelFormat format = lxNone,
                                                 bool empty = false);
  /// Draws an lx32RGB region onto its source with its transparency; installed
  /// by the rendering module (without it the region is blended pixel by pixel).
  static void (*RegionDrawHook)(TLXBitmap& region, TLXBitmap& target, TRect r);

  // Raw stream ("TLXBITMAPRAW")
  void SaveRawToStream(TLXStream& s, bool preallocate = false);
  /// Writes into a block of at least RawSize() bytes.
  void SaveRawToBuffer(uint8_t* block);
  bool LoadRawFromStream(TLXStream& s);
  bool LoadRawFromBuffer(const uint8_t* block, int64_t size);
  int64_t RawSize();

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
  /// Colour profile of the image, and of the display (sRGB).
  TLXICC InputProfile, DisplayProfile;
  /// Selection mask limiting the display adjustments (owned), or none.
  TLXMask* Mask() const { return mask_.get(); }
  void SetMask(std::unique_ptr<TLXMask> m);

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
  bool AllocMemory(int64_t size);
  bool AllocSegments();
  bool BuildPlatform();
  void RebuildRowCache();
  void ReleaseFileRows();
  /// Moves the storage to dst without the change hooks (internal temporaries).
  void MoveStorageRaw(TLXBitmap& dst);
  /// Copies rows from src (min of both RowLen), file to file in chunks.
  void CopyRowsFrom(const TLXBitmap& src);
  void ConvertFrom(TLXBitmap& src);
  void SetAccessModeInternal(uint8_t m);
  void Resize(int newWidth, int newHeight);
  void CopyDisplayFieldsTo(TLXBitmap& dst) const;
  /// Mirrors the palette into an 8-bit platform bitmap.
  void PushPalette();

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
  uint8_t accessMode_ = 3;
  uint8_t allocKind_ = 2;
  bool externalMemory_ = false;
  bool externalPlatform_ = false;
  int paletteUsed_ = 256;
  int64_t minFileSize_ = 0;
  std::vector<TRGB> palette_;
  std::unique_ptr<TLXBitmap> alpha_;
  // Contiguous memory storage: the 64-byte aligned base, rows bottom-up.
  uint8_t* memBlock_ = nullptr;
  uint8_t* memBase_ = nullptr;
  // Segmented memory storage: rows top-down, rowsPerSegment_ per block.
  std::vector<uint8_t*> segments_;
  int rowsPerSegment_ = 0;
  // File storage: the current row window and the kept ones.
  std::unique_ptr<TLXFileBuffer> fileBuffer_;
  int curRow_ = -1;
  uint8_t* curWin_ = nullptr;
  std::vector<std::pair<int, uint8_t*>> kept_;
  // Platform bitmap storage.
  TLXPlatformBitmap* platform_ = nullptr;
  std::vector<uint8_t*> rowCache_;
  // Virtual containers.
  TLXPixelCallback pixelCallback_;
  TLXRowProvider rowProvider_;
  std::vector<uint8_t> virtualRow_;
  std::unique_ptr<TLXMask> mask_;
  std::vector<std::unique_ptr<TLXBitmap>> snapshots_;
  TLXBitmap* regionParent_ = nullptr;
  TRect regionRect_{};
  void WriteBackRegion();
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
  /// Sets a sample (1-bit: any non-zero sets the bit) and grows the bounding box.
  void SetPixel(int x, int y, uint8_t v);
  /// The mask is empty while no sample was selected.
  bool IsEmpty() const { return x1_ == INT32_MAX; }
  /// Bounding box of the selected samples (inclusive).
  int X1() const { return x1_; }
  int Y1() const { return y1_; }
  int X2() const { return x2_; }
  int Y2() const { return y2_; }
  /// Clears every sample and the bounding box.
  void Empty();
  /// Sets every sample to v (1-bit: selected when v != 0).
  void Fill(uint8_t v);
  /// Recomputes the bounding box from the samples.
  void SyncBounds();
  bool Full = false;

 private:
  int width_ = 0, height_ = 0, bpp_ = 0;
  int64_t rowLen_ = 0;
  std::vector<uint8_t> bits_;
  int32_t x1_ = INT32_MAX, y1_ = 0, x2_ = 0, y2_ = 0;
};

}  // namespace lx
