#include "codecs/bmp/bmp_glue.h"

#include "core/progress.h"

namespace lx {

// Not available yet: the operation fails with the abort flag.
void BmpLoadGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void BmpSaveGlue(TLXCodecArgs& args) { args.Progress->Abort(); }

}  // namespace lx
