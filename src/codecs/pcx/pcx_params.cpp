/*
 * Resets, saves and loads the PCX group. Save and Load use the same field order, and streams
 * before version 80 leave the fields unchanged.
 */
#include "codecs/pcx/pcx_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXPcxParams::ResetPcxGroup() {
  PcxVersion = 5;
  PcxCompression = true;
  DcxImageIndex = 0;
}

void TLXPcxParams::SavePcxGroup(TLXStreamWriter& w) const {
  w.I32LE(PcxVersion);
  w.U8(PcxCompression);
  w.I32LE(DcxImageIndex);
}

void TLXPcxParams::LoadPcxGroup(TLXStreamReader& r, int version) {
  if (version < 80) return;
  PcxVersion = r.I32LE();
  PcxCompression = r.U8() != 0;
  DcxImageIndex = r.I32LE();
}

}  // namespace lx
