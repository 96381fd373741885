/*
 * Gives the effects their common plumbing: a clipped, half-open rectangle, work planes that are
 * either allocated from the image allocator or view a bitmap's own rows, row readers that copy the
 * rows of file-backed or virtual images, and the final swap of new pixels into a bitmap. A pass
 * typically clips its rectangle, reads it into a plane, works in row bands, and then writes the
 * plane back or moves a fresh bitmap's storage in with LXReplacePixels.
 */
#include "proc/effect_rows.h"

#include <algorithm>
#include <new>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/resample_internal.h"
#include "image/storage.h"

namespace lx {

// Corners given the wrong way round are swapped before clipping: {Left 10, Right -3} on an image 8
// pixels wide becomes -3..10, then 0..8.
bool LXClipEffectRect(const TLXBitmap& bmp, TRect& r) {
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  r.Left = std::max(r.Left, 0);
  r.Top = std::max(r.Top, 0);
  r.Right = std::min(r.Right, bmp.Width());
  r.Bottom = std::min(r.Bottom, bmp.Height());
  return r.Left < r.Right && r.Top < r.Bottom;
}

// Asking for at least one byte keeps a zero-sized plane from looking like a failed allocation.
uint8_t* LXWorkBlock(int64_t bytes) { return LXAllocBlock(std::max<int64_t>(bytes, 1)); }

void TLXPlane::TFree::operator()(uint8_t* p) const { LXFreeBlock(p); }

bool TLXPlane::Allocate(int width, int height, int bytesPerPixel, std::string* why) {
  Rows.clear();
  Width = width;
  Height = height;
  BytesPerPixel = bytesPerPixel;
  Stride = int64_t(width) * bytesPerPixel;
  Data.reset();
  // A negative width makes Stride, and so bytes, negative, which the next test refuses; a negative
  // height counts as zero rows.
  const int64_t bytes = Stride * std::max(height, 0);
  if (bytes < 0 || uint64_t(bytes) > SIZE_MAX / 2) {
    if (why) *why = "work copy too large";
    return false;
  }
  Data.reset(LXWorkBlock(bytes));
  if (!Data) {
    if (why) *why = "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " work copy";
    return false;
  }
  return true;
}

bool TLXPlane::View(TLXBitmap& bmp) {
  if (bmp.IsEmpty() || bmp.Location() == lxFile || bmp.IsVirtual() || bmp.BitCount() < 8 || bmp.BitCount() % 8) return false;
  Data.reset();
  Width = bmp.Width();
  Height = bmp.Height();
  BytesPerPixel = bmp.BitCount() / 8;
  Stride = int64_t(Width) * BytesPerPixel;
  Rows.resize(size_t(Height));
  // The Scanline pointers are taken once here, and Row() returns them instead of Data from now on.
  for (int y = 0; y < Height; ++y) Rows[size_t(y)] = bmp.Scanline(y);
  return true;
}

bool TLXRowReader::Open(TLXBitmap& bmp, int first, int last, std::string* why) {
  first_ = first;
  rows_.assign(size_t(std::max(last - first, 0)), nullptr);
  if (bmp.Location() != lxFile && !bmp.IsVirtual()) {
    for (int y = first; y < last; ++y) rows_[size_t(y - first)] = bmp.Scanline(y);
    return true;
  }
  // One byte per pixel with width RowLen makes Stride the whole row length, so rows of any bit
  // format are copied byte for byte.
  if (!copy_.Allocate(int(bmp.RowLen()), last - first, 1, why)) return false;
  for (int y = first; y < last; ++y) {
    const uint8_t* s = bmp.Scanline(y);
    std::copy(s, s + bmp.RowLen(), copy_.Row(y - first));
    rows_[size_t(y - first)] = copy_.Row(y - first);
  }
  return true;
}

bool LXReadPlane(TLXBitmap& bmp, const TRect& r, TLXPlane& plane, std::string* why) {
  const int bpp = bmp.BitCount() / 8;
  if (!plane.Allocate(r.Right - r.Left, r.Bottom - r.Top, bpp, why)) return false;
  for (int y = r.Top; y < r.Bottom; ++y) {
    const uint8_t* s = bmp.Scanline(y) + int64_t(r.Left) * bpp;
    std::copy(s, s + plane.Stride, plane.Row(y - r.Top));
  }
  return true;
}

void LXWritePlane(TLXBitmap& bmp, int x, int y, const TLXPlane& plane) {
  const uint8_t am = bmp.AccessMode();
  bmp.SetAccessMode(3);
  for (int j = 0; j < plane.Height; ++j) {
    uint8_t* d = bmp.Scanline(y + j) + int64_t(x) * plane.BytesPerPixel;
    const uint8_t* s = plane.Row(j);
    std::copy(s, s + plane.Stride, d);
  }
  bmp.SetAccessMode(am);
}

int LXEffectThreads(int64_t pixels) { return LXRowPassThreads(pixels); }

void LXRunRowBands(int n, int threads, const std::function<void(int, int, int)>& body) {
  LXRunRowBands(0, n, threads, body);
}

void LXReplacePixels(TLXBitmap& bmp, TLXBitmap& out, std::unique_ptr<TLXBitmap> alpha) {
  // The change hook and the modified flag are saved before the storage move and put back after it;
  // Changed() is called last, once the alpha channel is in place.
  auto hook = std::move(bmp.OnChanged);
  const bool modified = bmp.Modified();
  out.MoveStorageTo(bmp);
  bmp.OnChanged = std::move(hook);
  bmp.SetModified(modified);
  if (alpha) bmp.ReplaceAlphaChannel(std::move(alpha));
  bmp.Changed();
}

bool LXEffectFail(const TLXProgressRecord* progress, const std::string& why) {
  if (progress) progress->Fail(why);
  return false;
}

}  // namespace lx
