#include "codecs/tga/tga_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXTgaParams::ResetTgaGroup() {}
void TLXTgaParams::SaveTgaGroup(TLXStreamWriter&) const {}
void TLXTgaParams::LoadTgaGroup(TLXStreamReader&, int) {}

}  // namespace lx
