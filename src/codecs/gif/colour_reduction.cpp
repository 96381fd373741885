/*
 * Builds a palette of up to 256 colours from an image through the quantizer and maps single
 * colours or whole rows to palette indices. Mapping uses the quantizer when one exists and a
 * nearest-colour search over the stored palette otherwise. It also turns an image of exactly two
 * colours into a 1-bit map.
 */
#include "codecs/gif/colour_reduction.h"

#include <algorithm>
#include <cstring>

#include "core/quantizer.h"
#include "core/settings.h"
#include "image/bitmap.h"

namespace lx {

TLXColourReduction::TLXColourReduction() = default;
TLXColourReduction::~TLXColourReduction() = default;

// Linear search by squared RGB distance: ties keep the lower index, an exact match ends the search
// early, and an empty palette gives 0.
int NearestIndex(const std::vector<TRGB>& palette, TRGB c) {
  int best = 0;
  int bestD = INT32_MAX;
  for (size_t i = 0; i < palette.size(); ++i) {
    int dr = int(palette[i].r) - c.r, dg = int(palette[i].g) - c.g, db = int(palette[i].b) - c.b;
    int d = dr * dr + dg * dg + db * db;
    if (d < bestD) { bestD = d; best = int(i); if (d == 0) break; }
  }
  return best;
}

void TLXColourReduction::Build(TLXBitmap& image, int n) {
  // n is clamped to 1..256, so 0 becomes 1 and 300 becomes 256.
  quantizer_ = std::make_unique<TLXQuantizer>(image, std::clamp(n, 1, 256));
  palette_ = quantizer_->Palette();
  // After Build the palette is never empty, so index 0 is always a valid entry.
  if (palette_.empty()) palette_.push_back(TRGB{});
}

int TLXColourReduction::Index(TRGB c) const { return quantizer_ ? quantizer_->MapColor(c) : NearestIndex(palette_, c); }

void TLXColourReduction::MapRow(const TRGB* pixels, int count, uint8_t* indices) const {
  if (quantizer_) {
    quantizer_->MapRow(pixels, indices, count);
    return;
  }
  for (int x = 0; x < count; ++x) indices[x] = uint8_t(NearestIndex(palette_, pixels[x]));
}

bool TwoColourMap(TLXBitmap& image, TLXBitmap& out, TRGB palette[2]) {
  const int w = image.Width(), h = image.Height();
  TRGB c[2];
  int found = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TRGB p = image.GetPixelRGB(x, y);
      if (found > 0 && p == c[0]) continue;
      if (found > 1 && p == c[1]) continue;
      // A third distinct colour ends the scan as soon as it is met; an image of one colour ends
      // with found == 1 and is refused below.
      if (found == 2) return false;
      c[found++] = p;
    }
  if (found != 2) return false;
  if (GreyOf(c[0].r, c[0].g, c[0].b) > GreyOf(c[1].r, c[1].g, c[1].b)) std::swap(c[0], c[1]);
  palette[0] = c[0];
  palette[1] = c[1];
  if (!out.Allocate(w, h, lx1g)) return false;
  for (int y = 0; y < h; ++y) {
    uint8_t* r = out.Scanline(y);
    std::memset(r, 0, size_t(out.RowLen()));
    for (int x = 0; x < w; ++x)
      if (image.GetPixelRGB(x, y) == c[1]) r[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return true;
}

}  // namespace lx
