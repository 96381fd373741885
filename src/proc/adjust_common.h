// Shared machinery of the colour adjustments: the rectangle rule, the row
// progress, and the split of rows across worker threads. Internal to src/proc.
#pragma once

#include <cstdint>
#include <functional>

#include "core/executor.h"
#include "core/progress.h"
#include "image/bitmap.h"

namespace lx {

/// A clipped working rectangle: rows y1..y2-1, columns x1..x2-1.
struct TLXAdjustRect {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool Empty() const { return x2 <= x1 || y2 <= y1; }
  int Rows() const { return y2 - y1; }
  int Cols() const { return x2 - x1; }
};

/// Limits (x1, y1, x2, y2) to the container: right and bottom to its size,
/// left and top to 0. The result may be empty.
TLXAdjustRect LXClipAdjustRect(const TLXBitmap& bmp, int x1, int y1, int x2, int y2);

/// The row progress percentage after `done` of `rows` rows:
/// trunc(done * 100 / (rows - 1 + 0.5)), limited to 0..100.
int LXRowPercent(int done, int rows);

/// Reports row progress from band 0 of a banded pass (whose rows stand for
/// the whole pass) only when the percentage changes.
class TLXRowProgress {
 public:
  TLXRowProgress(void* sender, const TLXProgressFunc& func) : sender_(sender), func_(func) {}
  bool Active() const { return bool(func_); }
  void Send(int percent) {
    if (!func_ || percent == last_) return;
    last_ = percent;
    func_(sender_, percent);
  }
  /// Row progress of band 0 after `done` of its `rows` rows.
  void Rows(int done, int rows) { Send(LXRowPercent(done, rows)); }

 private:
  void* sender_;
  const TLXProgressFunc& func_;
  int last_ = -1;
};

/// Worker count for a pass over `pixels` pixels of the given containers: 1
/// when any keeps its rows in a file or makes them on demand, or below the
/// ThreadingMinPixels setting; else min(MaxResampleThreads, cores).
int LXAdjustThreads(int64_t pixels, const TLXBitmap* a, const TLXBitmap* b = nullptr);

/// Percentage after `done` of `count` rows of band 0 whose last row is `row`.
using TLXRowPercentFunc = std::function<int(int done, int count, int row)>;

/// Replaces each channel of the lx24RGB pixels in r through its 256-entry
/// table (tables in B, G, R order of the pixel bytes), with row progress.
void LXApplyTables24(TLXBitmap& bmp, const TLXAdjustRect& r, const uint8_t* tb, const uint8_t* tg,
                     const uint8_t* tr, void* sender, const TLXProgressFunc& progress);

/// Runs rowFunc(row pointer, x1, x2) over the rows of r in bands, with row
/// progress; the function must only touch the row it gets.
void LXForEachRow(TLXBitmap& bmp, const TLXAdjustRect& r, void* sender, const TLXProgressFunc& progress,
                  const std::function<void(uint8_t*, int, int)>& rowFunc,
                  const TLXRowPercentFunc& percent = {});

}  // namespace lx
