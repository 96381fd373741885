// The progress and abort record every codec and long operation receives.
#pragma once

#include <cstdint>
#include <functional>

namespace lx {

/// Progress routine: (sender, percent).
using TLXProgressFunc = std::function<void(void* sender, int percent)>;

/// Codecs test *AbortFlag before each unit of work and set it to report a
/// failure; they call Progress (when set) with an integer percentage.
struct TLXProgressRecord {
  TLXProgressFunc Progress;
  void* Sender = nullptr;
  int32_t Done = 0;
  int32_t Total = 0;
  double Step1 = 0;
  double Step2 = 0;
  bool* AbortFlag = nullptr;

  /// A record without routine on the given flag; clears the flag.
  static TLXProgressRecord Silent(bool& flag) {
    flag = false;
    TLXProgressRecord r;
    r.AbortFlag = &flag;
    return r;
  }
  bool Aborted() const { return AbortFlag && *AbortFlag; }
  void Abort() const { if (AbortFlag) *AbortFlag = true; }
  void Report(int percent) const { if (Progress) Progress(Sender, percent); }
};

}  // namespace lx
