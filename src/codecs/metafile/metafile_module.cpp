// The core's side of the metafile player module: the services it is given
// (packed bitmaps through our BMP reader) and its loader. The module is
// looked for beside the running program and in the folders above it, then
// through the loader's search path.
#include "codecs/metafile/metafile_module_api.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "codecs/bmp/bmp_codec.h"
#include "core/module_loader.h"
#include "core/progress.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

namespace metafile {

namespace {

constexpr const char* kModuleName = "liblumirex_metafile.so";

// Decodes through the BMP reader over a memory stream on the caller's bytes, converts the result
// to 24-bit RGB, then writes top-down ARGB32 rows into the sink's buffer; alpha comes from the
// reader's mask when one was produced, else 255. Any exception answers false.
bool DecodeDib(const uint8_t* dib, size_t size, bool keepAlpha, PixelSink sink, void* context) {
  if (!dib || size < 12 || !sink) return false;
  try {
    TLXMemoryStream ms(dib, int64_t(size));
    TLXBitmap bmp;
    TIOParams params;
    bool aborting = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(aborting);
    std::unique_ptr<TLXMask> mask;
    ReadBmpStream(ms, bmp, int64_t(size), !keepAlpha, mask, true, false, pr, params);
    if (bmp.IsEmpty() || bmp.Width() <= 0 || bmp.Height() <= 0) return false;
    if (bmp.PixelFormat() != lx24RGB) bmp.SetPixelFormat(lx24RGB);
    // The sink may answer null to give up, and then nothing is written and the decode fails.
    uint32_t* out = sink(context, bmp.Width(), bmp.Height());
    if (!out) return false;
    for (int y = 0; y < bmp.Height(); ++y) {
      const TRGB* s = reinterpret_cast<const TRGB*>(bmp.Scanline(y));
      const uint8_t* a = mask ? mask->Scanline(y) : nullptr;
      uint32_t* d = out + size_t(y) * size_t(bmp.Width());
      for (int x = 0; x < bmp.Width(); ++x)
        d[x] = uint32_t(a ? a[x] : 255) << 24 | uint32_t(s[x].r) << 16 | uint32_t(s[x].g) << 8 | s[x].b;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

const Host& CoreHost() {
  // Built once on first use; the function-local static makes that initialisation thread-safe in
  // C++11.
  static const Host host = [] {
    Host h;
    h.DecodeDib = DecodeDib;
    return h;
  }();
  return host;
}

const Api* LoadMetafileModule(std::string* why) {
  static std::once_flag once;
  static const Api* api = nullptr;
  static std::string error;
  // The module is opened and checked at most once: a failure is remembered in error, and every
  // later call answers null with that same reason instead of retrying.
  std::call_once(once, [] {
    std::string why;
    void* h = LXOpenModule(kModuleName, &why);
    if (!h) {
      error = "no metafile player: its module is not available (" + why + ")";
      return;
    }
    using Entry = const Api* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(h, "LumirexMetafileApi"));
    const Api* a = entry ? entry() : nullptr;
    // A module is accepted only with a matching version and both SetHost and Play present, so Play
    // is never left null.
    if (!a || a->Version != kApiVersion || !a->SetHost || !a->Play) {
      error = "no metafile player: its module does not match this program";
      return;
    }
    // The host is handed over before api is published, so no caller reaches Play before SetHost
    // has run.
    a->SetHost(&CoreHost());
    api = a;
  });
  if (!api && why) *why = error;
  return api;
}

}  // namespace metafile

bool LXPlayMetafileThroughModule(const uint8_t* data, size_t size, uint8_t* pixels, int width, int height,
                                 int64_t stride, const TLXProgressRecord& progress, std::string* why) {
  // When loading fails, why carries the load reason and no pixels are touched.
  const metafile::Api* api = metafile::LoadMetafileModule(why);
  if (!api) return false;
  return api->Play(data, size, pixels, width, height, stride, progress, why);
}

}  // namespace lx
