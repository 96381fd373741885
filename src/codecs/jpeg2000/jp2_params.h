// The JPEG 2000 group of TIOParams: reader and writer options.
#pragma once

#include <cstdint>

namespace lx {

/// Colour spaces of J2000ColorSpace (stored values).
enum TLXJ2000ColorSpace : uint8_t { lxj2GrayScale = 0, lxj2RGB = 1, lxj2YCbCr = 2 };

struct TLXJ2000Params {
  /// Writer: size of the compressed data as a fraction of the uncompressed
  /// size (0.07 is about 14:1). 0 or 1 and above write without loss.
  double J2000Rate = 0.07;
  /// Writer: how colour is coded: 0 one grey component, 1 three RGB
  /// components coded apart, 2 three components through the codestream's
  /// YCbCr transform. Readers always deliver RGB or grey.
  uint8_t J2000ColorSpace = lxj2RGB;
  /// Writer: target quality as a peak signal-to-noise ratio in dB; when above
  /// 0 it is used instead of J2000Rate.
  double J2000Quality = 0;
  /// Writer: reversible wavelet and no rate limit (exact round trip).
  bool J2000Lossless = false;
  /// Reader: number of highest resolution levels to discard (each halves the
  /// size); limited to what the file holds. Fast previews of large images.
  int32_t J2000Reduce = 0;
  /// Reader: the number of resolution levels the file holds.
  int32_t J2000Resolutions = 0;

  /// Restores the group's defaults.
  void ResetJ2000Group();
};

}  // namespace lx
