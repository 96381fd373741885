/*
 * Restores, saves and loads the icon and cursor group of TIOParams. SaveIcoGroup and LoadIcoGroup
 * use the same field order: image index, 16 width/height pairs, 16 bit counts, 3 background bytes,
 * cursor index, hot spot x and y, and 3 more background bytes. Any change to one must be mirrored
 * in the other.
 */
#include "codecs/ico/ico_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXIcoParams::ResetIcoGroup() {
  IcoImageIndex = 0;
  for (TLXIcoSize& s : IcoSizes) s = TLXIcoSize{};
  for (int32_t& b : IcoBitCounts) b = 0;
  // Matches the member initializer {8}, which sets only the first element and leaves the rest 0.
  IcoBitCounts[0] = 8;
  IcoBackground = TRGB{255, 255, 255};
  CurImageIndex = 0;
  CurHotSpotX = CurHotSpotY = 0;
  CurBackground = TRGB{255, 255, 255};
}

void TLXIcoParams::SaveIcoGroup(TLXStreamWriter& w) const {
  w.I32LE(IcoImageIndex);
  for (const TLXIcoSize& s : IcoSizes) {
    w.I32LE(s.Width);
    w.I32LE(s.Height);
  }
  for (int32_t b : IcoBitCounts) w.I32LE(b);
  // The raw 3 bytes of the TRGB, in their in-memory order.
  w.Bytes(&IcoBackground, 3);
  w.I32LE(CurImageIndex);
  w.I32LE(CurHotSpotX);
  w.I32LE(CurHotSpotY);
  w.Bytes(&CurBackground, 3);
}

void TLXIcoParams::LoadIcoGroup(TLXStreamReader& r, int version) {
  // Streams older than version 80 hold no icon group; every field then keeps its current value.
  if (version < 80) return;
  IcoImageIndex = r.I32LE();
  for (TLXIcoSize& s : IcoSizes) {
    s.Width = r.I32LE();
    s.Height = r.I32LE();
  }
  for (int32_t& b : IcoBitCounts) b = r.I32LE();
  r.Bytes(&IcoBackground, 3);
  CurImageIndex = r.I32LE();
  CurHotSpotX = r.I32LE();
  CurHotSpotY = r.I32LE();
  r.Bytes(&CurBackground, 3);
}

}  // namespace lx
