// Glue between the input/output component and the Jpeg codec.
#pragma once

#include "io/codec_args.h"

namespace lx {

/// Format work of the Jpeg load frame (also the parameters-only read).
void JpegLoadGlue(TLXCodecArgs& args);
/// Format work of the Jpeg save frame.
void JpegSaveGlue(TLXCodecArgs& args);

}  // namespace lx
