// Fuzz target: the cursor reader (parameters only, then the entry when its
// size is reasonable) and an icon write of what was decoded.
#include "codecs/ico/ico_glue.h"
#include "glue_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lxfuzz::LoadThenSave(data, size, lx::CurLoadGlue, lx::IcoSaveGlue);
}
