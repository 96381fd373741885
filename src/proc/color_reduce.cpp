// Colour reduction through the quantizer, with optional error diffusion, and
// the grey conversion.
#include "proc/color_reduce.h"

#include <algorithm>
#include <cstring>

#include "core/quantizer.h"
#include "core/settings.h"
#include "image/bitmap.h"

namespace lx {

namespace {

// Percent done is row * 100 / height, computed in 64 bits so tall images cannot overflow; rows are
// 0-based, so height 4 reports 0, 25, 50 and 75, never 100.
void Report(void* sender, const TLXProgressFunc& progress, int row, int height) {
  if (progress && height > 0) progress(sender, int(int64_t(row) * 100 / height));
}

// Uses the image's own bilevel conversion with method 0 for mode 0 and 1 otherwise, then restores
// the saved method so the image's setting is unchanged; answers whether the format really became
// lx1g.
bool ToBilevel(TLXBitmap& img, int mode, std::vector<TRGB>& palette) {
  const uint8_t saved = uint8_t(img.BilevelMethod());
  img.SetBilevelMethod(mode == 0 ? 0 : 1);
  img.SetPixelFormat(lx1g);
  img.SetBilevelMethod(saved);
  palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  return img.PixelFormat() == lx1g;
}

}  // namespace

bool LXReduceColorsToPalette(TLXBitmap& img, int n, int mode, std::vector<TRGB>& palette, void* sender,
                             const TLXProgressFunc& progress) {
  // Cleared first so every early return answers an empty palette.
  palette.clear();
  if (img.PixelFormat() != lx24RGB) return false;
  if (n == 0 || n > 1024 || img.IsEmpty()) return true;
  if (n < 3) return ToBilevel(img, mode, palette);
  TLXQuantizer q(img, n);
  palette = q.Palette();
  const int w = img.Width(), h = img.Height();
  // One palette index per column, with at least one entry so data() points at storage.
  std::vector<uint8_t> idx(size_t(std::max(w, 1)));
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<TRGB*>(img.Scanline(y));
    q.MapRow(row, idx.data(), w);
    for (int x = 0; x < w; ++x) row[x] = palette[idx[size_t(x)]];
    Report(sender, progress, y, h);
  }
  return true;
}

bool LXReduceColors(TLXBitmap& img, int n, int mode, void* sender, const TLXProgressFunc& progress) {
  if (img.PixelFormat() != lx24RGB) return false;
  if (mode != 2 || n < 3 || n > 256 || img.IsEmpty()) {
    std::vector<TRGB> palette;
    return LXReduceColorsToPalette(img, n, mode, palette, sender, progress);
  }
  // Error diffusion into an lx8p image (Floyd-Steinberg weights 7, 3, 5, 1 / 16).
  TLXQuantizer q(img, n);
  const std::vector<TRGB>& pal = q.Palette();
  const int w = img.Width(), h = img.Height();
  TLXBitmap out(w, h, lx8p);
  if (out.IsEmpty()) return false;
  // Two rows of error sums, current and next, each with one guard column on either side: column x
  // lives at entry x + 1, so the neighbours of edge pixels need no bounds checks. The sums are
  // kept 16 times too large and divided when used.
  std::vector<int> err0(size_t(w + 2) * 3, 0), err1(size_t(w + 2) * 3, 0);
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const TRGB*>(img.Scanline(y));
    uint8_t* dst = out.Scanline(y);
    // After the swap err1 holds the row just finished, so it must be zeroed before it collects
    // errors for the next row.
    std::fill(err1.begin(), err1.end(), 0);
    for (int x = 0; x < w; ++x) {
      int* e = &err0[size_t(x + 1) * 3];
      const int b = std::clamp(src[x].b + e[0] / 16, 0, 255);
      const int g = std::clamp(src[x].g + e[1] / 16, 0, 255);
      const int r = std::clamp(src[x].r + e[2] / 16, 0, 255);
      const int i = q.MapColor(TRGB{uint8_t(b), uint8_t(g), uint8_t(r)});
      dst[x] = uint8_t(i);
      // The error is measured against the adjusted colour, not the source; d = 16 spreads 7 to the
      // right, 3 below left, 5 below and 1 below right.
      const int d[3] = {b - pal[size_t(i)].b, g - pal[size_t(i)].g, r - pal[size_t(i)].r};
      for (int c = 0; c < 3; ++c) {
        err0[size_t(x + 2) * 3 + c] += d[c] * 7;
        err1[size_t(x) * 3 + c] += d[c] * 3;
        err1[size_t(x + 1) * 3 + c] += d[c] * 5;
        err1[size_t(x + 2) * 3 + c] += d[c];
      }
    }
    std::swap(err0, err1);
    Report(sender, progress, y, h);
  }
  for (int i = 0; i < int(pal.size()); ++i) out.SetPaletteEntry(i, pal[size_t(i)]);
  out.SetPaletteUsed(int(pal.size()));
  // Alpha is detached before AssignImage and put back after it, so the lx8p result keeps the
  // original alpha.
  std::unique_ptr<TLXBitmap> alpha = img.DetachAlphaChannel(false);
  img.AssignImage(out);
  if (alpha) img.ReplaceAlphaChannel(std::move(alpha));
  return img.PixelFormat() == lx8p;
}

bool LXConvertToGrey(TLXBitmap& img, int x1, int y1, int x2, int y2, void* sender, const TLXProgressFunc& progress) {
  if (img.PixelFormat() != lx24RGB) return false;
  x1 = std::max(0, x1);
  y1 = std::max(0, y1);
  x2 = std::min(x2, img.Width());
  y2 = std::min(y2, img.Height());
  for (int y = y1; y < y2; ++y) {
    auto* row = reinterpret_cast<TRGB*>(img.Scanline(y));
    for (int x = x1; x < x2; ++x) {
      const uint8_t v = uint8_t(GreyOf(row[x].r, row[x].g, row[x].b));
      row[x] = TRGB{v, v, v};
    }
    // Progress is measured within the rectangle; an empty or inverted rectangle skips the loop and
    // still answers true.
    Report(sender, progress, y - y1, y2 - y1);
  }
  return true;
}

}  // namespace lx
