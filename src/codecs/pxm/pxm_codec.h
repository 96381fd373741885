// Reader and writer of the portable bitmap, greymap, pixmap and arbitrary
// map formats (P1-P7 read, P4-P7 written).
#pragma once

#include "core/progress.h"

namespace lx {

class TLXStream;
class TLXBitmap;
class TIOParams;

/// Reads a PBM/PGM/PPM/PAM image from the current position. With paramsOnly the
/// parameters are filled and no pixels are decoded. Failures set the abort flag.
void ReadPXMStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool paramsOnly, TLXProgressRecord& progress);

/// Writes the bitmap as P4, P5 or P6 as chosen by the parameters and the
/// container format.
void WritePXMStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, TLXProgressRecord& progress);

/// Writes the bitmap as P4, P5 or P6 (pam false) or as a PAM (pam true:
/// black and white, grey or RGB tuples, with alpha when the image has an
/// alpha channel) from any pixel format, converting rows as they are
/// written: the bitmap itself is left as it is. keep16: lx16g and lxRGB48
/// images keep their 16-bit samples (else they are written with 8 bits).
void WritePXMImage(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool pam, bool keep16,
                   TLXProgressRecord& progress);

}  // namespace lx
