// Loads the media modules (video frames; downloads) on first use, where
// LXOpenModule finds them.
#include <dlfcn.h>

#include <mutex>

#include "core/log.h"
#include "core/module_loader.h"
#include "media/media_api.h"

namespace lx::media {

namespace {

void LogLine(const std::string& line) { LXDebugLog(line); }

/// One module, loaded once: its interface or the reason it is missing.
class TModule {
 public:
  explicit TModule(const char* name) : name_(name) {}
  const Api* Get(std::string* why) {
    std::call_once(once_, [this] { Load(); });
    if (!api_ && why) *why = error_;
    return api_;
  }

 private:
  void Load() {
    std::string why;
    void* h = LXOpenModule(name_, &why);
    if (!h) {
      error_ = "the media module is not available (" + why + ")";
      return;
    }
    using Entry = const Api* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(h, "LumirexMediaApi"));
    const Api* a = entry ? entry() : nullptr;
    if (!a || a->Version != kApiVersion) {
      error_ = "the media module does not match this program";
      return;
    }
    if (a->SetLog) a->SetLog(LogLine);
    api_ = a;
  }
  const char* name_;
  std::once_flag once_;
  const Api* api_ = nullptr;
  std::string error_;
};

}  // namespace

const Api* LoadMediaModule(std::string* why) {
  static TModule video("liblumirex_media.so");
  return video.Get(why);
}

const Api* LoadNetModule(std::string* why) {
  static TModule net("liblumirex_net.so");
  return net.Get(why);
}

}  // namespace lx::media
