#include "codecs/tiff/tiff_glue.h"

#include <memory>

#include "codecs/tiff/tiff_decode.h"
#include "codecs/tiff/tiff_reader.h"
#include "core/progress.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

void TiffLoadGlue(TLXCodecArgs& args) {
  TIOParams& p = *args.Params;
  TLXTiffReadOptions o;
  // The TIFF data starts at the stream position (after a stream header when
  // there is one): its offsets count from there.
  o.UsePositionAsBase = true;
  o.InfoOnly = args.ParamsOnly;
  o.IgnoreAlpha = args.ParamsOnly;
  std::unique_ptr<TLXMask> mask;
  ReadTiffStream(args.ParamsOnly ? nullptr : args.Bitmap, *args.Stream, nullptr, o, &mask, *args.Progress, p);
  if (mask && !args.ParamsOnly && !args.Bitmap->IsEmpty()) args.Bitmap->AlphaFromMask(mask.get());
}

// The writer is not part of this build yet: the save fails with the abort flag.
void TiffSaveGlue(TLXCodecArgs& args) { args.Progress->Fail("TIFF writing is not available"); }

namespace {
// The writer is a stand-in until the TIFF writer lands: the component counts
// TIFF as not writable (this mark goes with the stand-in).
[[maybe_unused]] const bool kSaveStubMarked = LXMarkCodecStub(&TiffSaveGlue);
}  // namespace

int TiffImageCountGlue(TLXStream& s) { return TiffPageCount(s); }

void InstallTiffLzwHooks() {
  LXGlobalSettings().TiffLzwDecoder = reinterpret_cast<TLXTiffLzwHook>(&TiffLzwDecode);
}

}  // namespace lx
