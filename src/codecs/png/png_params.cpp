/*
 * Resets, saves and loads the PNG group of the parameters stream.
 */
#include "codecs/png/png_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXPngParams::ResetPngGroup() {
  PngInterlaced = false;
  PngBackground = TRGB{0, 0, 0};
  PngFilter = lxpfNone;
  PngCompression = 5;
}

// Group layout in the parameters stream (all fields since version 80).
void TLXPngParams::SavePngGroup(TLXStreamWriter& w) const {
  // The background is stored as blue, green, red, one byte each. LoadPngGroup reads back this
  // exact order and these widths, so the two must change together.
  w.U8(PngInterlaced);
  w.U8(PngBackground.b);
  w.U8(PngBackground.g);
  w.U8(PngBackground.r);
  w.U8(PngFilter);
  // The compression level takes four little-endian bytes, while the filter takes one.
  w.I32LE(PngCompression);
}

void TLXPngParams::LoadPngGroup(TLXStreamReader& r, int version) {
  if (version < 80) return;
  PngInterlaced = r.U8() != 0;
  PngBackground.b = r.U8();
  PngBackground.g = r.U8();
  PngBackground.r = r.U8();
  PngFilter = r.U8();
  PngCompression = r.I32LE();
}

}  // namespace lx
