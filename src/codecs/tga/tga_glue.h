// Glue between the input/output component and the Tga codec.
#pragma once

#include "io/codec_args.h"

namespace lx {

/// Format work of the Tga load frame (also the parameters-only read).
void TgaLoadGlue(TLXCodecArgs& args);
/// Format work of the Tga save frame.
void TgaSaveGlue(TLXCodecArgs& args);

}  // namespace lx
