// The filters and effects offered by the processing component: each runs the
// plain operation inside the component's frame (undo entry, format check,
// working area, update and end of work).
#include <cmath>
#include <functional>
#include <string>

#include "core/exception.h"
#include "proc/distort.h"
#include "proc/fft.h"
#include "proc/filters.h"
#include "proc/geometry.h"
#include "proc/lumirex_proc.h"
#include "proc/morph.h"

namespace lx {

namespace {

/// The operation on the frame's target and rectangle; a record that reaches
/// OnProgress and collects the reason of a refusal.
using TEffectBody = std::function<bool(TLXProcWork& w, TRect rect, const TLXProgressRecord* rec)>;

/// Runs body in the frame. When the frame refuses the format, nothing
/// happens; when the body fails, the undo entry saved for it is dropped and
/// ELXException carries the reason.
void RunEffect(TLumirexProc& p, const std::string& caption, TLXPixelFormatSet allowed, bool selectionAware,
               const TEffectBody& body) {
  // The undo count taken before the frame lets dropUndo remove an entry only when BeginOperation
  // actually added one.
  const int undoBefore = p.UndoCount();
  auto dropUndo = [&] {
    if (p.UndoCount() > undoBefore) p.DeleteUndo(0);
  };
  TLXProcWork w;
  // A refusal by the frame ends here without an exception; only a failing body raises one.
  if (!p.BeginOperation(caption, allowed, selectionAware, w)) {
    dropUndo();
    return;
  }
  bool abort = false;
  std::string why;
  // The record starts silent with a local abort flag, then takes the frame's progress callback and
  // sender; Message points at why, so a body's LXEffectFail lands there.
  TLXProgressRecord rec = TLXProgressRecord::Silent(abort);
  rec.Progress = w.Progress;
  rec.Sender = w.Sender;
  rec.Message = &why;
  bool ok = false;
  try {
    ok = body(w, TRect{w.X1, w.Y1, w.X2, w.Y2}, &rec);
  } catch (const std::bad_alloc&) {
    why = "not enough memory for " + caption;
  }
  if (!ok) {
    dropUndo();
    // With no recorded reason the message falls back to the caption, e.g. "Lens failed".
    throw ELXException(why.empty() ? caption + " failed" : why);
  }
  // EndOperation runs only after success, so a failed effect never reaches the frame's update.
  p.EndOperation(w);
}

/// Lens and bump-map positions are image coordinates; a selection's target
/// is a copy of its bounding box.
int ToTargetX(const TLXProcWork& w, int x) { return w.Temp ? x - w.MaskX : x; }
// With a selection (w.Temp) the target is a copy of its bounding box, so image coordinates shift
// by the mask origin: x 120 with MaskX 100 becomes 20.
int ToTargetY(const TLXProcWork& w, int y) { return w.Temp ? y - w.MaskY : y; }

}  // namespace

// The filter runs selection-aware and on lx24RGB only, and the working rectangle from the frame is
// passed on to the plain filter.
void TLumirexProc::ApplyUserFilter(const TFilterMatrix& m) {
  RunEffect(*this, "User Filter", {lx24RGB}, true, [&](TLXProcWork& w, TRect r, const TLXProgressRecord* rec) {
    return ::lx::ApplyUserFilter(*w.Target, r, m, rec);
  });
}

void TLumirexProc::BumpMap(int lightLeft, int lightTop, int lightWidth, int lightHeight, uint32_t lightColour,
                           int quantity) {
  // Arguments are checked before RunEffect, so a bad value throws without creating an undo entry.
  if (quantity < 0 || quantity > 100) throw ELXException("the bump map quantity must lie in 0..100");
  RunEffect(*this, "Bump Map", {lx24RGB}, true, [&](TLXProcWork& w, TRect r, const TLXProgressRecord* rec) {
    return ::lx::BumpMap(*w.Target, r, ToTargetX(w, lightLeft), ToTargetY(w, lightTop), lightWidth, lightHeight,
                         lightColour, quantity, rec);
  });
}

void TLumirexProc::Lens(int centreX, int centreY, int width, int height, double refraction) {
  if (!std::isfinite(refraction)) throw ELXException("the refraction must be a finite number");
  if (width < 0 || height < 0) throw ELXException("the lens size must not be negative");
  RunEffect(*this, "Lens", {lx24RGB}, true, [&](TLXProcWork& w, TRect r, const TLXProgressRecord* rec) {
    return ::lx::Lens(*w.Target, r, ToTargetX(w, centreX), ToTargetY(w, centreY), width, height, refraction, rec);
  });
}

void TLumirexProc::Wave(int amplitude, int waveLength, int phase, bool reflective) {
  // No format set is passed here; ::lx::Wave applies its own format rules.
  RunEffect(*this, "Wave", {}, true, [&](TLXProcWork& w, TRect r, const TLXProgressRecord* rec) {
    return ::lx::Wave(*w.Target, r, amplitude, waveLength, phase, reflective, rec);
  });
}

void TLumirexProc::MorphFilter(int kind, int windowSize) {
  // Kinds 0 to 3 are accepted; a window of 0 passes this check.
  if (kind < 0 || kind > 3) throw ELXException("unknown morphology kind " + std::to_string(kind));
  if (windowSize < 0) throw ELXException("the morphology window size must not be negative");
  RunEffect(*this, "Morph Filter", {lx24RGB}, true, [&](TLXProcWork& w, TRect r, const TLXProgressRecord* rec) {
    return ::lx::MorphFilter(*w.Target, r, kind, windowSize, rec);
  });
}

void TLumirexProc::Sharpen(double amount, int window) {
  if (!std::isfinite(amount)) throw ELXException("the sharpening amount must be a finite number");
  // The window must be at least 1; the amount may be any finite value, negative included.
  if (window < 1) throw ELXException("the sharpening window must be at least 1");
  RunEffect(*this, "Sharpen", {lx24RGB}, true, [&](TLXProcWork& w, TRect r, const TLXProgressRecord* rec) {
    return ::lx::Sharpen(*w.Target, r, amount, window, rec);
  });
}

void TLumirexProc::Flip(int direction) {
  if (direction != 0 && direction != 1) throw ELXException("the flip direction must be 0 or 1");
  // The frame is not selection-aware here, and the body ignores the rectangle.
  RunEffect(*this, direction == 0 ? "Flip Horizontal" : "Flip Vertical", {}, false,
            [&](TLXProcWork& w, TRect, const TLXProgressRecord* rec) { return LXFlip(*w.Target, direction, rec); });
}

void TLumirexProc::Rotate(int antialias, int64_t background, double angle) {
  if (!std::isfinite(angle)) throw ELXException("the rotation angle must be a finite number");
  if (antialias < 0) throw ELXException("the antialias mode must not be negative");
  // A zero angle returns before the frame, leaving no undo entry.
  if (angle == 0) return;
  // q is used only for the caption: angle 90 gives -90 + 360 = 270, so "Rotate 270°"; angle -200
  // gives 200 - 360 = -160.
  const double q = -angle > 180 ? -angle - 360 : -angle + 360;
  const std::string caption = "Rotate " + std::to_string(int64_t(std::trunc(q))) + "\u00B0";
  // A negative background selects the component's Background() colour.
  const TColor bg = background < 0 ? Background() : TColor(background);
  RunEffect(*this, caption, {}, false, [&](TLXProcWork& w, TRect, const TLXProgressRecord* rec) {
    return LXRotate(*w.Target, angle, antialias, bg, rec);
  });
}

void TLumirexProc::ResizeImage(int newWidth, int newHeight, bool keepAspect, TResampleFilter filter) {
  if (newWidth == -1 && newHeight == -1) throw ELXException("the new size needs a width or a height");
  TLXBitmap* b = AttachedBitmap();
  int64_t w = 0, h = 0;
  // Nothing is done when no bitmap is attached, when it is empty, when the target size cannot be
  // computed, or when that size equals the current one.
  if (!b || b->IsEmpty() || !LXResizeTarget(b->Width(), b->Height(), newWidth, newHeight, keepAspect, w, h) ||
      (w == b->Width() && h == b->Height()))
    return;
  RunEffect(*this, "Resize", {}, false, [&](TLXProcWork& w, TRect, const TLXProgressRecord* rec) {
    // The computed w and h only decide whether to run; the body receives the requested values and
    // keepAspect.
    return LXResizeImage(*w.Target, newWidth, newHeight, keepAspect, filter, rec);
  });
}

void TLumirexProc::SoftShadow(int dx, int dy, int intensity, TColor colour, bool enlarge, double radius) {
  // A NaN radius fails the isfinite test, so it is refused with the negative-radius message.
  if (!std::isfinite(radius) || radius < 0) throw ELXException("the shadow radius must not be negative");
  RunEffect(*this, "Soft Shadow", {lx24RGB, lx1g}, false, [&](TLXProcWork& w, TRect, const TLXProgressRecord* rec) {
    return LXSoftShadow(*w.Target, dx, dy, intensity, colour, enlarge, radius, rec);
  });
}

void TLumirexProc::Crop(int x1, int y1, int y2, int x2) {
  TLXBitmap* b = AttachedBitmap();
  // Corners are inclusive: reversed corners do nothing, and corners covering the whole attached
  // image, e.g. 0,0 to 639,479 on 640 x 480, are skipped.
  if (x2 < x1 || y2 < y1) return;
  if (b && x1 == 0 && y1 == 0 && x2 == b->Width() - 1 && y2 == b->Height() - 1) return;
  RunEffect(*this, "Crop", {}, false, [&](TLXProcWork& w, TRect, const TLXProgressRecord* rec) {
    return LXCrop(*w.Target, x1, y1, x2, y2, rec);
  });
}

void TLumirexProc::ExtendCanvas(int left, int top, int alpha, int bottom, int right) {
  if (left < 0 || top < 0 || bottom < 0 || right < 0) throw ELXException("canvas margins must not be negative");
  if (alpha < 0 || alpha > 255) throw ELXException("the margin alpha must lie in 0..255");
  // All-zero margins change nothing and skip the frame.
  if (left == 0 && top == 0 && bottom == 0 && right == 0) return;
  const TColor fill = Background();
  RunEffect(*this, "Extend Canvas", {}, false, [&](TLXProcWork& w, TRect, const TLXProgressRecord* rec) {
    return LXExtendCanvas(*w.Target, left, top, alpha, bottom, right, fill, rec);
  });
}

void TLumirexProc::DrawSpectrum(const TLXFtImage& ft) {
  if (ft.Empty()) throw ELXException("no Fourier transform to draw");
  RunEffect(*this, "Spectrum", {}, false, [&](TLXProcWork& w, TRect, const TLXProgressRecord* rec) {
    // DrawSpectrum reports no reason of its own, so a refusal gets one here.
    if (ft.DrawSpectrum(*w.Target)) return true;
    return LXEffectFail(rec, "cannot allocate the spectrum picture");
  });
}

void TLumirexProc::FourierInverse(const TLXFtImage& ft) {
  if (ft.Empty()) throw ELXException("no Fourier transform to invert");
  RunEffect(*this, "Inverse FFT", {}, false, [&](TLXProcWork& w, TRect, const TLXProgressRecord* rec) {
    // Inverse records its own reasons in rec.
    return ft.Inverse(*w.Target, rec);
  });
}

}  // namespace lx
