// Palette building and colour-to-index mapping shared by the writers of the
// palette formats (GIF, PCX, TGA), and the two-colour 1-bit map.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXBitmap;

class TLXQuantizer;

/// A palette of at most n colours built from an image by the pack's
/// quantizer, with a fast mapping of colours to their palette index.
class TLXColourReduction {
 public:
  TLXColourReduction();
  ~TLXColourReduction();
  /// Builds up to n colours from the image (lx8p: its own palette; an image
  /// with at most n distinct colours: exactly those, in order of appearance).
  void Build(TLXBitmap& image, int n);
  const std::vector<TRGB>& Palette() const { return palette_; }
  /// Index of the palette colour nearest to c.
  int Index(TRGB c) const;
  /// Maps count B,G,R pixels to indices.
  void MapRow(const TRGB* pixels, int count, uint8_t* indices) const;

 private:
  std::vector<TRGB> palette_;
  std::unique_ptr<TLXQuantizer> quantizer_;
};

/// When the image holds exactly two colours, answers true, fills out with an
/// lx1g map in which the colour of higher grey weight is 1, and palette with
/// the two colours (index 0 the darker).
bool TwoColourMap(TLXBitmap& image, TLXBitmap& out, TRGB palette[2]);

/// Index of the entry of palette nearest to c (squared RGB distance).
int NearestIndex(const std::vector<TRGB>& palette, TRGB c);

}  // namespace lx
