// Glue between the input/output component and the icon and cursor codec.
#pragma once

#include "io/codec_args.h"

namespace lx { class TLXStream; }

namespace lx {

/// Format work of the icon load frame (also the parameters-only read).
void IcoLoadGlue(TLXCodecArgs& args);
/// Format work of the icon save frame: the images listed in IcoSizes (up to
/// the first of width 0), or one at the container's size and depth.
void IcoSaveGlue(TLXCodecArgs& args);
/// Format work of the cursor load frame.
void CurLoadGlue(TLXCodecArgs& args);
/// Number of images in an icon or cursor directory (position restored).
int IcoImageCountGlue(TLXStream& s);

}  // namespace lx
