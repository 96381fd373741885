// How a decoder gets the container it fills: the pixel limit first, then
// storage fresh from the system, so that rows a truncated file never provided
// read as zero without the decoder writing them.
#pragma once

#include "core/lx_types.h"
#include "core/progress.h"

namespace lx {

class TLXBitmap;

/// Asks the pixel limit for width x height in format and allocates: every row
/// reads as zero until written (fresh pages from the system; only storage
/// reused at the same geometry is cleared). On refusal or when memory runs out, fails the
/// record with the reason and answers false.
bool LXAllocateDecodeTarget(TLXBitmap& bitmap, int width, int height, TLXPixelFormat format, TLXProgressRecord& pr);

}  // namespace lx
