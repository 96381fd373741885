// Fuzz target: the metafile import with the record player drawing into a
// small raster (the longer side capped at 256 pixels), text included.
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

#include "codecs/metafile/metafile_glue.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "platform/metafile_player.h"

// The system font libraries keep caches for the life of the process: not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libfreetype\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication* app = new QGuiApplication(*argc, *argv);
  (void)app;
  lx::LXInstallMetafilePlayer();
  lx::LXGlobalSettings().MetafileMaxSize = 256;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lx::TLXMemoryStream s(data, int64_t(size));
  lx::TLXBitmap bmp;
  lx::TIOParams params;
  bool aborting = false;
  lx::TLXProgressRecord pr = lx::TLXProgressRecord::Silent(aborting);
  lx::LXImportMetafile(s, -1, -1, true, false, bmp, params, 0xFFFFFF, pr);
  return 0;
}
