#include "io/lumirex_io.h"

namespace lx {

// Address loading is not part of this build yet: the load fails.
bool TLumirexIO::LoadFromURL(const std::string&) {
  SetAborting(true);
  DoFinishWork();
  return false;
}

}  // namespace lx
