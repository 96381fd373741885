#include "codecs/ico/ico_glue.h"

#include "core/progress.h"

namespace lx {

// Not available yet: the operation fails with the abort flag, and the marks
// below make the component report icons and cursors as neither readable nor
// writable.
void IcoLoadGlue(TLXCodecArgs& args) { args.Progress->Fail("no icon reader in this build"); }
void IcoSaveGlue(TLXCodecArgs& args) { args.Progress->Fail("no icon writer in this build"); }
void CurLoadGlue(TLXCodecArgs& args) { args.Progress->Fail("no cursor reader in this build"); }
void CurSaveGlue(TLXCodecArgs& args) { args.Progress->Fail("no cursor writer in this build"); }
int IcoImageCountGlue(TLXStream&) { return 0; }

namespace {
[[maybe_unused]] const bool kStubsMarked = LXMarkCodecStub(&IcoLoadGlue) && LXMarkCodecStub(&IcoSaveGlue) &&
                          LXMarkCodecStub(&CurLoadGlue) && LXMarkCodecStub(&CurSaveGlue);
}

}  // namespace lx
