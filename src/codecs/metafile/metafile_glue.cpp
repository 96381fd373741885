#include "codecs/metafile/metafile_glue.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/metafile/metafile_format.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/storage.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"

namespace lx {

namespace {

/// Metafiles beyond this many bytes are refused before they are read.
constexpr int64_t kMaxMetafileBytes = int64_t(1) << 30;

/// Gives whole big pages of [from, to) back to the system: the pages the
/// container's rows touch next can then be the ones just released instead of
/// fresh memory, whose first touch is costly.
void ReleasePages(uint8_t* from, uint8_t* to) {
  constexpr uintptr_t kBig = uintptr_t(2) << 20;
  const uintptr_t a = (reinterpret_cast<uintptr_t>(from) + kBig - 1) & ~(kBig - 1);
  const uintptr_t b = reinterpret_cast<uintptr_t>(to) & ~(kBig - 1);
  if (b > a) madvise(reinterpret_cast<void*>(a), size_t(b - a), MADV_DONTNEED);
}

/// Moves the player's premultiplied raster into the container: undrawn pixels
/// become the background with alpha 0; drawn ones are composed over the
/// background and get alpha 255 (the drawing's own alpha for the EMF+ kinds).
/// The raster is consumed: the alpha values are gathered at its start (each
/// lands at or before the pixel it comes from) and the rest is released as
/// the rows are moved.
void StoreRaster(uint8_t* raster, int w, int h, bool keepDrawnAlpha, bool withAlpha, TColor background,
                 TLXBitmap& bmp) {
  const TRGB bg = ColorToRGB(background);
  const size_t rowBytes = size_t(w) * 4;
  uint8_t* const alphaEnd = raster + (withAlpha ? size_t(w) * size_t(h) : 0);
  uint8_t* released = alphaEnd;
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = raster + size_t(y) * rowBytes;
    TRGB* dst = reinterpret_cast<TRGB*>(bmp.Scanline(y));
    uint8_t* a = withAlpha ? raster + size_t(y) * size_t(w) : nullptr;
    for (int x = 0; x < w; ++x, src += 4) {
      const int cov = src[3];
      if (cov == 0) {
        dst[x] = bg;
      } else if (cov == 255) {
        dst[x] = TRGB{src[0], src[1], src[2]};
      } else {
        const int rest = 255 - cov;
        dst[x].b = uint8_t(std::min(255, src[0] + (bg.b * rest + 127) / 255));
        dst[x].g = uint8_t(std::min(255, src[1] + (bg.g * rest + 127) / 255));
        dst[x].r = uint8_t(std::min(255, src[2] + (bg.r * rest + 127) / 255));
      }
      if (a) a[x] = uint8_t(cov == 0 ? 0 : (keepDrawnAlpha ? cov : 255));
    }
    uint8_t* consumed = raster + size_t(y + 1) * rowBytes;
    if (consumed - released >= (ptrdiff_t(16) << 20)) {
      ReleasePages(released, consumed);
      released = consumed;
    }
  }
  if (!withAlpha) return;
  ReleasePages(released, raster + size_t(h) * rowBytes);
  TLXBitmap* alpha = bmp.AlphaChannel();
  for (int y = 0; y < h; ++y) std::memcpy(alpha->Scanline(y), raster + size_t(y) * size_t(w), size_t(w));
}

}  // namespace

void LXImportMetafile(TLXStream& s, int width, int height, bool withAlpha, bool paramsOnly, TLXBitmap& bmp,
                      TIOParams& params, TColor background, const TLXProgressRecord& pr) {
  try {
    const int64_t available = s.Size() - s.Position();
    if (available < 18) {
      pr.Fail("not a metafile: too short");
      return;
    }
    if (available > kMaxMetafileBytes) {
      pr.Fail("metafile too large: " + std::to_string(available) + " bytes");
      return;
    }
    std::vector<uint8_t> data(static_cast<size_t>(available));
    if (!s.ReadExact(data.data(), available)) {
      pr.Fail("metafile: read error");
      return;
    }
    TLXMetafileInfo info;
    std::string why;
    if (!LXReadMetafileInfo(data.data(), data.size(), info, &why)) {
      pr.Fail(why);
      return;
    }
    params.FileType = info.IsWmf() ? lxfWMF : lxfEMF;
    if (info.Width <= 0 || info.Height <= 0) {
      pr.Fail("metafile has no picture size");
      return;
    }
    if (width == 0 || height == 0) {
      pr.Fail("requested metafile raster size has a zero side");
      return;
    }
    int64_t W = 0, H = 0;
    LXMetafileRasterSize(info.Width, info.Height, width, height, LXGlobalSettings().MetafileMaxSize, W, H);
    if (!LXImageSizeAllowed(W, H, 32, &why)) {
      pr.Fail(why);
      return;
    }
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.Width = params.FileWidth = int32_t(W);
    params.Height = params.FileHeight = int32_t(H);
    params.SetImageCount(1);
    params.SetDpiX(LXGlobalSettings().DefaultDpiX);
    params.SetDpiY(LXGlobalSettings().DefaultDpiY);
    params.SetColorMap(nullptr, 0);
    if (paramsOnly) return;
    const TLXMetafilePlayFunc play = LXGlobalSettings().MetafilePlayer;
    if (!play) {
      pr.Fail("metafile drawing is not available: no metafile player is installed");
      return;
    }
    // From the image allocator: large blocks come zeroed (fully transparent)
    // from the system in big pages, which spares most first-touch faults.
    std::unique_ptr<uint8_t, void (*)(uint8_t*)> raster(LXAllocBlock(W * H * 4, lxakGlobal), LXFreeBlock);
    if (!raster) {
      pr.Fail("out of memory for a " + std::to_string(W) + " x " + std::to_string(H) + " metafile raster");
      return;
    }
    const bool drawn = play(data.data(), data.size(), raster.get(), int(W), int(H), W * 4, pr, &why);
    if (!bmp.Allocate(int(W), int(H), lx24RGB)) {
      pr.Fail("out of memory for a " + std::to_string(W) + " x " + std::to_string(H) + " image");
      return;
    }
    bmp.RemoveAlphaChannel(false);
    StoreRaster(raster.get(), int(W), int(H), info.Type == lxmtEmfPlusDual || info.Type == lxmtEmfPlusOnly, withAlpha, background, bmp);
    if (!drawn) pr.Fail(why.empty() ? std::string("metafile: drawing failed") : why);
  } catch (const std::bad_alloc&) {
    pr.Fail("out of memory while importing the metafile");
  } catch (const std::exception& e) {
    pr.Fail(std::string("metafile: ") + e.what());
  }
}

void MetafileLoadGlue(TLXCodecArgs& args) {
  LXImportMetafile(*args.Stream, -1, -1, true, args.ParamsOnly, *args.Bitmap, *args.Params, args.Background,
                   *args.Progress);
}

// The component's ImportMetafile operations live with the codec they drive.

bool TLumirexIO::MetafileFrame(TLXStream& s, int width, int height, bool withAlpha) {
  TJob job;
  BeginJob(job);
  TLXProgressRecord pr;
  FillProgress(pr, job);
  if (!Prepare()) {
    EndJob(job, "");
    DoFinishWork();
    return !aborting_;
  }
  if (width == 0 || height == 0) {
    // Nothing is touched, but the outcome is a failure.
    job.Aborting = true;
    EndJob(job, "a metafile size of 0 pixels");
    DoFinishWork();
    return false;
  }
  params_->ResetInfo(0);
  params_->FileType = lxfUnknown;
  LXImportMetafile(s, width, height, withAlpha, false, *bitmap_, *params_, Background(), pr);
  EndJob(job, "the metafile could not be drawn");
  DefaultResolution();
  if (autoAdjustDPI_) AdjustDPI();
  params_->FileName.clear();
  RefreshAfterLoad();
  DoFinishWork();
  return !aborting_;
}

bool TLumirexIO::ImportMetafile(TLXStream& s, int width, int height, bool withAlpha) {
  EnsureBitmap();
  return MetafileFrame(s, width, height, withAlpha);
}

bool TLumirexIO::ImportMetafile(const std::string& fileName, int width, int height, bool withAlpha) {
  EnsureBitmap();
  if (ShouldRunAsync()) {
    RunAsync([this, fileName, width, height, withAlpha] { ImportMetafile(fileName, width, height, withAlpha); });
    return true;
  }
  std::unique_ptr<TLXFileStream> f;
  try {
    f = std::make_unique<TLXFileStream>(fileName, TLXFileStream::OpenRead);
  } catch (const std::exception& e) {
    // A file that cannot be opened is a failed import, not an exception.
    FailOp(e.what());
    DoFinishWork();
    return false;
  }
  const bool ok = MetafileFrame(*f, width, height, withAlpha);
  params_->FileName = fileName;
  return ok;
}

}  // namespace lx
