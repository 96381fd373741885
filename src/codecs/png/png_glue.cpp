#include "codecs/png/png_glue.h"

#include "core/progress.h"

namespace lx {

// Not available yet: the operation fails with the abort flag.
void PngLoadGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void PngSaveGlue(TLXCodecArgs& args) { args.Progress->Abort(); }

}  // namespace lx
