#include "codecs/pxm/pxm_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXPxmParams::ResetPxmGroup() {}
void TLXPxmParams::SavePxmGroup(TLXStreamWriter&) const {}
void TLXPxmParams::LoadPxmGroup(TLXStreamReader&, int) {}

}  // namespace lx
