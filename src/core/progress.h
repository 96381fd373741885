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
  /// Where a reader that delivers an incomplete picture says what is
  /// missing (may be null: the caller takes no incomplete pictures).
  std::string* Incomplete = nullptr;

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
  /// A reader whose data ends early (or is damaged part way) keeps what it
  /// decoded, fills the rest and calls this with what is missing: the load
  /// succeeds and is marked incomplete. A caller without a place for the
  /// note (Incomplete null) sees the old outcome, a failure with the rows
  /// kept, so embedded pictures and plain codec calls stay strict.
  void Partial(const std::string& what) const {
    if (!Incomplete) {
      Fail(what);
      return;
    }
    if (Incomplete->empty()) *Incomplete = what;
  }
  bool IsPartial() const { return Incomplete && !Incomplete->empty(); }
  void Report(int percent) const { if (Progress) Progress(Sender, percent); }
};

}  // namespace lx
