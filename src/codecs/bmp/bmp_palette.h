// Palette building for the 4- and 8-bit BMP writer: the image's own colours
// when it has at most n of them (in order of first appearance), otherwise a
// popularity palette over a 5-bit-per-channel histogram with nearest-colour
// mapping.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXBitmap;

class TLXBmpPalette {
 public:
  /// Builds at most n colours for an lx24RGB image.
  void Build(TLXBitmap& img24, int n);
  const std::vector<TRGB>& Palette() const { return palette_; }
  /// Index of each of count pixels.
  void MapRow(const TRGB* pixels, int count, uint8_t* indexes);

 private:
  uint8_t Nearest(TRGB c) const;
  std::vector<TRGB> palette_;
  bool exact_ = true;
  std::unordered_map<uint32_t, uint8_t> exactIndex_;
  std::vector<int16_t> cache_;  // 32768 cells of 5-bit colours, -1 = not yet known
};

}  // namespace lx
