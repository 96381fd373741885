// The EXIF group of TIOParams: camera metadata read from EXIF blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lx {

class TLXBitmap;
class TLXStreamWriter;
class TLXStreamReader;

struct TLXExifParams {
  TLXExifParams();
  ~TLXExifParams();
  TLXExifParams(const TLXExifParams&) = delete;
  TLXExifParams& operator=(const TLXExifParams&) = delete;

  bool EXIF_HasEXIFData = false;
  double EXIF_XResolution = 0, EXIF_YResolution = 0;
  int EXIF_Orientation = 0;
  std::unique_ptr<TLXBitmap> EXIF_Bitmap;  ///< the EXIF thumbnail, or none

  /// Resets every EXIF field (strings empty, numbers -1, resolutions 0,
  /// orientation 0) and frees the thumbnail. The marker side of ClearEXIF is
  /// done by TIOParams.
  void ResetExifGroup();
  /// Copies the group (and a copy of the thumbnail when withThumbnail).
  void CopyExifGroupTo(TLXExifParams& dst, bool withThumbnail) const;
  void SaveExifGroup(TLXStreamWriter& w) const;
  void LoadExifGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
