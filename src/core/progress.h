// The progress and abort record every codec and long operation receives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
  /// Where a failing codec leaves its one-line reason (may be null).
  std::string* Message = nullptr;

  /// A record without routine on the given flag; clears the flag.
  static TLXProgressRecord Silent(bool& flag) {
    flag = false;
    TLXProgressRecord r;
    r.AbortFlag = &flag;
    return r;
  }
  bool Aborted() const { return AbortFlag && *AbortFlag; }
  void Abort() const { if (AbortFlag) *AbortFlag = true; }
  /// Sets the abort flag and records why, keeping the first reason given.
  void Fail(const std::string& why) const {
    Abort();
    if (Message && Message->empty()) *Message = why;
  }
  void Report(int percent) const { if (Progress) Progress(Sender, percent); }
};

}  // namespace lx
