// The fuzz targets run under the library's own pixel limit, set low enough
// that a declared size is refused by the readers (the path every caller
// relies on) long before the fuzzer's memory limit could be what it reports.
#pragma once

#include <cstdint>

#include "core/settings.h"

namespace lxfuzz {

inline const bool kPixelLimitSet = [] {
  lx::LXGlobalSettings().MaxImagePixels = int64_t(1) << 22;
  return true;
}();

}  // namespace lxfuzz
