// Colour reduction and grey conversion offered by the processing component.
#include <string>

#include "proc/color_reduce.h"
#include "proc/lumirex_proc.h"

namespace lx {

// n = 0 returns before BeginOperation, so no undo entry is made and palette keeps what the caller
// passed in; otherwise the whole target is reduced and palette receives the colours used.
void TLumirexProc::ReduceColorsToPalette(int n, std::vector<TRGB>& palette, int mode) {
  if (n == 0) return;
  TLXProcWork w;
  if (!BeginOperation("Convert to Palette", {lx24RGB}, false, w)) return;
  LXReduceColorsToPalette(*w.Target, n, mode, palette, w.Sender, w.Progress);
  EndOperation(w);
}

void TLumirexProc::ReduceColors(int n, int mode) {
  if (n == 0) return;
  TLXProcWork w;
  if (!BeginOperation("Convert to " + std::to_string(n) + " colors", {lx24RGB}, false, w)) return;
  LXReduceColors(*w.Target, n, mode, w.Sender, w.Progress);
  EndOperation(w);
}

void TLumirexProc::ConvertToGrey() {
  TLXProcWork w;
  // Only the grey conversion passes the frame's rectangle on, so it alone can be limited to a
  // selection.
  if (!BeginOperation("Convert to Gray", {lx24RGB}, true, w)) return;
  LXConvertToGrey(*w.Target, w.X1, w.Y1, w.X2, w.Y2, w.Sender, w.Progress);
  EndOperation(w);
}

}  // namespace lx
