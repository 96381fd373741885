// Glue between the input/output component and the Bmp codec.
#pragma once

#include "io/codec_args.h"

namespace lx {

/// Format work of the Bmp load frame (also the parameters-only read).
void BmpLoadGlue(TLXCodecArgs& args);
/// Format work of the Bmp save frame.
void BmpSaveGlue(TLXCodecArgs& args);

}  // namespace lx
