#include "codecs/png/png_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXPngParams::ResetPngGroup() {}
void TLXPngParams::SavePngGroup(TLXStreamWriter&) const {}
void TLXPngParams::LoadPngGroup(TLXStreamReader&, int) {}

}  // namespace lx
