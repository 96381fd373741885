// The scalers that work without a kernel table: the fast linear scaler, the
// bilinear/bicubic area scalers, bilevel projection and the 1-bit scalers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/rounding.h"
#include "image/bitmap.h"
#include "image/resample.h"
#include "image/resample_internal.h"

namespace lx {

namespace {

void CopyRows(TLXBitmap* src, TLXBitmap* dst) {
  // Used only when both scale factors are exactly 1. Copying the shorter row length keeps each
  // copy inside both rows.
  const size_t n = size_t(std::min(src->RowLen(), dst->RowLen()));
  for (int y = 0; y < src->Height(); ++y) std::memcpy(dst->Scanline(y), src->Scanline(y), n);
}

/// Horizontal rows computed on demand and kept while later rows may need them.
/// Rows are requested in non-decreasing windows.
class TRowCache {
 public:
  // Slot count is fixed at construction. Slot k holds the row whose number modulo the capacity is
  // k.
  TRowCache(int capacity, size_t rowSize) : cap_(capacity), tags_(size_t(capacity), -1), data_(size_t(capacity) * rowSize), rowSize_(rowSize) {}
  /// The slot of row r, or nullptr when it must be computed (then filled by the caller).
  int16_t* Slot(int r, bool& fresh) {
    // Always answers the slot; fresh tells the caller to compute the row into it. Rows requested
    // in windows of at most capacity - 1 consecutive numbers map to distinct slots: capacity 4,
    // rows 5..7 use slots 1, 2, 3.
    const size_t k = size_t(r % cap_);
    fresh = tags_[k] != r;
    tags_[k] = r;
    return data_.data() + k * rowSize_;
  }

 private:
  int cap_;
  std::vector<int> tags_;
  std::vector<int16_t> data_;
  size_t rowSize_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Fast linear

namespace {

template <int C>
void FastLinear(TLXBitmap* src, TLXBitmap* dst, void* owner, const TLXProgressFunc& progress) {
  const int sw = src->Width(), sh = src->Height(), dw = dst->Width(), dh = dst->Height();
  // Scale factors as destination/source, so above 1 means enlarging along that axis.
  const double sx = double(dw) / sw, sy = double(dh) / sh;
  if (sx == 1.0 && sy == 1.0) {
    CopyRows(src, dst);
    return;
  }
  std::vector<int> idx(static_cast<size_t>(dw)), last(static_cast<size_t>(dw));
  std::vector<double> frac(static_cast<size_t>(dw));
  for (int i = 0; i < dw; ++i) {
    // Source position of destination column i, rounded to the nearest column k. frac = f - k lies
    // in [-0.5, 0.5], so the interpolation weight can be negative.
    const double f = i / sx;
    // round(f) reaches the width when f > width - 0.5: keep it inside the row.
    const int k = int(std::min<int64_t>(Round(f), sw - 1));
    idx[size_t(i)] = k;
    frac[size_t(i)] = f - k;
    // Last source column for reducing: the rounded position of the next destination column, at
    // least k. Example sw = 4, dw = 2: column 0 covers source columns 0..2.
    last[size_t(i)] = std::clamp(int(Round(std::min(i + 1, dw - 1) / sx + 1e-10)), k, sw - 1);
  }
  const double step = 100.0 / (sh + dh + 0.5);
  const size_t rowSize = size_t(dw) * C;
  // Means divide by small counts: multiply-shift division, exact for these sums.
  std::vector<TLXDivider> colDiv(static_cast<size_t>(dw));
  for (int i = 0; i < dw; ++i) {
    const int n = last[size_t(i)] - idx[size_t(i)] + 1;
    // Divisor = column count. Sums of n bytes stay below 256·n, which is the range Set is given.
    colDiv[size_t(i)].Set(n, int64_t(256) * n);
  }

  // Computes one horizontal destination row from source row r into 16-bit samples. Enlarging
  // interpolates between columns k and k+1; reducing takes the mean of columns idx..last.
  auto horiz = [&](int r, int16_t* out, TLXPercentSender* sender, std::vector<int32_t>& prefix) {
    const uint8_t* p = src->Scanline(r);
    if (sx > 1.0) {
      for (int i = 0; i < dw; ++i) {
        const int a = idx[size_t(i)], b = std::min(a + 1, sw - 1);
        const double t = frac[size_t(i)];
        for (int c = 0; c < C; ++c) {
          const double pa = p[a * C + c], pb = p[b * C + c];
          // With a negative t the result can fall below 0 or above 255. int16 holds those values
          // until the vertical pass clamps them.
          out[size_t(i) * C + c] = int16_t(RoundEvenFast(t * (pb - pa) + pa));
        }
      }
    } else {
      // Column sums from running sums of the row.
      int32_t* ps = prefix.data();
      for (int c = 0; c < C; ++c) ps[c] = 0;
      for (int x = 0; x < sw; ++x)
        for (int c = 0; c < C; ++c) ps[(x + 1) * C + c] = ps[x * C + c] + p[x * C + c];
      for (int i = 0; i < dw; ++i) {
        const int a = idx[size_t(i)], b = last[size_t(i)];
        // Magic is used without the Exact test; the sums are byte sums within the range the
        // divider was set for.
        const uint64_t m = colDiv[size_t(i)].Magic;  // sums of bytes: never negative
        for (int c = 0; c < C; ++c)
          out[size_t(i) * C + c] = int16_t((uint64_t(ps[(b + 1) * C + c] - ps[a * C + c]) * m) >> 40);
      }
    }
    // Horizontal rows count as the first sh progress units. Rows are reported in the order they
    // are computed.
    if (sender) sender->SendAlways(int(step * r));
  };

  // Rows each destination row needs, and the cache size that holds them.
  auto rowsOf = [&](int j, int& a, int& b) {
    // Enlarging blends rows floor(j/sy) and the next one. Reducing averages rows from the rounded
    // position of j to that of j + 1.
    if (sy > 1.0) {
      a = std::min(int(j / sy), sh - 1);
      b = a + 1 < sh ? a + 1 : a;
    } else {
      a = std::min(int(Round(j / sy)), sh - 1);
      b = std::clamp(int(Round(std::min(j + 1, dh - 1) / sy)), a, sh - 1);
    }
  };
  // The widest row window of any destination row. It sizes the cache and the row pointer list.
  int span = 1;
  for (int j = 0; j < dh; ++j) {
    int a, b;
    rowsOf(j, a, b);
    span = std::max(span, b - a + 1);
  }
  // Bands of destination rows run on their own. Each keeps its own cache, so a row needed by two
  // bands is computed by both.
  LXRunRowBands(0, dh, LXResampleThreads(src, dst), [&](int first, int count, int band) {
    TLXPercentSender sender(owner, progress);
    TLXPercentSender* sp = band == 0 && progress ? &sender : nullptr;
    // One slot more than the widest window, so a window's rows never share a slot.
    TRowCache cache(span + 1, rowSize);
    std::vector<const int16_t*> rows(static_cast<size_t>(span));
    std::vector<int> sum(rowSize);
    std::vector<int32_t> prefix(static_cast<size_t>(sw + 1) * C);
    for (int j = first; j < first + count; ++j) {
      int a, b;
      rowsOf(j, a, b);
      for (int r = a; r <= b; ++r) {
        bool fresh;
        int16_t* s = cache.Slot(r, fresh);
        // Only rows not already cached are computed. Rows shared by consecutive destination rows
        // are reused.
        if (fresh) horiz(r, s, sp, prefix);
        rows[size_t(r - a)] = s;
      }
      uint8_t* out = dst->Scanline(j);
      if (sy > 1.0) {
        // Fraction of the row position between the upper and lower source rows. When both are the
        // last row, both pointers refer to the same row.
        const double t = j / sy - int(j / sy);
        const int16_t* above = rows[0];
        const int16_t* below = rows[size_t(b - a)];
        for (size_t m = 0; m < rowSize; ++m)
          out[m] = ClampByte(int64_t(RoundEvenFast((double(below[m]) - above[m]) * t + above[m])));
      } else {
        std::fill(sum.begin(), sum.end(), 0);
        for (int r = 0; r <= b - a; ++r) {
          const int16_t* s = rows[size_t(r)];
          for (size_t m = 0; m < rowSize; ++m) sum[m] += s[m];
        }
        const int n = b - a + 1;
        TLXDivider d;
        // Reducing vertically: each output is the mean of n horizontal rows.
        d.Set(n, int64_t(512) * n);
        if (sx > 1.0) {  // interpolated rows may hold negative values
          // Signed division, because the interpolated values of an enlarged row can be negative.
          for (size_t m = 0; m < rowSize; ++m) out[m] = ClampByte(sum[m] / n);
        } else {
          for (size_t m = 0; m < rowSize; ++m) out[m] = ClampByte(int64_t((uint64_t(sum[m]) * d.Magic) >> 40));
        }
      }
      if (sp) sp->SendAlways(int(step * (sh + j)));
    }
  });
}

}  // namespace

void FastLinearResample(TLXBitmap* src, TLXBitmap* dst, void* owner, const TLXProgressFunc& progress) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty()) return;
  // Only lx24RGB pairs are scaled; other formats return without writing the destination.
  if (src->PixelFormat() != lx24RGB || dst->PixelFormat() != lx24RGB) return;
  FastLinear<3>(src, dst, owner, progress);
  dst->Changed();
}

void FastLinearResampleGray8(TLXBitmap* src, TLXBitmap* dst) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty()) return;
  // Only lx8g pairs are scaled, and no progress is reported.
  if (src->PixelFormat() != lx8g || dst->PixelFormat() != lx8g) return;
  FastLinear<1>(src, dst, nullptr, {});
  dst->Changed();
}

// ---------------------------------------------------------------------------
// Bilinear and bicubic area scalers

namespace {

/// One step of the walk over merged source and destination boundaries.
struct TAxisStep {
  // Source pixel whose value the step takes, clamped to the last pixel.
  int I;        ///< current source index
  double T;     ///< fraction: the value is taken at I + T
  double Len;   ///< length of the step
  int Dst;      ///< destination sample the step adds to
};

// Merges source boundaries (integers) with destination boundaries (multiples of f) into steps that
// each lie inside one source pixel and one destination pixel. Example srcN = 2, dstN = 3, f = 2/3:
// lengths 0.667 (pixel 0 to dst 0), 0.333 (0 to 1), 0.333 (1 to 1), 0.667 (1 to 2). Each
// destination pixel gets a total length of f.
std::vector<TAxisStep> WalkAxis(int srcN, int dstN, double f) {
  std::vector<TAxisStep> steps;
  steps.reserve(size_t(srcN + dstN + 2));
  double pos = 0, b = f;
  int i = 0, d = 0;
  while (d < dstN) {
    // The 0.0001 slack lets a destination boundary that falls on a source boundary, give or take
    // rounding, close the destination step. No near-zero source step follows it.
    if (i + 1 + 0.0001 >= b) {
      steps.push_back({std::min(i, srcN - 1), b - i, b - pos, d});
      pos = b;
      ++d;
      b += f;
    } else {
      steps.push_back({std::min(i, srcN - 1), 1.0, i + 1 - pos, d});
      pos = i + 1;
      ++i;
    }
  }
  return steps;
}

// Keys cubic convolution kernel with a = -1: 1 at 0, 0 at integers, negative between 1 and 2.
double CubicK(double x) {
  const double t = std::fabs(x);
  if (t <= 1.0) return t * t * t - 2.0 * t * t + 1.0;
  if (t < 2.0) return -t * t * t + 5.0 * t * t - 8.0 * t + 4.0;
  return 0.0;
}

template <typename T, int C>
class TAreaScaler {
 public:
  TAreaScaler(TLXBitmap* src, TLXBitmap* dst, bool cubic, TLXBitmap* alpha)
      : src_(src), dst_(dst), cubic_(cubic), alpha_(alpha) {}

  // For each destination row, every vertical step blends source rows into a horizontal line of
  // values. Each value is weighted by the product of the horizontal and vertical step lengths and
  // added to its destination pixel. Dividing by fx·fy turns these area sums into means.
  void Run(void* owner, const TLXProgressFunc& progress) {
    const int sw = src_->Width(), sh = src_->Height(), dw = dst_->Width(), dh = dst_->Height();
    const double fx = double(sw) / dw, fy = double(sh) / dh;
    const bool enlargeX = fx < 1.0, enlargeY = fy < 1.0;
    const double maxV = sizeof(T) == 1 ? 255.0 : 65535.0;
    const std::vector<TAxisStep> hs = WalkAxis(sw, dw, fx), vs = WalkAxis(sh, dh, fy);
    const size_t nh = hs.size();
    // Cubic enlarging in both axes rounds the horizontal values to integers before the vertical
    // pass.
    const bool roundRows = cubic_ && enlargeX && enlargeY;
    // The alpha rule applies only to 8-bit colour with linear interpolation, when enlarging along
    // both axes.
    const bool alphaRule = alpha_ && !cubic_ && C == 3 && sizeof(T) == 1 && enlargeX && enlargeY;

    // Horizontal values of source rows at each horizontal step.
    std::vector<double> k4(nh * 4);
    // The four cubic weights of each horizontal step, for pixels I-1..I+2, are computed once and
    // shared by all rows.
    for (size_t s = 0; s < nh; ++s)
      for (int m = -1; m <= 2; ++m) k4[s * 4 + size_t(m + 1)] = CubicK(hs[s].T - m);
    const double norm = fx * fy;
    // An alpha plane that is file-backed or virtual also forces a single band.
    const int threads = alpha_ && (alpha_->Location() == lxFile || alpha_->IsVirtual()) ? 1 : LXResampleThreads(src_, dst_);
    LXRunRowBands(0, dh, threads, [&](int firstRow, int rowCount, int band) {
    // Four cached rows: a cubic vertical step needs rows j-1..j+2. The ring is indexed by row
    // modulo 4, per band.
    const int cap = 4;
    std::vector<int> tag(cap, -1);
    std::vector<double> rowData(size_t(cap) * nh * C);
    std::vector<T> alphaRows;
    std::vector<uint8_t> alphaA;
    // Row r is clamped into the source, so edge steps repeat the first and last rows.
    auto hrow = [&](int r) -> const double* {
      r = std::clamp(r, 0, sh - 1);
      double* out = rowData.data() + size_t(r % cap) * nh * C;
      if (tag[size_t(r % cap)] == r) return out;
      tag[size_t(r % cap)] = r;
      const T* p = reinterpret_cast<const T*>(src_->Scanline(r));
      for (size_t s = 0; s < nh; ++s) {
        const int i = hs[s].I;
        for (int c = 0; c < C; ++c) {
          double v;
          // Reducing reads each pixel's value as it is; enlarging reads at I + T, linearly or with
          // the four cubic taps.
          if (!enlargeX) {
            v = p[i * C + c];
          } else if (!cubic_) {
            const int i1 = std::min(i + 1, sw - 1);
            v = (1.0 - hs[s].T) * p[i * C + c] + hs[s].T * p[i1 * C + c];
          } else {
            v = 0;
            for (int m = -1; m <= 2; ++m) v += double(p[std::clamp(i + m, 0, sw - 1) * C + c]) * k4[s * 4 + size_t(m + 1)];
            v = std::clamp(v, 0.0, maxV);
            if (roundRows) v = RoundEvenFast(v);
          }
          out[s * C + c] = v;
        }
      }
      return out;
    };

    std::vector<double> acc(static_cast<size_t>(dw) * C);
    std::vector<double> val(nh * C);
    TLXPercentSender sender(owner, progress);
    // Steps are ordered by destination pixel, so the band's first step is found by binary search.
    // Later rows continue from there.
    size_t v = size_t(std::lower_bound(vs.begin(), vs.end(), firstRow,
                                       [](const TAxisStep& st, int d) { return st.Dst < d; }) - vs.begin());
    for (int row = firstRow; row < firstRow + rowCount; ++row) {
      std::fill(acc.begin(), acc.end(), 0.0);
      // Consumes every vertical step of this row and leaves v at the first step of the next row.
      for (; v < vs.size() && vs[v].Dst == row; ++v) {
        const TAxisStep& st = vs[v];
        const int j = st.I;
        if (!enlargeY) {
          const double* h = hrow(j);
          std::copy(h, h + nh * C, val.begin());
        } else if (!cubic_) {
          const double* h0 = hrow(j);
          const double* h1 = hrow(std::min(j + 1, sh - 1));
          for (size_t m = 0; m < nh * C; ++m) val[m] = (1.0 - st.T) * h0[m] + st.T * h1[m];
          if (alphaRule) ApplyAlphaRule(hs, j, val, alphaRows, alphaA);
        } else {
          const double* h[4];
          double w[4];
          for (int m = -1; m <= 2; ++m) {
            h[m + 1] = hrow(j + m);
            w[m + 1] = CubicK(st.T - m);
          }
          for (size_t m = 0; m < nh * C; ++m)
            val[m] = std::clamp(h[0][m] * w[0] + h[1][m] * w[1] + h[2][m] * w[2] + h[3][m] * w[3], 0.0, maxV);
        }
        // The horizontal steps' lengths times the vertical step length are the area weights,
        // summed into each step's destination pixel.
        for (size_t s = 0; s < nh; ++s) {
          const double l = hs[s].Len * st.Len;
          double* a = acc.data() + size_t(hs[s].Dst) * C;
          for (int c = 0; c < C; ++c) a[c] += l * val[s * C + c];
        }
      }
      T* out = reinterpret_cast<T*>(dst_->Scanline(row));
      for (size_t m = 0; m < size_t(dw) * C; ++m)
        out[m] = T(std::clamp<int64_t>(int64_t(RoundEvenFast(acc[m] / norm)), 0, int64_t(maxV)));
      // Band 0 reports, counting its rows times the number of bands against the destination
      // height.
      if (band == 0) sender.Send(int(double((row - firstRow) * std::clamp(threads, 1, dh) + 1) / dh * 100.0));
    }
    });
  }

 private:
  // Colour of the most opaque neighbours instead of an interpolation that would
  // bleed colour from more transparent ones.
  void ApplyAlphaRule(const std::vector<TAxisStep>& hs, int j, std::vector<double>& val, std::vector<T>& rows_,
                      std::vector<uint8_t>& alphaRows_) {
    const int sw = src_->Width(), sh = src_->Height();
    // The lower neighbour row is clamped, so the last source row pairs with itself.
    const int j1 = std::min(j + 1, sh - 1);
    // Copies: a file-backed container keeps only its last row in memory.
    const size_t arow = size_t(sw), prow = size_t(sw) * C;
    rows_.resize(2 * prow);
    alphaRows_.resize(2 * arow);
    std::memcpy(alphaRows_.data(), alpha_->Scanline(j), arow);
    std::memcpy(alphaRows_.data() + arow, alpha_->Scanline(j1), arow);
    std::memcpy(rows_.data(), src_->Scanline(j), prow * sizeof(T));
    std::memcpy(rows_.data() + prow, src_->Scanline(j1), prow * sizeof(T));
    const uint8_t* a0 = alphaRows_.data();
    const uint8_t* a1 = a0 + arow;
    const T* p0 = rows_.data();
    const T* p1 = p0 + prow;
    for (size_t s = 0; s < hs.size(); ++s) {
      const int i = hs[s].I, i1 = std::min(i + 1, sw - 1);
      // Alphas of the four neighbours in order: upper-left, upper-right, lower-left, lower-right.
      const double al[4] = {a0[i] / 255.0, a0[i1] / 255.0, a1[i] / 255.0, a1[i1] / 255.0};
      const double lo = std::min({al[0], al[1], al[2], al[3]});
      // Equal alphas keep the interpolated value.
      if (al[0] == al[1] && al[1] == al[2] && al[2] == al[3]) continue;
      // Takes the colour of the last neighbour, in the order above, whose alpha is above the
      // lowest. Alphas {1, 1, 0, 0} pick the upper-right pixel.
      int pick = 0;
      for (int q = 0; q < 4; ++q)
        if (al[q] > lo) pick = q;
      const T* p = (pick < 2 ? p0 : p1) + int64_t(pick % 2 ? i1 : i) * C;
      for (int c = 0; c < C; ++c) val[s * C + c] = p[c];
    }
  }

  TLXBitmap* src_;
  TLXBitmap* dst_;
  bool cubic_;
  TLXBitmap* alpha_;
};

}  // namespace

void CubicResample8(TLXBitmap* src, TLXBitmap* dst, bool cubic, TLXBitmap* alpha, void* owner,
                    const TLXProgressFunc& progress) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty()) return;
  // An alpha plane that is not lx8g of the source's size is dropped, and interpolation is plain.
  if (alpha && (alpha->PixelFormat() != lx8g || alpha->Width() != src->Width() || alpha->Height() != src->Height()))
    alpha = nullptr;
  // Grey pairs never get the alpha plane. Other format pairs return without touching the
  // destination.
  if (src->PixelFormat() == lx24RGB && dst->PixelFormat() == lx24RGB)
    TAreaScaler<uint8_t, 3>(src, dst, cubic, alpha).Run(owner, progress);
  else if (src->PixelFormat() == lx8g && dst->PixelFormat() == lx8g)
    TAreaScaler<uint8_t, 1>(src, dst, cubic, nullptr).Run(owner, progress);
  else
    return;
  dst->Changed();
}

void CubicResample16(TLXBitmap* src, TLXBitmap* dst, bool cubic, void* owner, const TLXProgressFunc& progress) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty()) return;
  // Neither 16-bit form takes an alpha plane.
  if (src->PixelFormat() == lxRGB48 && dst->PixelFormat() == lxRGB48)
    TAreaScaler<uint16_t, 3>(src, dst, cubic, nullptr).Run(owner, progress);
  else if (src->PixelFormat() == lx16g && dst->PixelFormat() == lx16g)
    TAreaScaler<uint16_t, 1>(src, dst, cubic, nullptr).Run(owner, progress);
  else
    return;
  dst->Changed();
}

// ---------------------------------------------------------------------------
// Bilevel projection

namespace {

/// srcLight(row, flags): flags[x] = 1 when source pixel x of row counts for
/// the winning colour (dark for black-wins, light for white-wins).
template <typename RowFlags>
void Project(int sw, int sh, TLXBitmap* dst, bool whiteWins, RowFlags rowFlags, TLXPercentSender& sender) {
  // Sets a destination pixel to the winning colour when any flagged source pixel lies in its cell.
  // The other pixels keep the background colour.
  const int dw = dst->Width(), dh = dst->Height();
  std::vector<int> xs(static_cast<size_t>(dw));
  // Left source column of each destination column: floor(sw/dw·k). For sw = 8, dw = 4 that is 0,
  // 2, 4, 6.
  for (int k = 0; k < dw; ++k) xs[size_t(k)] = std::min(int(double(sw) / dw * k), sw - 1);
  std::vector<uint8_t> flags(static_cast<size_t>(sw)), any(static_cast<size_t>(sw));
  std::vector<int> prefix(static_cast<size_t>(sw) + 1);
  for (int j = 0; j < dh; ++j) {
    // Rows from the previous destination row's position up to this one's, both inclusive, so
    // adjacent cells share their boundary row.
    const int r2 = std::min(int(double(sh) / dh * j), sh - 1);
    const int r1 = j == 0 ? 0 : std::min(int(double(sh) / dh * (j - 1)), r2);
    std::fill(any.begin(), any.end(), 0);
    // Destination row 0 reads only source row 0.
    for (int r = j == 0 ? 0 : r1; r <= (j == 0 ? 0 : r2); ++r) {
      rowFlags(r, flags.data());
      for (int x = 0; x < sw; ++x) any[size_t(x)] |= flags[size_t(x)];
    }
    for (int x = 0; x < sw; ++x) prefix[size_t(x) + 1] = prefix[size_t(x)] + any[size_t(x)];
    uint8_t* out = dst->Scanline(j);
    // The background is the losing colour: bits set (white) when black wins, cleared when white
    // wins.
    std::memset(out, whiteWins ? 0x00 : 0xFF, size_t(dst->RowLen()));
    for (int k = 0; k < dw; ++k) {
      const int c2 = xs[size_t(k)], c1 = k == 0 ? 0 : std::min(xs[size_t(k) - 1], c2);
      // Prefix sums count flagged columns c1..c2 in one subtraction. Column 0 looks only at source
      // column 0.
      const int hit = k == 0 ? any[0] : prefix[size_t(c2) + 1] - prefix[size_t(c1)];
      if (!hit) continue;
      const uint8_t m = uint8_t(0x80 >> (k & 7));
      if (whiteWins) out[k >> 3] |= m;
      else out[k >> 3] &= uint8_t(~m);
    }
    sender.SendAlways(int(100.0 / (dh + 0.5) * j));
  }
}

}  // namespace

void ProjectResample(TLXBitmap* src, TLXBitmap* dst, bool whiteWins, void* owner, const TLXProgressFunc& progress) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty() || src->PixelFormat() != lx24RGB) return;
  // The destination is reallocated as lx1g at its current size when it has another format.
  if (dst->PixelFormat() != lx1g) dst->Allocate(dst->Width(), dst->Height(), lx1g);
  TLXPercentSender sender(owner, progress);
  const int sw = src->Width();
  Project(sw, src->Height(), dst, whiteWins,
          [&](int r, uint8_t* flags) {
            const uint8_t* p = src->Scanline(r);
            for (int x = 0; x < sw; ++x, p += 3)
              flags[x] = whiteWins ? (p[0] > 128 && p[1] > 128 && p[2] > 128) : (p[0] < 128 && p[1] < 128 && p[2] < 128);
          },
          sender);
  dst->Changed();
}

void ProjectResample1Bit(TLXBitmap* src, TLXBitmap* dst, bool whiteWins) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty() || src->PixelFormat() != lx1g) return;
  if (dst->PixelFormat() != lx1g) dst->Allocate(dst->Width(), dst->Height(), lx1g);
  TLXPercentSender sender(nullptr, {});
  const int sw = src->Width();
  Project(sw, src->Height(), dst, whiteWins,
          [&](int r, uint8_t* flags) {
            const uint8_t* p = src->Scanline(r);
            for (int x = 0; x < sw; ++x) {
              // Set bits are white.
              const bool white = (p[x >> 3] & (0x80 >> (x & 7))) != 0;
              flags[x] = whiteWins ? white : !white;
            }
          },
          sender);
  dst->Changed();
}

// ---------------------------------------------------------------------------
// 1-bit scalers

namespace {

// Reads bit x, most significant first, as 0 or 255.
inline uint8_t Bit255(const uint8_t* row, int x) { return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0; }

void WriteGreyRow(uint8_t* out, const uint8_t* grey, int n) {
  for (int x = 0; x < n; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = grey[x];
}

}  // namespace

void LinearResample1Bit(TLXBitmap* src, TLXBitmap* dst) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty() || src->PixelFormat() != lx1g) return;
  const int sw = src->Width(), sh = src->Height(), dw = dst->Width(), dh = dst->Height();
  // The destination is reallocated as lx24RGB when needed. Scale factors use its size from before
  // that.
  if (dst->PixelFormat() != lx24RGB) dst->Allocate(dw, dh, lx24RGB);
  const double sx = double(dw) / sw, sy = double(dh) / sh;
  std::vector<uint8_t> grey(static_cast<size_t>(std::max(sw, dw)));
  // Same size: each bit is expanded to a grey pixel.
  if (sx == 1.0 && sy == 1.0) {
    for (int y = 0; y < sh; ++y) {
      const uint8_t* p = src->Scanline(y);
      for (int x = 0; x < sw; ++x) grey[size_t(x)] = Bit255(p, x);
      WriteGreyRow(dst->Scanline(y), grey.data(), sw);
    }
    dst->Changed();
    return;
  }
  // Reducing in both axes (or reducing one and equal in the other) takes box means over the whole
  // source.
  if (sx <= 1.0 && sy <= 1.0) {
    BoxReduce1Bit(src, 0, 0, dst, sh - 1, sw - 1);
    return;
  }
  std::vector<int> idx(static_cast<size_t>(dw));
  std::vector<int64_t> w(static_cast<size_t>(dw));
  for (int i = 0; i < dw; ++i) {
    const double f = i / sx;
    idx[size_t(i)] = std::min(int(f), sw - 1);
    // Interpolation weights are fixed point with 17 fractional bits: f = 2.25 gives column 2,
    // weight 32768. A black-to-white step then gives 255·32768 >> 17 = 63.
    w[size_t(i)] = int64_t((f - int(f)) * 131072.0);
  }
  // Horizontal pass first: one interpolated byte per destination column for every source row.
  std::vector<uint8_t> work(static_cast<size_t>(dw) * sh);
  for (int y = 0; y < sh; ++y) {
    const uint8_t* p = src->Scanline(y);
    uint8_t* o = work.data() + size_t(y) * dw;
    for (int i = 0; i < dw; ++i) {
      const int x = idx[size_t(i)];
      const int64_t a = Bit255(p, x), b = Bit255(p, std::min(x + 1, sw - 1));
      o[i] = uint8_t(a + (((b - a) * w[size_t(i)]) >> 17));
    }
  }
  for (int j = 0; j < dh; ++j) {
    const double f = j / sy;
    const int r = std::min(int(f), sh - 1), r1 = std::min(r + 1, sh - 1);
    // Same 17-bit weight for rows; the last row blends with itself.
    const int64_t wy = int64_t((f - int(f)) * 131072.0);
    const uint8_t* a = work.data() + size_t(r) * dw;
    const uint8_t* b = work.data() + size_t(r1) * dw;
    for (int i = 0; i < dw; ++i) grey[size_t(i)] = uint8_t(a[i] + (((int64_t(b[i]) - a[i]) * wy) >> 17));
    WriteGreyRow(dst->Scanline(j), grey.data(), dw);
  }
  dst->Changed();
}

void BoxReduce1Bit(TLXBitmap* src, int x1, int y1, TLXBitmap* dst, int y2, int x2) {
  // Means of a source rectangle written as grey lx24RGB, reallocated when needed. The rectangle is
  // clamped into the source before the ratios are taken.
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty() || src->PixelFormat() != lx1g) return;
  const int dw = dst->Width(), dh = dst->Height();
  if (dst->PixelFormat() != lx24RGB) dst->Allocate(dw, dh, lx24RGB);
  x1 = std::clamp(x1, 0, src->Width() - 1);
  y1 = std::clamp(y1, 0, src->Height() - 1);
  x2 = std::clamp(x2, x1, src->Width() - 1);
  y2 = std::clamp(y2, y1, src->Height() - 1);
  const double fx = double(x2 - x1 + 1) / dw, fy = double(y2 - y1 + 1) / dh;
  const int gy = int(fy);
  std::vector<int> c1(static_cast<size_t>(dw)), c2(static_cast<size_t>(dw));
  for (int k = 0; k < dw; ++k) {
    // Columns centred at x1 + fx·k, reaching fx/2 to each side. For fx = 2, column 1 covers x1+1
    // .. x1+3.
    c1[size_t(k)] = std::clamp(x1 + int(fx * k - fx / 2), x1, x2);
    c2[size_t(k)] = std::clamp(x1 + int(fx / 2 + fx * k), c1[size_t(k)], x2);
  }
  const int w = x2 - x1 + 1;
  std::vector<int> colSum(static_cast<size_t>(w));
  std::vector<uint8_t> grey(static_cast<size_t>(dw));
  for (int j = 0; j < dh; ++j) {
    // Rows are taken relative to the rectangle, like the columns.
    const int ra = std::clamp(y1 + int(fy * j - fy / 2), y1, y2);
    // The lower row limit adds gy/2 (gy is the integer part of fy) instead of fy/2, and is kept at
    // or below y2.
    const int rb = std::clamp(y1 + int(gy / 2.0 + fy * j), ra, y2);
    std::fill(colSum.begin(), colSum.end(), 0);
    for (int r = ra; r <= rb; ++r) {
      const uint8_t* p = src->Scanline(r);
      for (int x = 0; x < w; ++x) colSum[size_t(x)] += Bit255(p, x1 + x);
    }
    for (int k = 0; k < dw; ++k) {
      int sum = 0;
      for (int x = c1[size_t(k)]; x <= c2[size_t(k)]; ++x) sum += colSum[size_t(x - x1)];
      // Integer mean of 0/255 values over the cell's pixels, truncated.
      grey[size_t(k)] = uint8_t(sum / ((c2[size_t(k)] - c1[size_t(k)] + 1) * (rb - ra + 1)));
    }
    WriteGreyRow(dst->Scanline(j), grey.data(), dw);
  }
  dst->Changed();
}

void _Resample1BitEx(TLXBitmap* src, TLXBitmap* dst, TResampleFilter filter) {
  // Non-1-bit sources go through the general dispatcher with no clip, alpha or progress.
  if (!src || !dst || src->IsEmpty() || dst->Width() == 0 || dst->Height() == 0) return;
  if (src->PixelFormat() != lx1g) {
    _ResampleEx(src, dst, filter);
    return;
  }
  TLXAccessGuard guard(src, TLXAccessGuard::kRead);
  filter = LXMapPlatformFilter(filter);
  const int dw = dst->Width(), dh = dst->Height();
  // Platform filters are mapped first, so they share the branches of their own filters.
  switch (filter) {
    case rfProjectBW:
    case rfProjectWB: ProjectResample1Bit(src, dst, filter == rfProjectWB); return;
    case rfFastLinear:
    case rfBilinear:
    case rfBicubic: LinearResample1Bit(src, dst); return;
    case rfNone:
      // Nearest neighbour stays 1-bit: the destination is made lx1g and bits are copied.
      if (dst->PixelFormat() != lx1g) dst->Allocate(dw, dh, lx1g);
      _LXBmpStretchEx(src, dst);
      return;
    default: break;
  }
  const TLXKernel* k = LXKernelOf(filter);
  // Filters without a kernel that reach this point use the triangle.
  if (!k) k = LXKernelOf(rfTriangle);
  if (dst->PixelFormat() != lx24RGB) dst->Allocate(dw, dh, lx24RGB);
  const int sw = src->Width(), sh = src->Height();
  // A 1×1 source fills the destination with black or white in all three channels.
  if (sw == 1 && sh == 1) {
    const uint8_t v = Bit255(src->Scanline(0), 0);
    dst->Fill(double(v | (v << 8) | (v << 16)));
    return;
  }
  // Other filters expand the bits to an lx8g copy, resample that with the grey kernel scaler, and
  // copy each grey value into all three channels.
  TLXBitmap grey(sw, sh, lx8g), out(dw, dh, lx8g);
  for (int y = 0; y < sh; ++y) {
    const uint8_t* p = src->Scanline(y);
    uint8_t* g = grey.Scanline(y);
    for (int x = 0; x < sw; ++x) g[x] = Bit255(p, x);
  }
  ResampleGray8(&grey, &out, filter);
  for (int y = 0; y < dh; ++y) WriteGreyRow(dst->Scanline(y), out.Scanline(y), dw);
  dst->Changed();
}

}  // namespace lx
