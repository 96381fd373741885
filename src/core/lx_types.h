// Basic value types shared by every layer of the library.
#pragma once

#include <cstdint>

namespace lx {

/// One colour as stored in palettes and lx24RGB pixels: bytes B, G, R.
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
static_assert(sizeof(TRGB) == 3);

/// A platform colour: red in the low byte, then green, then blue; the top
/// byte is kept as is (used as alpha by lx32RGB fills).
using TColor = uint32_t;

/// Packed RGB as used by GetPixelRGB/SetPixelRGB: red in bits 16-23.
inline uint32_t PackRGB(TRGB c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }
inline TRGB UnpackRGB(uint32_t v) { return TRGB{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}; }
inline TRGB ColorToRGB(TColor c) { return TRGB{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}; }
inline TColor RGBToColor(TRGB c) { return TColor(c.r) | (TColor(c.g) << 8) | (TColor(c.b) << 16); }

/// Pixel formats; values are stored in files and must not change.
enum TLXPixelFormat : uint8_t {
  lxNone = 0,
  lx1g = 1,
  lx8p = 2,
  lx8g = 3,
  lx16g = 4,
  lx24RGB = 5,
  lx32f = 6,
  lxCMYK = 7,
  lxRGB48 = 8,
  lxCIELab = 9,
  lx32RGB = 10,
};
constexpr int kPixelFormatCount = 11;

/// Storage locations of a container's pixels.
enum TLXLocation : uint8_t { lxMemory = 0, lxFile = 1, lxTBitmap = 2 };

/// 48-bit pixel of lxRGB48: words R, G, B (red first).
struct TRGB48 {
  uint16_t r = 0, g = 0, b = 0;
  friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
static_assert(sizeof(TRGB48) == 6);

/// Integer rectangle, inclusive of left/top, exclusive of right/bottom unless
/// an operation says otherwise.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

}  // namespace lx
