// Fuzz target: the JPEG 2000 reader for JP2 files and bare codestreams (the
// signature chooses), then a codestream write of what was decoded.
#include "codecs/jpeg2000/jp2_glue.h"
#include "glue_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool codestream = size >= 2 && data[0] == 0xFF && data[1] == 0x4F;
  return lxfuzz::LoadThenSave(data, size, codestream ? lx::J2kLoadGlue : lx::Jp2LoadGlue, lx::J2kSaveGlue);
}
