/*
 * Resets, saves and loads the Bmp options as one byte each; LoadBmpGroup must read them in the
 * order SaveBmpGroup writes them: version, compression, transparency.
 */
#include "codecs/bmp/bmp_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXBmpParams::ResetBmpGroup() {
  BmpVersion = 1;
  BmpCompression = 0;
  BmpHandleTransparency = false;
}

void TLXBmpParams::SaveBmpGroup(TLXStreamWriter& w) const {
  w.U8(BmpVersion);
  w.U8(BmpCompression);
  w.U8(BmpHandleTransparency ? 1 : 0);
}

void TLXBmpParams::LoadBmpGroup(TLXStreamReader& r, int version) {
  BmpVersion = r.U8();
  BmpCompression = r.U8();
  BmpHandleTransparency = r.U8() != 0;
}

}  // namespace lx
