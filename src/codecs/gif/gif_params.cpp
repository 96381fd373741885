/*
 * Restores the GIF group's defaults and stores it in the TIOParams stream and reads it back.
 * LoadGifGroup must read the fields in exactly the order SaveGifGroup writes them. GifLoopCount,
 * GifPalettes and the two LZW coders are not stored, so a load leaves them as they were.
 */
#include "codecs/gif/gif_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXGifParams::ResetGifGroup() {
  GifVersion = "GIF89a";
  GifImageIndex = GifImageCount = 0;
  GifXPos = GifYPos = 0;
  GifDelayTime = 0;
  GifTransparent = false;
  GifTransparentColor = TRGB{};
  GifInterlaced = false;
  GifScreenWidth = GifScreenHeight = 0;
  GifBackground = TRGB{};
  GifAspectRatio = 0;
  GifDisposal = 2;
  GifLoopCount = 0;
  GifPalettes = 0;
  GifRawFrame = false;
  // The coders are copied from the global settings when the reset runs, so InstallGifLzwHooks must
  // run before it for a parameter set to get them.
  GifLzwDecoder = LXGlobalSettings().GifLzwDecoder;
  GifLzwEncoder = LXGlobalSettings().GifLzwEncoder;
}

namespace {
// Each colour is written as three bytes in b, g, r order, and GetColour reads them back in that
// same order.
void PutColour(TLXStreamWriter& w, TRGB c) {
  w.U8(c.b);
  w.U8(c.g);
  w.U8(c.r);
}
TRGB GetColour(TLXStreamReader& r) {
  TRGB c;
  c.b = r.U8();
  c.g = r.U8();
  c.r = r.U8();
  return c;
}
}  // namespace

void TLXGifParams::SaveGifGroup(TLXStreamWriter& w) const {
  w.I32LE(int32_t(GifVersion.size()));
  w.Str(GifVersion);
  for (int32_t v : {GifImageIndex, GifImageCount, GifXPos, GifYPos, GifDelayTime}) w.I32LE(v);
  w.U8(GifTransparent);
  PutColour(w, GifTransparentColor);
  w.U8(GifInterlaced);
  w.I32LE(GifScreenWidth);
  w.I32LE(GifScreenHeight);
  PutColour(w, GifBackground);
  w.I32LE(GifAspectRatio);
  w.U8(GifDisposal);
  w.U8(GifRawFrame);
}

void TLXGifParams::LoadGifGroup(TLXStreamReader& r, int version) {
  // Streams older than version 80 carry no Gif group, so every field keeps its current value.
  if (version < 80) return;
  int32_t len = r.I32LE();
  // A negative length, or one longer than the bytes left, marks the reader as failed before any
  // memory is allocated.
  if (len < 0 || len > r.Stream().Remaining()) { r.SetFailed(); return; }
  GifVersion.assign(size_t(len), '\0');
  r.Bytes(GifVersion.data(), len);
  GifImageIndex = r.I32LE();
  GifImageCount = r.I32LE();
  GifXPos = r.I32LE();
  GifYPos = r.I32LE();
  GifDelayTime = r.I32LE();
  GifTransparent = r.U8() != 0;
  GifTransparentColor = GetColour(r);
  GifInterlaced = r.U8() != 0;
  GifScreenWidth = r.I32LE();
  GifScreenHeight = r.I32LE();
  GifBackground = GetColour(r);
  GifAspectRatio = r.I32LE();
  GifDisposal = r.U8();
  GifRawFrame = r.U8() != 0;
}

}  // namespace lx
