// Loads the media modules (video frames; downloads) on first use. It is looked
// for beside the running program and in the folders above it, then through
// the loader's search path.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "core/log.h"
#include "media/media_api.h"

namespace lx::media {

namespace {

std::string ProgramFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, size_t(n));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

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
    void* h = nullptr;
    // Beside the program, in the folders above it (the build tree keeps
    // tests and examples in subfolders) and in an installation's lib folder;
    // then the loader's own search.
    const std::string folder = ProgramFolder();
    if (!folder.empty())
      for (const char* rel : {"/", "/../", "/../../", "/../lib/"}) {
        h = dlopen((folder + rel + name_).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h) break;
      }
    if (!h) h = dlopen(name_, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = dlerror();
      error_ = std::string("the media module is not available (") + (e ? e : name_) + ")";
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
