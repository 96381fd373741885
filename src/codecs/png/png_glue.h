// Glue between the input/output component and the Png codec.
#pragma once

#include "io/codec_args.h"

namespace lx {

/// Format work of the Png load frame (also the parameters-only read).
void PngLoadGlue(TLXCodecArgs& args);
/// Format work of the Png save frame.
void PngSaveGlue(TLXCodecArgs& args);

}  // namespace lx
