// The Jpeg group of TIOParams: reader and writer options of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

/// Colour spaces of JpegColorSpace (stored values).
enum TLXJpegColorSpace : uint8_t { lxjRGB = 0, lxjGrayScale = 1, lxjYCbCr = 2, lxjCMYK = 3, lxjYCbCrK = 4 };
/// DCT methods of JpegDctMethod.
enum TLXJpegDctMethod : uint8_t { lxjISlow = 0, lxjIFast = 1, lxjFloat = 2 };

struct TLXJpegParams {
  /// Reader: the file's colour space; writer: the colour space to encode in.
  uint8_t JpegColorSpace = lxjYCbCr;
  /// Writer: quality 1..100 (baseline tables forced).
  int32_t JpegQuality = 80;
  uint8_t JpegDctMethod = lxjISlow;
  /// Chroma sampling for YCbCr output: 0 luma 2x1, 1 luma 2x2, 2 luma 1x1.
  uint8_t JpegSubsampling = 1;
  bool JpegOptimalHuffman = false;
  /// Writer: the library's input smoothing factor 0..100.
  int32_t JpegSmoothing = 0;
  /// Reader: the file is progressive; writer: write a progressive file.
  bool JpegProgressive = false;
  /// Reader: 0 automatic (from Width/Height), 1 full, 2 half, 3 quarter, 4 eighth.
  uint8_t JpegScale = 1;
  /// Reader: the scale denominator used (1, 2, 4 or 8).
  int32_t JpegScaleUsed = 1;
  /// Reader: number of library warnings and the last message code.
  int32_t JpegWarningCount = 0;
  int32_t JpegWarningCode = 0;
  /// Reader: deliver the EXIF thumbnail instead of the main image when there is one.
  bool JpegGetExifThumbnail = false;
  /// Reader: rotate/flip the image as the EXIF orientation says.
  bool JpegAdjustOrientation = false;

  /// Restores the group's defaults.
  void ResetJpegGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SaveJpegGroup(TLXStreamWriter& w) const;
  void LoadJpegGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
