// Finds and opens one of the library's optional modules (video, downloads,
// the metafile player): in the lumirex folder beside the core library or
// beside the library itself, beside the running program, in the folders above it
// (the build tree keeps tests and examples in subfolders) and in an
// installation's lib folder, then through the loader's own search.
#pragma once

#include <string>

namespace lx {

/// The module's handle (dlopen, local symbols), or null with the loader's
/// message in *why.
void* LXOpenModule(const char* fileName, std::string* why);

}  // namespace lx
