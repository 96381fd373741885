#include "codecs/tiff/tiff_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXTiffParams::ResetTiffGroup() {}
void TLXTiffParams::SaveTiffGroup(TLXStreamWriter&) const {}
void TLXTiffParams::LoadTiffGroup(TLXStreamReader&, int) {}

}  // namespace lx
