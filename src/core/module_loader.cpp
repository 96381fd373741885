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

// The folder of the shared object this code is linked into (the core
// library, or the program itself when the core is linked statically).
std::string LibraryFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&LXOpenModule), &info) || !info.dli_fname) return {};
  const std::string path = info.dli_fname;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void* LXOpenModule(const char* fileName, std::string* why) {
  void* h = nullptr;
  // An installed library keeps its modules in a folder of their own below it.
  const std::string libFolder = LibraryFolder();
  if (!libFolder.empty())
    for (const char* rel : {"/lumirex/", "/"}) {
      h = dlopen((libFolder + rel + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (h) return h;
    }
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
