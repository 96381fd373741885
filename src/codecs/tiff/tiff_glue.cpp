#include "codecs/tiff/tiff_glue.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "codecs/tiff/tiff_decode.h"
#include "codecs/tiff/tiff_encode.h"
#include "codecs/tiff/tiff_writer.h"
#include "codecs/tiff/tiff_reader.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/stream.h"
#include "core/stream_writer.h"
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

void TiffSaveGlue(TLXCodecArgs& args) {
  TLXStream& s = *args.Stream;
  TLXProgressRecord& pr = *args.Progress;
  if (!args.Insert || args.FromFile) {
    // A named file is a private copy that replaces the target only on success.
    WriteTiffStream(s, args.Insert, args.Bitmap, pr, *args.Params);
    return;
  }
  // A caller's stream: insert into a copy and put it back only when the
  // whole write succeeded.
  try {
    const int64_t start = s.Position();
    const int64_t n = s.Size() - start;
    std::vector<uint8_t> old(size_t(std::max<int64_t>(n, 0)));
    if (!s.ReadExact(old.data(), int64_t(old.size()))) {
      pr.Fail("cannot read the TIFF to insert into");
      return;
    }
    TLXMemoryStream copy(std::move(old));
    copy.SetPosition(0);
    if (WriteTiffStream(copy, true, args.Bitmap, pr, *args.Params) == 0 || pr.Aborted()) return;
    s.SetPosition(start);
    TLXStreamWriter w(s, pr);
    w.Bytes(copy.Data(), copy.Size());
  } catch (const std::bad_alloc&) {
    pr.Fail("out of memory while inserting the page");
  }
}

int TiffImageCountGlue(TLXStream& s) { return TiffPageCount(s); }

void InstallTiffLzwHooks() {
  LXGlobalSettings().TiffLzwDecoder = reinterpret_cast<TLXTiffLzwHook>(&TiffLzwDecode);
  LXGlobalSettings().TiffLzwEncoder = reinterpret_cast<TLXTiffLzwHook>(&TiffLzwEncode);
}

}  // namespace lx
