/*
 * Gives the process one settings object, created on first use with the default colour-row
 * converter installed. The helpers below read it to derive thread counts, check the grey weights
 * and report physical memory.
 */
#include "core/settings.h"

#include "core/color_row.h"
#include "core/checked_settings.h"
#include "core/exception.h"

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace lx {

TLXLumirexGlobalSettings& LXGlobalSettings() {
  // The lambda runs once, under C++'s thread-safe static initialisation.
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
  // Example: 8 cores and MaxResampleThreads 4 give 4 threads; the clamp keeps at least 1 when the
  // setting is 0 or negative.
  return std::clamp(std::min(s.MaxResampleThreads, LXProcessorCoreCount()), 1, kLXMaxThreads);
}

int LXProcessorCoreCount() {
  // The system's count is found once; the setting itself is never written
  // here, so concurrent callers only read it.
  static const int systemCount = [] {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency answers 0 when unknown, which becomes 1.
    return n ? int(std::min<unsigned>(n, kLXMaxThreads)) : 1;
  }();
  const int set = LXGlobalSettings().ProcessorCoreCount;
  return set > 0 ? std::min(set, kLXMaxThreads) : systemCount;
}

TLXGreyWeights LXGreyWeights() {
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  const TLXGreyWeights w{s.GreyWeightRed, s.GreyWeightGreen, s.GreyWeightBlue};
  auto in = [](int v) { return v >= 0 && v <= 100; };
  // The defaults 21/71/8 sum to 100 and pass; 50/50/10 sums to 110 and throws.
  if (!in(w.Red) || !in(w.Green) || !in(w.Blue) || w.Red + w.Green + w.Blue > 100)
    throw ELXException("GreyWeights " + std::to_string(w.Red) + "/" + std::to_string(w.Green) + "/" +
                       std::to_string(w.Blue) + " refused: each must be 0 to 100 and together at most 100");
  return w;
}

int64_t LXPhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return 0;
  // Multiplying in 64 bits keeps large page counts from overflowing long on 32-bit systems.
  return int64_t(pages) * int64_t(size);
}

}  // namespace lx
