#include "codecs/jpeg/jpeg_glue.h"

#include "core/progress.h"

namespace lx {

// Not available yet: the operation fails with the abort flag.
void JpegLoadGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void JpegSaveGlue(TLXCodecArgs& args) { args.Progress->Abort(); }

}  // namespace lx
