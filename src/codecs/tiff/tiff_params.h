// The Tiff group of TIOParams: reader and writer options of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"
#include "core/settings.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

struct TLXTiffParams {
  // Reading
  /// Page (IFD of the main chain) to read, from 0; the group's copy of ImageIndex.
  int32_t TiffImageIndex = 0;
  /// When >= 0, read that entry of the page's SubIFDs instead.
  int32_t TiffSubIndex = -1;
  /// When >= 0 and the page is tiled, read only that tile as the image.
  int32_t TiffGetTile = -1;
  /// Pages in the main chain; the group's copy of ImageCount.
  int32_t TiffImageCount = 0;
  /// 0 Uncompressed, 1 CCITT1D, 2 G3Fax1D, 3 G3Fax2D, 4 G4Fax, 5 LZW,
  /// 6 OldJpeg, 7 JPEG, 8 Packbits, 9 ZIP, 10 Deflate, 11 Unknown.
  uint8_t TiffCompression = 0;
  /// 0 WhiteIsZero, 1 BlackIsZero, 2 RGB, 3 RGBPalette, 4 TransPMask, 5 CMYK,
  /// 6 YCbCr, 7 CIELab.
  uint8_t TiffPhotometric = 2;
  int32_t TiffPlanarConfig = 1;
  int32_t TiffFillOrder = 1;
  /// Orientation tag value; TIOParams::SetTiffOrientation also sets the EXIF orientation.
  int32_t TiffOrientation = 1;
  int32_t TiffNewSubfileType = 0;
  std::string TiffDocumentName, TiffImageDescription, TiffPageName;
  int32_t TiffPageNumber = -1, TiffPageCount = -1;
  /// Page position (tags 286, 287) in inches.
  double TiffXPos = 0, TiffYPos = 0;
  /// The file is little-endian ("II").
  bool TiffByteOrder = true;
  bool TiffBigTiff = false;
  /// Raw values of tags 34377 and 37724.
  std::vector<uint8_t> TiffPhotoshopResources, TiffImageSourceData;
  /// Apply the orientation tag to the decoded image; the group's copy of AdjustOrientation.
  bool TiffAdjustOrientation = false;
  /// LZW coders of this parameter set, copied from the global settings at reset.
  TLXTiffLzwHook TiffLzwDecoder = nullptr;
  TLXTiffLzwHook TiffLzwEncoder = nullptr;
  // Writing
  int32_t TiffJpegQuality = 80;
  /// JPEG colour space of JPEG pages (values of the JPEG group's colour space).
  uint8_t TiffJpegColorSpace = 2;
  /// Deflate level: 0 fastest, 1 default, 2 maximum.
  uint8_t TiffZipLevel = 1;
  /// Number of strips to cut the image into (0: automatic).
  int32_t TiffStripCount = 0;

  /// Restores the group's defaults.
  void ResetTiffGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SaveTiffGroup(TLXStreamWriter& w) const;
  void LoadTiffGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
