#include "codecs/ico/ico_glue.h"

#include "core/progress.h"

namespace lx {

// Not available yet: the operation fails with the abort flag.
void IcoLoadGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void IcoSaveGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void CurLoadGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
void CurSaveGlue(TLXCodecArgs& args) { args.Progress->Abort(); }
int IcoImageCountGlue(TLXStream&) { return 1; }

}  // namespace lx
