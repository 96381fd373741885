#include "proc/adjust_enhance.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "core/exception.h"
#include "core/limits.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "image/resample.h"
#include "proc/adjust_common.h"

namespace lx {

// ---------------------------------------------------------------------------
// Recursive Gaussian (Young, van Vliet and van Ginkel 2002) with the
// boundary values of Triggs and Sdika (2006): each end of a line is taken as
// continued for ever by its last sample.

namespace {

struct TGaussCoefs {
  double a1 = 0, a2 = 0, a3 = 0, B = 1;
  // Backward start values y[n], y[n+1], y[n+2] per unit deviation of the
  // forward result w[n-1], w[n-2], w[n-3] from the last input sample.
  double M[3][3] = {};

  explicit TGaussCoefs(double sigma) {
    const double q = sigma < 3.556 ? 0.5784 * sigma - 0.2568 + 0.0561 * sigma * sigma
                                   : 0.9804 * (sigma - 3.556) + 2.5091;
    const double q2 = q * q, q3 = q2 * q;
    const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q2 + 0.422205 * q3;
    a1 = (2.44413 * q + 2.85619 * q2 + 1.26661 * q3) / b0;
    a2 = -(1.4281 * q2 + 1.26661 * q3) / b0;
    a3 = 0.422205 * q3 / b0;
    B = 1 - (a1 + a2 + a3);
    // The continued forward response to each unit deviation decays
    // geometrically; run it far enough that the rest is below double
    // precision, then filter it backward from rest.
    const int K = 64 + int(std::ceil(sigma * 60));
    std::vector<double> w(size_t(K) + 0), y(size_t(K) + 0);
    for (int j = 0; j < 3; ++j) {
      double w1 = j == 0, w2 = j == 1, w3 = j == 2;
      for (int n = 0; n < K; ++n) {
        const double v = a1 * w1 + a2 * w2 + a3 * w3;
        w[size_t(n)] = v;
        w3 = w2, w2 = w1, w1 = v;
      }
      double y1 = 0, y2 = 0, y3 = 0;
      for (int n = K - 1; n >= 0; --n) {
        const double v = B * w[size_t(n)] + a1 * y1 + a2 * y2 + a3 * y3;
        y[size_t(n)] = v;
        y3 = y2, y2 = y1, y1 = v;
      }
      for (int i = 0; i < 3; ++i) M[i][j] = y[size_t(i)];
    }
  }
};

// Filters `lines` lines of n samples in lockstep: sample j of line i lies at
// base[i * lineStep + j * sampleStep]. tmp holds n * lines doubles. Columns
// are filtered several at a time so that each step reads neighbouring floats.
void GaussLines(const TGaussCoefs& c, float* base, int lines, int n, ptrdiff_t lineStep, ptrdiff_t sampleStep,
                std::vector<double>& tmp) {
  tmp.resize(size_t(n) * size_t(lines));
  const double a1 = c.a1, a2 = c.a2, a3 = c.a3, B = c.B;
  constexpr int kMax = 64;
  double s1[kMax], s2[kMax], s3[kMax];
  for (int i0 = 0; i0 < lines; i0 += kMax) {
    const int L = std::min(kMax, lines - i0);
    // Forward, each line started as if its first sample went on for ever.
    for (int i = 0; i < L; ++i) s1[i] = s2[i] = s3[i] = base[(i0 + i) * lineStep];
    for (int j = 0; j < n; ++j) {
      const float* x = base + j * sampleStep + i0 * lineStep;
      double* w = tmp.data() + size_t(j) * size_t(lines) + size_t(i0);
      for (int i = 0; i < L; ++i) {
        const double v = B * x[i * lineStep] + a1 * s1[i] + a2 * s2[i] + a3 * s3[i];
        w[i] = v;
        s3[i] = s2[i], s2[i] = s1[i], s1[i] = v;
      }
    }
    // Backward, started from the values of a line continued by its last sample.
    for (int i = 0; i < L; ++i) {
      const double up = base[(i0 + i) * lineStep + (n - 1) * sampleStep];
      auto W = [&](int j) { return tmp[size_t(std::max(j, 0)) * size_t(lines) + size_t(i0 + i)] - up; };
      const double d[3] = {W(n - 1), W(n - 2), W(n - 3)};
      s1[i] = up + c.M[0][0] * d[0] + c.M[0][1] * d[1] + c.M[0][2] * d[2];
      s2[i] = up + c.M[1][0] * d[0] + c.M[1][1] * d[1] + c.M[1][2] * d[2];
      s3[i] = up + c.M[2][0] * d[0] + c.M[2][1] * d[1] + c.M[2][2] * d[2];
    }
    for (int j = n - 1; j >= 0; --j) {
      float* x = base + j * sampleStep + i0 * lineStep;
      const double* w = tmp.data() + size_t(j) * size_t(lines) + size_t(i0);
      for (int i = 0; i < L; ++i) {
        const double v = B * w[i] + a1 * s1[i] + a2 * s2[i] + a3 * s3[i];
        x[i * lineStep] = float(v);
        s3[i] = s2[i], s2[i] = s1[i], s1[i] = v;
      }
    }
  }
}

// Blurs a width x height plane (rows contiguous) along rows then columns.
void GaussPlane(float* plane, int width, int height, double sigma, int threads, const std::function<void(int)>& report) {
  const TGaussCoefs c(sigma);
  LXRunRowBands(0, height, threads, [&](int first, int count, int band) {
    std::vector<double> tmp;
    for (int y = first; y < first + count; ++y) {
      GaussLines(c, plane + ptrdiff_t(y) * width, 1, width, 0, 1, tmp);
      if (band == 0) report(LXRowPercent(y - first + 1, count) / 2);
    }
  });
  constexpr int kBlock = 64;
  const int blocks = (width + kBlock - 1) / kBlock;
  LXRunRowBands(0, blocks, threads, [&](int first, int count, int band) {
    std::vector<double> tmp;
    for (int b = first; b < first + count; ++b) {
      const int x0 = b * kBlock, lines = std::min(kBlock, width - x0);
      GaussLines(c, plane + x0, lines, height, 1, width, tmp);
      if (band == 0) report(50 + LXRowPercent(b - first + 1, count) / 2);
    }
  });
}

}  // namespace

void LXRecursiveGaussLine(float* line, int n, ptrdiff_t stride, double sigma) {
  if (n < 3 || !(sigma > 0)) return;
  std::vector<double> tmp;
  GaussLines(TGaussCoefs(sigma), line, 1, n, 0, stride, tmp);
}

// ---------------------------------------------------------------------------
// Tone mapping

bool ToneMap(TLXBitmap& bmp, double gamma, double saturation, void* sender, const TLXProgressFunc& progress) {
  if (!(gamma > 0) || !std::isfinite(gamma)) throw ELXException("Gamma must be a number greater than 0");
  if (!std::isfinite(saturation)) throw ELXException("Saturation must be a number");
  if (bmp.PixelFormat() != lx24RGB) return false;
  if (bmp.IsEmpty()) return true;
  const int w = bmp.Width(), h = bmp.Height();
  // The picture sits at the top right of a canvas 8 pixels larger each way
  // whose new left columns and bottom rows are black.
  constexpr int kPad = 8;
  const int W = w + kPad, H = h + kPad;
  std::string why;
  if (!LXImageSizeAllowed(W, H, 64, &why)) throw ELXException("Tone mapping: " + why);
  std::vector<float> P, Q;  // P: luminance, then the adaptation T; Q: blur, then A
  try {
    P.assign(size_t(W) * size_t(H), 0.0f);
    Q.resize(size_t(W) * size_t(H));
  } catch (const std::bad_alloc&) {
    throw ELXException("Tone mapping: not enough memory for an image of " + std::to_string(w) + " x " +
                       std::to_string(h) + " pixels");
  }
  const int threads = LXAdjustThreads(int64_t(W) * H, &bmp);
  TLXRowProgress prog(sender, progress);
  int base = 0;
  auto report = [&](int p) { prog.Send(base + int(p * 0.09)); };
  auto endPass = [&] { base += 9; prog.Send(base); };

  // trunc(0.299 R + 0.587 G + 0.114 B): never negative and at most 255, so
  // the conversion to int truncates as trunc does.
  auto lumOf = [](const uint8_t* p) { return std::min(255, int(0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0])); };
  // 1. Luminance plane.
  LXRunRowBands(0, h, threads, [&](int first, int count, int band) {
    for (int y = first; y < first + count; ++y) {
      const uint8_t* row = bmp.Scanline(y);
      float* d = P.data() + size_t(y) * size_t(W) + kPad;
      if (row)
        for (int x = 0; x < w; ++x) d[x] = float(lumOf(row + 3 * int64_t(x)) / 255.0);
      if (band == 0) report(LXRowPercent(y - first + 1, count));
    }
  });
  endPass();
  // 2-3. Blur it (sigma 3), adapt: A = L (B + 1) / (L + B).
  std::copy(P.begin(), P.end(), Q.begin());
  GaussPlane(Q.data(), W, H, 3.0, threads, report);
  endPass();
  auto adapt = [&](const std::vector<float>& L, const std::vector<float>& Bl, std::vector<float>& out) {
    LXRunRowBands(0, H, threads, [&](int first, int count, int band) {
      for (size_t i = size_t(first) * size_t(W), e = size_t(first + count) * size_t(W); i < e; ++i) {
        const float l = L[i], b = Bl[i];
        out[i] = l + b > 0 ? l * (b + 1) / (l + b) : 0.0f;
      }
    });
  };
  adapt(P, Q, Q);
  endPass();
  // 4-5. Blur A (sigma 1.5) and adapt again: T = A (B2 + 1) / (A + B2).
  std::copy(Q.begin(), Q.end(), P.begin());
  GaussPlane(P.data(), W, H, 1.5, threads, report);
  endPass();
  adapt(Q, P, P);
  endPass();
  // 6. Rescale each channel by T * 255 / g22[Y], then correct with gamma.
  uint8_t g22[256], gg[256];
  for (int i = 0; i < 256; ++i) {
    g22[i] = ClampByte(Round(255 * std::pow(i / 255.0, 1 / 2.2)));
    gg[i] = ClampByte(Round(255 * std::pow(i / 255.0, 1 / gamma)));
  }
  g22[0] = 1;
  const double factor = saturation / 100;
  LXRunRowBands(0, h, threads, [&](int first, int count, int band) {
    for (int y = first; y < first + count; ++y) {
      uint8_t* row = bmp.Scanline(y);
      if (!row) continue;
      const float* t = P.data() + size_t(y) * size_t(W) + kPad;
      for (int x = 0; x < w; ++x) {
        uint8_t* p = row + 3 * int64_t(x);
        const double k = double(t[x]) * 255 / g22[lumOf(p)];
        uint8_t c[3];
        for (int j = 0; j < 3; ++j) {
          const double v = g22[p[j]] * k;  // not negative
          c[j] = gg[v >= 255 ? 255 : v <= 0 ? 0 : int(v)];
        }
        // 7. Saturation about the pixel's grey.
        const double z = 0.3 * c[2] + 0.59 * c[1] + 0.11 * c[0];
        for (int j = 0; j < 3; ++j) {
          const double v = z + factor * (c[j] - z);
          // Round to nearest, ties to even (as Round), without a library call.
          const double r = v <= -1 ? -1 : v >= 256 ? 256 : (v + 6755399441055744.0) - 6755399441055744.0;
          p[j] = r <= 0 ? 0 : r >= 255 ? 255 : uint8_t(r);
        }
      }
      if (band == 0) report(LXRowPercent(y - first + 1, count));
    }
  });
  endPass();
  return true;
}

// ---------------------------------------------------------------------------
// Automatic local enhancement

bool AutoEnhanceLocal(TLXBitmap& bmp, int window, double slope, int radius, double range, void* sender,
                      const TLXProgressFunc& progress) {
  if (window < 1) throw ELXException("The window of the automatic enhancement must be at least 1 pixel");
  if (!std::isfinite(slope) || !std::isfinite(range))
    throw ELXException("The slope and range of the automatic enhancement must be numbers");
  if (bmp.PixelFormat() != lx24RGB) return false;
  if (bmp.IsEmpty()) return true;
  const int W = bmp.Width(), H = bmp.Height();
  // 1. A copy reduced by the longer side to about `window` pixels (reducing
  // by the width alone would leave a tall narrow image at full height).
  const int k = std::max(1, std::max(W, H) / window);
  const int sw = std::max(1, W / k), sh = std::max(1, H / k);
  const int64_t N = int64_t(sw) * sh;
  TLXRowProgress prog(sender, progress);
  std::vector<uint8_t> small;  // sw x sh x 3, B G R
  std::vector<double> invd;    // 1 / d(dx, dy), indexed by |dy| * (2 sw - 1) + dx + sw - 1
  std::vector<float> R;        // per pixel and channel
  try {
    small.resize(size_t(N) * 3);
    invd.resize(size_t(sh) * size_t(2 * sw - 1));
    R.resize(size_t(N) * 3);
  } catch (const std::bad_alloc&) {
    throw ELXException("Automatic enhancement: not enough memory for a window of " + std::to_string(window));
  }
  if (k == 1) {
    for (int y = 0; y < sh; ++y) {
      const uint8_t* row = bmp.Scanline(y);
      if (row) std::copy(row, row + size_t(sw) * 3, small.begin() + ptrdiff_t(y) * sw * 3);
    }
  } else {
    TLXBitmap reduced(sw, sh, lx24RGB);
    if (reduced.IsEmpty()) throw ELXException("Automatic enhancement: cannot allocate the reduced copy");
    _ResampleEx(&bmp, &reduced, TResampleFilter(LXGlobalSettings().DefaultResampleFilter));
    for (int y = 0; y < sh; ++y) {
      const uint8_t* row = reduced.Scanline(y);
      if (row) std::copy(row, row + size_t(sw) * 3, small.begin() + ptrdiff_t(y) * sw * 3);
    }
  }
  // 2-3. Slope, limit and distances.
  const double sigma = std::tan(slope * M_PI / 180);
  const double limit = range / 100 * sigma * 255;
  for (int dy = 0; dy < sh; ++dy)
    for (int dx = -(sw - 1); dx < sw; ++dx)
      invd[size_t(dy) * size_t(2 * sw - 1) + size_t(dx + sw - 1)] =
          dx == 0 && dy == 0 ? 1.0 / 1000000.0 : 1.0 / std::sqrt(double(dx) * dx + double(dy) * dy);
  auto clampR = [=](double v) { return std::min(std::max(v, -limit), limit); };
  uint8_t vmin[3] = {255, 255, 255}, vmax[3] = {0, 0, 0};
  for (int64_t i = 0; i < N; ++i)
    for (int c = 0; c < 3; ++c) {
      vmin[c] = std::min(vmin[c], small[size_t(i) * 3 + size_t(c)]);
      vmax[c] = std::max(vmax[c], small[size_t(i) * 3 + size_t(c)]);
    }
  // 4. Rate every pixel of the copy against all the others.
  const int threads = LXAdjustThreads(N * N / 64, &bmp);
  LXRunRowBands(0, sh, threads, [&](int first, int count, int band) {
    for (int py = first; py < first + count; ++py) {
      for (int px = 0; px < sw; ++px) {
        const uint8_t* P = small.data() + (size_t(py) * size_t(sw) + size_t(px)) * 3;
        double num[3] = {0, 0, 0}, den = 0;
        const double vp[3] = {double(P[0]), double(P[1]), double(P[2])};
        for (int jy = 0; jy < sh; ++jy) {
          const double* id = invd.data() + size_t(std::abs(jy - py)) * size_t(2 * sw - 1) + size_t(sw - 1 - px);
          const uint8_t* J = small.data() + size_t(jy) * size_t(sw) * 3;
          double n0 = 0, n1 = 0, n2 = 0, dd = 0;
          for (int jx = 0; jx < sw; ++jx) {
            const double wgt = id[jx];
            n0 += clampR((vp[0] - J[3 * jx]) * sigma) * wgt;
            n1 += clampR((vp[1] - J[3 * jx + 1]) * sigma) * wgt;
            n2 += clampR((vp[2] - J[3 * jx + 2]) * sigma) * wgt;
            dd += wgt;
          }
          num[0] += n0, num[1] += n1, num[2] += n2, den += dd;
        }
        for (int c = 0; c < 3; ++c) {
          // The largest |r| is reached at the smallest or the largest value.
          const double m = std::max(std::abs(clampR((vp[c] - vmin[c]) * sigma)), std::abs(clampR((vp[c] - vmax[c]) * sigma)));
          double div = m * den;
          if (div == 0) div = 1;
          R[(size_t(py) * size_t(sw) + size_t(px)) * 3 + size_t(c)] = float(num[c] / div);
        }
      }
      if (band == 0) prog.Send(int(std::trunc(double(py - first) / count * 50)));
    }
  });
  // 5. Stretch each channel of the ratings to 0..255.
  float rmin[3] = {100000, 100000, 100000}, rmax[3] = {-100000, -100000, -100000};
  for (int64_t i = 0; i < N; ++i)
    for (int c = 0; c < 3; ++c) {
      rmin[c] = std::min(rmin[c], R[size_t(i) * 3 + size_t(c)]);
      rmax[c] = std::max(rmax[c], R[size_t(i) * 3 + size_t(c)]);
    }
  std::vector<uint8_t> enh(size_t(N) * 3);
  for (int c = 0; c < 3; ++c) {
    const double f = rmax[c] == rmin[c] ? 0.0 : 255.0 / (double(rmax[c]) - rmin[c]);
    for (int64_t i = 0; i < N; ++i)
      enh[size_t(i) * 3 + size_t(c)] = ClampByte(Round((double(R[size_t(i) * 3 + size_t(c)]) - rmin[c]) * f));
  }
  // 6. Transfer to the full image. Every full-size pixel that falls in the
  // same small pixel searches the same neighbourhood, so the mapping of each
  // value is tabled once per small pixel and channel.
  // The copy keeps the picture's proportions unless one side had to be
  // raised to 1 pixel; then rows are placed by the height's own factor.
  const double f = double(W) / sw;
  const double fy = (W / k == 0 || H / k == 0) ? double(H) / sh : f;
  const int r = radius;
  auto buildRow = [&](int sy, std::vector<uint8_t>& lut) {
    lut.resize(size_t(sw) * 3 * 256);
    const int ry1 = std::max(0, sy - 1), ry2 = std::min(sh - 1, sy + 1);
    for (int sx = 0; sx < sw; ++sx) {
      const int rx1 = std::max(0, sx - r), rx2 = std::min(sw - 1, sx + r);
      for (int c = 0; c < 3; ++c) {
        int firstE[256];
        std::fill(std::begin(firstE), std::end(firstE), -1);
        for (int yy = ry1; yy <= ry2; ++yy)
          for (int xx = rx1; xx <= rx2; ++xx) {
            const size_t i = (size_t(yy) * size_t(sw) + size_t(xx)) * 3 + size_t(c);
            if (firstE[small[i]] < 0) firstE[small[i]] = enh[i];
          }
        int aboveO[256], aboveE[256];
        int o = 255, e = 255;
        bool found = false;
        for (int v = 255; v >= 0; --v) {
          if (firstE[v] >= 0) o = v, e = firstE[v], found = true;
          aboveO[v] = found ? o : 255;
          aboveE[v] = found ? e : 255;
        }
        uint8_t* out = lut.data() + (size_t(sx) * 3 + size_t(c)) * 256;
        int bo = 0, be = 0;
        for (int v = 0; v < 256; ++v) {
          if (firstE[v] >= 0) bo = v, be = firstE[v];
          const double num = double(aboveE[v] - be) * (v - bo);
          out[v] = ClampByte(Round(num / std::max(1, aboveO[v] - bo) + be));
        }
      }
    }
  };
  std::vector<int> colOf(static_cast<size_t>(W), 0);
  for (int x = 0; x < W; ++x) colOf[size_t(x)] = std::min(sw - 1, int(std::trunc(x / f)));
  const int threads2 = LXAdjustThreads(int64_t(W) * H, &bmp);
  LXRunRowBands(0, H, threads2, [&](int first, int count, int band) {
    std::vector<uint8_t> lut;
    int cached = -1;
    for (int y = first; y < first + count; ++y) {
      const int sy = std::min(sh - 1, int(std::trunc(y / fy)));
      if (sy != cached) buildRow(sy, lut), cached = sy;
      uint8_t* row = bmp.Scanline(y);
      if (row)
        for (int x = 0; x < W; ++x) {
          const uint8_t* t = lut.data() + size_t(colOf[size_t(x)]) * 3 * 256;
          uint8_t* p = row + 3 * int64_t(x);
          p[0] = t[p[0]];
          p[1] = t[256 + p[1]];
          p[2] = t[512 + p[2]];
        }
      if (band == 0) prog.Send(int(std::trunc(double(y - first) / count * 50 + 50)));
    }
  });
  return true;
}

}  // namespace lx
