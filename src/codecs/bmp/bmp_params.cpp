#include "codecs/bmp/bmp_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXBmpParams::ResetBmpGroup() {}
void TLXBmpParams::SaveBmpGroup(TLXStreamWriter&) const {}
void TLXBmpParams::LoadBmpGroup(TLXStreamReader&, int) {}

}  // namespace lx
