// Glue between the input/output component and the Gif codec.
#pragma once

#include "io/codec_args.h"

namespace lx {

/// Format work of the Gif load frame (also the parameters-only read).
void GifLoadGlue(TLXCodecArgs& args);
/// Format work of the Gif save frame.
void GifSaveGlue(TLXCodecArgs& args);

}  // namespace lx
