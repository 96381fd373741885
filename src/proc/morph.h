// Grey-level morphology of lx24RGB images: each pixel takes the colour of
// the brightest (maximum) or darkest (minimum) pixel of the square window
// around it, judged by grey value (GreyWeights); the first one met scanning
// rows then columns wins ties. The window is limited to the rectangle.
#pragma once

#include "core/progress.h"
#include "proc/effect_rows.h"

namespace lx {

class TLXBitmap;

/// Kinds of MorphFilter.
enum TLXMorphKind : int { lxmMaximum = 0, lxmMinimum = 1, lxmOpening = 2, lxmClosing = 3 };

/// kind 0 one maximum pass, 1 one minimum pass, 2 minimum then maximum
/// (opening), 3 maximum then minimum (closing); the window is
/// (2 x windowSize + 1) pixels square. A negative size or unknown kind is
/// refused; size 0 changes nothing. Only lx24RGB.
bool MorphFilter(TLXBitmap& bmp, TRect rect, int kind, int windowSize, const TLXProgressRecord* progress = nullptr);

}  // namespace lx
