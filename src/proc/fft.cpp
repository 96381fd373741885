/*
 * Computes two-dimensional Fourier transforms of square power-of-two grids with kiss_fft and keeps
 * them for drawing, editing and inverting. Forward pads the image into an n x n square, normalises
 * each plane and flips the sign of every other sample so the zero frequency lands at the centre,
 * then runs LXFft2D. The editing methods overwrite frequencies in every plane at once, and Inverse
 * transforms a copy back and stretches the magnitudes to 0..255. LXFft2D transforms the rows, then
 * the columns in blocks, and splits each pass into bands across the cores.
 */
#include "proc/fft.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "core/limits.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "proc/effect_rows.h"

namespace lx {

// K() reinterprets std::complex<float> arrays as kiss_fft buffers, which relies on this layout.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>), "kiss_fft_cpx must be two floats");

namespace {

struct TKissDeleter {
  void operator()(void* p) const { kiss_fft_free(p); }
};
using TKissCfg = std::unique_ptr<std::remove_pointer_t<kiss_fft_cfg>, TKissDeleter>;
using TKissRCfg = std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, TKissDeleter>;

inline kiss_fft_cpx* K(std::complex<float>* p) { return reinterpret_cast<kiss_fft_cpx*>(p); }

// Gathering 16 columns into contiguous vectors lets each column transform read memory in order
// instead of striding by n.
constexpr int kColumnBlock = 16;  // columns gathered together for the column pass

}  // namespace

bool LXFft2D(std::complex<float>* data, int n, bool inverse, bool realInput, const std::function<void(int)>& progress,
             std::string* why) {
  // n & (n - 1) is zero only for powers of two: 512 & 511 = 0, while 384 & 383 = 256.
  if (n <= 0 || (n & (n - 1)) != 0) {
    if (why) *why = "transform size must be a power of two";
    return false;
  }
  // kiss_fft leaves results unscaled; dividing by n once in each column pass makes a forward
  // transform followed by an inverse divide by n², the number of points, and so return the input.
  const float scale = 1.0f / float(n);
  // The real-input path is used only for forward transforms of at least 4 points.
  const bool useReal = realInput && !inverse && n >= 4;
  const int threads = LXEffectThreads(int64_t(n) * n);
  bool failed = false;
  // Rows.
  LXRunRowBands(n, threads, [&](int first, int count, int) {
    // Each band allocates its own tables, so bands share no kiss state; a failed allocation sets
    // failed and leaves that band's rows untouched.
    TKissCfg cfg(kiss_fft_alloc(n, inverse ? 1 : 0, nullptr, nullptr));
    TKissRCfg rcfg(useReal ? kiss_fftr_alloc(n, 0, nullptr, nullptr) : nullptr);
    if (!cfg || (useReal && !rcfg)) {
      failed = true;
      return;
    }
    std::vector<float> re(useReal ? size_t(n) : 0);
    std::vector<std::complex<float>> tmp(static_cast<size_t>(n));
    for (int y = first; y < first + count; ++y) {
      std::complex<float>* row = data + int64_t(y) * n;
      if (useReal) {
        bool zero = true;
        for (int x = 0; x < n; ++x) {
          re[size_t(x)] = row[x].real();
          zero = zero && re[size_t(x)] == 0;
        }
        // An all-zero row, such as padding above or below the image, has an all-zero spectrum, so
        // its transform is skipped.
        if (zero) {
          std::fill(row, row + n, std::complex<float>());
          continue;
        }
        kiss_fftr(rcfg.get(), re.data(), K(tmp.data()));
        // kiss_fftr gives bins 0..n/2; the rest follow from the conjugate symmetry of a real
        // signal, X[n-k] = conj(X[k]), e.g. for n = 8, bins 5, 6 and 7 come from 3, 2 and 1.
        for (int k = 0; k <= n / 2; ++k) row[k] = tmp[size_t(k)];
        for (int k = 1; k < n / 2; ++k) row[n - k] = std::conj(tmp[size_t(k)]);
      } else {
        kiss_fft(cfg.get(), K(row), K(tmp.data()));
        std::copy(tmp.begin(), tmp.end(), row);
      }
    }
  });
  if (failed) {
    if (why) *why = "out of memory for the transform tables";
    return false;
  }
  // Columns: with real input only 0 .. n/2 are needed, the others mirror them.
  const int cols = useReal ? n / 2 + 1 : n;
  const int blocks = (cols + kColumnBlock - 1) / kColumnBlock;
  const int bands = std::max(1, std::min(threads, blocks));
  LXRunRowBands(blocks, bands, [&](int first, int count, int band) {
    TKissCfg cfg(kiss_fft_alloc(n, inverse ? 1 : 0, nullptr, nullptr));
    if (!cfg) {
      failed = true;
      return;
    }
    std::vector<std::complex<float>> g(static_cast<size_t>(n) * kColumnBlock), tmp(static_cast<size_t>(n));
    for (int b = first; b < first + count; ++b) {
      const int c0 = b * kColumnBlock, c1 = std::min(cols, c0 + kColumnBlock), nc = c1 - c0;
      for (int y = 0; y < n; ++y) {
        const std::complex<float>* row = data + int64_t(y) * n + c0;
        for (int c = 0; c < nc; ++c) g[size_t(c) * n + y] = row[c];
      }
      for (int c = 0; c < nc; ++c) {
        std::complex<float>* col = g.data() + size_t(c) * n;
        kiss_fft(cfg.get(), K(col), K(tmp.data()));
        for (int y = 0; y < n; ++y) col[y] = tmp[size_t(y)] * scale;
      }
      for (int y = 0; y < n; ++y) {
        std::complex<float>* row = data + int64_t(y) * n + c0;
        for (int c = 0; c < nc; ++c) row[c] = g[size_t(c) * n + y];
      }
      if (band == 0 && progress) {
        // Band 0 estimates overall progress by assuming all bands advance together: after its
        // first block with 4 bands it reports 64 columns, scaled to 0..n for the caller.
        const int64_t done = std::min<int64_t>(int64_t(b - first + 1) * kColumnBlock * bands, cols);
        progress(int(done * n / cols));
      }
    }
  });
  if (failed) {
    if (why) *why = "out of memory for the transform tables";
    return false;
  }
  // The skipped columns are rebuilt from the 2D symmetry of a real input, F(y, x) = conj(F((n - y)
  // mod n, n - x)); row 0 mirrors itself.
  if (useReal)
    for (int y = 0; y < n; ++y) {
      std::complex<float>* row = data + int64_t(y) * n;
      const std::complex<float>* mirror = data + int64_t((n - y) % n) * n;
      for (int x = n / 2 + 1; x < n; ++x) row[x] = std::conj(mirror[n - x]);
    }
  return true;
}

int64_t TLXFtImage::MemoryNeeded(int64_t width, int64_t height, int mode) {
  int64_t n = 1;
  while (n < std::max(width, height)) n <<= 1;
  return n * n * int64_t(sizeof(std::complex<float>)) * (mode == lxftGrey ? 1 : 3);
}

namespace {

// TBusy sets the flag it is given for its own lifetime and clears it on every return path.
class TBusy {
 public:
  explicit TBusy(bool& b) : b_(b) { b_ = true; }
  ~TBusy() { b_ = false; }

 private:
  bool& b_;
};

}  // namespace

bool TLXFtImage::Forward(TLXBitmap& srcIn, int mode, const TLXProgressRecord* progress) {
  if (mode != lxftColour && mode != lxftGrey) return LXEffectFail(progress, "unknown transform mode");
  if (srcIn.IsEmpty()) return LXEffectFail(progress, "no image");
  const int w = srcIn.Width(), h = srcIn.Height();
  int n = 1;
  while (n < std::max(w, h)) n <<= 1;
  const int planes = mode == lxftGrey ? 1 : 3;
  std::string why;
  // The n x n square is checked against the image size limits at 64 bits per plane, the size of
  // one complex float.
  if (!LXImageSizeAllowed(n, n, 64 * planes, &why))
    return LXEffectFail(progress, "Fourier transform of " + std::to_string(w) + " x " + std::to_string(h) + ": " + why);
  const int64_t need = MemoryNeeded(w, h, mode);
  // The in-memory image limit is read from a fresh bitmap; a negative value disables this check.
  const int64_t memoryRule = TLXBitmap().MinFileSize();
  if (memoryRule >= 0 && need > memoryRule)
    return LXEffectFail(progress, "Fourier transform of " + std::to_string(w) + " x " + std::to_string(h) + " needs " +
                                      std::to_string(need >> 20) + " MB, above the in-memory image limit of " +
                                      std::to_string(memoryRule >> 20) + " MB");
  TBusy busy(busy_);
  TLXBitmap converted;
  TLXBitmap* src = &srcIn;
  if (srcIn.PixelFormat() != lx24RGB) {
    if (!srcIn.ConvertTo(converted, lx24RGB)) return LXEffectFail(progress, "cannot convert the image to 24-bit colour");
    src = &converted;
  }
  std::vector<std::vector<std::complex<float>>> data;
  try {
    data.resize(size_t(planes));
    for (auto& p : data) p.assign(size_t(n) * n, std::complex<float>());
  } catch (const std::bad_alloc&) {
    return LXEffectFail(progress, "out of memory for the Fourier planes (" + std::to_string(need >> 20) + " MB)");
  }
  // The image sits centred in the square: 300 x 200 in 512 gives offsets 106 and 156.
  const int ox = (n - w) / 2, oy = (n - h) / 2;
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  float maxv[3] = {0, 0, 0};
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = src->Scanline(y);
    for (int x = 0; x < w; ++x) {
      const int b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
      const size_t at = size_t(y + oy) * n + size_t(x + ox);
      if (planes == 1) {
        // The grey weights are divided by 100, so weights summing to 100 keep the 0..255 range.
        const float v = float((r * double(s.GreyWeightRed) + g * double(s.GreyWeightGreen) + b * double(s.GreyWeightBlue)) / 100);
        data[0][at] = v;
        maxv[0] = std::max(maxv[0], v);
      } else {
        const float v[3] = {float(r), float(g), float(b)};
        for (int p = 0; p < 3; ++p) {
          data[size_t(p)][at] = v[p];
          maxv[p] = std::max(maxv[p], v[p]);
        }
      }
    }
  }
  TLXEffectProgress prog(progress);
  for (int p = 0; p < planes; ++p) {
    // Each plane is divided by its own maximum (at least 1), so its samples lie in 0..1 before the
    // sign flip.
    const float div = std::max(1.0f, maxv[p]);
    std::complex<float>* d = data[size_t(p)].data();
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        float v = d[size_t(y) * n + x].real() / div;
        // Multiplying by (-1)^(x+y) moves the zero frequency from (0, 0) to (n/2, n/2).
        if ((x + y) & 1) v = -v;
        d[size_t(y) * n + x] = v;
      }
    // LXFft2D reports 0..n columns per plane, and the planes are laid end to end, so plane 1 of 3
    // covers 33..66 percent.
    auto report = [&](int column) { prog.Send(int(100.0 / (planes * double(n)) * (column + double(p) * n))); };
    if (!LXFft2D(d, n, false, true, report, &why)) return LXEffectFail(progress, why);
  }
  // The members change only after every plane has succeeded, so a failure keeps the previous
  // transform.
  planes_ = std::move(data);
  n_ = n;
  mode_ = mode;
  srcW_ = w;
  srcH_ = h;
  offX_ = ox;
  offY_ = oy;
  prog.Send(100);
  return true;
}

bool TLXFtImage::DrawSpectrum(TLXBitmap& target) const {
  TLXBitmap dst;
  if (planes_.empty() || !dst.Allocate(n_, n_, lx24RGB)) return false;
  const size_t count = size_t(n_) * n_;
  std::vector<float> d(count);
  for (int p = 0; p < PlaneCount(); ++p) {
    const std::complex<float>* f = planes_[size_t(p)].data();
    float lo = 0, hi = 0;
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
      const float m = std::abs(f[i]);
      // Magnitudes below 0.00001 count as 0; the others become log(sqrt(m)), half their logarithm,
      // which can be negative, so lo and hi come from the data.
      const float v = m < 0.00001f ? 0.0f : std::log(std::sqrt(m));
      d[i] = v;
      if (first || v < lo) lo = v;
      if (first || v > hi) hi = v;
      first = false;
    }
    const float range = hi - lo;
    for (int y = 0; y < n_; ++y) {
      uint8_t* row = dst.Scanline(y);
      for (int x = 0; x < n_; ++x) {
        // The range lo..hi is stretched to 0..255; a flat plane draws black.
        const float v = range > 0 ? std::trunc((d[size_t(y) * n_ + x] - lo) / range * 255.0f) : 0.0f;
        const uint8_t b = uint8_t(std::clamp(v, 0.0f, 255.0f));
        // Scanlines hold blue, green, red, so plane p (0 red, 1 green, 2 blue) goes to byte 2 - p.
        if (mode_ == lxftGrey) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = b;
        else row[3 * x + 2 - p] = b;  // planes red, green, blue
      }
    }
  }
  LXReplacePixels(target, dst, nullptr);
  return true;
}

void TLXFtImage::SetFrequencies(const TLXMask& mask, float re, float im) {
  const int w = std::min(mask.Width(), n_), h = std::min(mask.Height(), n_);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mask.GetPixel(x, y))
        for (auto& p : planes_) p[size_t(y) * n_ + x] = std::complex<float>(re, im);
}

void TLXFtImage::SetFrequencyRect(int x1, int y1, int x2, int y2, float re, float im) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, n_ - 1);
  y2 = std::min(y2, n_ - 1);
  // Corners are inclusive and clipped; reversed corners write nothing.
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x)
      for (auto& p : planes_) p[size_t(y) * n_ + x] = std::complex<float>(re, im);
}

bool TLXFtImage::Inverse(TLXBitmap& dst, const TLXProgressRecord* progress) const {
  if (planes_.empty()) return LXEffectFail(progress, "no transform to invert");
  TBusy busy(busy_);
  std::string why;
  auto out = std::make_unique<TLXBitmap>();
  if (!out->Allocate(srcW_, srcH_, lx24RGB)) return LXEffectFail(progress, "cannot allocate the inverse image");
  std::vector<std::complex<float>> work;
  try {
    work.resize(size_t(n_) * n_);
  } catch (const std::bad_alloc&) {
    return LXEffectFail(progress, "out of memory for the inverse transform");
  }
  TLXEffectProgress prog(progress);
  const int planes = PlaneCount();
  for (int p = 0; p < planes; ++p) {
    // The stored planes are copied into work, so Inverse leaves the transform intact and can be
    // repeated.
    std::copy(planes_[size_t(p)].begin(), planes_[size_t(p)].end(), work.begin());
    auto report = [&](int column) { prog.Send(int(100.0 / (planes * double(n_)) * (column + double(p) * n_))); };
    if (!LXFft2D(work.data(), n_, true, false, report, &why)) return LXEffectFail(progress, why);
    float lo = 0, hi = 0;
    for (size_t i = 0; i < work.size(); ++i) {
      // Taking the magnitude drops the (-1)^(x+y) signs that Forward applied.
      const float a = std::abs(work[i]);
      if (i == 0 || a < lo) lo = a;
      if (i == 0 || a > hi) hi = a;
    }
    const float range = hi - lo;
    for (int y = 0; y < srcH_; ++y) {
      uint8_t* row = out->Scanline(y);
      // Only the image's own rectangle is read back, though lo and hi span the whole square,
      // padding included.
      const std::complex<float>* s = work.data() + size_t(y + offY_) * n_ + offX_;
      for (int x = 0; x < srcW_; ++x) {
        const float v = range > 0 ? std::trunc((std::abs(s[x]) - lo) / range * 255.0f) : 0.0f;
        const uint8_t b = uint8_t(std::clamp(v, 0.0f, 255.0f));
        if (mode_ == lxftGrey) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = b;
        else row[3 * x + 2 - p] = b;
      }
    }
  }
  std::unique_ptr<TLXBitmap> alpha;
  // The target's alpha channel is kept only when it matches the source size; otherwise the result
  // has none.
  if (dst.HasAlphaChannel() && dst.Width() == srcW_ && dst.Height() == srcH_) alpha = dst.DetachAlphaChannel(false);
  LXReplacePixels(dst, *out, std::move(alpha));
  prog.Send(100);
  return true;
}

}  // namespace lx
