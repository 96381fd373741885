#include "codecs/gif/gif_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXGifParams::ResetGifGroup() {}
void TLXGifParams::SaveGifGroup(TLXStreamWriter&) const {}
void TLXGifParams::LoadGifGroup(TLXStreamReader&, int) {}

}  // namespace lx
