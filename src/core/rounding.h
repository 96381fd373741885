// Rounding helpers: round means round-half-to-even everywhere in the library.
#pragma once

#include <cmath>
#include <cstdint>

namespace lx {

/// Round to nearest, ties to even (banker's rounding).
inline int64_t Round(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

/// Clamp an integer to the byte range.
inline uint8_t ClampByte(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }
inline uint16_t ClampWord(int64_t v) { return v < 0 ? 0 : v > 65535 ? 65535 : uint16_t(v); }

}  // namespace lx
