#include "codecs/jpeg/jpeg_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXJpegParams::ResetJpegGroup() {}
void TLXJpegParams::SaveJpegGroup(TLXStreamWriter&) const {}
void TLXJpegParams::LoadJpegGroup(TLXStreamReader&, int) {}

}  // namespace lx
