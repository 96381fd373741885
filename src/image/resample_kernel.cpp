// Separable kernel resampling: the kernel table, contribution lists, the
// banded horizontal pass on worker threads and the vertical pass; the filter
// dispatch of _ResampleEx and the grey forms.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/executor.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "image/resample.h"
#include "image/resample_internal.h"

namespace lx {

namespace {

// Triangle kernel, 1 - |x| inside the support: x = 0.25 gives 0.75, and |x| >= 1 gives 0.
double KTriangle(double x) {
  double t = std::fabs(x);
  return t < 1.0 ? 1.0 - t : 0.0;
}
// Hermite kernel 2t³ - 3t² + 1: it falls from 1 at t = 0 to 0 at t = 1, with zero slope at both
// ends, so neighbours blend more smoothly than with the triangle.
double KHermite(double x) {
  double t = std::fabs(x);
  return t < 1.0 ? (2.0 * t - 3.0) * t * t + 1.0 : 0.0;
}
// Bell kernel made of quadratic pieces that meet at t = 0.5, where both give 0.5. It reaches 0 at
// t = 1.5, which matches its table support.
double KBell(double x) {
  double t = std::fabs(x);
  if (t < 0.5) return 0.75 - t * t;
  if (t < 1.5) return 0.5 * (t - 1.5) * (t - 1.5);
  return 0.0;
}
// Cubic B-spline kernel: 2/3 at the centre and 1/6 at t = 1. It is never negative, so it smooths
// and never overshoots.
double KBSpline(double x) {
  double t = std::fabs(x);
  if (t < 1.0) return 0.5 * t * t * t - t * t + 2.0 / 3.0;
  if (t < 2.0) return (2.0 - t) * (2.0 - t) * (2.0 - t) / 6.0;
  return 0.0;
}
// Normalised sinc, sin(πx)/(πx). The zero test keeps the limit value 1 instead of dividing 0 by 0.
double Sinc(double x) {
  if (x == 0.0) return 1.0;
  double px = std::numbers::pi * x;
  return std::sin(px) / px;
}
// The Lanczos window: sinc(x)·sinc(x/3) for |x| < 3, else 0. Its negative lobes can push sums
// below 0 or above the maximum, and DivClamp clamps those sums.
double KLanczos3(double x) { return std::fabs(x) < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0; }
// Mitchell-Netravali cubic with B = C = 1/3: at t = 0 it gives (16/3)/6 = 8/9, and both pieces
// give 1/18 at t = 1.
double KMitchell(double x) {
  double t = std::fabs(x);
  if (t < 1.0) return (7.0 * t * t * t - 12.0 * t * t + 16.0 / 3.0) / 6.0;
  if (t < 2.0) return (-(7.0 / 3.0) * t * t * t + 12.0 * t * t - 20.0 * t + 32.0 / 3.0) / 6.0;
  return 0.0;
}
// Half-open box (-0.5, 0.5]: a tap exactly halfway between two source samples counts for only one
// of them.
double KNearest(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }
// Linear kernel on the half-open interval [-1, 1). Apart from the closed end at -1 it gives the
// same values as KTriangle.
double KLinear(double x) { return (x >= -1.0 && x < 1.0) ? 1.0 - std::fabs(x) : 0.0; }

// Indexed by filter ordinal. Entry 0 (rfNone) has no kernel, and LXKernelOf never hands it out.
const TLXKernel kKernels[9] = {
    {nullptr, 0.0},   {KTriangle, 1.0}, {KHermite, 1.0}, {KBell, 1.5},   {KBSpline, 2.0},
    {KLanczos3, 3.0}, {KMitchell, 2.0}, {KNearest, 1.0}, {KLinear, 1.0},
};

// Indexed by filter ordinal, so the order must follow TResampleFilter. LXResampleFilterFromName
// also searches this table for names.
const char* const kFilterNames[kResampleFilterCount] = {
    "none",    "triangle",   "hermite",  "bell",      "bspline",   "lanczos3",
    "mitchell", "nearest",   "linear",   "fastlinear", "bilinear", "bicubic",
    "projectbw", "projectwb", "wicnearestneighbor", "wiclinear", "wiccubic", "wicfant",
};

}  // namespace

const char* LXResampleFilterName(TResampleFilter f) {
  // The unsigned compare also rejects values cast from outside the enumeration.
  return unsigned(f) < unsigned(kResampleFilterCount) ? kFilterNames[f] : "";
}

bool LXResampleFilterFromName(const std::string& name, TResampleFilter& out) {
  std::string s;
  // Lower-cases the name first, so "RfLanczos3" becomes "rflanczos3" and then "lanczos3" after the
  // prefix check below.
  for (char c : name) s += char(std::tolower(static_cast<unsigned char>(c)));
  // The prefix is stripped only when something follows it, so a bare "rf" is compared whole and
  // matches no name.
  if (s.size() > 2 && s.compare(0, 2, "rf") == 0) s.erase(0, 2);
  for (int i = 0; i < kResampleFilterCount; ++i)
    if (s == kFilterNames[i]) {
      out = TResampleFilter(i);
      return true;
    }
  return false;
}

TResampleFilter LXMapPlatformFilter(TResampleFilter f) {
  switch (f) {
    case rfWICNearestNeighbor: return rfNearest;
    case rfWICLinear: return rfBilinear;
    case rfWICCubic: return rfBicubic;
    case rfWICFant: return rfBilinear;
    default: return f;
  }
}

const TLXKernel* LXKernelOf(TResampleFilter f) {
  // Only ordinals 1..8 have a kernel. rfNone and every scaler without a kernel table get nullptr.
  return (f >= rfTriangle && f <= rfLinear) ? &kKernels[f] : nullptr;
}

// ---------------------------------------------------------------------------
// Contribution lists

namespace {

/// One list per destination column (or row), stored flat: entries of list i
/// are [Start[i], Start[i + 1]).
struct TContribLists {
  // dstSize + 1 offsets. The last one equals Index.size(), so list i is always [Start[i], Start[i
  // + 1]), even when the list is empty.
  std::vector<int32_t> Start;
  std::vector<int32_t> Index;   ///< source index (mirrored and clamped)
  std::vector<int32_t> Weight;  ///< kernel value x 256, rounded, never 0
  // One divider per list. Its divisor is the sum of that list's weights, so each output is a
  // weighted mean.
  std::vector<TLXDivider> Divider;
};

double ScaleOf(int srcSize, int dstSize) {
  // Scale that maps the end samples onto each other: 100 → 50 gives 49/99 ≈ 0.495. A size of 1 on
  // either side would divide by zero, so the plain size ratio is used there.
  if (srcSize == 1 || dstSize == 1) return double(dstSize) / double(srcSize);
  return double(dstSize - 1) / double(srcSize - 1);
}

// For destination sample i, every source index j within the kernel support around i/scale gets a
// weight scaled by 256 and rounded. When reducing, the kernel is stretched by 1/scale and its
// values are scaled down by scale. Example, triangle at scale 0.5: width 2, centre 2i, weights 64,
// 128, 64 for j = 2i-1, 2i, 2i+1 (j = 2i±2 gives 0 and is dropped), sum 256.
void BuildContribLists(TContribLists& L, int dstSize, int srcSize, double scale, const TLXKernel& k, int maxOut) {
  L.Start.assign(size_t(dstSize) + 1, 0);
  L.Index.clear();
  L.Weight.clear();
  L.Divider.assign(size_t(dstSize), TLXDivider{});
  const double support = k.Support;
  for (int i = 0; i < dstSize; ++i) {
    const double center = i / scale;
    const double width = scale >= 1.0 ? support : support / scale;
    const int lo = int(std::floor(center - width)), hi = int(std::ceil(center + width));
    int64_t sum = 0;
    for (int j = lo; j <= hi; ++j) {
      int64_t w = scale >= 1.0 ? Round(k.Func(center - j) * 256.0) : Round(k.Func((center - j) * scale) * 256.0 * scale);
      if (w == 0) continue;
      // Out-of-range taps mirror about the edges: j = -1 reads 1, and j = srcSize reads srcSize -
      // 1. The clamp then keeps wide supports on small sources inside the row.
      int n = j < 0 ? -j : (j >= srcSize ? 2 * srcSize - 1 - j : j);
      n = std::clamp(n, 0, srcSize - 1);
      L.Index.push_back(n);
      L.Weight.push_back(int32_t(w));
      sum += w;
    }
    L.Start[size_t(i) + 1] = int32_t(L.Index.size());
    // When every tap rounded to 0 the list is empty, so the sum stays 0 and divides by 256 instead
    // of by zero.
    const int64_t div = sum == 0 ? 256 : sum;
    // Sums at or above (maxOut + 1)·div are clamped before the multiply-shift, so only smaller
    // numerators need to be exact.
    L.Divider[size_t(i)].Set(div, int64_t(maxOut + 1) * div);
  }
}

/// clamp(n div d, 0, maxOut) with integer division truncating towards zero.
inline int DivClamp(int64_t n, const TLXDivider& d, int maxOut) {
  // Fast path: non-positive sums give 0 and sums that would reach maxOut + 1 give maxOut. Only the
  // range that Exact covers is multiplied. Example: Div 256, n = 65536 gives 255 without a
  // multiply.
  if (d.Exact) {
    if (n <= 0) return 0;
    if (n >= int64_t(maxOut + 1) * d.Div) return maxOut;
    return int((uint64_t(n) * d.Magic) >> 40);
  }
  // General path: signed division truncates towards zero, and the clamp maps negative kernel lobes
  // to 0.
  int64_t q = n / d.Div;
  return int(q < 0 ? 0 : q > maxOut ? maxOut : q);
}

/// The description of one horizontal pass, shared by its bands.
struct THorizPass {
  int Threads = 1;
  int DstWidth = 0;
  int Channels = 3;
  int SampleBytes = 1;  ///< 1 or 2
  int X1 = 0, X2 = 0;   ///< destination columns computed
  const TContribLists* Cols = nullptr;
  TLXBitmap* Source = nullptr;
  uint8_t* Work = nullptr;
  int64_t WorkRowLen = 0;
  int WorkFirstRow = 0;  ///< source row held by work row 0
  double Step = 0;
  void* Owner = nullptr;
  const TLXProgressFunc* Progress = nullptr;
  // The SSE2 row packs weights into 16-bit lanes, so it is chosen only when every weight fits
  // there.
  bool SmallWeights = false;  ///< every weight fits 16 bits
};

template <typename T, int C>
void HorizRow(const THorizPass& p, const T* src, T* out) {
  const TContribLists& L = *p.Cols;
  const int maxOut = sizeof(T) == 1 ? 255 : 65535;
  using Acc = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
  for (int i = p.X1; i < p.X2; ++i) {
    const int s = L.Start[size_t(i)], e = L.Start[size_t(i) + 1];
    Acc a[C] = {};
    for (int k = s; k < e; ++k) {
      const T* q = src + int64_t(L.Index[size_t(k)]) * C;
      const Acc w = L.Weight[size_t(k)];
      for (int c = 0; c < C; ++c) a[c] += w * Acc(q[c]);
    }
    const TLXDivider& d = L.Divider[size_t(i)];
    for (int c = 0; c < C; ++c) out[int64_t(i) * C + c] = T(DivClamp(a[c], d, maxOut));
  }
}

#if defined(__SSE2__)
/// The colour row with pixels widened to four 16-bit lanes (B, G, R, 0), so
/// that pairs of taps multiply and add in one instruction. The sums are the
/// same integers as in HorizRow.
void HorizRowColour(const THorizPass& p, const uint8_t* src, uint8_t* out, std::vector<int16_t>& wide) {
  const TContribLists& L = *p.Cols;
  const int sw = p.Source->Width();
  // Four 16-bit lanes per pixel, plus slack after the row. Each 8-byte load reads exactly one
  // widened pixel.
  wide.resize(size_t(sw) * 4 + 8);
  int16_t* w = wide.data();
  for (int x = 0; x < sw; ++x) {
    w[4 * x] = src[3 * x];
    w[4 * x + 1] = src[3 * x + 1];
    w[4 * x + 2] = src[3 * x + 2];
    w[4 * x + 3] = 0;
  }
  const int32_t* idx = L.Index.data();
  const int32_t* wt = L.Weight.data();
  for (int i = p.X1; i < p.X2; ++i) {
    int k = L.Start[size_t(i)];
    const int e = L.Start[size_t(i) + 1];
    __m128i acc = _mm_setzero_si128();
    // Interleaving two pixels and packing both weights into each 32-bit lane lets madd give w[k]·a
    // + w[k+1]·b per channel. The fourth lane is always 0.
    for (; k + 1 < e; k += 2) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 4 * int64_t(idx[k])));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 4 * int64_t(idx[k + 1])));
      const __m128i ab = _mm_unpacklo_epi16(a, b);
      const __m128i ww = _mm_set1_epi32(int32_t((uint32_t(uint16_t(wt[k + 1])) << 16) | uint16_t(wt[k])));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(ab, ww));
    }
    // An odd final tap is paired with a zero pixel and a zero upper weight, so it adds only w·a.
    if (k < e) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 4 * int64_t(idx[k])));
      const __m128i ab = _mm_unpacklo_epi16(a, _mm_setzero_si128());
      const __m128i ww = _mm_set1_epi32(int32_t(uint16_t(wt[k])));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(ab, ww));
    }
    alignas(16) int32_t sum[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sum), acc);
    const TLXDivider& d = L.Divider[size_t(i)];
    out[3 * int64_t(i)] = uint8_t(DivClamp(sum[0], d, 255));
    out[3 * int64_t(i) + 1] = uint8_t(DivClamp(sum[1], d, 255));
    out[3 * int64_t(i) + 2] = uint8_t(DivClamp(sum[2], d, 255));
  }
}
#endif

}  // namespace

/// One band of the horizontal pass: source rows [FirstRow, FirstRow + RowCount).
class TResampleHorizThread : public TLXExecutor {
 public:
  TResampleHorizThread(bool ownThread, int firstRow, int rowCount, int band, const THorizPass& pass)
      : TLXExecutor(ownThread), firstRow_(firstRow), rowCount_(rowCount), band_(band), pass_(pass) {}

  void Execute() override {
    const THorizPass& p = pass_;
    // Every band builds its own sender, but only band 0 reports (below). Each band reads the
    // shared pass description and writes only its own work rows.
    TLXPercentSender sender(p.Owner, *p.Progress);
    std::vector<int16_t> wide;
    for (int r = 0; r < rowCount_; ++r) {
      const int row = firstRow_ + r;
      const uint8_t* src = p.Source->Scanline(row);
      // Work row 0 holds source row WorkFirstRow, so rows above the first needed one take no
      // buffer space.
      uint8_t* out = p.Work + int64_t(row - p.WorkFirstRow) * p.WorkRowLen;
      if (p.SampleBytes == 1) {
#if defined(__SSE2__)
        if (p.Channels == 3 && p.SmallWeights) HorizRowColour(p, src, out, wide);
        else
#endif
        if (p.Channels == 3) HorizRow<uint8_t, 3>(p, src, out);
        else HorizRow<uint8_t, 1>(p, src, out);
      } else {
        HorizRow<uint16_t, 1>(p, reinterpret_cast<const uint16_t*>(src), reinterpret_cast<uint16_t*>(out));
      }
      // Only band 0 reports. r × Threads + 1 estimates the rows done by all bands together; step
      // scales it so this pass ends at about g/(g + n) of 100.
      if (band_ == 0 && sender.Active()) sender.Send(int((double(r) * p.Threads + 1) * p.Step));
    }
  }

 private:
  int firstRow_, rowCount_, band_;
  THorizPass pass_;
};

int LXResampleThreads(TLXBitmap* src, TLXBitmap* dst) {
  // File-backed or virtual containers force one thread. A null dst is skipped, so the horizontal
  // pass can ask about the source alone.
  for (TLXBitmap* b : {src, dst})
    if (b && (b->Location() == lxFile || b->IsVirtual())) return 1;
  return LXRowPassThreads(int64_t(src->Width()) * src->Height());
}

namespace {

template <typename T, int C>
void VertRows(const TContribLists& R, const uint8_t* work, int64_t workRowLen, int workFirstRow, int g, TLXBitmap* dst,
              int y1, int y2, int x1, int x2, TLXPercentSender* sender, int srcH, double step, int threads) {
  const int maxOut = sizeof(T) == 1 ? 255 : 65535;
  using Acc = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
  const int n = (x2 - x1) * C;
  std::vector<Acc> acc(static_cast<size_t>(std::max(n, 1)));
  for (int j = y1; j < y2; ++j) {
    std::fill(acc.begin(), acc.end(), Acc(0));
    const int s = R.Start[size_t(j)], e = R.Start[size_t(j) + 1];
    for (int k = s; k < e; ++k) {
      // Mirrored indices are already inside the source; the clamp keeps the read inside the work
      // rows that the horizontal pass filled.
      const int row = std::clamp(R.Index[size_t(k)], 0, g - 1);
      const T* in = reinterpret_cast<const T*>(work + int64_t(row - workFirstRow) * workRowLen) + int64_t(x1) * C;
      const Acc w = R.Weight[size_t(k)];
      Acc* a = acc.data();
      for (int m = 0; m < n; ++m) a[m] += w * Acc(in[m]);
    }
    const TLXDivider& d = R.Divider[size_t(j)];
    T* out = reinterpret_cast<T*>(dst->Scanline(j)) + int64_t(x1) * C;
    // Same result as DivClamp, with the Exact test hoisted out of the column loop.
    if (d.Exact) {
      const int64_t top = int64_t(maxOut + 1) * d.Div;
      for (int m = 0; m < n; ++m) {
        const int64_t v = acc[size_t(m)];
        out[m] = T(v <= 0 ? 0 : v >= top ? maxOut : int((uint64_t(v) * d.Magic) >> 40));
      }
    } else {
      for (int m = 0; m < n; ++m) out[m] = T(DivClamp(acc[size_t(m)], d, maxOut));
    }
    // Progress starts after the g horizontal rows. Rows of the other bands are estimated by
    // multiplying by the thread count.
    if (sender) sender->Send(int(double(srcH + y1 + (j - y1) * threads + 1) * step));
  }
}

/// Steps 3-7 of the kernel resampler for lx24RGB (C = 3, 8 bits), lx8g
/// (C = 1, 8 bits) or lx16g (C = 1, 16 bits) pairs.
void KernelResample(TLXBitmap* src, TLXBitmap* dst, const TLXKernel& kernel, int channels, int sampleBytes,
                    const TRect* clip, void* owner, const TLXProgressFunc& progress, bool allowThreads) {
  const int f = src->Width(), g = src->Height(), d = dst->Width(), n = dst->Height();
  const int maxOut = sampleBytes == 1 ? 255 : 65535;
  // Without a clip every destination pixel is written. An empty clip intersection writes nothing
  // and skips building the lists.
  int x1 = 0, x2 = d, y1 = 0, y2 = n;
  if (clip) {
    x1 = std::max(x1, clip->Left);
    y1 = std::max(y1, clip->Top);
    x2 = std::min(x2, clip->Right);
    y2 = std::min(y2, clip->Bottom);
    if (x1 >= x2 || y1 >= y2) return;
  }
  const double scaleX = ScaleOf(f, d), scaleY = ScaleOf(g, n);
  // One progress unit per source row (horizontal pass) and per destination row (vertical pass).
  // The extra 0.5 keeps the last value below 100.
  const double step = 100.0 / (g + n + 0.5);

  TContribLists cols, rows;
  BuildContribLists(cols, d, f, scaleX, kernel, maxOut);
  BuildContribLists(rows, n, g, scaleY, kernel, maxOut);

  // Source rows the written destination rows need.
  int r1 = g - 1, r2 = 0;
  for (int j = y1; j < y2; ++j)
    for (int k = rows.Start[size_t(j)]; k < rows.Start[size_t(j) + 1]; ++k) {
      const int r = std::clamp(rows.Index[size_t(k)], 0, g - 1);
      r1 = std::min(r1, r);
      r2 = std::max(r2, r);
    }
  // No tap was found (every list empty), so a single work row is still kept and the buffer size
  // stays positive.
  if (r1 > r2) r1 = r2 = 0;
  const int workRows = r2 - r1 + 1;

  // Work rows span the whole destination width; only columns x1..x2 are filled and read.
  const int64_t workRowLen = int64_t(d) * channels * sampleBytes;
  // Every work byte the vertical pass reads is written by the horizontal pass first.
  std::unique_ptr<uint8_t[]> workBuf(new (std::nothrow) uint8_t[size_t(workRowLen * workRows)]);
  // When the buffer cannot be allocated, the destination is left as it was and nothing is
  // reported.
  if (!workBuf) return;
  uint8_t* work = workBuf.get();

  THorizPass pass;
  pass.DstWidth = d;
  pass.Channels = channels;
  pass.SampleBytes = sampleBytes;
  pass.X1 = x1;
  pass.X2 = x2;
  pass.Cols = &cols;
  pass.Source = src;
  pass.Work = work;
  pass.WorkRowLen = workRowLen;
  pass.WorkFirstRow = r1;
  pass.Step = step;
  pass.Owner = owner;
  pass.Progress = &progress;
  // Checked over every column weight, not just those of the clipped columns.
  pass.SmallWeights = std::all_of(cols.Weight.begin(), cols.Weight.end(), [](int32_t w) { return w >= -32768 && w <= 32767; });
  // Capped at workRows so that each band gets at least one row.
  const int threads = allowThreads ? std::min(LXResampleThreads(src, nullptr), workRows) : 1;
  pass.Threads = threads;
  {
    TLXThreadPool pool;
    // Each band takes workRows / threads rows and the last takes the rest: 10 rows on 4 threads
    // gives 2, 2, 2, 4.
    const int band = workRows / threads;
    for (int t = 0; t < threads; ++t) {
      const int first = r1 + t * band;
      const int count = t == threads - 1 ? workRows - t * band : band;
      pool.Add(std::make_unique<TResampleHorizThread>(threads > 1, first, count, t, pass));
    }
    // All bands must finish before the vertical pass reads work rows written by other bands. The
    // pool goes out of scope at the closing brace.
    pool.WaitAll();
  }

  // Destination rows are independent: the vertical pass runs in bands too.
  const int vthreads = allowThreads ? LXResampleThreads(src, dst) : 1;
  // Destination rows y1..y2 are split into bands. Each band reads the shared work buffer only and
  // writes its own destination rows.
  LXRunRowBands(y1, y2 - y1, vthreads, [&](int first, int count, int band) {
    TLXPercentSender sender(owner, progress);
    TLXPercentSender* sp = progress && band == 0 ? &sender : nullptr;
    // The number of bands VertRows multiplies by for progress, never more than the number of rows
    // written.
    const int t = std::clamp(vthreads, 1, y2 - y1);
    if (sampleBytes == 2)
      VertRows<uint16_t, 1>(rows, work, workRowLen, r1, g, dst, first, first + count, x1, x2, sp, g, step, t);
    else if (channels == 3)
      VertRows<uint8_t, 3>(rows, work, workRowLen, r1, g, dst, first, first + count, x1, x2, sp, g, step, t);
    else
      VertRows<uint8_t, 1>(rows, work, workRowLen, r1, g, dst, first, first + count, x1, x2, sp, g, step, t);
  });
}

TResampleFilter DefaultQualityFilter() {
  // The settings value is used only when it names a kernel filter, fast linear or a projection
  // filter. Out-of-range values, the area scalers and the platform ordinals all give rfFastLinear.
  int f = LXGlobalSettings().DefaultResampleFilter;
  if (f < rfTriangle || f >= kResampleFilterCount || f == rfBilinear || f == rfBicubic || f >= rfWICNearestNeighbor)
    return rfFastLinear;
  return TResampleFilter(f);
}

}  // namespace

// ---------------------------------------------------------------------------
// Nearest neighbour

void _LXBmpStretchEx(TLXBitmap* src, TLXBitmap* dst, void* owner, const TLXProgressFunc& progress) {
  // Zero-sized or empty containers and mismatched formats leave the destination unchanged. Rows
  // are copied pixel for pixel, so the formats must match.
  if (!src || !dst || dst->Width() == 0 || dst->Height() == 0 || src->IsEmpty() || dst->IsEmpty()) return;
  if (src->PixelFormat() != dst->PixelFormat()) return;
  TLXAccessGuard guard(src, TLXAccessGuard::kRead);
  const int sw = src->Width(), sh = src->Height(), dw = dst->Width(), dh = dst->Height();
  std::vector<int> col(static_cast<size_t>(dw));
  // Column x reads source column floor(x·sw/dw): 3 → 5 gives 0, 0, 1, 1, 2. The 64-bit product
  // avoids overflow on large sizes.
  for (int x = 0; x < dw; ++x) col[size_t(x)] = int(std::min<int64_t>(int64_t(x) * sw / dw, sw - 1));
  const int bytes = src->BitCount() / 8;
  TLXPercentSender sender(owner, progress);
  const uint8_t* prevSrc = nullptr;
  int prevRow = -1;
  for (int y = 0; y < dh; ++y) {
    const int sy = int(std::min<int64_t>(int64_t(y) * sh / dh, sh - 1));
    const uint8_t* s = src->Scanline(sy);
    uint8_t* d = dst->Scanline(y);
    // Consecutive destination rows with the same source row copy the previous destination row
    // instead of gathering again. This is not done when either container is file-based.
    if (prevSrc && sy == prevRow && src->Location() != lxFile && dst->Location() != lxFile) {
      std::memcpy(d, dst->Scanline(y - 1), size_t(dst->RowLen()));
    } else if (src->PixelFormat() == lx1g) {
      for (int x = 0; x < dw; ++x) {
        const int c = col[size_t(x)];
        // Bits are packed most significant first. Each destination bit is set or cleared, so
        // whatever the row held before is overwritten.
        const uint8_t m = uint8_t(0x80 >> (x & 7));
        if (s[c >> 3] & (0x80 >> (c & 7))) d[x >> 3] |= m;
        else d[x >> 3] &= uint8_t(~m);
      }
    } else {
      // Bytes per pixel. Sizes not listed here leave the destination row unchanged.
      switch (bytes) {
        case 1: for (int x = 0; x < dw; ++x) d[x] = s[col[size_t(x)]]; break;
        case 2:
          for (int x = 0; x < dw; ++x) std::memcpy(d + 2 * x, s + 2 * col[size_t(x)], 2);
          break;
        case 3:
          for (int x = 0; x < dw; ++x) {
            const uint8_t* p = s + 3 * col[size_t(x)];
            d[3 * x] = p[0]; d[3 * x + 1] = p[1]; d[3 * x + 2] = p[2];
          }
          break;
        case 4:
          for (int x = 0; x < dw; ++x) std::memcpy(d + 4 * x, s + 4 * int64_t(col[size_t(x)]), 4);
          break;
        case 6:
          for (int x = 0; x < dw; ++x) std::memcpy(d + 6 * int64_t(x), s + 6 * int64_t(col[size_t(x)]), 6);
          break;
        default: break;
      }
    }
    prevSrc = s;
    prevRow = sy;
    sender.Send(int(y * 100 / (dh + 0.5)));
  }
  // Palette indices are copied unchanged, so they need the source's palette to mean the same
  // colours.
  if (src->PixelFormat() == lx8p) src->CopyPaletteTo(*dst);
  dst->Changed();
}

// ---------------------------------------------------------------------------
// Grey forms

void ResampleGray8(TLXBitmap* src, TLXBitmap* dst, TResampleFilter filter, const TRect* clip) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty()) return;
  if (src->PixelFormat() != lx8g || dst->PixelFormat() != lx8g) return;
  // Mapped first, so the platform ordinals take the same branches as their own filters below.
  filter = LXMapPlatformFilter(filter);
  if (filter == rfNone) {
    _LXBmpStretchEx(src, dst);
    return;
  }
  // Goes through the dispatcher, which for an lx8g pair calls the area scaler. That scaler uses no
  // alpha plane for grey.
  if (filter == rfBilinear || filter == rfBicubic) {
    _ResampleEx(src, dst, src->AlphaChannelIfPresent(), clip, nullptr, {}, filter);
    return;
  }
  // The projection filters have no grey form here and use the fast linear grey scaler instead.
  if (filter == rfFastLinear || filter == rfProjectBW || filter == rfProjectWB) {
    FastLinearResampleGray8(src, dst);
    return;
  }
  // A 1×1 source would make ScaleOf divide by its size alone, so the destination is simply filled
  // with that pixel.
  if (src->Width() == 1 && src->Height() == 1) {
    dst->Fill(src->Pixels8(0, 0));
    return;
  }
  // Every filter still left here is one of the kernel ordinals 1..8.
  KernelResample(src, dst, *LXKernelOf(filter), 1, 1, clip, nullptr, {}, true);
  dst->Changed();
}

void ResampleGray16(TLXBitmap* src, TLXBitmap* dst, TResampleFilter filter, const TRect* clip) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty()) return;
  if (src->PixelFormat() != lx16g || dst->PixelFormat() != lx16g) return;
  filter = LXMapPlatformFilter(filter);
  if (filter == rfNone) {
    _LXBmpStretchEx(src, dst);
    return;
  }
  // The 16-bit grey form has kernels only; other filters use the triangle.
  const TLXKernel* k = LXKernelOf(filter);
  // rfFastLinear, the area scalers and the projection filters have no kernel, so they fall back to
  // the triangle.
  if (!k) k = LXKernelOf(rfTriangle);
  if (src->Width() == 1 && src->Height() == 1) {
    dst->Fill(src->Pixels16(0, 0));
    return;
  }
  KernelResample(src, dst, *k, 1, 2, clip, nullptr, {}, true);
  dst->Changed();
}

// ---------------------------------------------------------------------------
// Dispatch

void _ResampleEx(TLXBitmap* src, TLXBitmap* dst, TLXBitmap* alphaSrc, const TRect* clip, void* owner,
                 const TLXProgressFunc& progress, TResampleFilter filter) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty()) return;
  // Held for the whole dispatch, including the temporary conversion copy made below.
  TLXAccessGuard guard(src, TLXAccessGuard::kRead);
  if (src->Width() == 1 && src->Height() == 1) {
    // A 1×1 source fills the destination with that pixel's colour, in any format and for any
    // filter.
    dst->Fill(double(RGBToColor(src->GetPixelRGB(0, 0))));
    return;
  }
  const TLXPixelFormat sf = src->PixelFormat(), df = dst->PixelFormat();
  if (filter >= rfWICNearestNeighbor && filter <= rfWICFant) {
    // Nearest neighbour across formats cannot use the row stretcher, so it is mapped to the
    // rfNearest kernel instead.
    if (filter == rfWICNearestNeighbor && sf == df) {
      _LXBmpStretchEx(src, dst, owner, progress);
      return;
    }
    filter = LXMapPlatformFilter(filter);
  }
  if (filter == rfBilinear || filter == rfBicubic) {
    const bool cubic = filter == rfBicubic;
    if ((sf == lx24RGB && df == lx24RGB) || (sf == lx8g && df == lx8g)) {
      CubicResample8(src, dst, cubic, alphaSrc, owner, progress);
      return;
    }
    if ((sf == lxRGB48 && df == lxRGB48) || (sf == lx16g && df == lx16g)) {
      CubicResample16(src, dst, cubic, owner, progress);
      return;
    }
    // Format pairs that the area scalers do not take fall back to the default filter from the
    // settings.
    filter = DefaultQualityFilter();
  }
  if (filter == rfNone || unsigned(filter) >= unsigned(kResampleFilterCount)) {
    // Not a filter of this scaler: nearest neighbour when the formats allow it.
    if (sf == df) {
      _LXBmpStretchEx(src, dst, owner, progress);
      return;
    }
    // Formats differ, so the box kernel resamples through the lx24RGB path below.
    filter = rfNearest;
  }
  if (sf == lx8g && df == lx8g) {
    ResampleGray8(src, dst, filter, clip);
    return;
  }
  if (sf == lx16g && df == lx16g) {
    ResampleGray16(src, dst, filter, clip);
    return;
  }
  std::unique_ptr<TLXBitmap> temp;
  TLXBitmap* work = src;
  // Other source formats are resampled from an lx24RGB copy; the caller's source is not changed. A
  // failed conversion leaves the destination untouched.
  if (sf != lx24RGB) {
    temp = std::make_unique<TLXBitmap>();
    temp->Assign(*src);
    temp->SetPixelFormat(lx24RGB);
    if (temp->IsEmpty()) return;
    work = temp.get();
  }
  if (filter == rfProjectBW || filter == rfProjectWB) {
    // Projection reallocates the destination as lx1g, so its format is not changed to lx24RGB
    // first.
    ProjectResample(work, dst, filter == rfProjectWB, owner, progress);
    return;
  }
  // Every remaining scaler writes lx24RGB, so a destination in another format is converted first.
  if (df != lx24RGB) dst->SetPixelFormat(lx24RGB);
  if (filter == rfFastLinear) {
    FastLinearResample(work, dst, owner, progress);
    return;
  }
  // The filter is one of 1..8 at this point: kernel ordinals, rfNearest from the platform map, or
  // a fallback.
  KernelResample(work, dst, *LXKernelOf(filter), 3, 1, clip, owner, progress, true);
  dst->Changed();
}

}  // namespace lx
