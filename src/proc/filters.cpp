/*
 * Applies 3 x 3 weighted filters and unsharp sharpening to lx24RGB images, and keeps the built-in
 * filter presets and the 40-byte filter files. ApplyUserFilter moves a three-row padded window
 * down each band of rows. It picks an SSE2, 32-bit or 64-bit row kernel from the weights and the
 * divisor. Images held in memory get each row written back as soon as it is filtered; other images
 * get a plane that is written once at the end. Sharpen keeps running column sums per band and a
 * prefix sum per row to find each window mean, and copies its plane back after all bands finish.
 */
#include "proc/filters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/rounding.h"
#include "core/safe_file.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/resample_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lx {

// ---------------------------------------------------------------------------
// Presets

const std::vector<TFilterPreset>& FilterPresets() {
  // Built once, on the first call. "None" has divisor 0, which ApplyUserFilter counts as 1, so it
  // leaves pixels as they are. Blur and Low Pass 1 have the same weights and differ only in their
  // divisor (9 against 10).
  static const std::vector<TFilterPreset> presets = {
      {"None", {{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0}},
      {"Blur", {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9}},
      {"Edges", {{1, 1, 1, 1, -8, 1, 1, 1, 1}, 1}},
      {"Emboss", {{-1, 0, 1, -1, 1, 1, -1, 0, 1}, 1}},
      {"High Pass 1", {{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1}},
      {"High Pass 2", {{-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1}},
      {"High Pass 3", {{1, -2, 1, -2, 5, -2, 1, -2, 1}, 1}},
      {"Low Pass 1", {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 10}},
      {"Low Pass 2", {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 16}},
  };
  return presets;
}

namespace {

// Normalises a name for comparison: whitespace, underscores and hyphens are dropped and the rest
// is lowercased, so "High_Pass-1" and "high pass 1" both become "highpass1".
std::string Squeeze(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != '_' && c != '-')
      out += char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Compares squeezed names in list order and copies the first match; out is left untouched when no
// preset matches.
bool LXFindFilterPreset(const std::string& name, TFilterMatrix& out) {
  const std::string key = Squeeze(name);
  for (const TFilterPreset& p : FilterPresets())
    if (Squeeze(p.Name) == key) {
      out = p.Matrix;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// User filter

namespace {

/// One output row: out[j] = clamp(|sum| div d) for the bytes j of the row,
/// the three source rows padded with one repeated pixel at each end.
template <typename Acc>
void FilterRow(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, int bytes, const int32_t* w,
               const TLXDivider& div) {
  // The weights are converted to Acc once, so each product is formed in the accumulator type. The
  // caller picks int32_t only when 255 x the sum of |weights| fits 31 bits.
  const Acc w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6], w7 = w[7], w8 = w[8];
  const bool one = div.Div == 1;
  for (int j = 0; j < bytes; ++j) {
    // The taps at +3 and +6 are the same channel of the next pixel and the one after it, because
    // the padded rows hold 3 bytes per pixel and start one pixel left of the output.
    Acc s = w0 * a[j] + w1 * a[j + 3] + w2 * a[j + 6] + w3 * b[j] + w4 * b[j + 3] + w5 * b[j + 6] + w6 * c[j] +
            w7 * c[j + 3] + w8 * c[j + 6];
    if (s < 0) s = -s;
    int64_t q;
    // With a divisor of 1 the sum is the result. With the Exact form of TLXDivider, a sum of at
    // least 256 x Div becomes 256 (clamped to 255 below), and a smaller sum is multiplied by Magic
    // and shifted right by 40. Otherwise a plain division is made.
    if (one) q = s;
    else if (div.Exact) q = s >= int64_t(256) * div.Div ? 256 : int64_t((uint64_t(s) * div.Magic) >> 40);
    else q = int64_t(s) / div.Div;
    // Only the upper clamp is needed, since the sum was made non-negative above.
    out[j] = uint8_t(q > 255 ? 255 : q);
  }
}

#if defined(__SSE2__)
/// Division of non-negative sums by d through a multiply and shift, exact
/// for quotients up to 256 (larger ones stay larger, and are clamped).
struct TSimdDivisor {
  // When Usable is false the caller stays on the scalar kernels. One marks division by 1, where
  // the quotient is the sum itself.
  bool Usable = false, One = false;
  uint32_t Magic = 0;
  int Shift = 0;
  explicit TSimdDivisor(int64_t d) {
    if (d == 1) {
      Usable = One = true;
      return;
    }
    // A divisor below 2 (other than 1), or one at 2^23 or above, leaves Usable false.
    if (d < 2 || d >= (int64_t(1) << 23)) return;
    // Shift is the smallest exponent with 2^Shift >= 256 x d x d, and Magic is 2^Shift / d rounded
    // up. For d = 9 this gives Shift 15 (32768 >= 20736) and Magic 3641, so a sum of 81 yields (81
    // x 3641) >> 15 = 9.
    Shift = 0;
    while ((uint64_t(1) << Shift) < uint64_t(256) * uint64_t(d) * uint64_t(d)) ++Shift;
    Magic = uint32_t(((uint64_t(1) << Shift) + uint64_t(d) - 1) / uint64_t(d));
    Usable = true;
  }
};

/// FilterRow for weights that fit 16 bits, eight output bytes at a time:
/// pairs of taps are multiplied and added in 32 bits (no overflow: nine
/// products of 255 x 32767 fit), then |S| is divided and clamped.
void FilterRowSse(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, int bytes, const int32_t* w,
                  const TSimdDivisor& dv, const TLXDivider& div) {
  // Each 32-bit lane holds weight i in its low 16 bits and weight j in its high 16 bits, the pair
  // that _mm_madd_epi16 multiplies with an interleaved pair of pixels. Index 9 gives 0, so the
  // ninth tap is paired with a zero pixel.
  auto pairW = [&](int i, int j) {
    return _mm_set1_epi32(int32_t((uint32_t(uint16_t(int16_t(j < 9 ? w[j] : 0))) << 16) | uint16_t(int16_t(w[i]))));
  };
  const __m128i w01 = pairW(0, 1), w23 = pairW(2, 3), w45 = pairW(4, 5), w67 = pairW(6, 7), w8 = pairW(8, 9);
  const __m128i zero = _mm_setzero_si128();
  const __m128i magic = _mm_set1_epi32(int32_t(dv.Magic));
  const __m128i shift = _mm_cvtsi32_si128(dv.Shift);
  // Reads 8 bytes and widens them to 16-bit lanes: one tap's value for each of 8 output bytes.
  auto load = [&](const uint8_t* p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero); };
  // Takes |v| with the sign-mask xor and subtract. It then multiplies the even and odd 32-bit
  // lanes by Magic separately, because _mm_mul_epu32 only uses lanes 0 and 2, and puts the shifted
  // low halves back together.
  auto divide = [&](__m128i v) {
    const __m128i sign = _mm_srai_epi32(v, 31);
    v = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
    if (dv.One) return v;
    __m128i even = _mm_srl_epi64(_mm_mul_epu32(v, magic), shift);
    __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), magic), shift);
    return _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(odd, 32));
  };
  int j = 0;
  for (; j + 8 <= bytes; j += 8) {
    const __m128i t0 = load(a + j), t1 = load(a + j + 3), t2 = load(a + j + 6);
    const __m128i t3 = load(b + j), t4 = load(b + j + 3), t5 = load(b + j + 6);
    const __m128i t6 = load(c + j), t7 = load(c + j + 3), t8 = load(c + j + 6);
    // Interleaving two tap vectors and applying madd gives t0 x w0 + t1 x w1 in 32 bits for each
    // output byte; lo covers bytes 0..3 and hi covers bytes 4..7.
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(t0, t1), w01);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(t0, t1), w01);
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(t2, t3), w23));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(t2, t3), w23));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(t4, t5), w45));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(t4, t5), w45));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(t6, t7), w67));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(t6, t7), w67));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(t8, zero), w8));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(t8, zero), w8));
    // The signed pack to 16 bits and the unsigned pack to 8 bits both saturate, which clamps any
    // quotient above 255 to 255.
    const __m128i q = _mm_packus_epi16(_mm_packs_epi32(divide(lo), divide(hi)), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), q);
  }
  // The last fewer-than-8 bytes go through the scalar kernel. int32_t is enough there because
  // every weight fits 16 bits.
  if (j < bytes) FilterRow<int32_t>(a + j, b + j, c + j, out + j, bytes - j, w, div);
}
#endif

}  // namespace

bool ApplyUserFilter(TLXBitmap& bmp, TRect rect, const TFilterMatrix& m, const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  if (bmp.PixelFormat() != lx24RGB) return LXEffectFail(progress, "the user filter needs a 24-bit RGB image");
  // A rectangle that clips to nothing is not an error: the image is left as it is and true is
  // returned.
  if (!LXClipEffectRect(bmp, rect)) return true;
  const int W = bmp.Width(), H = bmp.Height();
  const int64_t d = m.Divisor == 0 ? 1 : m.Divisor;
  const int rw = rect.Right - rect.Left, rh = rect.Bottom - rect.Top;
  // Rows y1 - 1 .. y2 (within the image) are read. Images held in memory are
  // filtered in place: each band keeps copies of the rows it still needs, and
  // the rows at the edges of the bands are copied before any band starts.
  const bool inPlace = bmp.Location() != lxFile && !bmp.IsVirtual();
  TLXRowReader in;
  TLXPlane out;
  std::string why;
  // The reader spans one row above and one below the rectangle where the image has them. An out
  // plane is needed only when the results cannot be written straight into the rows.
  if (!in.Open(bmp, std::max(rect.Top - 1, 0), std::min(rect.Bottom + 1, H), &why) ||
      (!inPlace && !out.Allocate(rw, rh, 3, &why)))
    return LXEffectFail(progress, why);

  int64_t sumAbs = 0;
  for (int32_t w : m.Weights) sumAbs += std::llabs(int64_t(w));
  // When 255 x the sum of |weights| is below 2^31, every possible sum is bounded by it, so the
  // int32_t kernel cannot overflow.
  const bool small = sumAbs * 255 < (int64_t(1) << 31);
  TLXDivider div;
  // The divisor's magnitude is passed together with 256 x that magnitude, the sum bound at or
  // above which FilterRow gives 256 without dividing.
  div.Set(d < 0 ? -d : d, 256 * (d < 0 ? -d : d));
  const bool negative = d < 0;  // |S| div a negative divisor is never positive: 0
#if defined(__SSE2__)
  const TSimdDivisor simd(d < 0 ? -d : d);
  // The SSE2 kernel loads the weights as 16-bit values, so a single weight outside the int16 range
  // sends every row to the scalar kernels.
  const bool wide = std::all_of(m.Weights.begin(), m.Weights.end(), [](int32_t w) { return w >= -32768 && w <= 32767; });
  const bool useSse = simd.Usable && wide;
#endif
  // The thread count is capped at rh so that no band is empty.
  const int threads = std::clamp(LXEffectThreads(int64_t(rw) * rh), 1, rh);
  // A padded row holds the rectangle's pixels plus one pixel on each side, at 3 bytes each.
  const size_t padLen = size_t(rw + 2) * 3;
  auto fill = [&](uint8_t* p, int imageRow) {
    const uint8_t* s = in.Row(imageRow);
    // The left pad is pixel Left - 1 and the right pad is pixel Right, each clamped into the
    // image, so the edge pixel repeats at an image edge. With Left 0 and Right W a row becomes p0,
    // p0 .. p(W-1), p(W-1).
    const int l = std::clamp(rect.Left - 1, 0, W - 1), r = std::clamp(rect.Right, 0, W - 1);
    std::copy(s + 3 * l, s + 3 * l + 3, p);
    std::copy(s + 3 * rect.Left, s + 3 * rect.Right, p + 3);
    std::copy(s + 3 * r, s + 3 * r + 3, p + 3 * (rw + 1));
  };
  // Band b starts at row b * (rh / threads) of the rectangle (LXRunRowBands' split).
  std::vector<std::vector<uint8_t>> edges;  // rows f - 1 and f of every inner band edge f
  // These copies are made before LXRunRowBands starts, while no band has written any row. A band's
  // first and last rows need rows of the neighbouring bands as they were before those bands
  // overwrote them.
  if (inPlace)
    for (int t = 1; t < threads; ++t) {
      const int f = rect.Top + t * (rh / threads);
      for (int row : {f - 1, f}) {
        edges.emplace_back(padLen);
        fill(edges.back().data(), row);
      }
    }
  TLXEffectProgress prog(progress);
  LXRunRowBands(rh, threads, [&](int first, int count, int band) {
    // Each band owns its window buffer and its result row, so bands share only the input image and
    // the edge copies.
    std::vector<uint8_t> buf(padLen * 3), result(size_t(rw) * 3);
    uint8_t* pad[3] = {buf.data(), buf.data() + padLen, buf.data() + 2 * padLen};
    const int y0 = rect.Top + first, y1 = y0 + count;
    // A padded copy of an image row as it was before the filter.
    auto source = [&](uint8_t* p, int row) {
      row = std::clamp(row, 0, H - 1);
      // Only rows inside the rectangle but outside this band can have been rewritten by another
      // band. For the row above, index 2 x (band - 1) holds row y0 - 1. For the row below, index 2
      // x band + 1 holds row y1, the first row of the next band.
      if (inPlace && row >= rect.Top && row < rect.Bottom && (row < y0 || row >= y1)) {
        const int t = row < y0 ? band : band + 1;  // the edge above or below this band
        const std::vector<uint8_t>& e = edges[size_t(2 * (t - 1) + (row < y0 ? 0 : 1))];
        std::copy(e.begin(), e.end(), p);
      } else {
        fill(p, row);
      }
    };
    // pad[0], pad[1] and pad[2] hold rows y - 1, y and y + 1 (clamped into the image) for the row
    // being filtered.
    source(pad[0], y0 - 1);
    source(pad[1], y0);
    source(pad[2], y0 + 1);
    for (int y = y0; y < y1; ++y) {
      uint8_t* o = inPlace ? result.data() : out.Row(y - rect.Top);
      if (negative) std::fill(o, o + size_t(rw) * 3, 0);
#if defined(__SSE2__)
      else if (useSse) FilterRowSse(pad[0], pad[1], pad[2], o, rw * 3, m.Weights.data(), simd, div);
#endif
      else if (small) FilterRow<int32_t>(pad[0], pad[1], pad[2], o, rw * 3, m.Weights.data(), div);
      else FilterRow<int64_t>(pad[0], pad[1], pad[2], o, rw * 3, m.Weights.data(), div);
      // Writing row y in place is allowed because the original rows still needed, y and y + 1, are
      // already held in pad.
      if (inPlace) std::copy(result.begin(), result.end(), const_cast<uint8_t*>(in.Row(y)) + 3 * int64_t(rect.Left));
      // Rotating the pointers moves the window down one row without copying. Row y + 2 is loaded
      // only when the band has another row to filter.
      std::swap(pad[0], pad[1]);
      std::swap(pad[1], pad[2]);
      if (y + 1 < y1) source(pad[2], y + 2);
      // Only band 0 reports progress. It multiplies its row count by the thread count as an
      // estimate of the rows done across all bands.
      if (band == 0) prog.Row(int64_t(y - y0 + 1) * threads, rh);
    }
  });
  // In place, the rows are already written, so Changed follows even when progress was aborted.
  // Otherwise an abort leaves the image untouched.
  if (!inPlace) {
    if (prog.Aborted()) return false;
    LXWritePlane(bmp, rect.Left, rect.Top, out);
  }
  bmp.Changed();
  return true;
}

// ---------------------------------------------------------------------------
// Sharpen

bool Sharpen(TLXBitmap& bmp, TRect rect, double amount, int window, const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  if (bmp.PixelFormat() != lx24RGB) return LXEffectFail(progress, "sharpening needs a 24-bit RGB image");
  if (!std::isfinite(amount)) return LXEffectFail(progress, "the sharpening amount must be a finite number");
  if (window < 1) return LXEffectFail(progress, "the sharpening window must be at least 1");
  if (!LXClipEffectRect(bmp, rect)) return true;
  // A window of 2 or 3 gives h = 1, so only a window of 1 returns here without change.
  const int h = window / 2;
  if (h == 0) return true;  // the neighbourhood is empty: nothing changes
  const int W = bmp.Width(), H = bmp.Height();
  const double f = amount / 10.0;
  // The rows the means need: y1 - h .. y2 - 1 + h, all columns.
  TLXRowReader in;
  TLXPlane out;
  std::string why;
  if (!in.Open(bmp, std::max(rect.Top - h, 0), std::min(rect.Bottom + h, H), &why) || !out.Allocate(rect.Right - rect.Left, rect.Bottom - rect.Top, 3, &why))
    return LXEffectFail(progress, why);
  const int rh = out.Height;
  // The thread count is weighted by the 2h + 1 rows of the window.
  const int threads = LXEffectThreads(int64_t(out.Width) * rh * (2 * h + 1));
  TLXEffectProgress prog(progress);
  LXRunRowBands(rh, threads, [&](int first, int count, int band) {
    // Column sums over the rows of the window (the centre row included).
    std::vector<int64_t> col(size_t(W) * 3, 0), prefix(size_t(W + 1) * 3, 0);
    int top = -1, bottom = -1;  // rows [top, bottom] summed in col
    for (int r = first; r < first + count; ++r) {
      const int y = rect.Top + r;
      const int nt = std::max(0, y - h), nb = std::min(H - 1, y + h);
      if (top < 0) {
        for (int yy = nt; yy <= nb; ++yy) {
          const uint8_t* s = in.Row(yy);
          for (int j = 0; j < W * 3; ++j) col[size_t(j)] += s[j];
        }
      } else {
        // Moving down a row subtracts the rows that left at the top and adds those that entered at
        // the bottom. Near the image edges nt or nb stops moving, so these loops may run zero
        // times.
        for (int yy = top; yy < nt; ++yy) {
          const uint8_t* s = in.Row(yy);
          for (int j = 0; j < W * 3; ++j) col[size_t(j)] -= s[j];
        }
        for (int yy = bottom + 1; yy <= nb; ++yy) {
          const uint8_t* s = in.Row(yy);
          for (int j = 0; j < W * 3; ++j) col[size_t(j)] += s[j];
        }
      }
      top = nt;
      bottom = nb;
      const uint8_t* cur = in.Row(y);
      // prefix[x] is the sum over columns 0..x-1 of col minus the centre row, so the sum over any
      // column range of the window takes one subtraction.
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c)
          prefix[size_t(x + 1) * 3 + c] = prefix[size_t(x) * 3 + c] + col[size_t(x) * 3 + c] - cur[x * 3 + c];
      // rows is nb - nt + 1 minus the centre row. An image one row high gives 0, so its pixels
      // keep their values.
      const int64_t rows = nb - nt;  // the centre row is left out
      uint8_t* o = out.Row(r);
      for (int x = rect.Left; x < rect.Right; ++x) {
        // Example with h = 1 at an inner pixel: c1 = x - 1 and c2 = x + 1, so columns x - 1 and x
        // over rows y - 1 and y + 1 give n = 4. At x = 0, c1 = 0 and c2 = 1, so only one column is
        // used.
        const int c1 = std::max(0, x - h), c2 = std::min(W - 1, x + h);  // columns c1 .. c2 - 1
        const int64_t n = rows * (c2 - c1);
        uint8_t* d = o + (x - rect.Left) * 3;
        for (int c = 0; c < 3; ++c) {
          const int v = cur[x * 3 + c];
          if (n <= 0) {
            d[c] = uint8_t(v);
            continue;
          }
          // The sums are non-negative, so the integer division rounds down. Example: v 100, mean
          // 80 and amount 5 (f 0.5) give 100 + 20 x 0.5 = 110.
          const int64_t mean = (prefix[size_t(c2) * 3 + c] - prefix[size_t(c1) * 3 + c]) / n;
          d[c] = ClampByte(Round((v - mean) * f + v));
        }
      }
      if (band == 0) prog.Row(int64_t(r - first + 1) * threads, rh);
    }
  });
  // The plane is written back only after every band has finished, so all means come from the
  // unchanged image. On abort the image is left as it was.
  if (prog.Aborted()) return false;
  LXWritePlane(bmp, rect.Left, rect.Top, out);
  bmp.Changed();
  return true;
}

// ---------------------------------------------------------------------------
// Filter files

bool LXReadFilter(TLXStream& s, TFilterMatrix& out) {
  // Reads exactly 40 bytes; a short stream returns false before out is touched.
  uint8_t b[40];
  if (!s.ReadExact(b, 40)) return false;
  int32_t v[10];
  // Each group of 4 bytes is assembled least significant byte first and read as signed, so the
  // bytes FF FF FF FF give -1.
  for (int i = 0; i < 10; ++i)
    v[i] = int32_t(uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
                   uint32_t(b[4 * i + 3]) << 24);
  std::copy(v, v + 9, out.Weights.begin());
  out.Divisor = v[9];
  return true;
}

bool LXWriteFilter(TLXStream& s, const TFilterMatrix& m) {
  uint8_t b[40];
  for (int i = 0; i < 10; ++i) {
    // Negative values are stored as two's complement through the uint32_t cast, which LXReadFilter
    // reads back unchanged.
    const uint32_t v = uint32_t(i < 9 ? m.Weights[size_t(i)] : m.Divisor);
    b[4 * i] = uint8_t(v);
    b[4 * i + 1] = uint8_t(v >> 8);
    b[4 * i + 2] = uint8_t(v >> 16);
    b[4 * i + 3] = uint8_t(v >> 24);
  }
  return s.WriteExact(b, 40);
}

bool LXLoadFilterFile(const std::string& path, TFilterMatrix& out, std::string* why) {
  try {
    TLXFileStream f(path, TLXFileStream::OpenRead);
    // The size is checked before reading, so a longer file is refused even when its first 40 bytes
    // would read.
    if (f.Size() != 40) {
      if (why) *why = path + ": not a filter file (" + std::to_string(f.Size()) + " bytes, 40 expected)";
      return false;
    }
    // Reading goes into a temporary, so out changes only on success.
    TFilterMatrix m;
    if (!LXReadFilter(f, m)) {
      if (why) *why = path + ": cannot read the filter";
      return false;
    }
    out = m;
    return true;
  } catch (const std::exception& e) {
    if (why) *why = path + ": cannot open (" + e.what() + ")";
    return false;
  }
}

bool LXSaveFilterFile(const std::string& path, const TFilterMatrix& m, std::string* why) {
  try {
    TLXSafeFileStream f(path);
    // True only when all 40 bytes were written and Commit succeeded.
    if (!LXWriteFilter(f, m) || !f.Commit()) {
      if (why) *why = path + ": cannot write the filter file";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    if (why) *why = path + ": cannot create (" + e.what() + ")";
    return false;
  }
}

}  // namespace lx
