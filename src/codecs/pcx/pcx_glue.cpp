#include "codecs/pcx/pcx_glue.h"

#include "core/progress.h"

namespace lx {

// Not available yet: the operation fails with the abort flag.
void PcxLoadGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void PcxSaveGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void DcxLoadGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void DcxSaveGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
int DcxImageCountGlue(TLXStream&) { return 1; }

}  // namespace lx
