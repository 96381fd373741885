#include "codecs/tga/tga_glue.h"

#include "core/progress.h"

namespace lx {

// Not available yet: the operation fails with the abort flag.
void TgaLoadGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void TgaSaveGlue(TLXCodecArgs& args) { args.Progress->Abort(); }

}  // namespace lx
