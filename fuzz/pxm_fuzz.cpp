// Fuzz target: the PBM/PGM/PPM reader (parameters only, then the whole image
// when its size is reasonable) and a write of what was decoded.
#include "codecs/pxm/pxm_glue.h"
#include "glue_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lxfuzz::LoadThenSave(data, size, lx::PxmLoadGlue, lx::PxmSaveGlue);
}
