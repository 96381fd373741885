// TIOParams: everything known about an image file apart from its pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_params.h"
#include "codecs/gif/gif_params.h"
#include "codecs/ico/ico_params.h"
#include "codecs/jpeg/jpeg_params.h"
#include "codecs/jpeg2000/jp2_params.h"
#include "codecs/pcx/pcx_params.h"
#include "codecs/png/png_params.h"
#include "codecs/pxm/pxm_params.h"
#include "codecs/tga/tga_params.h"
#include "codecs/tiff/exif_params.h"
#include "codecs/tiff/tiff_params.h"
#include "codecs/tiff_annot/imaging_annot.h"
#include "codecs/tiff_annot/lumirex_annot.h"
#include "core/dictionary.h"
#include "core/icc.h"
#include "core/lx_types.h"
#include "io/markers.h"

namespace lx {

class TLXBitmap;
class TLXStream;

class TIOParams : public TLXBmpParams,
                  public TLXPcxParams,
                  public TLXGifParams,
                  public TLXTgaParams,
                  public TLXPxmParams,
                  public TLXTiffParams,
                  public TLXPngParams,
                  public TLXJpegParams,
                  public TLXIcoParams,
                  public TLXJ2000Params,
                  public TLXExifParams {
 public:
  /// Owned by a container (its size is used on reset, DpiX/DpiY kept).
  explicit TIOParams(TLXBitmap* ownerBitmap = nullptr);
  /// Owned by an input/output component: ownerBitmap answers its container.
  explicit TIOParams(std::function<TLXBitmap*()> ownerBitmap);
  ~TIOParams();
  TIOParams(const TIOParams&) = delete;
  TIOParams& operator=(const TIOParams&) = delete;

  // Common fields
  TLXDictionary Dict;
  int32_t BitsPerSample = 8;
  std::string FileName;
  int32_t SamplesPerPixel = 3;
  int32_t Width = 0, Height = 0;
  int32_t FileType = 0;
  bool ReadMetadata = true;
  bool IsResource = false;
  int32_t FileWidth = 0, FileHeight = 0;
  bool IsNativePixelFormat = false;
  std::vector<TRGB> ColorMap;
  int32_t ColorMapCount = 0;
  /// Display time of one frame of a video, in milliseconds.
  double AVI_FrameDelayTime = 0;

  int32_t ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int32_t v);
  int32_t ImageCount() const { return imageCount_; }
  void SetImageCount(int32_t v);
  bool GetThumbnail() const { return getThumbnail_; }
  void SetGetThumbnail(bool v);
  bool AdjustOrientation() const { return adjustOrientation_; }
  void SetAdjustOrientation(bool v);
  int32_t DpiX() const { return dpiX_; }
  void SetDpiX(int32_t v);
  int32_t DpiY() const { return dpiY_; }
  void SetDpiY(int32_t v);
  /// Also sets the EXIF orientation.
  void SetTiffOrientation(int32_t v);
  /// EXIF resolution setters store the rounded value in DpiX/DpiY.
  void SetEXIF_XResolution(double v);
  void SetEXIF_YResolution(double v);
  /// Replaces ColorMap with n entries and sets ColorMapCount.
  void SetColorMap(const TRGB* entries, int n);

  // Metadata holders
  TLXMarkerList JpegMarkers;
  TLXIPTCInfoList IPTC_Info;
  std::string XMP_Info() const { return xmp_; }
  void SetXMP_Info(const std::string& packet);
  std::vector<std::string> GIF_Comments;
  std::vector<std::string> PNG_TextKeys, PNG_TextValues;
  std::vector<uint8_t> ImagingAnnot;  ///< imaging annotations block (tag 32932), as read
  std::vector<uint8_t> LumirexAnnot;  ///< the pack's own annotation block, signed
  /// The imaging annotations as marks, parsed from ImagingAnnot on first use
  /// (and again whenever ImagingAnnot was replaced since). A block that does
  /// not parse gives the marks read before its fault.
  TLXImagingAnnot& ImagingAnnotations();
  /// What writers store in tag 32932: the marks when they were changed
  /// through ImagingAnnotations (UserChanged), else the block as read, so
  /// records this system does not know survive a load and save.
  std::vector<uint8_t> ImagingAnnotBlock() const;
  /// The pack's annotation holder, over LumirexAnnot.
  TLXLumirexAnnot& LumirexAnnotations() { return lumirexAnnot_; }
  TLXICC& InputICCProfile();
  TLXICC& DefaultICCProfile();
  TLXICC& OutputICCProfile();
  bool HasInputICCProfile() const { return inputIcc_ != nullptr; }

  // Operations
  void Reset();
  void Assign(const TIOParams& src);
  /// Clears the metadata selected by flags (0: all eight kinds).
  void ResetInfo(int flags = 0);
  /// Resets the EXIF group and deletes the first APP1 "Exif" marker.
  void ClearEXIF();
  void CopyEXIF(TIOParams& dst, bool withThumbnail) const;
  void SetFromPixelFormat(TLXPixelFormat f);
  void PreviewLoadOptions(int width, int height, bool fast);
  /// Frame delay in milliseconds for multi-frame formats.
  int FrameDelay() const;

  // Persistence (magic "LXIOPARAMSMAGIC", version 80)
  static constexpr int32_t kStreamVersion = 80;
  void SaveToStream(TLXStream& s) const;
  /// Reads every field the stored version contains and leaves the others.
  /// Raises ELXException on a wrong magic when checkMagic, and on a stream
  /// that ends early or holds impossible lengths.
  void LoadFromStream(TLXStream& s, bool checkMagic = true);

 private:
  std::function<TLXBitmap*()> ownerBitmap_;
  bool ownerIsBitmap_ = false;
  int32_t imageIndex_ = 0, imageCount_ = 0;
  bool getThumbnail_ = false, adjustOrientation_ = false;
  int32_t dpiX_ = 300, dpiY_ = 300;
  std::string xmp_;
  std::unique_ptr<TLXICC> inputIcc_, defaultIcc_, outputIcc_;
  std::unique_ptr<TLXImagingAnnot> imagingAnnot_;
  std::vector<uint8_t> imagingAnnotSource_;  ///< the ImagingAnnot bytes imagingAnnot_ was parsed from
  TLXLumirexAnnot lumirexAnnot_{LumirexAnnot};
};

}  // namespace lx
