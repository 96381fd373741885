// Glue between the input/output component and the Pxm codec.
#pragma once

#include "io/codec_args.h"

namespace lx {

/// Format work of the Pxm load frame (also the parameters-only read).
void PxmLoadGlue(TLXCodecArgs& args);
/// Format work of the Pxm save frame.
void PxmSaveGlue(TLXCodecArgs& args);

}  // namespace lx
