// Fourier image: the two-dimensional discrete Fourier transform of a
// picture, centred in a square of a power-of-two side, its spectrum picture,
// editing of frequencies and the inverse transform back to a picture.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/lx_types.h"
#include "core/progress.h"

namespace lx {

class TLXBitmap;
class TLXMask;

class TLXFtImage {
 public:
  /// Modes: one transform per colour channel, or one of the grey values.
  enum : int { lxftColour = 1, lxftGrey = 2 };

  TLXFtImage() = default;
  TLXFtImage(const TLXFtImage&) = delete;
  TLXFtImage& operator=(const TLXFtImage&) = delete;

  /// Bytes the planes of a forward transform of a width x height image take.
  static int64_t MemoryNeeded(int64_t width, int64_t height, int mode);

  /// Forward transform of src (converted to 24-bit colour on a copy when it
  /// is another format): the image is centred in an N x N square of zeros
  /// (N the smallest power of two holding both sides), each plane divided by
  /// its largest value (at least 1) with every sample at odd x + y negated,
  /// which puts frequency 0 at (N/2, N/2), then transformed rows first and
  /// columns after with the unitary scale N^-1/2 per pass. Refuses, with a
  /// reason, a size whose planes the memory rules do not allow.
  bool Forward(TLXBitmap& src, int mode, const TLXProgressRecord* progress = nullptr);

  /// The spectrum picture (N x N, lx24RGB): ln(sqrt |F|) of each frequency
  /// scaled linearly to 0..255 (magnitudes below 0.00001 count as 0); grey
  /// mode writes all three channels, colour mode each plane to its channel.
  /// dst loses its alpha channel.
  bool DrawSpectrum(TLXBitmap& dst) const;

  /// Sets every plane's value to (re, im) at the selected points of mask
  /// (N x N; its samples at (x, y) select frequency (x, y)).
  void SetFrequencies(const TLXMask& mask, float re, float im);
  /// The same for an inclusive rectangle of frequencies (clipped to the square).
  void SetFrequencyRect(int x1, int y1, int x2, int y2, float re, float im);

  /// Inverse transform: |values| of each plane rescaled from their range to
  /// 0..255 (all 0 when flat), the part at the centring offsets written into
  /// dst, made lx24RGB of the source size; dst keeps its alpha channel when
  /// it has the source size. The transform itself is kept.
  bool Inverse(TLXBitmap& dst, const TLXProgressRecord* progress = nullptr) const;

  bool Empty() const { return planes_.empty(); }
  bool Busy() const { return busy_; }
  int N() const { return n_; }
  int Mode() const { return mode_; }
  int SourceWidth() const { return srcW_; }
  int SourceHeight() const { return srcH_; }
  int OffsetX() const { return offX_; }
  int OffsetY() const { return offY_; }
  int PlaneCount() const { return int(planes_.size()); }
  /// Plane p (0..PlaneCount() - 1; colour: red, green, blue), N x N row by row.
  std::complex<float>* Plane(int p) { return planes_[size_t(p)].data(); }
  const std::complex<float>* Plane(int p) const { return planes_[size_t(p)].data(); }

  /// Progress routine used when an operation gets no record.
  TLXProgressFunc OnProgress;

 private:
  int n_ = 0, mode_ = lxftColour, srcW_ = 0, srcH_ = 0, offX_ = 0, offY_ = 0;
  std::vector<std::vector<std::complex<float>>> planes_;
  mutable bool busy_ = false;
};

/// Two-dimensional transform of an n x n plane in place (n a power of two),
/// scaled by 1/n: forward (e^-) or inverse (e^+). When realInput is set the
/// imaginary parts are taken as 0 (the rows go through a real transform and
/// half the columns are found by symmetry). progress(column) is called by
/// one thread after columns of the column pass (may be empty).
bool LXFft2D(std::complex<float>* data, int n, bool inverse, bool realInput,
             const std::function<void(int column)>& progress = {}, std::string* why = nullptr);

}  // namespace lx
