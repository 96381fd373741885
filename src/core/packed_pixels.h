// Unpacking of colour channels narrower or wider than a byte: 5-5-5 and 5-6-5
// words and arbitrary bit-field masks. A channel of n bits is scaled so that
// its largest value (all ones) becomes 255: round(v * 255 / (2^n - 1)).
#pragma once

#include <cstdint>

#include "core/lx_types.h"

namespace lx {

/// v (0 .. 2^bits - 1) scaled to 0 .. 255, rounded to nearest. bits 0 gives 0.
constexpr uint8_t LXScaleToByte(uint32_t v, int bits) {
  if (bits <= 0) return 0;
  if (bits == 8) return uint8_t(v);
  const uint64_t max = bits >= 32 ? 0xFFFFFFFFull : (uint64_t(1) << bits) - 1;
  const uint64_t x = v > max ? max : v;
  return uint8_t((x * 255 + max / 2) / max);
}

constexpr uint8_t LXExpand5(uint32_t v) { return LXScaleToByte(v & 31, 5); }
constexpr uint8_t LXExpand6(uint32_t v) { return LXScaleToByte(v & 63, 6); }

/// A 16-bit X-R5-G5-B5 word (red in bits 10-14); bit 15 is ignored.
constexpr TRGB LXUnpack555(uint32_t v) { return TRGB{LXExpand5(v), LXExpand5(v >> 5), LXExpand5(v >> 10)}; }
/// A 16-bit R5-G6-B5 word (red in bits 11-15).
constexpr TRGB LXUnpack565(uint32_t v) { return TRGB{LXExpand5(v), LXExpand6(v >> 5), LXExpand5(v >> 11)}; }

/// One channel of a bit-field mask: the run of set bits starting at the
/// lowest set bit (bits above a gap are ignored).
struct TLXBitField {
  int shift = 0;
  int bits = 0;
  constexpr explicit TLXBitField(uint32_t mask = 0) {
    if (!mask) return;
    while (!((mask >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((mask >> (shift + bits)) & 1)) ++bits;
  }
  constexpr uint32_t Raw(uint32_t v) const {
    if (!bits) return 0;
    const uint32_t m = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return (v >> shift) & m;
  }
  /// The channel of v scaled to 0 .. 255.
  constexpr uint8_t Byte(uint32_t v) const { return LXScaleToByte(Raw(v), bits); }
};

static_assert(LXExpand5(31) == 255 && LXExpand5(0) == 0 && LXExpand5(16) == 132);
static_assert(LXExpand6(63) == 255 && LXExpand6(32) == 130);
static_assert(TLXBitField(0x3FF00000).Byte(0xFFFFFFFF) == 255 && TLXBitField(0xF0).Byte(0x80) == 136);

}  // namespace lx
