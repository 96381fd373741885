#include "core/settings.h"

#include "core/color_row.h"

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace lx {

TLXLumirexGlobalSettings& LXGlobalSettings() {
  static TLXLumirexGlobalSettings s = [] {
    TLXLumirexGlobalSettings v;
    v.ConvertColorRow = LXDefaultConvertColorRow;
    return v;
  }();
  return s;
}

int LXRowPassThreads(int64_t pixels) {
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  if (pixels < s.ThreadingMinPixels) return 1;
  return std::max(1, std::min(s.MaxResampleThreads, LXProcessorCoreCount()));
}

int LXProcessorCoreCount() {
  auto& s = LXGlobalSettings();
  if (s.ProcessorCoreCount <= 0) {
    unsigned n = std::thread::hardware_concurrency();
    s.ProcessorCoreCount = n ? int(n) : 1;
  }
  return s.ProcessorCoreCount;
}

int64_t LXPhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return 0;
  return int64_t(pages) * int64_t(size);
}

}  // namespace lx
