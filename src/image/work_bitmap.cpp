/*
 * Allocates the scratch raster and the DIB container, and moves pixels between containers.
 * TLXWorkBitmap takes one block or, failing that, a set of equal segments. TLXDibbitmap builds its
 * header in the same vector as its rows. TLXBitmap copies DIB rows in, cuts a rectangle out as a
 * region bitmap and writes it back to its source. CreateRegion must run first, because
 * WriteBackRegion reads the parent and rectangle it stores.
 */
#include "image/work_bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/byte_reader.h"
#include "core/exception.h"
#include "image/storage.h"

namespace lx {

TLXWorkBitmap::TLXWorkBitmap(int width, int height, int bitsPerPixel, bool allowSegmented)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), bpp_(bitsPerPixel) {
  rowLen_ = LXRowLen(width_, bpp_, 32);
  std::optional<int64_t> size = CheckedMul(rowLen_, height_);
  // Negative sizes were clamped to 0, so a zero width or height gives size 0 and fails here just
  // like an overflowing product.
  if (!size || *size == 0) throw std::bad_alloc();
  block_ = LXAllocBlock(*size);
  if (block_) return;
  if (allowSegmented) {
    // Tries 4, 8, 16, ... segments: height 1000 gives 4 segments of 250 rows, then 8 of 125. n ==
    // 4 keeps one try even for heights of 4 or less; later tries stop once a segment would drop
    // under 10 MiB or n reaches the height.
    for (int64_t n = 4; n < height_ || n == 4; n *= 2) {
      int64_t rows = (height_ + n - 1) / n, bytes = rows * rowLen_;
      if (bytes < 10485760 && n > 4) break;
      bool ok = true;
      for (int64_t i = 0; i < (height_ + rows - 1) / rows && ok; ++i) {
        uint8_t* b = LXAllocBlock(bytes, lxakGlobal);
        if (b) segments_.push_back(b); else ok = false;
      }
      if (ok) {
        rowsPerSegment_ = int(rows);
        return;
      }
      // A partial set is released before the next, smaller try, so segments_ is empty whenever the
      // constructor throws.
      for (uint8_t* s : segments_) LXFreeBlock(s);
      segments_.clear();
      if (n >= height_) break;
    }
  }
  throw std::bad_alloc();
}

TLXWorkBitmap::~TLXWorkBitmap() {
  LXFreeBlock(block_);
  for (uint8_t* s : segments_) LXFreeBlock(s);
}

void TLXDibbitmap::SetWidth(int) { throw ELXException("Cannot resize TLXDibBitmap"); }
void TLXDibbitmap::SetHeight(int) { throw ELXException("Cannot resize TLXDibBitmap"); }

bool TLXDibbitmap::Allocate(int width, int height, TLXPixelFormat format) {
  if ((format != lx1g && format != lx24RGB) || width <= 0 || height <= 0) return false;
  int bits = format == lx1g ? 1 : 24;
  int64_t rowLen = LXRowLen(width, bits, 32);
  std::optional<int64_t> size = CheckedMul(rowLen, height);
  if (!size) return false;
  // The 1-bit layout adds a two-entry colour table of 4 bytes each, so 40 + 8 = 48, matching
  // HeaderSize.
  int64_t header = bits == 1 ? 48 : 40;
  try {
    block_.assign(size_t(*size + header), 0);
  } catch (const std::bad_alloc&) {
    block_.clear();
    width_ = height_ = bitCount_ = 0;
    rowLen_ = 0;
    format_ = lxNone;
    return false;
  }
  width_ = width;
  height_ = height;
  bitCount_ = bits;
  rowLen_ = rowLen;
  format_ = format;
  auto put32 = [&](int off, uint32_t v) { for (int i = 0; i < 4; ++i) block_[size_t(off + i)] = uint8_t(v >> (8 * i)); };
  put32(0, 40);
  put32(4, uint32_t(width));
  put32(8, uint32_t(height));
  block_[12] = 1;  // planes
  block_[14] = uint8_t(bits);
  put32(20, uint32_t(*size));
  if (bits == 1) {
    put32(32, 2);  // colours used: black and white
    // Entry 0 stays zero (black); entry 1 at offset 44 gets 255 in its three colour bytes (white).
    block_[44] = block_[45] = block_[46] = 255;
  }
  return true;
}

void TLXDibbitmap::Assign(const TLXDibbitmap& src) {
  if (&src == this) return;
  block_ = src.block_;
  width_ = src.width_;
  height_ = src.height_;
  bitCount_ = src.bitCount_;
  rowLen_ = src.rowLen_;
  format_ = src.format_;
}

void TLXBitmap::AssignDibBitmap(TLXBaseBitmap& dib) {
  // Only 1, 8 and 24 bits map to a format; any other depth returns without copying.
  TLXPixelFormat f = dib.BitCount() == 1 ? lx1g : dib.BitCount() == 8 ? lx8g : dib.BitCount() == 24 ? lx24RGB : lxNone;
  if (f == lxNone || !Allocate(dib.Width(), dib.Height(), f)) return;
  // Copying the shorter row length keeps each memcpy inside both rows when their padding differs.
  int64_t n = std::min(rowLen_, dib.RowLen());
  for (int y = 0; y < height_; ++y) std::memcpy(Scanline(y), dib.Scanline(y), size_t(n));
  Changed();
}

}  // namespace lx

namespace lx {

void (*TLXBitmap::RegionDrawHook)(TLXBitmap& region, TLXBitmap& target, TRect r) = nullptr;

std::unique_ptr<TLXBitmap> TLXBitmap::CreateRegion(TLXBitmap& source, TRect r, TLXPixelFormat format, bool empty) {
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  // The rectangle is inclusive: Left 2 and Right 5 give width 4.
  const int w = r.Right - r.Left + 1, h = r.Bottom - r.Top + 1;
  auto region = std::make_unique<TLXBitmap>();
  if (empty) {
    if (!region->Allocate(w, h, lx32RGB)) return nullptr;
    // An empty region has every byte zero, so its alpha is 0 and write-back leaves the parent
    // unchanged until the region is painted.
    region->Fill(0);
  } else {
    if (!region->Allocate(w, h, source.PixelFormat())) return nullptr;
    // The palette is copied before the pixels so indexed values keep their colours; conversion to
    // format happens only after the copy.
    if (source.PixelFormat() == lx8p) source.CopyPaletteTo(*region);
    source.CopyRectTo(*region, r.Left, r.Top, 0, 0, w, h);
    if (format != lxNone) region->SetPixelFormat(format);
  }
  region->regionParent_ = &source;
  region->regionRect_ = r;
  region->modified_ = false;
  return region;
}

void TLXBitmap::WriteBackRegion() {
  TLXBitmap* target = regionParent_;
  // The link is cleared first, so a second call returns at once.
  regionParent_ = nullptr;
  if (!target || IsEmpty() || target->IsEmpty()) return;
  const TRect r = regionRect_;
  if (pixelFormat_ == lx32RGB) {
    if (RegionDrawHook) {
      RegionDrawHook(*this, *target, r);
      return;
    }
    for (int y = 0; y < height_; ++y) {
      int ty = r.Top + y;
      if (ty < 0 || ty >= target->Height()) continue;
      std::vector<uint8_t> row(Scanline(y), Scanline(y) + rowLen_);
      for (int x = 0; x < width_; ++x) {
        int tx = r.Left + x;
        if (tx < 0 || tx >= target->Width()) continue;
        const uint8_t* p = &row[size_t(x) * 4];
        // Alpha 0 skips the pixel; otherwise each channel moves from target toward region by
        // a/255. For example, a 128, region 200 and target 100 give 100 + 100*128/255 = 150.
        int a = p[3];
        if (a == 0) continue;
        TRGB t = target->GetPixelRGB(tx, ty);
        auto mix = [a](int c, int b) { return uint8_t(b + (c - b) * a / 255); };
        target->SetPixelRGB(tx, ty, PackRGB(TRGB{mix(p[0], t.b), mix(p[1], t.g), mix(p[2], t.r)}));
      }
    }
    target->Changed();
    return;
  }
  // The region itself is converted to the parent's format before its rectangle is copied back at
  // r's top-left corner.
  if (pixelFormat_ != target->PixelFormat()) SetPixelFormat(target->PixelFormat());
  CopyRectTo(*target, 0, 0, r.Left, r.Top, width_, height_);
}

}  // namespace lx
