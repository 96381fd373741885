#include "codecs/pcx/pcx_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXPcxParams::ResetPcxGroup() {}
void TLXPcxParams::SavePcxGroup(TLXStreamWriter&) const {}
void TLXPcxParams::LoadPcxGroup(TLXStreamReader&, int) {}

}  // namespace lx
