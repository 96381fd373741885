/*
 * Builds a palette of at most n colours from a 24-bit image and maps rows to its indices. Build
 * first tries an exact palette, keeping each distinct colour until more than n appear, and
 * otherwise falls back to popularity over 5-bit-per-channel cells. MapRow relies on the state
 * Build leaves: exact mode looks colours up directly, otherwise each cell's nearest entry is
 * computed once and cached.
 */
#include "codecs/bmp/bmp_palette.h"

#include <algorithm>
#include <numeric>

#include "image/bitmap.h"

namespace lx {

namespace {
// Packs the top 5 bits of each channel into 0 to 32767; e.g. r=255, g=0, b=8 gives 31<<10 | 0 | 1
// = 31745.
inline int Cell(TRGB c) { return (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3); }
}  // namespace

void TLXBmpPalette::Build(TLXBitmap& img, int n) {
  palette_.clear();
  exactIndex_.clear();
  exact_ = true;
  const int w = img.Width(), h = img.Height();
  for (int y = 0; y < h && exact_; ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(img.Scanline(y));
    for (int x = 0; x < w; ++x) {
      uint32_t key = PackRGB(p[x]);
      if (exactIndex_.count(key)) continue;
      // A new colour after n distinct ones means the image needs approximation, so the exact scan
      // stops early.
      if (int(palette_.size()) == n) {
        exact_ = false;
        break;
      }
      exactIndex_.emplace(key, uint8_t(palette_.size()));
      palette_.push_back(p[x]);
    }
  }
  if (exact_) return;

  // Popularity over 32 levels per channel: the n fullest cells, each
  // represented by the mean of its pixels.
  struct Sum {
    int64_t count = 0, r = 0, g = 0, b = 0;
  };
  std::vector<Sum> cells(32768);
  for (int y = 0; y < h; ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(img.Scanline(y));
    for (int x = 0; x < w; ++x) {
      Sum& s = cells[size_t(Cell(p[x]))];
      ++s.count;
      s.r += p[x].r;
      s.g += p[x].g;
      s.b += p[x].b;
    }
  }
  std::vector<int> order(cells.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return cells[size_t(a)].count > cells[size_t(b)].count; });
  palette_.clear();
  // Empty cells are never taken, so an image filling fewer than n cells gets fewer than n entries.
  for (int i = 0; i < n && cells[size_t(order[size_t(i)])].count > 0; ++i) {
    const Sum& s = cells[size_t(order[size_t(i)])];
    palette_.push_back(TRGB{uint8_t(s.b / s.count), uint8_t(s.g / s.count), uint8_t(s.r / s.count)});
  }
  cache_.assign(32768, -1);
}

uint8_t TLXBmpPalette::Nearest(TRGB c) const {
  int best = 0;
  int64_t bestD = INT64_MAX;
  for (size_t i = 0; i < palette_.size(); ++i) {
    int dr = c.r - palette_[i].r, dg = c.g - palette_[i].g, db = c.b - palette_[i].b;
    int64_t d = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
    if (d < bestD) {
      bestD = d;
      best = int(i);
    }
  }
  return uint8_t(best);
}

void TLXBmpPalette::MapRow(const TRGB* p, int count, uint8_t* out) {
  if (exact_) {
    for (int x = 0; x < count; ++x) {
      auto it = exactIndex_.find(PackRGB(p[x]));
      out[x] = it == exactIndex_.end() ? 0 : it->second;
    }
    return;
  }
  for (int x = 0; x < count; ++x) {
    int16_t& c = cache_[size_t(Cell(p[x]))];
    if (c < 0) {
      // The lookup uses the cell centre rather than the pixel, so every pixel of a cell shares one
      // cached index; e.g. r=200 becomes 204.
      TRGB centre{uint8_t((p[x].b & 0xF8) | 4), uint8_t((p[x].g & 0xF8) | 4), uint8_t((p[x].r & 0xF8) | 4)};
      c = Nearest(centre);
    }
    out[x] = uint8_t(c);
  }
}

}  // namespace lx
