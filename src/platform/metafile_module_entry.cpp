// The entry point of the metafile player module (liblumirex_metafile.so).
// Everything else in the module is hidden; it uses nothing of the core but
// the services its host hands over.
#include "codecs/metafile/metafile_module_api.h"
#include "platform/metafile_player.h"
#include "platform/metafile_player_p.h"

namespace {

bool PlayHeadless(const uint8_t* data, size_t size, uint8_t* pixels, int width, int height, int64_t stride,
                  const lx::TLXProgressRecord& progress, std::string* why) {
  lx::LXEnsureHeadlessGuiApplication();
  return lx::LXPlayMetafile(data, size, pixels, width, height, stride, progress, why);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const lx::metafile::Api* LumirexMetafileApi() {
  static const lx::metafile::Api api = [] {
    lx::metafile::Api a;
    a.SetHost = lx::mf::SetHost;
    a.Play = PlayHeadless;
    return a;
  }();
  return &api;
}
