/*
 * Clips working rectangles to a bitmap, turns rows done into percentages, picks a worker count and
 * runs a per-row callback across bands of rows. LXForEachRow ties these together: LXAdjustThreads
 * sets the band count, LXRunRowBands splits the rows, and only band 0 reports, through
 * TLXRowProgress. LXApplyTables24 is a per-byte table lookup run through LXForEachRow.
 */
#include "proc/adjust_common.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/executor.h"
#include "core/settings.h"

namespace lx {

TLXAdjustRect LXClipAdjustRect(const TLXBitmap& bmp, int x1, int y1, int x2, int y2) {
  TLXAdjustRect r;
  r.x1 = std::max(0, x1);
  r.y1 = std::max(0, y1);
  r.x2 = std::min(x2, bmp.Width());
  r.y2 = std::min(y2, bmp.Height());
  // Collapses to a zero-size rectangle at (x1, y1) so Rows and Cols never go negative. For
  // example, x1 = 50 on a 40-wide bitmap gives x2 = 50.
  if (r.Empty()) r.x2 = r.x1, r.y2 = r.y1;
  return r;
}

int LXRowPercent(int done, int rows) {
  if (rows <= 0) return 100;
  // For example, rows = 10 and done = 5 gives 500 / 9.5 = 52.6, so 52. Done = 10 gives 105.3,
  // clamped to 100.
  const double p = std::trunc(double(done) * 100.0 / (rows - 1 + 0.5));
  return int(std::clamp(p, 0.0, 100.0));
}

int LXAdjustThreads(int64_t pixels, const TLXBitmap* a, const TLXBitmap* b) {
  for (const TLXBitmap* m : {a, b})
    if (m && (m->Location() == lxFile || m->IsVirtual())) return 1;
  return LXRowPassThreads(pixels);
}

void LXForEachRow(TLXBitmap& bmp, const TLXAdjustRect& r, void* sender, const TLXProgressFunc& progress,
                  const std::function<void(uint8_t*, int, int)>& rowFunc, const TLXRowPercentFunc& percent) {
  if (r.Empty()) return;
  TLXRowProgress prog(sender, progress);
  const int threads = LXAdjustThreads(int64_t(r.Rows()) * r.Cols(), &bmp);
  LXRunRowBands(r.y1, r.Rows(), threads, [&](int first, int count, int band) {
    for (int i = 0; i < count; ++i) {
      uint8_t* row = bmp.Scanline(first + i);
      // A null scanline skips the work on that row, but progress still advances.
      if (row) rowFunc(row, r.x1, r.x2);
      if (band == 0 && prog.Active()) {
        if (percent) prog.Send(std::clamp(percent(i + 1, count, first + i), 0, 100));
        else prog.Rows(i + 1, count);
      }
    }
  });
}

void LXApplyTables24(TLXBitmap& bmp, const TLXAdjustRect& r, const uint8_t* tb, const uint8_t* tg,
                     const uint8_t* tr, void* sender, const TLXProgressFunc& progress) {
  LXForEachRow(bmp, r, sender, progress, [=](uint8_t* row, int x1, int x2) {
    // The int64_t multiply keeps the byte offset from overflowing int on very wide rows.
    uint8_t* p = row + int64_t(x1) * 3;
    uint8_t* end = row + int64_t(x2) * 3;
    for (; p != end; p += 3) {
      p[0] = tb[p[0]];
      p[1] = tg[p[1]];
      p[2] = tr[p[2]];
    }
  });
}

}  // namespace lx
