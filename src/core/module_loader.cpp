#include "core/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace lx {

namespace {

std::string ProgramFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, size_t(n));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void* LXOpenModule(const char* fileName, std::string* why) {
  void* h = nullptr;
  const std::string folder = ProgramFolder();
  if (!folder.empty())
    for (const char* rel : {"/", "/../", "/../../", "/../lib/"}) {
      h = dlopen((folder + rel + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (h) return h;
    }
  h = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!h && why) {
    const char* e = dlerror();
    *why = e ? e : fileName;
  }
  return h;
}

}  // namespace lx
