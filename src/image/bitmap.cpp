/*
 * Implements an image container whose pixel rows can live in one aligned memory block, in
 * separately allocated segments, in windows taken from a file buffer or in a platform bitmap, or
 * be produced on demand by callbacks for virtual images. BuildStorage chooses among these places
 * and falls back between them, and Scanline hides the choice by returning a pointer to any row,
 * flipping the row index when topDown_ is set. SetLocation, SetRowAlign, Resize and PushState
 * share one pattern: MoveStorageRaw hands the current storage to a temporary, Allocate builds the
 * new layout, and CopyRowsFrom copies the pixels back. An optional alpha channel is itself a
 * TLXBitmap flagged isAlphaChannel_, created lazily as 8-bit grey at the image's size. Allocate,
 * Assign, Resize and the encapsulate calls end with Changed, which sets modified_ and fires
 * OnChanged.
 */
#include "image/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/byte_reader.h"
#include "core/color_row.h"
#include "core/exception.h"
#include "core/packed_pixels.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "image/platform_bitmap.h"
#include "image/resample.h"
#include "image/storage.h"
#include "io/params.h"

namespace lx {

// Looks up the bits per pixel for a format after clearing bit 7 of its value; any value at or
// beyond kPixelFormatCount gives 0, which BuildStorage and EncapsulateMemory reject as an invalid
// format.
int LXBitCountOf(TLXPixelFormat f) {
  static const int bits[kPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
  f = TLXPixelFormat(f & 0x7F);
  return f < kPixelFormatCount ? bits[f] : 0;
}

// Same lookup as LXBitCountOf but for channel counts, with the same masking and the same 0 for
// out-of-range values.
int LXChannelCountOf(TLXPixelFormat f) {
  static const int ch[kPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
  f = TLXPixelFormat(f & 0x7F);
  return f < kPixelFormatCount ? ch[f] : 0;
}

// Rounds a row of width*bitCount bits up to a multiple of rowAlign bits and returns bytes. For
// example, width 10 at 24 bits is 240 bits: align 32 gives (271/32)*4 = 32 bytes, align 16 gives
// 15*2 = 30 bytes. Alignments below 8 are treated as 8.
int64_t LXRowLen(int64_t width, int bitCount, int rowAlign) {
  if (rowAlign == 32) return ((width * bitCount + 31) / 32) * 4;
  if (rowAlign < 8) rowAlign = 8;
  return ((width * bitCount + rowAlign - 1) / rowAlign) * (rowAlign / 8);
}

namespace {

// Images larger than this threshold go to a file buffer. A non-negative global setting wins;
// otherwise the threshold is the physical memory divided by 1.1, or a fixed size when physical
// memory cannot be read (zero or negative).
int64_t DefaultMinFileSize() {
  int64_t g = LXGlobalSettings().MinFileSize;
  if (g >= 0) return g;
  int64_t phys = LXPhysicalMemory();
  if (phys <= 0) return 33554432;
  return Round(double(phys) / 1.1);
}

constexpr int64_t kSegmentMin = 10485760;

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TLXBitmap::TLXBitmap() : minFileSize_(DefaultMinFileSize()), fileBuffer_(std::make_unique<TLXFileBuffer>()) {
  DisplayProfile.SetSRGB();
}

// Allocate fires Changed, so modified_ is cleared afterwards so that a freshly built image starts
// unmodified.
TLXBitmap::TLXBitmap(int width, int height, TLXPixelFormat format) : TLXBitmap() {
  Allocate(width, height, format);
  modified_ = false;
}

// The rectangle is inclusive on both sides: Left 10 and Right 19 give a width of 10. The palette
// is copied before the pixels so that lx8p indices keep their colours.
TLXBitmap::TLXBitmap(TLXBitmap& src, TRect r) : TLXBitmap() {
  int w = r.Right - r.Left + 1, h = r.Bottom - r.Top + 1;
  if (Allocate(w, h, src.PixelFormat())) {
    if (pixelFormat_ == lx8p) src.CopyPaletteTo(*this);
    src.CopyRectTo(*this, r.Left, r.Top, 0, 0, w, h, true);
  }
  modified_ = false;
}

// The source is first decoded into a temporary and then normalised: 1-bit becomes lx1g, 4- and
// 8-bit become lx8p, and every other depth becomes lx24RGB. Only then is the rectangle copied out.
TLXBitmap::TLXBitmap(const TLXPlatformBitmap& src, TRect r) : TLXBitmap() {
  TLXBitmap tmp;
  tmp.AssignTBitmap(src);
  TLXPixelFormat f = src.BitCount() == 1 ? lx1g : (src.BitCount() == 4 || src.BitCount() == 8) ? lx8p : lx24RGB;
  if (!tmp.IsEmpty() && tmp.PixelFormat() != f) tmp.SetPixelFormat(f);
  int w = r.Right - r.Left + 1, h = r.Bottom - r.Top + 1;
  if (Allocate(w, h, f)) {
    if (f == lx8p) tmp.CopyPaletteTo(*this);
    tmp.CopyRectTo(*this, r.Left, r.Top, 0, 0, w, h);
  }
  modified_ = false;
}

TLXBitmap::~TLXBitmap() {
  // A destructor must not throw, so a failing write-back of a region is swallowed here before the
  // storage is freed.
  if (regionParent_) {
    try {
      WriteBackRegion();
    } catch (...) {
      // A region that cannot be written back (no memory) is dropped.
    }
  }
  FreeStorage(true);
}

// ---------------------------------------------------------------------------
// Storage

void TLXBitmap::ReleaseFileRows() {
  if (curWin_) fileBuffer_->ReleaseWindow(curWin_);
  curWin_ = nullptr;
  curRow_ = -1;
  for (auto& k : kept_) fileBuffer_->ReleaseWindow(k.second);
  kept_.clear();
}

// Drops all pixel storage and zeroes the geometry, but keeps pixelFormat_, location_, rowAlign_
// and topDown_, so the next BuildStorage can rebuild the same kind of image. File windows are
// released before the buffer they belong to is freed. Memory and platform bitmaps marked external
// are only forgotten, never freed.
void TLXBitmap::FreeStorage(bool withAlpha) {
  if (withAlpha) alpha_.reset();
  palette_.clear();
  ReleaseFileRows();
  fileBuffer_->Free();
  if (memBlock_ && !externalMemory_) LXFreeBlock(memBlock_);
  memBlock_ = memBase_ = nullptr;
  if (platform_ && !externalPlatform_) delete platform_;
  platform_ = nullptr;
  rowCache_.clear();
  for (uint8_t* s : segments_) LXFreeBlock(s);
  segments_.clear();
  rowsPerSegment_ = 0;
  virtualRow_.clear();
  width_ = height_ = bitCount_ = channelCount_ = 0;
  rowLen_ = 0;
  full_ = false;
  externalMemory_ = externalPlatform_ = false;
  InputProfile.Clear();
}

// Unlike FreeStorage, also forgets the format and forces the next Allocate to rebuild even when it
// is given the same size.
void TLXBitmap::FreeImage(bool withAlpha) {
  FreeStorage(withAlpha);
  pixelFormat_ = lxNone;
  needsAllocation_ = true;
}

// Over-allocates by 192 bytes and rounds the base up to a 64-byte boundary: a block at 0x1005
// gives a base of 0x1040. memBlock_ keeps the address that must be freed, and memBase_ is where
// rows start.
bool TLXBitmap::AllocMemory(int64_t size) {
  if (size > INT64_MAX - 256) return false;
  memBlock_ = LXAllocBlock(size + 128 + 64, allocKind_);
  if (!memBlock_) return false;
  memBase_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memBlock_) + 63) & ~uintptr_t(63));
  return true;
}

// Splits the image into n equal blocks, doubling n after each failed attempt. Height 1000 with
// rowLen 40000 first tries 4 blocks of 250 rows (10,000,000 bytes each); if that fails, 8 blocks
// of 125 rows come to 5,000,000 bytes, which is below kSegmentMin, so it gives up. The n == 4 test
// makes even very short images get one try.
bool TLXBitmap::AllocSegments() {
  for (int64_t n = 4; n < height_ || n == 4; n *= 2) {
    int64_t rows = (height_ + n - 1) / n;
    int64_t bytes = rows * rowLen_;
    if (bytes < kSegmentMin && n > 4) return false;
    int64_t blocks = (height_ + rows - 1) / rows;
    bool ok = true;
    for (int64_t i = 0; i < blocks && ok; ++i) {
      uint8_t* b = LXAllocBlock(bytes, lxakGlobal);
      if (b) segments_.push_back(b); else ok = false;
    }
    if (ok) {
      rowsPerSegment_ = int(rows);
      return true;
    }
    // A partial attempt is rolled back completely before the next, smaller block size is tried.
    for (uint8_t* s : segments_) LXFreeBlock(s);
    segments_.clear();
    if (n >= height_) break;
  }
  return false;
}

// Caches one pointer per platform row so that Scanline for lxTBitmap is a bounds-checked vector
// lookup.
void TLXBitmap::RebuildRowCache() {
  rowCache_.clear();
  if (!platform_) return;
  rowCache_.resize(size_t(platform_->Height()));
  for (int r = 0; r < platform_->Height(); ++r) rowCache_[size_t(r)] = platform_->Scanline(r);
}

bool TLXBitmap::BuildPlatform() {
  int64_t phys = LXPhysicalMemory();
  // Refuses up front when known physical memory is smaller than the image. An unknown amount (zero
  // or below) does not block the attempt.
  if (phys > 0 && phys < rowLen_ * height_) return false;
  try {
    TLXPlatformBitmap::TFormat pf;
    switch (pixelFormat_) {
      case lx1g: pf = TLXPlatformBitmap::pf1bit; break;
      case lx8p: case lx8g: pf = TLXPlatformBitmap::pf8bit; break;
      // lx16g is stored in the platform bitmap as 8-bit grey, and pixelFormat_ is changed to
      // match, so the image reports lx8g from then on.
      case lx16g: pf = TLXPlatformBitmap::pf8bit; pixelFormat_ = lx8g; break;
      case lx24RGB: pf = TLXPlatformBitmap::pf24bit; break;
      case lx32RGB: pf = TLXPlatformBitmap::pf32bit; break;
      // These throws are caught below and turned into a false return, so Assign and BuildStorage
      // see only a failed build.
      case lx32f: throw ELXException("lx32f pixel format not allowed when Location=lxTBitmap. Please set TLumirexView.LegacyBitmap=false.");
      case lxCMYK: throw ELXException("lxCMYK pixel format not allowed when Location=lxTBitmap. Please set TLumirexView.LegacyBitmap=false.");
      case lxRGB48: throw ELXException("lxRGB48 pixel format not allowed when Location=lxTBitmap. Please set TLumirexView.LegacyBitmap=false.");
      case lxCIELab: throw ELXException("lxCIELab pixel format not allowed when Location=lxTBitmap. Please set TLumirexView.LegacyBitmap=false.");
      default: return false;
    }
    if (!platform_) {
      platform_ = new TLXPlatformBitmap;
      externalPlatform_ = false;
    }
    // The bitmap is cut to 1x1 and passed through pfDevice before the target format is set; the
    // real size is applied only afterwards.
    platform_->SetSize(1, 1);
    platform_->SetFormat(TLXPlatformBitmap::pfDevice);
    platform_->SetFormat(pf);
    if (!platform_->SetSize(width_, height_)) return false;
    bitCount_ = LXBitCountOf(pixelFormat_);
    channelCount_ = LXChannelCountOf(pixelFormat_);
    // Row length is taken from the platform bitmap rather than from LXRowLen, so rowAlign_ has no
    // effect in this location.
    rowLen_ = platform_->RowLen();
    if (pixelFormat_ == lx8g)
      for (int i = 0; i < 256; ++i) platform_->Palette[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    if (pixelFormat_ == lx8p) palette_.assign(256, TRGB{});
    RebuildRowCache();
    return true;
  } catch (const ELXException&) {
    return false;
  }
}

// A virtual image gets only a one-row scratch buffer with 16 spare bytes. Other images pick a
// place by size: a file request at or below minFileSize_ becomes memory, and a memory request
// above it becomes file. When memory fails, segmented storage is tried if the settings allow it,
// then a file buffer if allowed. A failed file creation drops back to memory first.
bool TLXBitmap::BuildStorage() {
  if (width_ <= 0 || height_ <= 0 || pixelFormat_ == lxNone || LXBitCountOf(pixelFormat_) == 0) return false;
  if (pixelFormat_ == lx8p) palette_.assign(256, TRGB{});
  bitCount_ = LXBitCountOf(pixelFormat_);
  channelCount_ = LXChannelCountOf(pixelFormat_);
  rowLen_ = LXRowLen(width_, bitCount_, rowAlign_);
  if (IsVirtual()) {
    virtualRow_.assign(size_t(rowLen_) + 16, 0);
    return true;
  }
  // Guards rowLen_ * height_ against overflow; an overflowing size is a failed allocation rather
  // than a wrapped, too-small buffer.
  std::optional<int64_t> checkedSize = CheckedMul(rowLen_, int64_t(height_));
  if (!checkedSize) return false;
  int64_t size = *checkedSize;
  if (location_ == lxFile && size <= minFileSize_) location_ = lxMemory;
  else if (location_ == lxMemory && size > minFileSize_) location_ = lxFile;
  if (location_ == lxFile && !fileBuffer_->Create("IMG", size)) location_ = lxMemory;
  if (location_ == lxMemory && !AllocMemory(size)) {
    const TLXLumirexGlobalSettings& s = LXGlobalSettings();
    if (!(s.AllowSegmented && AllocSegments())) {
      if (!s.AllowFileFallback) return false;
      location_ = lxFile;
      if (!fileBuffer_->Create("IMG", size)) return false;
    }
  }
  if (location_ == lxTBitmap && !BuildPlatform()) return false;
  full_ = false;
  return true;
}

// Same size and format with no pending reallocation returns early and keeps the current pixels. A
// wrapped external platform bitmap is kept and later resized in place by BuildPlatform instead of
// being released. On failure the geometry is zeroed but the format remains, and Changed still
// fires.
bool TLXBitmap::Allocate(int width, int height, TLXPixelFormat format) {
  if (!needsAllocation_ && width == width_ && height == height_ && format == pixelFormat_) return true;
  if (platform_ && externalPlatform_ && location_ == lxTBitmap) {
    alpha_.reset();
    palette_.clear();
    rowCache_.clear();
  } else {
    FreeStorage(true);
  }
  width_ = width;
  height_ = height;
  pixelFormat_ = format;
  bool ok = BuildStorage();
  if (!ok) {
    width_ = height_ = bitCount_ = channelCount_ = 0;
    rowLen_ = 0;
  }
  needsAllocation_ = false;
  Changed();
  return ok;
}

// The colour is handed to Fill as a number. An alpha channel is created only when alpha is below
// 255, since a missing channel already reads as 255.
bool TLXBitmap::AllocateFilled(int width, int height, int alpha, TColor colour) {
  if (!Allocate(width, height, lx24RGB)) return false;
  Fill(double(colour));
  if (alpha < 255) AlphaChannel()->Fill(alpha);
  return true;
}

// ---------------------------------------------------------------------------
// Rows

uint8_t* TLXBitmap::Scanline(int row) {
  // Virtual rows are regenerated on every call into the same buffer, so the previous pointer's
  // contents are overwritten. Per-pixel callbacks get byte offset x*bitCount_/8, so at 1 bit eight
  // pixels share one byte offset.
  if (IsVirtual()) {
    if (virtualRow_.empty()) return nullptr;
    if (rowProvider_) rowProvider_(this, row, virtualRow_.data());
    else
      for (int x = 0; x < width_; ++x) pixelCallback_(this, x, virtualRow_.data() + int64_t(x) * bitCount_ / 8, row);
    return virtualRow_.data();
  }
  if (topDown_) row = height_ - 1 - row;
  switch (location_) {
    case lxMemory:
      // Memory blocks are stored bottom-up: row 0 is the last row of the block. With topDown_ the
      // index was already flipped above, so row 0 ends up at the block start.
      if (memBase_) return memBase_ + int64_t(height_ - 1 - row) * rowLen_;
      if (!segments_.empty())
        return segments_[size_t(row / rowsPerSegment_)] + int64_t(row % rowsPerSegment_) * rowLen_;
      return nullptr;
    case lxFile: {
      // A file image has one current window. Asking for another row that is not pinned releases
      // it, so a pointer from an earlier Scanline call is then invalid; use ScanlineKeep to hold
      // several rows at once.
      if (row == curRow_ && curWin_) return curWin_;
      for (auto& k : kept_)
        if (k.first == row) return k.second;
      if (curWin_) fileBuffer_->ReleaseWindow(curWin_);
      curWin_ = fileBuffer_->TakeWindow(int64_t(row) * rowLen_, rowLen_, accessMode_);
      curRow_ = curWin_ ? row : -1;
      return curWin_;
    }
    case lxTBitmap: return row >= 0 && row < int(rowCache_.size()) ? rowCache_[size_t(row)] : nullptr;
  }
  return nullptr;
}

// Pins a file row so its pointer survives later Scanline calls until ReleaseRow or
// ReleaseFileRows. When the row is the current window, that window is moved into kept_ instead of
// being mapped a second time. For other locations it is plain Scanline.
uint8_t* TLXBitmap::ScanlineKeep(int row) {
  if (location_ != lxFile || IsVirtual()) return Scanline(row);
  int r = topDown_ ? height_ - 1 - row : row;
  for (auto& k : kept_)
    if (k.first == r) return k.second;
  uint8_t* w;
  if (r == curRow_ && curWin_) {
    w = curWin_;
    curWin_ = nullptr;
    curRow_ = -1;
  } else {
    w = fileBuffer_->TakeWindow(int64_t(r) * rowLen_, rowLen_, accessMode_);
    if (!w) return nullptr;
  }
  kept_.emplace_back(r, w);
  return w;
}

// The row is flipped exactly as in ScanlineKeep so that the same caller index finds the pinned
// window. Rows that were never pinned are ignored.
void TLXBitmap::ReleaseRow(int row) {
  if (location_ != lxFile) return;
  int r = topDown_ ? height_ - 1 - row : row;
  for (size_t i = 0; i < kept_.size(); ++i)
    if (kept_[i].first == r) {
      fileBuffer_->ReleaseWindow(kept_[i].second);
      kept_.erase(kept_.begin() + int64_t(i));
      return;
    }
}

// With a row provider the full row is filled and the pointer is offset to col. With a per-pixel
// callback only count pixels (clipped to the row end) are generated, starting at the buffer start,
// so the returned pointer is already the pixel at col. bpp is at least 1 so that sub-byte formats
// still advance.
uint8_t* TLXBitmap::PixelPointer(int row, int col, int count) {
  if (IsVirtual()) {
    if (virtualRow_.empty()) return nullptr;
    if (rowProvider_) {
      rowProvider_(this, row, virtualRow_.data());
      return virtualRow_.data() + int64_t(col) * bitCount_ / 8;
    }
    int bpp = std::max(bitCount_ / 8, 1);
    count = std::max(0, std::min(count, width_ - col));
    for (int i = 0; i < count; ++i) pixelCallback_(this, col + i, virtualRow_.data() + int64_t(i) * bpp, row);
    return virtualRow_.data();
  }
  return Scanline(row) + int64_t(col) * bitCount_ / 8;
}

// The current window was opened with the old mode, so it is released and the next Scanline reopens
// it. Windows pinned in kept_ keep their original mode.
void TLXBitmap::SetAccessModeInternal(uint8_t m) {
  if (accessMode_ == m) return;
  if (curWin_) fileBuffer_->ReleaseWindow(curWin_);
  curWin_ = nullptr;
  curRow_ = -1;
  accessMode_ = m;
}

// Reading the source moves its window state, hence the const_cast. When both are file images with
// identical layout, the whole buffer is copied at once. Otherwise the overlapping rows are copied,
// each clipped to the shorter row length, and both access modes are restored afterwards.
void TLXBitmap::CopyRowsFrom(const TLXBitmap& csrc) {
  TLXBitmap& src = const_cast<TLXBitmap&>(csrc);
  if (IsEmpty() || src.IsEmpty()) return;
  if (location_ == lxFile && src.location_ == lxFile && !src.IsVirtual() && rowLen_ == src.rowLen_ &&
      height_ == src.height_ && topDown_ == src.topDown_) {
    ReleaseFileRows();
    src.ReleaseFileRows();
    fileBuffer_->CopyFrom(*src.fileBuffer_);
    return;
  }
  uint8_t sm = src.accessMode_, dm = accessMode_;
  src.SetAccessModeInternal(TLXFileBuffer::amRead);
  SetAccessModeInternal(TLXFileBuffer::amWrite);
  int64_t n = std::min(rowLen_, src.rowLen_);
  int h = std::min(height_, src.height_);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src.Scanline(y);
    uint8_t* d = Scanline(y);
    if (s && d) std::memcpy(d, s, size_t(n));
  }
  src.SetAccessModeInternal(sm);
  SetAccessModeInternal(dm);
}

void TLXBitmap::SetAccessMode(uint8_t m) { SetAccessModeInternal(m); }

// ---------------------------------------------------------------------------
// Location and moving storage

void TLXBitmap::MoveStorageRaw(TLXBitmap& dst) {
  if (&dst == this) return;
  dst.FreeStorage(true);
  dst.width_ = width_;
  dst.height_ = height_;
  dst.bitCount_ = bitCount_;
  dst.channelCount_ = channelCount_;
  dst.rowLen_ = rowLen_;
  dst.pixelFormat_ = pixelFormat_;
  dst.palette_ = std::move(palette_);
  dst.paletteUsed_ = paletteUsed_;
  dst.alpha_ = std::move(alpha_);
  dst.memBlock_ = memBlock_;
  dst.memBase_ = memBase_;
  dst.platform_ = platform_;
  dst.rowCache_ = std::move(rowCache_);
  dst.location_ = location_;
  dst.full_ = full_;
  dst.isAlphaChannel_ = isAlphaChannel_;
  dst.externalMemory_ = externalMemory_;
  dst.externalPlatform_ = externalPlatform_;
  std::swap(dst.fileBuffer_, fileBuffer_);
  dst.curRow_ = curRow_;
  dst.curWin_ = curWin_;
  dst.kept_ = std::move(kept_);
  dst.segments_ = std::move(segments_);
  dst.rowsPerSegment_ = rowsPerSegment_;
  dst.topDown_ = topDown_;
  dst.bilevelMethod_ = bilevelMethod_;
  dst.rowAlign_ = rowAlign_;
  dst.allocKind_ = allocKind_;
  dst.accessMode_ = accessMode_;
  dst.minFileSize_ = minFileSize_;
  dst.pixelCallback_ = std::move(pixelCallback_);
  dst.rowProvider_ = std::move(rowProvider_);
  dst.virtualRow_ = std::move(virtualRow_);
  dst.needsAllocation_ = false;
  dst.InputProfile.Assign(InputProfile);
  // This container is now empty, with a fresh file store.
  fileBuffer_->Free();
  palette_.clear();
  rowCache_.clear();
  kept_.clear();
  segments_.clear();
  virtualRow_.clear();
  pixelCallback_ = nullptr;
  rowProvider_ = nullptr;
  memBlock_ = memBase_ = nullptr;
  platform_ = nullptr;
  curWin_ = nullptr;
  curRow_ = -1;
  rowsPerSegment_ = 0;
  width_ = height_ = bitCount_ = channelCount_ = 0;
  rowLen_ = 0;
  pixelFormat_ = lxNone;
  full_ = false;
  topDown_ = false;
  externalMemory_ = externalPlatform_ = false;
  needsAllocation_ = true;
  InputProfile.Clear();
}

// Unlike MoveStorageRaw, the change handler and the modified flag travel with the storage too.
void TLXBitmap::MoveStorageTo(TLXBitmap& dst) {
  if (&dst == this) return;
  MoveStorageRaw(dst);
  dst.OnChanged = OnChanged;
  dst.modified_ = modified_;
}

// Virtual images never move. A non-empty image is rebuilt at the new place and its pixels, palette
// and alpha are copied over; the old storage dies with tmp.
void TLXBitmap::SetLocation(TLXLocation loc) {
  if (loc == location_ || IsVirtual()) return;
  if (IsEmpty()) {
    location_ = loc;
    needsAllocation_ = true;
    return;
  }
  TLXBitmap tmp;
  MoveStorageRaw(tmp);
  location_ = loc;
  needsAllocation_ = true;
  bool ok = Allocate(tmp.width_, tmp.height_, tmp.pixelFormat_);
  // BuildStorage's size rule can override the requested location, for example a small image asked
  // onto a file stays in memory; in that case the original storage is moved back untouched.
  if (!ok || location_ == tmp.location_) {
    // Same place chosen by the size rule, or the new place cannot hold the image.
    tmp.MoveStorageRaw(*this);
    return;
  }
  CopyRowsFrom(tmp);
  tmp.CopyPaletteTo(*this);
  full_ = tmp.full_;
  alpha_ = std::move(tmp.alpha_);
  isAlphaChannel_ = tmp.isAlphaChannel_;
}

// Only 8 to 128 in powers of two are accepted. A platform bitmap dictates its own row length, so
// the setting is ignored there. A non-empty image is rebuilt with the new alignment and its pixels
// are copied.
void TLXBitmap::SetRowAlign(int bits) {
  if (bits != 8 && bits != 16 && bits != 32 && bits != 64 && bits != 128) return;
  if (bits == rowAlign_) return;
  if (IsEmpty() || location_ == lxTBitmap) {
    if (location_ != lxTBitmap) rowAlign_ = bits;
    return;
  }
  TLXBitmap tmp;
  MoveStorageRaw(tmp);
  rowAlign_ = bits;
  needsAllocation_ = true;
  if (!Allocate(tmp.width_, tmp.height_, tmp.pixelFormat_)) {
    tmp.MoveStorageRaw(*this);
    return;
  }
  CopyRowsFrom(tmp);
  tmp.CopyPaletteTo(*this);
  full_ = tmp.full_;
  alpha_ = std::move(tmp.alpha_);
  isAlphaChannel_ = tmp.isAlphaChannel_;
}

// A virtual image only records the new size and resizes its scratch row. A platform bitmap is
// resized in place and the size it actually took is read back. Otherwise a fresh image is built
// and CopyRowsFrom keeps the overlapping rows and bytes. The alpha channel is resized separately
// and is kept even if the new allocation fails.
void TLXBitmap::Resize(int nw, int nh) {
  if (IsVirtual()) {
    width_ = nw;
    height_ = nh;
    if (bitCount_) {
      rowLen_ = LXRowLen(width_, bitCount_, rowAlign_);
      virtualRow_.assign(size_t(std::max<int64_t>(rowLen_, 0)) + 16, 0);
    }
    return;
  }
  if (nw == width_ && nh == height_) return;
  if (location_ == lxTBitmap && platform_) {
    platform_->SetSize(nw, nh);
    width_ = platform_->Width();
    height_ = platform_->Height();
    rowLen_ = platform_->RowLen();
    RebuildRowCache();
    if (alpha_) alpha_->Resize(nw, nh);
  } else {
    TLXBitmap tmp;
    MoveStorageRaw(tmp);
    needsAllocation_ = true;
    if (Allocate(nw, nh, tmp.pixelFormat_)) {
      CopyRowsFrom(tmp);
      if (!tmp.palette_.empty()) palette_ = tmp.palette_;
    }
    if (tmp.alpha_) {
      tmp.alpha_->Resize(nw, nh);
      alpha_ = std::move(tmp.alpha_);
    }
    isAlphaChannel_ = tmp.isAlphaChannel_;
  }
  full_ = false;
  Changed();
}

void TLXBitmap::SetWidth(int w) { Resize(w, height_); }
void TLXBitmap::SetHeight(int h) { Resize(width_, h); }

// Wraps caller memory without copying; FreeStorage never frees it because externalMemory_ is set.
// The buffer must hold height rows laid out with the current rowAlign_ and must stay alive while
// it is wrapped. freeFirst decides whether an existing alpha channel is dropped.
bool TLXBitmap::EncapsulateMemory(void* bits, int width, int height, TLXPixelFormat format, bool topDown,
                                  bool freeFirst) {
  if (freeFirst) FreeStorage(true); else FreeStorage(false);
  if (!bits || width <= 0 || height <= 0 || LXBitCountOf(format) == 0) {
    needsAllocation_ = true;
    return false;
  }
  width_ = width;
  height_ = height;
  pixelFormat_ = format;
  bitCount_ = LXBitCountOf(format);
  channelCount_ = LXChannelCountOf(format);
  rowLen_ = LXRowLen(width, bitCount_, rowAlign_);
  location_ = lxMemory;
  // memBase_ is the caller's pointer as given; no 64-byte alignment is applied here.
  memBlock_ = memBase_ = static_cast<uint8_t*>(bits);
  externalMemory_ = true;
  topDown_ = topDown;
  if (format == lx8p) palette_.assign(256, TRGB{});
  needsAllocation_ = false;
  Changed();
  return true;
}

// Only 1-, 8-, 24- and 32-bit platform bitmaps can be wrapped; other formats return false without
// touching the current image. Re-wrapping the bitmap already held with the same shape is a no-op.
bool TLXBitmap::EncapsulateTBitmap(TLXPlatformBitmap* bmp, bool freeFirst) {
  if (!bmp) return false;
  TLXPixelFormat f;
  switch (bmp->Format()) {
    case TLXPlatformBitmap::pf1bit: f = lx1g; break;
    case TLXPlatformBitmap::pf8bit: f = lx8p; break;
    case TLXPlatformBitmap::pf24bit: f = lx24RGB; break;
    case TLXPlatformBitmap::pf32bit: f = lx32RGB; break;
    default: return false;
  }
  if (bmp == platform_ && location_ == lxTBitmap && width_ == bmp->Width() && height_ == bmp->Height() &&
      pixelFormat_ == f)
    return true;
  if (bmp == platform_) platform_ = nullptr;  // never free what we are about to wrap
  FreeStorage(freeFirst);
  platform_ = bmp;
  externalPlatform_ = true;
  location_ = lxTBitmap;
  width_ = bmp->Width();
  height_ = bmp->Height();
  pixelFormat_ = f;
  bitCount_ = LXBitCountOf(f);
  channelCount_ = LXChannelCountOf(f);
  rowLen_ = bmp->RowLen();
  topDown_ = false;
  if (f == lx8p) {
    // The palette is padded to 256 entries so that any 8-bit index can be looked up.
    palette_ = bmp->Palette;
    palette_.resize(256);
  }
  RebuildRowCache();
  needsAllocation_ = false;
  Changed();
  return true;
}

// While this image lives in a platform bitmap, the source is decoded into a memory temporary and
// then copied in with Assign, which rebuilds the platform storage.
void TLXBitmap::AssignTBitmap(const TLXPlatformBitmap& bmp) {
  if (location_ == lxTBitmap) {
    TLXBitmap tmp;
    tmp.AssignTBitmap(bmp);
    if (!tmp.IsEmpty()) Assign(tmp);
    return;
  }
  int w = bmp.Width(), h = bmp.Height();
  auto& pal = bmp.Palette;
  switch (bmp.Format()) {
    case TLXPlatformBitmap::pf1bit:
      if (bmp.Monochrome()) {
        if (!Allocate(w, h, lx1g)) return;
        for (int y = 0; y < h; ++y)
          std::memcpy(Scanline(y), bmp.Scanline(y), size_t(std::min(rowLen_, bmp.RowLen())));
      } else {
        if (!Allocate(w, h, lx8p)) return;
        for (int i = 0; i < 2 && i < int(pal.size()); ++i) palette_[size_t(i)] = pal[size_t(i)];
        for (int y = 0; y < h; ++y) {
          const uint8_t* s = bmp.Scanline(y);
          uint8_t* d = Scanline(y);
          // 1-bit rows are packed most significant bit first: pixel 10 is bit 7-2 = 5 of byte 1.
          // Each pixel becomes a palette index of 0 or 1.
          for (int x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
        }
      }
      break;
    case TLXPlatformBitmap::pf4bit:
      if (!Allocate(w, h, lx8p)) return;
      for (int i = 0; i < 16 && i < int(pal.size()); ++i) palette_[size_t(i)] = pal[size_t(i)];
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = bmp.Scanline(y);
        uint8_t* d = Scanline(y);
        // 4-bit rows put the even pixel in the high nibble: pixel 3 is the low nibble of byte 1.
        for (int x = 0; x < w; ++x) d[x] = (x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4);
      }
      break;
    case TLXPlatformBitmap::pf8bit:
      if (!Allocate(w, h, lx8p)) return;
      for (int i = 0; i < 256 && i < int(pal.size()); ++i) palette_[size_t(i)] = pal[size_t(i)];
      for (int y = 0; y < h; ++y) std::memcpy(Scanline(y), bmp.Scanline(y), size_t(w));
      break;
    case TLXPlatformBitmap::pf15bit:
    case TLXPlatformBitmap::pf16bit: {
      bool is565 = bmp.Format() == TLXPlatformBitmap::pf16bit;
      if (!Allocate(w, h, lx24RGB)) return;
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = bmp.Scanline(y);
        TRGB* d = reinterpret_cast<TRGB*>(Scanline(y));
        for (int x = 0; x < w; ++x) {
          // 15- and 16-bit pixels are read as little-endian byte pairs and expanded to 24-bit.
          unsigned v = unsigned(s[x * 2]) | (unsigned(s[x * 2 + 1]) << 8);
          d[x] = is565 ? LXUnpack565(v) : LXUnpack555(v);
        }
      }
      break;
    }
    case TLXPlatformBitmap::pf24bit:
    case TLXPlatformBitmap::pf32bit:
      if (!Allocate(w, h, bmp.Format() == TLXPlatformBitmap::pf24bit ? lx24RGB : lx32RGB)) return;
      for (int y = 0; y < h; ++y)
        std::memcpy(Scanline(y), bmp.Scanline(y), size_t(std::min(rowLen_, bmp.RowLen())));
      break;
    default: return;
  }
  full_ = false;
  Changed();
}

// May move the whole image into a platform bitmap. It returns null when that move did not happen,
// for example for formats the platform rejects.
TLXPlatformBitmap* TLXBitmap::VclBitmap() {
  if (location_ != lxTBitmap) SetLocation(lxTBitmap);
  return location_ == lxTBitmap ? platform_ : nullptr;
}

// The original storage goes into the snapshot, and Assign then gives this object a deep copy of
// it, so later edits leave the snapshot untouched.
void TLXBitmap::PushState() {
  auto snap = std::make_unique<TLXBitmap>();
  MoveStorageRaw(*snap);
  CopyDisplayFieldsTo(*snap);
  Assign(*snap);
  snapshots_.push_back(std::move(snap));
}

// Only storage is restored; display range, offsets, flag and contrast keep their current values.
bool TLXBitmap::PopState() {
  if (snapshots_.empty()) return false;
  std::unique_ptr<TLXBitmap> snap = std::move(snapshots_.back());
  snapshots_.pop_back();
  snap->MoveStorageRaw(*this);
  Changed();
  return true;
}

void TLXBitmap::CopyDisplayFieldsTo(TLXBitmap& dst) const {
  dst.bilevelMethod_ = bilevelMethod_;
  dst.DisplayRangeMin = DisplayRangeMin;
  dst.DisplayRangeMax = DisplayRangeMax;
  std::copy(ChannelOffsets, ChannelOffsets + 4, dst.ChannelOffsets);
  dst.DisplayFlag = DisplayFlag;
  dst.Contrast = Contrast;
}

// ---------------------------------------------------------------------------
// Assign

void TLXBitmap::Assign(const TLXBitmap& csrc) {
  if (&csrc == this) return;
  TLXBitmap& src = const_cast<TLXBitmap&>(csrc);
  needsAllocation_ = true;
  if (location_ == lxTBitmap) {
    // An empty source leaves a platform-located target unchanged apart from needsAllocation_.
    if (src.IsEmpty()) return;
    alpha_.reset();
    palette_.clear();
    width_ = src.width_;
    height_ = src.height_;
    pixelFormat_ = src.pixelFormat_;
    topDown_ = src.topDown_;
    if (!BuildPlatform()) {
      // The platform bitmap cannot hold this format: keep the image in memory.
      if (platform_ && !externalPlatform_) delete platform_;
      platform_ = nullptr;
      externalPlatform_ = false;
      rowCache_.clear();
      location_ = lxMemory;
      rowAlign_ = src.rowAlign_;
      if (!BuildStorage()) width_ = height_ = bitCount_ = channelCount_ = 0, rowLen_ = 0;
    }
  } else {
    FreeStorage(true);
    width_ = src.width_;
    height_ = src.height_;
    pixelFormat_ = src.pixelFormat_;
    rowAlign_ = src.rowAlign_;
    topDown_ = src.topDown_;
    if (!BuildStorage()) width_ = height_ = bitCount_ = channelCount_ = 0, rowLen_ = 0;
  }
  CopyRowsFrom(src);
  full_ = src.full_;
  needsAllocation_ = false;
  if (!isAlphaChannel_) {
    if (src.alpha_) {
      alpha_ = std::make_unique<TLXBitmap>();
      alpha_->isAlphaChannel_ = true;
      alpha_->minFileSize_ = minFileSize_;
      // A platform bitmap cannot hold the alpha channel, so it goes to memory; otherwise it
      // follows the image's location.
      alpha_->location_ = location_ == lxTBitmap ? lxMemory : location_;
      alpha_->Assign(*src.alpha_);
    } else {
      alpha_.reset();
    }
  }
  src.CopyPaletteTo(*this);
  src.CopyDisplayFieldsTo(*this);
  InputProfile.Assign(src.InputProfile);
  if (params_ && src.params_) params_->Assign(*src.params_);
  Changed();
}

// Copies pixels and palette only. The existing alpha channel, row alignment, top-down flag and
// display fields are kept, and full_ is cleared.
void TLXBitmap::AssignImage(const TLXBitmap& csrc) {
  if (&csrc == this || csrc.IsEmpty()) return;
  TLXBitmap& src = const_cast<TLXBitmap&>(csrc);
  needsAllocation_ = true;
  if (location_ == lxTBitmap) {
    palette_.clear();
    width_ = src.width_;
    height_ = src.height_;
    pixelFormat_ = src.pixelFormat_;
    if (!BuildPlatform()) {
      if (platform_ && !externalPlatform_) delete platform_;
      platform_ = nullptr;
      externalPlatform_ = false;
      rowCache_.clear();
      location_ = lxMemory;
      if (!BuildStorage()) width_ = height_ = bitCount_ = channelCount_ = 0, rowLen_ = 0;
    }
  } else {
    FreeStorage(false);
    width_ = src.width_;
    height_ = src.height_;
    pixelFormat_ = src.pixelFormat_;
    if (!BuildStorage()) width_ = height_ = bitCount_ = channelCount_ = 0, rowLen_ = 0;
  }
  CopyRowsFrom(src);
  full_ = false;
  needsAllocation_ = false;
  src.CopyPaletteTo(*this);
  InputProfile.Assign(src.InputProfile);
  Changed();
}

// ---------------------------------------------------------------------------
// Pixels

TRGB TLXBitmap::GetPixelRGB(int x, int y) {
  // TRGB holds blue first, as the field order of the initialisers shows. Deeper formats keep their
  // high byte (lx16g 0xABCD reads as 0xAB), and lx32f is scaled from 0..1 (0.2 gives 51) and
  // clamped. lx8p goes through the palette.
  switch (pixelFormat_) {
    case lx1g: { uint8_t v = Pixels1(x, y) ? 255 : 0; return TRGB{v, v, v}; }
    case lx8p: return GetPaletteEntry(Pixels8(x, y));
    case lx8g: { uint8_t v = Pixels8(x, y); return TRGB{v, v, v}; }
    case lx16g: { uint8_t v = uint8_t(Pixels16(x, y) >> 8); return TRGB{v, v, v}; }
    case lx24RGB: return Pixels24(x, y);
    case lx32f: { uint8_t v = ClampByte(Round(Pixels32f(x, y) * 255.0)); return TRGB{v, v, v}; }
    case lxRGB48: { TRGB48 p = Pixels48(x, y); return TRGB{uint8_t(p.b >> 8), uint8_t(p.g >> 8), uint8_t(p.r >> 8)}; }
    case lx32RGB: { const uint8_t* p = Pixels32(x, y); return TRGB{p[0], p[1], p[2]}; }
    case lxCMYK: {
      TRGB c;
      LXCmykToRgbRow(Pixels32(x, y), &c.b, 3, 1);
      return c;
    }
    case lxCIELab: {
      TRGB c;
      LXLabToRgbRow(Scanline(y) + int64_t(x) * 3, &c.b, 3, 1);
      return c;
    }
    default: return TRGB{};
  }
}

// Grey formats take GreyOf of the colour, and 8-bit values are widened by 257, so 255 becomes
// 65535. lx1g is set when any colour bit is set, with bits above 0xFFFFFF ignored. lx32RGB forces
// its fourth byte to 255, and lx8p is left unchanged.
void TLXBitmap::SetPixelRGB(int x, int y, uint32_t packed) {
  TRGB c = UnpackRGB(packed);
  switch (pixelFormat_) {
    case lx1g: SetPixels1(x, y, (packed & 0xFFFFFF) != 0); break;
    case lx8g: SetPixel8(x, y, uint8_t(GreyOf(c.r, c.g, c.b))); break;
    case lx16g: SetPixel16(x, y, uint16_t(GreyOf(c.r, c.g, c.b) * 257)); break;
    case lx32f: SetPixel32f(x, y, float(GreyOf(c.r, c.g, c.b) / 255.0)); break;
    case lx24RGB: SetPixel24(x, y, c); break;
    case lxRGB48: SetPixel48(x, y, TRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)}); break;
    case lx32RGB: { uint8_t* p = Pixels32(x, y); p[0] = c.b; p[1] = c.g; p[2] = c.r; p[3] = 255; break; }
    case lxCMYK: LXRgbToCmykRow(&c.b, 3, Pixels32(x, y), 1); break;
    case lxCIELab: LXRgbToLabRow(&c.b, 3, Scanline(y) + int64_t(x) * 3, 1); break;
    default: break;
  }
}

// An image without an alpha channel reads as 255 everywhere. An alpha channel bitmap returns its
// own pixels.
uint8_t TLXBitmap::GetAlpha(int x, int y) {
  if (isAlphaChannel_) return Pixels8(x, y);
  return alpha_ ? alpha_->Pixels8(x, y) : 255;
}

// Creates the alpha channel on demand. Any value other than 255 clears full_, while writing 255
// leaves the flag as it was.
void TLXBitmap::SetAlpha(int x, int y, uint8_t a) {
  TLXBitmap* al = isAlphaChannel_ ? this : AlphaChannel();
  if (!al) return;
  al->Pixels8(x, y) = a;
  if (a != 255) al->full_ = false;
}

// ---------------------------------------------------------------------------
// Palette

void TLXBitmap::PushPalette() {
  if (location_ == lxTBitmap && platform_ && platform_->Format() == TLXPlatformBitmap::pf8bit &&
      pixelFormat_ == lx8p) {
    platform_->Palette = palette_;
    platform_->Palette.resize(256);
  }
}

TRGB TLXBitmap::GetPaletteEntry(int index) const {
  if (index < 0 || index >= int(palette_.size())) return TRGB{};
  return palette_[size_t(index)];
}

// palette_ is sized only for lx8p images, so on other formats every index is out of range and the
// call does nothing.
void TLXBitmap::SetPaletteEntry(int index, TRGB c) {
  if (index < 0 || index >= int(palette_.size())) return;
  palette_[size_t(index)] = c;
  PushPalette();
}

// The destination is padded to 256 entries when it is lx8p, so a shorter source palette still
// covers every index.
void TLXBitmap::CopyPaletteTo(TLXBitmap& dst) const {
  if (&dst == this) return;
  dst.palette_ = palette_;
  dst.paletteUsed_ = paletteUsed_;
  if (dst.pixelFormat_ == lx8p && dst.palette_.size() < 256) dst.palette_.resize(256);
  dst.PushPalette();
}

// ---------------------------------------------------------------------------
// Alpha channel basics

TLXBitmap* TLXBitmap::AlphaChannel() {
  if (isAlphaChannel_) return nullptr;
  if (!alpha_) {
    alpha_ = std::make_unique<TLXBitmap>();
    alpha_->isAlphaChannel_ = true;
    alpha_->minFileSize_ = minFileSize_;
    alpha_->location_ = location_ == lxTBitmap ? lxMemory : location_;
    alpha_->Allocate(width_, height_, lx8g);
    alpha_->Fill(255);
  }
  return alpha_.get();
}

// Blending onto the background happens only for lx24RGB; other formats just discard the channel.
void TLXBitmap::RemoveAlphaChannel(bool merge, uint32_t packedBackground) {
  if (merge && alpha_ && pixelFormat_ == lx24RGB) MergeAlphaWithColor(packedBackground);
  alpha_.reset();
}

void TLXBitmap::ReplaceAlphaChannel(std::unique_ptr<TLXBitmap> alpha) {
  // Every reader of an alpha channel relies on its shape: 8-bit grey of the
  // image's own size. Another format is converted (a bilevel channel gives 0
  // and 255) and another size is stretched to the image's.
  if (alpha && !alpha->IsEmpty() && !IsEmpty() && !isAlphaChannel_) {
    alpha->isAlphaChannel_ = false;
    if (alpha->PixelFormat() != lx8g) alpha->SetPixelFormat(lx8g);
    if (alpha->Width() != width_ || alpha->Height() != height_ || alpha->PixelFormat() != lx8g) {
      auto fit = std::make_unique<TLXBitmap>();
      fit->location_ = location_ == lxTBitmap ? lxMemory : location_;
      if (!fit->Allocate(width_, height_, lx8g) || fit->IsEmpty()) {
        alpha.reset();
      } else {
        fit->Fill(255);
        // Only an 8-bit source is stretched; if the format conversion did not reach lx8g, the
        // channel stays fully opaque. A failed allocation drops the new channel altogether.
        if (alpha->PixelFormat() == lx8g) _LXBmpStretchEx(alpha.get(), fit.get());
        alpha = std::move(fit);
      }
    }
  }
  alpha_ = std::move(alpha);
  if (alpha_) alpha_->isAlphaChannel_ = true;
}

// Hands ownership to the caller and leaves this image without alpha. The returned bitmap still
// carries isAlphaChannel_.
std::unique_ptr<TLXBitmap> TLXBitmap::DetachAlphaChannel(bool create) {
  if (create) AlphaChannel();
  return std::move(alpha_);
}

void TLXBitmap::SetMask(std::unique_ptr<TLXMask> m) { mask_ = std::move(m); }

// ---------------------------------------------------------------------------
// Notification and parameters

void TLXBitmap::Changed() {
  modified_ = true;
  if (OnChanged) OnChanged(this);
}

// The params object is created once and bound to this image, and disabling destroys it. Assign
// copies params only when both images have them enabled.
void TLXBitmap::SetParamsEnabled(bool v) {
  if (v && !params_) params_ = std::make_unique<TIOParams>(this);
  if (!v) params_.reset();
}

}  // namespace lx
