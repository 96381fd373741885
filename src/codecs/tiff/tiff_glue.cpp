#include "codecs/tiff/tiff_glue.h"

#include "core/progress.h"

namespace lx {

// Not available yet: the operation fails with the abort flag, and the marks
// below make the component report TIFF as neither readable nor writable.
void TiffLoadGlue(TLXCodecArgs& args) { args.Progress->Fail("no TIFF reader in this build"); }
void TiffSaveGlue(TLXCodecArgs& args) { args.Progress->Fail("no TIFF writer in this build"); }
int TiffImageCountGlue(TLXStream&) { return 0; }
void InstallTiffLzwHooks() {}

namespace {
[[maybe_unused]] const bool kStubsMarked = LXMarkCodecStub(&TiffLoadGlue) && LXMarkCodecStub(&TiffSaveGlue);
}

}  // namespace lx
