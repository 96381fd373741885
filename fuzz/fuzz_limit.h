// The fuzz targets run under the library's own pixel limit, set low enough
// that a declared size is refused by the readers (the path every caller
// relies on) long before the fuzzer's memory limit could be what it reports.
#pragma once

#include <cstdint>

#include "core/settings.h"

namespace lxfuzz {

inline const bool kPixelLimitSet = [] {
  lx::LXGlobalSettings().MaxImagePixels = int64_t(1) << 22;
  // Our own row passes stay on one thread: the coverage counters are shared,
  // so threads would make every input many times slower and an input's run
  // would depend on timing.
  lx::LXGlobalSettings().ThreadingMinPixels = INT64_MAX;
  return true;
}();

}  // namespace lxfuzz
