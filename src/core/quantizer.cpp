/*
 * Builds a palette of at most 256 colours for a bitmap or a colour array and maps pixels to it.
 * The constructors feed a Sampler to Build. Build keeps the exact colours when they fit, and
 * otherwise chooses box splitting or a Kohonen network by the QuantizerMethod setting; an lx8p
 * source keeps its own palette. MapColor and MapRow turn colours into indices, through a hash of
 * the exact colours or a lazily filled cache of 64-level cells. MapImage writes an lx8p bitmap
 * from them.
 */
#include "core/quantizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/rounding.h"
#include "core/settings.h"
#include "image/bitmap.h"

namespace lx {

// Reads the colours of the source row by row, whatever it is.
struct TLXQuantizer::Sampler {
  TLXBitmap* bmp = nullptr;
  const TRGB* pixels = nullptr;
  int64_t count = 0;
  int width = 0, height = 0;
  std::vector<TRGB> row;

  int Rows() const { return bmp ? height : 1; }
  // The array width is capped at INT32_MAX because a row width is an int; ForEach still visits all
  // count items.
  int RowWidth() const { return bmp ? width : int(std::min<int64_t>(count, INT32_MAX)); }
  // For the array form every "row" is the whole array.
  const TRGB* Row(int y) {
    if (!bmp) return pixels;
    // lx24RGB scanlines already hold TRGB bytes and are returned directly. Other formats are
    // converted into row, which the next call overwrites.
    if (bmp->PixelFormat() == lx24RGB) return reinterpret_cast<const TRGB*>(bmp->Scanline(y));
    row.resize(size_t(width));
    for (int x = 0; x < width; ++x) row[size_t(x)] = bmp->GetPixelRGB(x, y);
    return row.data();
  }
  template <class F>
  void ForEach(F f) {
    if (!bmp) {
      for (int64_t i = 0; i < count; ++i) f(pixels[i]);
      return;
    }
    for (int y = 0; y < height; ++y) {
      const TRGB* r = Row(y);
      for (int x = 0; x < width; ++x) f(r[x]);
    }
  }
};

namespace {

// Same packing as PackRGB: a 24-bit key with red highest.
inline uint32_t Key(TRGB c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }
inline uint32_t HashKey(uint32_t k) { return (k * 2654435761u) >> 16; }

}  // namespace

TLXQuantizer::TLXQuantizer(TLXBitmap& src, int maxColors, bool grey) {
  maxColors = std::clamp(maxColors, 1, 256);
  // An lx8p source keeps its own palette, cut to maxColors, and skips Build; MapImage then copies
  // its indices.
  if (!grey && src.PixelFormat() == lx8p) {
    palette_ = src.Palette();
    if (int(palette_.size()) > maxColors) palette_.resize(size_t(maxColors));
    sourceIs8p_ = true;
    return;
  }
  Sampler s;
  s.bmp = &src;
  s.width = src.Width();
  s.height = src.Height();
  // The product is taken in 64 bits so that large images do not overflow an int.
  Build(s, int64_t(s.width) * s.height, maxColors, grey);
}

TLXQuantizer::TLXQuantizer(const TRGB* pixels, int64_t count, int maxColors, bool grey) {
  maxColors = std::clamp(maxColors, 1, 256);
  Sampler s;
  s.pixels = pixels;
  s.count = std::max<int64_t>(count, 0);
  Build(s, s.count, maxColors, grey);
}

TLXQuantizer::~TLXQuantizer() = default;

int TLXQuantizer::SamplingFactor(int64_t pixels, int quality) {
  // Quality 0..100 maps to factors 30 down to 1; quality 50 gives int(0.5*29)+1 = 15. A negative
  // quality derives the factor from the pixel count: 10,000 pixels give round(104000/148000+2) =
  // 3, and a million pixels clamp to 30.
  if (quality >= 0) return int(double(100 - std::min(quality, 100)) / 100.0 * 29.0) + 1;
  if (pixels < 2000) return 1;
  return int(std::clamp<int64_t>(Round((double(pixels) * 13.0 - 26000.0) / 148000.0 + 2.0), 1, 30));
}

void TLXQuantizer::Build(Sampler& s, int64_t pixels, int maxColors, bool grey) {
  if (grey) {
    for (int i = 0; i < maxColors; ++i) {
      // Evenly spaced greys: maxColors 4 gives 0, 64, 128 and 192.
      uint8_t v = uint8_t(std::min(255, int(256.0 / maxColors * i)));
      palette_.push_back(TRGB{v, v, v});
    }
    return;
  }
  if (pixels <= 0) {
    // With no pixels a single black entry is produced, so palette_ is never empty.
    palette_.push_back(TRGB{});
    return;
  }
  if (BuildExact(s, maxColors)) return;
  int method = LXGlobalSettings().QuantizerMethod;
  // QuantizerMethod 1 forces boxes and 0 forces the network. Any other value uses boxes below 128
  // colours and the network from 128 up.
  bool boxes = method == 1 || (method != 0 && maxColors < 128);
  if (boxes) BuildBoxes(s, maxColors);
  else BuildNeural(s, pixels, maxColors);
}

bool TLXQuantizer::BuildExact(Sampler& s, int maxColors) {
  std::vector<uint64_t> seen(size_t(1) << 18, 0);  // one bit per 24-bit colour
  std::vector<TRGB> found;
  bool tooMany = false;
  auto visit = [&](TRGB c) {
    uint32_t k = Key(c);
    uint64_t& word = seen[k >> 6];
    uint64_t bit = uint64_t(1) << (k & 63);
    if (word & bit) return true;
    word |= bit;
    // A new colour arriving after maxColors are found ends the scan, and the caller falls back to
    // real quantisation.
    if (int(found.size()) >= maxColors) return false;
    found.push_back(c);
    return true;
  };
  for (int y = 0; y < s.Rows() && !tooMany; ++y) {
    const TRGB* r = s.Row(y);
    int n = s.RowWidth();
    for (int x = 0; x < n; ++x)
      if (!visit(r[x])) {
        tooMany = true;
        break;
      }
  }
  if (tooMany) return false;
  palette_ = std::move(found);
  exact_ = true;
  // 1024 slots for at most 256 colours keep probes short and always leave an empty slot.
  // 0xFFFFFFFF marks an empty slot because no 24-bit key reaches it.
  exactKeys_.assign(1024, 0xFFFFFFFFu);
  exactIdx_.assign(1024, 0);
  for (size_t i = 0; i < palette_.size(); ++i) {
    uint32_t k = Key(palette_[i]);
    uint32_t h = HashKey(k) & 1023;
    while (exactKeys_[h] != 0xFFFFFFFFu) h = (h + 1) & 1023;
    exactKeys_[h] = k;
    exactIdx_[h] = uint8_t(i);
  }
  return true;
}

// Variance-based box splitting over a histogram of 32 levels per channel.
void TLXQuantizer::BuildBoxes(Sampler& s, int maxColors) {
  constexpr int L = 32;
  struct Cell {
    uint32_t n = 0;
    double r = 0, g = 0, b = 0, sq = 0;
  };
  std::vector<Cell> hist(L * L * L);
  s.ForEach([&](TRGB c) {
    // Each channel is cut to 5 bits; r=200, for instance, lands in level 25.
    Cell& e = hist[size_t(((c.r >> 3) * L + (c.g >> 3)) * L + (c.b >> 3))];
    e.n++;
    e.r += c.r;
    e.g += c.g;
    e.b += c.b;
    e.sq += double(c.r) * c.r + double(c.g) * c.g + double(c.b) * c.b;
  });
  struct Box {
    int lo[3], hi[3];  // inclusive cell ranges
    Cell sum;
    double sse = 0;
  };
  auto sseOf = [](const Cell& c) {
    // The sum of squares minus the squared sum over n is the cell's squared error about its mean.
    return c.n ? c.sq - (c.r * c.r + c.g * c.g + c.b * c.b) / c.n : 0.0;
  };
  auto at = [&](int i, int j, int k) -> const Cell& { return hist[size_t((i * L + j) * L + k)]; };
  auto add = [](Cell& a, const Cell& b) {
    a.n += b.n;
    a.r += b.r;
    a.g += b.g;
    a.b += b.b;
    a.sq += b.sq;
  };
  auto measure = [&](Box& bx) {
    bx.sum = Cell{};
    // measure shrinks the box to the cells that hold pixels, so later cuts only cover occupied
    // ranges. A box with no pixels keeps its bounds.
    int lo[3] = {L, L, L}, hi[3] = {-1, -1, -1};
    for (int i = bx.lo[0]; i <= bx.hi[0]; ++i)
      for (int j = bx.lo[1]; j <= bx.hi[1]; ++j)
        for (int k = bx.lo[2]; k <= bx.hi[2]; ++k) {
          const Cell& c = at(i, j, k);
          if (!c.n) continue;
          add(bx.sum, c);
          int idx[3] = {i, j, k};
          for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], idx[a]), hi[a] = std::max(hi[a], idx[a]);
        }
    if (bx.sum.n)
      for (int a = 0; a < 3; ++a) bx.lo[a] = lo[a], bx.hi[a] = hi[a];
    bx.sse = sseOf(bx.sum);
  };
  std::vector<Box> boxes(1);
  for (int a = 0; a < 3; ++a) boxes[0].lo[a] = 0, boxes[0].hi[a] = L - 1;
  measure(boxes[0]);
  while (int(boxes.size()) < maxColors) {
    int pick = -1;
    // Starting best at 0 skips boxes with zero error. When no box has both error and a range, the
    // loop stops with fewer than maxColors boxes.
    double best = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& bx = boxes[i];
      bool splittable = bx.lo[0] < bx.hi[0] || bx.lo[1] < bx.hi[1] || bx.lo[2] < bx.hi[2];
      if (splittable && bx.sse > best) best = bx.sse, pick = int(i);
    }
    if (pick < 0) break;
    Box bx = boxes[size_t(pick)];
    // Best split: the axis and cut that leave the least total squared error.
    double bestErr = -1;
    int bestAxis = -1, bestCut = 0;
    for (int a = 0; a < 3; ++a) {
      if (bx.lo[a] == bx.hi[a]) continue;
      std::vector<Cell> slice(size_t(bx.hi[a] - bx.lo[a] + 1));
      for (int i = bx.lo[0]; i <= bx.hi[0]; ++i)
        for (int j = bx.lo[1]; j <= bx.hi[1]; ++j)
          for (int k = bx.lo[2]; k <= bx.hi[2]; ++k) {
            const Cell& c = at(i, j, k);
            if (!c.n) continue;
            int idx[3] = {i, j, k};
            add(slice[size_t(idx[a] - bx.lo[a])], c);
          }
      Cell left;
      // Slice sums along one axis let left grow as a running prefix while right is the box total
      // minus it, so each cut costs one subtraction.
      for (int cut = bx.lo[a]; cut < bx.hi[a]; ++cut) {
        add(left, slice[size_t(cut - bx.lo[a])]);
        Cell right = bx.sum;
        right.n -= left.n;
        right.r -= left.r;
        right.g -= left.g;
        right.b -= left.b;
        right.sq -= left.sq;
        // A cut that leaves one side empty is not a split.
        if (!left.n || !right.n) continue;
        double err = sseOf(left) + sseOf(right);
        if (bestErr < 0 || err < bestErr) bestErr = err, bestAxis = a, bestCut = cut;
      }
    }
    if (bestAxis < 0) {
      // Zeroing the error keeps this box from being picked again.
      boxes[size_t(pick)].sse = 0;  // cannot be split usefully
      continue;
    }
    Box a = bx, b = bx;
    a.hi[bestAxis] = bestCut;
    b.lo[bestAxis] = bestCut + 1;
    measure(a);
    measure(b);
    boxes[size_t(pick)] = a;
    boxes.push_back(b);
  }
  for (const Box& bx : boxes) {
    if (!bx.sum.n) continue;
    double n = bx.sum.n;
    // Each entry is the mean of its box per channel, stored in TRGB's B, G, R order.
    palette_.push_back(TRGB{ClampByte(Round(bx.sum.b / n)), ClampByte(Round(bx.sum.g / n)), ClampByte(Round(bx.sum.r / n))});
  }
  if (palette_.empty()) palette_.push_back(TRGB{});
}

// A self-organising (Kohonen) network of maxColors neurons trained on a
// sample of the pixels; the neurons become the palette.
void TLXQuantizer::BuildNeural(Sampler& s, int64_t pixels, int maxColors) {
  const int n = maxColors;
  const int factor = SamplingFactor(pixels, LXGlobalSettings().QuantizerQuality);
  // Take every factor-th pixel in reading order.
  std::vector<TRGB> sample;
  sample.reserve(size_t(pixels / factor + 1));
  int64_t i = 0;
  s.ForEach([&](TRGB c) {
    if (i++ % factor == 0) sample.push_back(c);
  });
  // The first pixel is always taken, so m is at least 1 whenever pixels is positive.
  const int64_t m = int64_t(sample.size());
  struct Neuron {
    double b, g, r, freq, bias;
  };
  std::vector<Neuron> net(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    double v = 255.0 * k / std::max(n - 1, 1);
    // Neurons start as a grey ramp with equal frequency 1/n and no bias.
    net[size_t(k)] = Neuron{v, v, v, 1.0 / n, 0.0};
  }
  const double beta = 1.0 / 1024.0, gamma = 1024.0;
  const int cycles = 100;
  const int64_t learn = std::max<int64_t>(m, 1);
  // Alpha and radius shrink every delta steps, about 100 times over one pass; m=50,000 gives delta
  // 500.
  int64_t delta = std::max<int64_t>(learn / cycles, 1);
  double alpha = 1.0;
  // Sparser sampling slows the decay of alpha: factor 30 gives 30+29/3, about 39.7, instead of 30.
  const double alphaDecay = 30.0 + (factor - 1) / 3.0;
  // The radius counts neighbours by index and starts at n/8, which is 32 for 256 colours.
  double radius = std::max(n / 8.0, 1.0);
  // A step prime to the sample count visits the sample in a scattered order.
  int64_t step = 1;
  for (int64_t p : {499, 491, 487, 503, 509, 521})
    if (m % p != 0) {
      step = p;
      break;
    }
  int64_t pos = 0;
  for (int64_t t = 0; t < learn; ++t) {
    const TRGB& c = sample[size_t(pos)];
    double cb = c.b, cg = c.g, cr = c.r;
    // Contest: the closest neuron, and the closest one after the frequency bias.
    int best = 0, biased = 0;
    double bestD = 1e30, biasedD = 1e30;
    for (int k = 0; k < n; ++k) {
      Neuron& e = net[size_t(k)];
      double d = std::fabs(e.b - cb) + std::fabs(e.g - cg) + std::fabs(e.r - cr);
      if (d < bestD) bestD = d, best = k;
      double bd = d - e.bias;
      if (bd < biasedD) biasedD = bd, biased = k;
      // Every neuron's frequency decays while its bias grows. The closest neuron then pays both
      // back, so neurons that win often lose biased contests and rarely winning ones catch up.
      double f = beta * e.freq;
      e.freq -= f;
      e.bias += f * gamma;
    }
    net[size_t(best)].freq += beta;
    net[size_t(best)].bias -= beta * gamma;
    (void)best;
    Neuron& w = net[size_t(biased)];
    w.b -= alpha * (w.b - cb);
    w.g -= alpha * (w.g - cg);
    w.r -= alpha * (w.r - cr);
    int rad = int(radius);
    if (rad > 1) {
      for (int k = 1; k < rad; ++k) {
        // Neighbours move less with distance: with rad 4, k=1 moves at 15/16 of alpha and k=3 at
        // 7/16.
        double a = alpha * (1.0 - double(k * k) / double(rad * rad));
        for (int j : {biased - k, biased + k}) {
          if (j < 0 || j >= n) continue;
          Neuron& e = net[size_t(j)];
          e.b -= a * (e.b - cb);
          e.g -= a * (e.g - cg);
          e.r -= a * (e.r - cr);
        }
      }
    }
    // Because step and m share no factor, m steps visit each sample once.
    pos = (pos + step) % m;
    if ((t + 1) % delta == 0) {
      alpha -= alpha / alphaDecay;
      radius -= radius / 30.0;
    }
  }
  palette_.resize(size_t(n));
  for (int k = 0; k < n; ++k)
    palette_[size_t(k)] = TRGB{ClampByte(Round(net[size_t(k)].b)), ClampByte(Round(net[size_t(k)].g)),
                               ClampByte(Round(net[size_t(k)].r))};
}

bool TLXQuantizer::IsGrey() const {
  for (const TRGB& p : palette_)
    if (p.r != p.g || p.g != p.b) return false;
  return true;
}

int TLXQuantizer::MapColor(TRGB c) const {
  if (exact_) {
    uint32_t k = Key(c);
    uint32_t h = HashKey(k) & 1023;
    // The probe stops at an empty slot. A colour missing from the exact palette falls through to
    // the nearest-colour search.
    while (exactKeys_[h] != 0xFFFFFFFFu) {
      if (exactKeys_[h] == k) return exactIdx_[h];
      h = (h + 1) & 1023;
    }
  }
  int best = 0;
  int bestD = INT32_MAX;
  // Squared RGB distance decides. Ties go to the lowest index, and an exact match stops the
  // search.
  for (size_t i = 0; i < palette_.size(); ++i) {
    const TRGB& p = palette_[i];
    int dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
    int d = dr * dr + dg * dg + db * db;
    if (d < bestD) {
      bestD = d;
      best = int(i);
      if (d == 0) break;
    }
  }
  return best;
}

void TLXQuantizer::MapRow(const TRGB* src, uint8_t* dst, int count) {
  if (exact_) {
    uint32_t lastKey = 0xFFFFFFFFu;
    uint8_t lastIdx = 0;
    for (int x = 0; x < count; ++x) {
      uint32_t k = Key(src[x]);
      // A run of one colour reuses the last index instead of probing again.
      if (k != lastKey) lastKey = k, lastIdx = uint8_t(MapColor(src[x]));
      dst[x] = lastIdx;
    }
    return;
  }
  if (cell_.empty()) cell_.assign(size_t(1) << 18, 0);
  for (int x = 0; x < count; ++x) {
    const TRGB c = src[x];
    // Six bits per channel give 2^18 cells. cell_ stores the index plus one, so 0 means not yet
    // looked up, and it is kept across calls.
    uint32_t k = (uint32_t(c.r >> 2) << 12) | (uint32_t(c.g >> 2) << 6) | (c.b >> 2);
    uint16_t& e = cell_[k];
    if (!e) {
      // The cell's centre stands for every colour in it.
      TRGB centre{uint8_t((c.b & 0xFC) | 2), uint8_t((c.g & 0xFC) | 2), uint8_t((c.r & 0xFC) | 2)};
      e = uint16_t(MapColor(centre) + 1);
    }
    dst[x] = uint8_t(e - 1);
  }
}

void TLXQuantizer::MapImage(TLXBitmap& src, TLXBitmap& dst) {
  const int w = src.Width(), h = src.Height();
  // Mapping a bitmap onto itself does nothing.
  if (&src == &dst) return;
  if (!dst.Allocate(w, h, lx8p)) return;
  std::vector<TRGB> pal = palette_;
  // The palette is padded to 256 entries with black.
  pal.resize(256);
  for (int i = 0; i < 256; ++i) dst.Palette()[size_t(i)] = pal[size_t(i)];
  dst.SetPaletteEntry(0, pal[0]);  // mirrors the palette into platform storage
  if (sourceIs8p_ && src.PixelFormat() == lx8p) {
    // Indices are copied unchanged because palette_ is the source's own.
    for (int y = 0; y < h; ++y) std::memcpy(dst.Scanline(y), src.Scanline(y), size_t(w));
    return;
  }
  std::vector<TRGB> row(static_cast<size_t>(w));
  std::vector<uint8_t> idx(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    const TRGB* r;
    if (src.PixelFormat() == lx24RGB) {
      // lx24RGB rows are copied as bytes; other formats are converted pixel by pixel.
      std::memcpy(row.data(), src.Scanline(y), size_t(w) * 3);
    } else {
      for (int x = 0; x < w; ++x) row[size_t(x)] = src.GetPixelRGB(x, y);
    }
    r = row.data();
    MapRow(r, idx.data(), w);
    std::memcpy(dst.Scanline(y), idx.data(), size_t(w));
  }
}

bool TLXQuantizer::ImageIsGrey(TLXBitmap& src) { return src.IsGrayScale(); }

}  // namespace lx
