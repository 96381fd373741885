// Glue between the input/output component and the Tiff codec.
#pragma once

#include "io/codec_args.h"

namespace lx { class TLXStream; }

namespace lx {

/// Format work of the Tiff load frame (also the parameters-only read).
void TiffLoadGlue(TLXCodecArgs& args);
/// Format work of the Tiff save frame.
void TiffSaveGlue(TLXCodecArgs& args);
/// Number of pages in a TIFF stream (position restored).
int TiffImageCountGlue(TLXStream& s);
/// Installs the TIFF LZW hooks as the global defaults.
void InstallTiffLzwHooks();

}  // namespace lx
