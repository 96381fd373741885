// Reader and writer of the portable bitmap, greymap and pixmap formats
// (P1-P6 read, P4/P5/P6 written).
#pragma once

#include "core/progress.h"

namespace lx {

class TLXStream;
class TLXBitmap;
class TIOParams;

/// Reads a PBM/PGM/PPM image from the current position. With paramsOnly the
/// parameters are filled and no pixels are decoded. Failures set the abort flag.
void ReadPXMStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool paramsOnly, TLXProgressRecord& progress);

/// Writes the bitmap as P4, P5 or P6 as chosen by the parameters and the
/// container format.
void WritePXMStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, TLXProgressRecord& progress);

}  // namespace lx
