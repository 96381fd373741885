// Glue between the input/output component and the Tiff codec.
#pragma once

#include "io/codec_args.h"

namespace lx {

/// Format work of the Tiff load frame (also the parameters-only read).
void TiffLoadGlue(TLXCodecArgs& args);
/// Format work of the Tiff save frame.
void TiffSaveGlue(TLXCodecArgs& args);

}  // namespace lx
