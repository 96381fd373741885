// Glue between the input/output component and the Pcx codec.
#pragma once

#include "io/codec_args.h"

namespace lx { class TLXStream; }

namespace lx {

/// Format work of the Pcx load frame (also the parameters-only read).
void PcxLoadGlue(TLXCodecArgs& args);
/// Format work of the Pcx save frame.
void PcxSaveGlue(TLXCodecArgs& args);
void DcxLoadGlue(TLXCodecArgs& args);
void DcxSaveGlue(TLXCodecArgs& args);
/// Number of pages in a DCX stream (position restored).
int DcxImageCountGlue(TLXStream& s);

}  // namespace lx
