// Shared machinery of the filters and effects: rectangles, contiguous copies
// of image rows, row bands across the cores and percentage reporting.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/lx_types.h"
#include "core/progress.h"

namespace lx {

class TLXBitmap;

/// A rectangle that stands for the whole image (clipped to it).
inline constexpr TRect kLXWholeImage{0, 0, INT32_MAX, INT32_MAX};

/// Normalises r (left/top inclusive, right/bottom exclusive) and limits it to
/// the image; answers false when nothing remains.
bool LXClipEffectRect(const TLXBitmap& bmp, TRect& r);

/// A contiguous copy of a rectangle of rows: Stride bytes per row, the
/// rectangle's pixels only (BytesPerPixel each, bit formats excluded).
/// A block of at least one byte from the image allocator, or nullptr.
uint8_t* LXWorkBlock(int64_t bytes);

struct TLXPlane {
  /// Work planes come from the image allocator: large ones are page-mapped
  /// with big pages, so filling a fresh plane costs few page faults.
  struct TFree {
    void operator()(uint8_t* p) const;
    template <typename T>
    void operator()(T* p) const { (*this)(reinterpret_cast<uint8_t*>(p)); }
  };
  int Width = 0, Height = 0, BytesPerPixel = 0;
  int64_t Stride = 0;
  std::unique_ptr<uint8_t[], TFree> Data;
  /// When not empty the plane is a view of these rows (of a container held
  /// in memory) instead of Data.
  std::vector<uint8_t*> Rows;
  uint8_t* Row(int y) { return Rows.empty() ? Data.get() + int64_t(y) * Stride : Rows[size_t(y)]; }
  const uint8_t* Row(int y) const { return Rows.empty() ? Data.get() + int64_t(y) * Stride : Rows[size_t(y)]; }
  /// Sizes the plane (contents undefined); answers false (with a reason)
  /// when it cannot be held.
  bool Allocate(int width, int height, int bytesPerPixel, std::string* why);
  /// Keeps a view of that size, else allocates.
  bool Ensure(int width, int height, int bytesPerPixel, std::string* why) {
    if (!Rows.empty() && Width == width && Height == height && BytesPerPixel == bytesPerPixel) return true;
    Rows.clear();
    return Allocate(width, height, bytesPerPixel, why);
  }
  /// Makes the plane a view of bmp's rows when they stay where they are
  /// (memory storage, whole bytes per pixel); answers false otherwise.
  bool View(TLXBitmap& bmp);
  void Free() {
    Data.reset();
    Rows.clear();
    Width = Height = 0;
  }
};

/// A work array from the image allocator (big pages for large ones, see
/// TLXPlane); throws std::bad_alloc when it cannot be had.
template <typename T>
std::unique_ptr<T[], TLXPlane::TFree> LXWorkArray(size_t count) {
  uint8_t* p = count > SIZE_MAX / sizeof(T) ? nullptr : LXWorkBlock(int64_t(count * sizeof(T)));
  if (!p) throw std::bad_alloc();
  return std::unique_ptr<T[], TLXPlane::TFree>(reinterpret_cast<T*>(p));
}

/// Read access to whole rows [first, last) of an image for the length of an
/// operation: pointers into the container when its rows stay where they are
/// (memory storage), else a copy. Row(y) takes image row numbers.
class TLXRowReader {
 public:
  bool Open(TLXBitmap& bmp, int first, int last, std::string* why);
  const uint8_t* Row(int y) const { return rows_[size_t(y - first_)]; }

 private:
  int first_ = 0;
  std::vector<const uint8_t*> rows_;
  TLXPlane copy_;
};

/// Copies the rectangle r (already clipped) of bmp into plane, reading each
/// row once. Answers false with a reason when memory is short.
bool LXReadPlane(TLXBitmap& bmp, const TRect& r, TLXPlane& plane, std::string* why);
/// Writes plane back at the rectangle's place (plane's size), one row pointer each.
void LXWritePlane(TLXBitmap& bmp, int x, int y, const TLXPlane& plane);

/// Worker count for a pass over pixels: 1 below ThreadingMinPixels, else
/// min(MaxResampleThreads, processor cores).
int LXEffectThreads(int64_t pixels);

/// Splits rows [0, n) into bands and runs body(first, count, band) on the
/// cores; each row's result must depend only on its inputs, so the output is
/// the same whatever the number of bands.
void LXRunRowBands(int n, int threads, const std::function<void(int first, int count, int band)>& body);

/// Sends percentages through a progress record only when they change; kept
/// by one thread (band 0 of a pass).
class TLXEffectProgress {
 public:
  explicit TLXEffectProgress(const TLXProgressRecord* rec) : rec_(rec) {}
  void Send(int percent) {
    if (!rec_ || !rec_->Progress) return;
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (percent == last_) return;
    last_ = percent;
    rec_->Report(percent);
  }
  /// Row progress trunc((done) x 100 / (rows - 1 + 0.5)) after `done` rows of `rows`.
  void Row(int64_t done, int64_t rows) { Send(int(double(done) * 100.0 / (double(rows) - 1 + 0.5))); }
  bool Aborted() const { return rec_ && rec_->Aborted(); }

 private:
  const TLXProgressRecord* rec_;
  int last_ = -1;
};

/// Moves out's storage (pixels, palette) into bmp, which keeps its
/// parameters and change hook; bmp's alpha channel becomes alpha (none when
/// null). Calls bmp.Changed().
void LXReplacePixels(TLXBitmap& bmp, TLXBitmap& out, std::unique_ptr<TLXBitmap> alpha);

/// Records a failure reason in the progress record (when one is given) and
/// answers false, so that operations can `return LXEffectFail(p, "...")`.
bool LXEffectFail(const TLXProgressRecord* progress, const std::string& why);

}  // namespace lx
