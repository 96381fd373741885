#include "codecs/gif/gif_glue.h"

#include "core/progress.h"

namespace lx {

// Not available yet: the operation fails with the abort flag.
void GifLoadGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void GifSaveGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
int GifImageCountGlue(TLXStream&) { return 1; }
void InstallGifLzwHooks() {}

}  // namespace lx
