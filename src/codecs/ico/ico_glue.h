// Glue between the input/output component and the Ico codec.
#pragma once

#include "io/codec_args.h"

namespace lx { class TLXStream; }

namespace lx {

/// Format work of the Ico load frame (also the parameters-only read).
void IcoLoadGlue(TLXCodecArgs& args);
/// Format work of the Ico save frame.
void IcoSaveGlue(TLXCodecArgs& args);
void CurLoadGlue(TLXCodecArgs& args);
void CurSaveGlue(TLXCodecArgs& args);
/// Number of images in an icon directory (position restored).
int IcoImageCountGlue(TLXStream& s);

}  // namespace lx
