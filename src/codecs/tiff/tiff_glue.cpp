#include "codecs/tiff/tiff_glue.h"

#include "core/progress.h"

namespace lx {

// Not available yet: the operation fails with the abort flag.
void TiffLoadGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void TiffSaveGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
int TiffImageCountGlue(TLXStream&) { return 1; }
void InstallTiffLzwHooks() {}

}  // namespace lx
