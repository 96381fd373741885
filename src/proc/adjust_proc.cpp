// The colour adjustments offered by the processing component: each runs the
// plain operation inside the component's frame (undo entry, format check,
// working area or selection, update and end of work).
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "core/exception.h"
#include "proc/adjust_enhance.h"
#include "proc/adjust_levels.h"
#include "proc/lumirex_proc.h"

namespace lx {

namespace {

/// Runs a whole-image operation on the frame's rectangle of the target: the
/// target itself when the rectangle covers it, else a copy of the rectangle
/// written back afterwards.
bool RunOnArea(TLXProcWork& w, const std::function<bool(TLXBitmap&)>& op) {
  TLXBitmap& t = *w.Target;
  const int x1 = std::max(0, w.X1), y1 = std::max(0, w.Y1);
  const int x2 = std::min(w.X2, t.Width()), y2 = std::min(w.Y2, t.Height());
  if (x2 <= x1 || y2 <= y1) return true;
  if (x1 == 0 && y1 == 0 && x2 == t.Width() && y2 == t.Height()) return op(t);
  TLXBitmap part(x2 - x1, y2 - y1, t.PixelFormat());
  if (part.IsEmpty()) throw ELXException("Not enough memory for the selected area");
  t.CopyRectTo(part, x1, y1, 0, 0, x2 - x1, y2 - y1);
  if (!op(part)) return false;
  part.CopyRectTo(t, 0, 0, x1, y1, x2 - x1, y2 - y1);
  return true;
}

/// Runs op; when it raises (nothing changed), drops the undo entry the frame
/// saved for it and passes the error on.
void Guarded(TLumirexProc& p, int undoBefore, const std::function<void()>& op) {
  try {
    op();
  } catch (...) {
    if (p.UndoCount() > undoBefore) p.DeleteUndo(0);
    throw;
  }
}

}  // namespace

void TLumirexProc::GammaAdjust(int channels, double gamma) {
  if (!(gamma > 0) || !std::isfinite(gamma)) throw ELXException("Gamma must be a number greater than 0");
  TLXProcWork w;
  if (!BeginOperation("Gamma correction", {lx24RGB, lxRGB48}, true, w)) return;
  ::lx::GammaAdjust(*w.Target, w.X1, w.Y1, w.X2, w.Y2, gamma, channels, w.Sender, w.Progress);
  EndOperation(w);
}

void TLumirexProc::AutoEnhanceLocal(int window, double slope, int radius, double range) {
  if (window < 1) throw ELXException("The window of the automatic enhancement must be at least 1 pixel");
  if (!std::isfinite(slope) || !std::isfinite(range))
    throw ELXException("The slope and range of the automatic enhancement must be numbers");
  TLXProcWork w;
  const int undoBefore = UndoCount();
  if (!BeginOperation("Auto-Enhance", {lx24RGB}, true, w)) return;
  Guarded(*this, undoBefore, [&] {
    RunOnArea(w, [&](TLXBitmap& b) { return ::lx::AutoEnhanceLocal(b, window, slope, radius, range, w.Sender, w.Progress); });
  });
  EndOperation(w);
}

void TLumirexProc::ToneMap(double saturation, double gamma) {
  if (!(gamma > 0) || !std::isfinite(gamma)) throw ELXException("Gamma must be a number greater than 0");
  if (!std::isfinite(saturation)) throw ELXException("Saturation must be a number");
  TLXProcWork w;
  const int undoBefore = UndoCount();
  if (!BeginOperation("Auto-Enhance", {lx24RGB}, true, w)) return;
  Guarded(*this, undoBefore, [&] {
    RunOnArea(w, [&](TLXBitmap& b) { return ::lx::ToneMap(b, gamma, saturation, w.Sender, w.Progress); });
  });
  EndOperation(w);
}

}  // namespace lx
