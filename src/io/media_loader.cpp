// Loads the media module (video frames, downloads) on first use. It is looked
// for beside the running program, then through the program's library search
// path (its run path, which points at the build folder in a build tree).
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "core/log.h"
#include "media/media_api.h"

namespace lx::media {

namespace {

constexpr const char* kModuleName = "liblumirex_media.so";

std::string ProgramFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, size_t(n));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void LogLine(const std::string& line) { LXDebugLog(line); }

}  // namespace

const Api* LoadMediaModule(std::string* why) {
  static std::once_flag once;
  static const Api* api = nullptr;
  static std::string error;
  std::call_once(once, [] {
    void* h = nullptr;
    const std::string folder = ProgramFolder();
    if (!folder.empty()) h = dlopen((folder + "/" + kModuleName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) h = dlopen(kModuleName, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = dlerror();
      error = std::string("the media module is not available (") + (e ? e : kModuleName) + ")";
      return;
    }
    using Entry = const Api* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(h, "LumirexMediaApi"));
    const Api* a = entry ? entry() : nullptr;
    if (!a || a->Version != kApiVersion) {
      error = "the media module does not match this program";
      return;
    }
    if (a->SetLog) a->SetLog(LogLine);
    api = a;
  });
  if (!api && why) *why = error;
  return api;
}

}  // namespace lx::media
