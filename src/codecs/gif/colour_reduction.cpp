#include "codecs/gif/colour_reduction.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/settings.h"
#include "image/bitmap.h"

namespace lx {

struct TLXColourReduction::Exact {
  std::unordered_map<uint32_t, uint8_t> index;
};

TLXColourReduction::TLXColourReduction() = default;
TLXColourReduction::~TLXColourReduction() = default;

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

namespace {

inline uint32_t Key(TRGB c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }
inline int Bin(TRGB c) { return (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3); }

/// Median cut over a 32-level-per-channel histogram.
std::vector<TRGB> MedianCut(const std::vector<uint32_t>& hist, int n) {
  struct Box { int lo[3], hi[3]; int64_t count; };
  auto shrink = [&](Box& b) {
    int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    int64_t count = 0;
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          uint32_t h = hist[size_t(r << 10 | g << 5 | bl)];
          if (!h) continue;
          count += h;
          lo[0] = std::min(lo[0], r); hi[0] = std::max(hi[0], r);
          lo[1] = std::min(lo[1], g); hi[1] = std::max(hi[1], g);
          lo[2] = std::min(lo[2], bl); hi[2] = std::max(hi[2], bl);
        }
    b.count = count;
    if (count) { std::copy(lo, lo + 3, b.lo); std::copy(hi, hi + 3, b.hi); }
  };
  std::vector<Box> boxes{Box{{0, 0, 0}, {31, 31, 31}, 0}};
  shrink(boxes[0]);
  while (int(boxes.size()) < n) {
    int pick = -1;
    int64_t bestScore = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      int span = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
      if (span == 0) continue;
      int64_t score = b.count * span;
      if (score > bestScore) { bestScore = score; pick = int(i); }
    }
    if (pick < 0) break;
    Box b = boxes[size_t(pick)];
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (b.hi[a] - b.lo[a] > b.hi[axis] - b.lo[axis]) axis = a;
    // Split at the median along the axis.
    std::vector<int64_t> slice(32, 0);
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          int v[3] = {r, g, bl};
          slice[size_t(v[axis])] += hist[size_t(r << 10 | g << 5 | bl)];
        }
    int64_t half = b.count / 2, acc = 0;
    int cut = b.lo[axis];
    for (int v = b.lo[axis]; v < b.hi[axis]; ++v) {
      acc += slice[size_t(v)];
      cut = v;
      if (acc >= half) break;
    }
    Box a = b, c = b;
    a.hi[axis] = cut;
    c.lo[axis] = cut + 1;
    shrink(a);
    shrink(c);
    boxes[size_t(pick)] = a;
    if (c.count) boxes.push_back(c);
  }
  std::vector<TRGB> pal;
  for (const Box& b : boxes) {
    int64_t sr = 0, sg = 0, sb = 0, cnt = 0;
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          int64_t h = hist[size_t(r << 10 | g << 5 | bl)];
          sr += h * (r * 8 + 4); sg += h * (g * 8 + 4); sb += h * (bl * 8 + 4); cnt += h;
        }
    if (cnt) pal.push_back(TRGB{uint8_t(sb / cnt), uint8_t(sg / cnt), uint8_t(sr / cnt)});
  }
  return pal;
}

}  // namespace

void TLXColourReduction::Build(TLXBitmap& image, int n) {
  palette_.clear();
  cache_.assign(32768, 0);
  exact_.reset();
  n = std::clamp(n, 1, 256);
  const int w = image.Width(), h = image.Height();
  if (image.PixelFormat() == lx8p) {
    int used = std::clamp(image.PaletteUsed(), 1, std::min(n, image.PaletteLength()));
    palette_.assign(image.Palette().begin(), image.Palette().begin() + used);
    return;
  }
  // Distinct colours, in order of first appearance, while there are at most n.
  auto exact = std::make_unique<Exact>();
  bool few = true;
  std::vector<uint32_t> hist(32768, 0);
  std::vector<TRGB> row(size_t(std::max(w, 1)));
  for (int y = 0; y < h; ++y) {
    const TRGB* p;
    if (image.PixelFormat() == lx24RGB) {
      p = reinterpret_cast<const TRGB*>(image.Scanline(y));
    } else {
      for (int x = 0; x < w; ++x) row[size_t(x)] = image.GetPixelRGB(x, y);
      p = row.data();
    }
    uint32_t last = 0xFFFFFFFF;
    for (int x = 0; x < w; ++x) {
      ++hist[size_t(Bin(p[x]))];
      if (!few) continue;
      uint32_t k = Key(p[x]);
      if (k == last) continue;
      last = k;
      if (exact->index.find(k) == exact->index.end()) {
        if (int(palette_.size()) == n) { few = false; continue; }
        exact->index.emplace(k, uint8_t(palette_.size()));
        palette_.push_back(p[x]);
      }
    }
  }
  if (few && !palette_.empty()) {
    exact_ = std::move(exact);
    return;
  }
  palette_ = MedianCut(hist, n);
  if (palette_.empty()) palette_.push_back(TRGB{});
}

int TLXColourReduction::Index(TRGB c) const {
  if (exact_) {
    auto it = exact_->index.find(Key(c));
    if (it != exact_->index.end()) return it->second;
    return NearestIndex(palette_, c);
  }
  int16_t& e = cache_[size_t(Bin(c))];
  if (!e) e = int16_t(NearestIndex(palette_, TRGB{uint8_t((c.b & 0xF8) | 4), uint8_t((c.g & 0xF8) | 4),
                                                  uint8_t((c.r & 0xF8) | 4)}) + 1);
  return e - 1;
}

void TLXColourReduction::MapRow(const TRGB* pixels, int count, uint8_t* indices) const {
  if (exact_) {
    uint32_t lastKey = 0xFFFFFFFF;
    uint8_t lastIdx = 0;
    for (int x = 0; x < count; ++x) {
      uint32_t k = Key(pixels[x]);
      if (k != lastKey) { lastKey = k; lastIdx = uint8_t(Index(pixels[x])); }
      indices[x] = lastIdx;
    }
    return;
  }
  for (int x = 0; x < count; ++x) indices[x] = uint8_t(Index(pixels[x]));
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
