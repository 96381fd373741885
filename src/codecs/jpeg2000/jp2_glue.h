// Glue between the input/output component and the JPEG 2000 codec.
#pragma once

#include "io/codec_args.h"

namespace lx {

/// Format work of the JP2 (file format) load and save frames.
void Jp2LoadGlue(TLXCodecArgs& args);
void Jp2SaveGlue(TLXCodecArgs& args);
/// Format work of the J2K (codestream) load and save frames.
void J2kLoadGlue(TLXCodecArgs& args);
void J2kSaveGlue(TLXCodecArgs& args);

}  // namespace lx
