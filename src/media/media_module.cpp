// The media module's exported entry point.
#include "media/media_internal.h"

namespace lx::media {

namespace {
void (*gLog)(const std::string&) = nullptr;
void SetLog(void (*log)(const std::string&)) {
  gLog = log;
  InitVideoLog();
}
}  // namespace

void Log(const std::string& line) {
  if (gLog) gLog(line);
}

}  // namespace lx::media

extern "C" __attribute__((visibility("default"))) const lx::media::Api* LumirexMediaApi() {
  static const lx::media::Api api = [] {
    lx::media::Api a;
    a.OpenVideo = lx::media::OpenVideo;
    a.Download = lx::media::Download;
    a.SetLog = lx::media::SetLog;
    return a;
  }();
  return &api;
}
