#include "codecs/pxm/pxm_glue.h"

#include "core/progress.h"

namespace lx {

// Not available yet: the operation fails with the abort flag.
void PxmLoadGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void PxmSaveGlue(TLXCodecArgs& args) { args.Progress->Abort(); }

}  // namespace lx
