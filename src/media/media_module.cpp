// The exported entry point of the two media modules: video frames (FFmpeg)
// and downloads (libcurl), each built from this file with its own half.
#include "media/media_internal.h"

namespace lx::media {

namespace {
void (*gLog)(const std::string&) = nullptr;
void SetLog(void (*log)(const std::string&)) {
  gLog = log;
#ifdef LUMIREX_MEDIA_VIDEO
  InitVideoLog();
#endif
}
}  // namespace

void Log(const std::string& line) {
  if (gLog) gLog(line);
}

}  // namespace lx::media

extern "C" __attribute__((visibility("default"))) const lx::media::Api* LumirexMediaApi() {
  static const lx::media::Api api = [] {
    lx::media::Api a;
#ifdef LUMIREX_MEDIA_VIDEO
    a.OpenVideo = lx::media::OpenVideo;
#endif
#ifdef LUMIREX_MEDIA_NET
    a.Download = lx::media::Download;
#endif
    a.SetLog = lx::media::SetLog;
    return a;
  }();
  return &api;
}
