// Internal helpers shared by the resampling translation units.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/executor.h"
#include "core/progress.h"
#include "image/bitmap.h"

namespace lx {

/// Sends a percentage only when it differs from the last one sent.
class TLXPercentSender {
 public:
  TLXPercentSender(void* owner, const TLXProgressFunc& func) : owner_(owner), func_(func) {}
  void Send(int p) {
    if (!func_ || p == last_) return;
    last_ = p;
    func_(owner_, p);
  }
  /// Sends every value, changed or not.
  void SendAlways(int p) {
    if (func_) func_(owner_, p);
    last_ = p;
  }
  bool Active() const { return bool(func_); }

 private:
  void* owner_;
  TLXProgressFunc func_;
  int last_ = -1;
};

/// Sets a container's access mode for the length of an operation (sources
/// are only read: file rows are not written back) and restores it after.
class TLXAccessGuard {
 public:
  TLXAccessGuard(TLXBitmap* b, uint8_t mode) : b_(b), old_(b ? b->AccessMode() : 0) {
    if (b_) b_->SetAccessMode(mode);
  }
  ~TLXAccessGuard() {
    if (b_) b_->SetAccessMode(old_);
  }
  TLXAccessGuard(const TLXAccessGuard&) = delete;
  TLXAccessGuard& operator=(const TLXAccessGuard&) = delete;
  static constexpr uint8_t kRead = 1;

 private:
  TLXBitmap* b_;
  uint8_t old_;
};

/// Exact division of a non-negative 64-bit numerator by a positive divisor
/// through a multiply and shift; valid for numerators below Limit().
struct TLXDivider {
  int64_t Div = 1;
  uint64_t Magic = 0;
  bool Exact = false;  ///< the multiply-shift form is exact for the range used
  void Set(int64_t d, int64_t maxNumerator) {
    Div = d;
    Exact = false;
    if (d <= 0) return;
    Magic = ((uint64_t(1) << 40) + uint64_t(d) - 1) / uint64_t(d);
    // floor(n * Magic / 2^40) == n / d whenever n < 2^40 / d.
    Exact = maxNumerator < (int64_t(1) << 40) / d;
  }
};

/// Worker threads for a pass over src into dst: 1 when either keeps its rows
/// in a file or produces them on demand (one row window each), or when the
/// source has fewer than ThreadingMinPixels pixels; else
/// min(MaxResampleThreads, processor cores).
int LXResampleThreads(TLXBitmap* src, TLXBitmap* dst);

/// Round half to even for |v| < 2^51, without a library call.
inline double RoundEvenFast(double v) {
  constexpr double k = 6755399441055744.0;  // 1.5 * 2^52: v + k has no fraction bits left
  return (v + k) - k;
}

}  // namespace lx
