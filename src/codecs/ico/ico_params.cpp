#include "codecs/ico/ico_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXIcoParams::ResetIcoGroup() {}
void TLXIcoParams::SaveIcoGroup(TLXStreamWriter&) const {}
void TLXIcoParams::LoadIcoGroup(TLXStreamReader&, int) {}

}  // namespace lx
