/*
 * Counts pixel values into histograms and averages channels. GetHistogram clips the rectangle,
 * splits its rows into bands run by LXRunRowBands, and has each band fill its own partial
 * histogram, so no counters are shared; the partials are then added into the first. Selected
 * decides per pixel from a 1-bit or byte mask, and Add merges two histograms of the same length.
 * GetMeanValues makes a single pass of integer row sums.
 */
#include "proc/adjust_histogram.h"

#include <algorithm>

#include "core/checked_settings.h"
#include "core/settings.h"
#include "proc/adjust_common.h"
#include "proc/adjust_hsl.h"

namespace lx {

namespace {

// No mask selects everything. With a mask, a pixel past the mask's width, or on a row without mask
// data, is out. A 1-bit mask holds eight pixels per byte, most significant bit first: x = 10 tests
// bit 0x20 of byte 1.
bool Selected(const TLXMask* mask, const uint8_t* mrow, int x) {
  if (!mask) return true;
  if (!mrow || x >= mask->Width()) return false;
  if (mask->BitsPerPixel() == 1) return (mrow[x >> 3] & (0x80 >> (x & 7))) != 0;
  return mrow[x] != 0;
}

// Adds every counter of from into the same entry of into, so both must have the same length.
void Add(TLXHistogram& into, const TLXHistogram& from) {
  for (size_t i = 0; i < into.size(); ++i) {
    into[i].r += from[i].r;
    into[i].g += from[i].g;
    into[i].b += from[i].b;
    into[i].grey += from[i].grey;
    into[i].hue += from[i].hue;
  }
}

}  // namespace

TLXHistogram GetHistogram(TLXBitmap& bmp, int flags, int x1, int y1, int x2, int y2, const TLXMask* mask) {
  const TLXPixelFormat f = bmp.PixelFormat();
  const bool supported = f == lx24RGB || f == lx8g || f == lx16g;
  const size_t length = !supported ? 256 : f == lx16g ? 65536 : (flags & lxhHue) ? 360 : 256;
  TLXHistogram result(length);
  if (!supported) return result;
  const TLXAdjustRect r = LXClipAdjustRect(bmp, x1, y1, x2, y2);
  if (r.Empty()) return result;
  const TLXGreyWeights gw = LXGreyWeights();  // the grey indexes the counters
  const int wr = gw.Red, wg = gw.Green, wb = gw.Blue;
  const bool cr = flags & lxhRed, cg = flags & lxhGreen, cb = flags & lxhBlue, cy = flags & lxhGrey,
             ch = flags & lxhHue;
  const int threads = LXAdjustThreads(int64_t(r.Rows()) * r.Cols(), &bmp);
  // One partial histogram per band index, so bands never write the same counters; there is at
  // least one, and at most one per row.
  std::vector<TLXHistogram> parts(size_t(std::clamp(threads, 1, r.Rows())), TLXHistogram(length));
  LXRunRowBands(r.y1, r.Rows(), threads, [&](int first, int count, int band) {
    TLXHistogram& h = parts[size_t(band)];
    for (int y = first; y < first + count; ++y) {
      // With a mask, rows below its height have no mask data and are skipped whole.
      const uint8_t* mrow = mask && y < mask->Height() ? mask->Scanline(y) : nullptr;
      if (mask && !mrow) continue;
      const uint8_t* row = bmp.Scanline(y);
      if (!row) continue;
      if (f == lx24RGB && !mask && !ch) {
        // The common case without mask or hue: counters of one row at a time.
        uint32_t cnt[4][256] = {};
        const uint8_t* p = row + int64_t(r.x1) * 3;
        const uint8_t* e = row + int64_t(r.x2) * 3;
        // Grey only: the three channel counts are skipped. The grey is the weighted sum, div 100,
        // of the bytes, which lie in the order blue, green, red.
        if (cy && !cr && !cg && !cb) {
          for (; p != e; p += 3) ++cnt[3][(wr * p[2] + wg * p[1] + wb * p[0]) / 100];
        } else {
          for (; p != e; p += 3) {
            ++cnt[0][p[2]];
            ++cnt[1][p[1]];
            ++cnt[2][p[0]];
            ++cnt[3][(wr * p[2] + wg * p[1] + wb * p[0]) / 100];
          }
        }
        for (size_t v = 0; v < 256; ++v) {
          if (cr) h[v].r += cnt[0][v];
          if (cg) h[v].g += cnt[1][v];
          if (cb) h[v].b += cnt[2][v];
          if (cy) h[v].grey += cnt[3][v];
        }
        continue;
      }
      for (int x = r.x1; x < r.x2; ++x) {
        if (!Selected(mask, mrow, x)) continue;
        if (f == lx24RGB) {
          const uint8_t* p = row + int64_t(x) * 3;
          if (cb) ++h[p[0]].b;
          if (cg) ++h[p[1]].g;
          if (cr) ++h[p[2]].r;
          if (cy) ++h[size_t((wr * p[2] + wg * p[1] + wb * p[0]) / 100)].grey;
          if (ch) {
            int hh, ss, vv;
            RGBToHSV(TRGB{p[0], p[1], p[2]}, hh, ss, vv);
            // With lxhHue on lx24RGB the length is 360, so the hue in degrees is its own index.
            ++h[size_t(int64_t(length) * hh / 360)].hue;
          }
        } else {
          // Grey formats have no separate channels: the sample indexes one entry, and every
          // requested counter there goes up, hue included.
          const size_t v = f == lx8g ? row[x] : reinterpret_cast<const uint16_t*>(row)[x];
          TLXHistogramItem& e = h[v];
          if (cr) ++e.r;
          if (cg) ++e.g;
          if (cb) ++e.b;
          if (cy) ++e.grey;
          if (ch) ++e.hue;
        }
      }
    }
  });
  // The first partial becomes the result and the rest are added in.
  result = std::move(parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) Add(result, parts[i]);
  return result;
}

TLXHistogram GetHistogram(TLXBitmap& bmp, int flags, const TLXMask* mask) {
  return GetHistogram(bmp, flags, 0, 0, bmp.Width(), bmp.Height(), mask);
}

bool GetMeanValues(TLXBitmap& bmp, double& red, double& green, double& blue) {
  red = green = blue = 0;
  const TLXPixelFormat f = bmp.PixelFormat();
  if (bmp.IsEmpty() || !(f == lx24RGB || f == lx32RGB || f == lxRGB48 || f == lx8g || f == lx16g)) return false;
  const int w = bmp.Width(), h = bmp.Height();
  int64_t sr = 0, sg = 0, sb = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = bmp.Scanline(y);
    if (!row) continue;
    int64_t rr = 0, rg = 0, rb = 0;
    switch (f) {
      case lx24RGB:
      case lx32RGB: {
        const int step = f == lx24RGB ? 3 : 4;
        for (int x = 0; x < w; ++x, row += step) rb += row[0], rg += row[1], rr += row[2];
        break;
      }
      case lxRGB48: {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(row);
        // Unlike the 8-bit formats, the first of each three words is red.
        for (int x = 0; x < w; ++x, p += 3) rr += p[0], rg += p[1], rb += p[2];
        break;
      }
      case lx8g:
        for (int x = 0; x < w; ++x) rr += row[x];
        rg = rb = rr;
        break;
      default: {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(row);
        for (int x = 0; x < w; ++x) rr += p[x];
        rg = rb = rr;
        break;
      }
    }
    // Each row's mean is truncated before summing, and the total is truncated again by the height:
    // a 3-pixel row of 1, 1, 2 gives 4 div 3 = 1.
    sr += rr / w;
    sg += rg / w;
    sb += rb / w;
  }
  red = double(sr / h);
  green = double(sg / h);
  blue = double(sb / h);
  return true;
}

}  // namespace lx
