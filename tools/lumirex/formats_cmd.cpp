// lumirex formats: the registry as a table.
#include <cstdio>

#include "cli_common.h"
#include "io/lumirex_io.h"
#include "io/registry.h"

namespace lxcli {

int FormatsCommand(const Args& args) {
  if (!args.empty()) return Usage("formats", "takes no arguments");
  std::printf("%-4s  %-34s  %-5s  %-5s  %s\n", "ID", "NAME", "READ", "WRITE", "EXTENSIONS");
  for (int i = 0, n = lx::FileFormatCount(); i < n; ++i) {
    const lx::TLXFileFormatInfo* e = lx::FileFormatAt(i);
    if (!e) continue;
    // Built-in formats are read and written by this build's codecs only.
    const bool read = Readable(e->FileType), write = Writable(e->FileType);
    std::printf("%-4d  %-34s  %-5s  %-5s  %s\n", e->FileType, e->FullName.c_str(), read ? "yes" : "no",
                write ? "yes" : "no", e->Extensions.c_str());
  }
  return kExitOk;
}

}  // namespace lxcli
