// Glue between the input/output component and the Gif codec.
#pragma once

#include "io/codec_args.h"

namespace lx { class TLXStream; }

namespace lx {

/// Format work of the Gif load frame (also the parameters-only read).
void GifLoadGlue(TLXCodecArgs& args);
/// Format work of the Gif save frame.
void GifSaveGlue(TLXCodecArgs& args);
/// Number of frames in a GIF stream (position restored).
int GifImageCountGlue(TLXStream& s);
/// Installs the GIF LZW decoder and encoder as the global defaults.
void InstallGifLzwHooks();

}  // namespace lx
