// The EXIF group of TIOParams: camera metadata read from EXIF blocks (the
// EXIF, GPS and interoperability fields), and the EXIF thumbnail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tiff/maker_note.h"

namespace lx {

class TLXBitmap;
class TLXStreamWriter;
class TLXStreamReader;

// Field lists: X(name, default). Integers and floating values default as
// listed; strings start empty. Arrays hold a fixed number of values.
#define LX_EXIF_INT_FIELDS(X)                                                                                 \
  X(EXIF_ResolutionUnit, -1) X(EXIF_YCbCrPositioning, -1) X(EXIF_XPRating, -1) X(EXIF_ExposureProgram, -1)   \
  X(EXIF_MeteringMode, -1) X(EXIF_LightSource, -1) X(EXIF_Flash, -1) X(EXIF_ColorSpace, -1)                  \
  X(EXIF_ExifImageWidth, 0) X(EXIF_ExifImageHeight, 0) X(EXIF_FocalPlaneResolutionUnit, -1)                  \
  X(EXIF_SensingMethod, -1) X(EXIF_FileSource, -1) X(EXIF_SceneType, -1) X(EXIF_ExposureMode, -1)            \
  X(EXIF_WhiteBalance, -1) X(EXIF_FocalLengthIn35mmFilm, -1) X(EXIF_SceneCaptureType, -1)                    \
  X(EXIF_GainControl, -1) X(EXIF_Contrast, -1) X(EXIF_Saturation, -1) X(EXIF_Sharpness, -1)                  \
  X(EXIF_SubjectDistanceRange, -1)

#define LX_EXIF_FLOAT_FIELDS(X)                                                                               \
  X(EXIF_ExposureTime, -1) X(EXIF_FNumber, -1) X(EXIF_CompressedBitsPerPixel, 0) X(EXIF_ShutterSpeedValue, -1) \
  X(EXIF_ApertureValue, -1) X(EXIF_BrightnessValue, -1000) X(EXIF_ExposureBiasValue, -1000)                  \
  X(EXIF_MaxApertureValue, -1) X(EXIF_SubjectDistance, -1) X(EXIF_FocalLength, -1)                           \
  X(EXIF_FocalPlaneXResolution, -1) X(EXIF_FocalPlaneYResolution, -1) X(EXIF_ExposureIndex, -1)              \
  X(EXIF_DigitalZoomRatio, -1) X(EXIF_Gamma, -1) X(EXIF_GPSAltitude, -1) X(EXIF_GPSDOP, -1)                   \
  X(EXIF_GPSSpeed, -1) X(EXIF_GPSTrack, -1) X(EXIF_GPSImgDirection, -1) X(EXIF_GPSDestBearing, -1)           \
  X(EXIF_GPSDestDistance, -1)

#define LX_EXIF_STRING_FIELDS(X)                                                                              \
  X(EXIF_ImageDescription) X(EXIF_Make) X(EXIF_Model) X(EXIF_Software) X(EXIF_DateTime) X(EXIF_Artist)        \
  X(EXIF_Copyright) X(EXIF_XPTitle) X(EXIF_XPComment) X(EXIF_XPAuthor) X(EXIF_XPKeywords) X(EXIF_XPSubject)  \
  X(EXIF_ExifVersion) X(EXIF_DateTimeOriginal) X(EXIF_DateTimeDigitized) X(EXIF_UserComment)                 \
  X(EXIF_UserCommentCode) X(EXIF_SubsecTime) X(EXIF_SubsecTimeOriginal) X(EXIF_SubsecTimeDigitized)          \
  X(EXIF_FlashPixVersion) X(EXIF_RelatedSoundFile) X(EXIF_ImageUniqueID) X(EXIF_CameraOwnerName)              \
  X(EXIF_BodySerialNumber) X(EXIF_LensMake) X(EXIF_LensModel) X(EXIF_LensSerialNumber) X(EXIF_GPSVersionID)   \
  X(EXIF_GPSLatitudeRef) X(EXIF_GPSLongitudeRef) X(EXIF_GPSAltitudeRef) X(EXIF_GPSSatellites)                \
  X(EXIF_GPSStatus) X(EXIF_GPSMeasureMode) X(EXIF_GPSSpeedRef) X(EXIF_GPSTrackRef) X(EXIF_GPSImgDirectionRef) \
  X(EXIF_GPSMapDatum) X(EXIF_GPSDestLatitudeRef) X(EXIF_GPSDestLongitudeRef) X(EXIF_GPSDestBearingRef)       \
  X(EXIF_GPSDestDistanceRef) X(EXIF_GPSDateStamp) X(EXIF_InteropIndex) X(EXIF_InteropVersion)

// X(name, count, default)
#define LX_EXIF_ARRAY_FIELDS(X)                                                                               \
  X(EXIF_WhitePoint, 2, -1) X(EXIF_PrimaryChromaticities, 6, -1) X(EXIF_YCbCrCoefficients, 3, -1)            \
  X(EXIF_ReferenceBlackWhite, 6, -1) X(EXIF_SubjectArea, 4, -1) X(EXIF_ISOSpeedRatings, 2, 0)                \
  X(EXIF_SubjectLocation, 2, -1) X(EXIF_GPSLatitude, 3, -1) X(EXIF_GPSLongitude, 3, -1)                      \
  X(EXIF_GPSTimeStamp, 3, -1) X(EXIF_GPSDestLatitude, 3, -1) X(EXIF_GPSDestLongitude, 3, -1)

struct TLXExifParams {
  TLXExifParams();
  ~TLXExifParams();
  TLXExifParams(const TLXExifParams&) = delete;
  TLXExifParams& operator=(const TLXExifParams&) = delete;

  bool EXIF_HasEXIFData = false;
  double EXIF_XResolution = 0, EXIF_YResolution = 0;
  int EXIF_Orientation = 0;
  std::unique_ptr<TLXBitmap> EXIF_Bitmap;  ///< the EXIF thumbnail, or none
  /// The maker note bytes as found in the file.
  std::vector<uint8_t> EXIF_MakerNote;
  /// The maker note parsed for rebuilding at its place in a written file.
  TLXTagsHandler EXIF_MakerNoteHandler;

#define LX_DECL_INT(n, d) int32_t n = d;
#define LX_DECL_FLOAT(n, d) double n = d;
#define LX_DECL_STRING(n) std::string n;
#define LX_DECL_ARRAY(n, c, d) double n[c];
  LX_EXIF_INT_FIELDS(LX_DECL_INT)
  LX_EXIF_FLOAT_FIELDS(LX_DECL_FLOAT)
  LX_EXIF_STRING_FIELDS(LX_DECL_STRING)
  LX_EXIF_ARRAY_FIELDS(LX_DECL_ARRAY)
#undef LX_DECL_INT
#undef LX_DECL_FLOAT
#undef LX_DECL_STRING
#undef LX_DECL_ARRAY

  /// Resets every EXIF field (strings empty, numbers -1, resolutions 0,
  /// orientation 0) and frees the thumbnail. The marker side of ClearEXIF is
  /// done by TIOParams.
  void ResetExifGroup();
  /// Copies the group (and a copy of the thumbnail when withThumbnail).
  void CopyExifGroupTo(TLXExifParams& dst, bool withThumbnail) const;
  void SaveExifGroup(TLXStreamWriter& w) const;
  void LoadExifGroup(TLXStreamReader& r, int version);
};

/// Transforms the bitmap (and its alpha channel) as EXIF/TIFF orientation o
/// says: 2 mirror left-right, 3 rotate 180, 4 mirror top-bottom, 5 transpose,
/// 6 rotate 90 clockwise, 7 transverse, 8 rotate 90 counter-clockwise. Other
/// values leave it unchanged.
void ApplyExifOrientation(TLXBitmap& bmp, int orientation);

}  // namespace lx
