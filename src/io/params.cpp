#include "io/params.h"

#include "core/exception.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "image/bitmap.h"

namespace lx {

TIOParams::TIOParams(TLXBitmap* ownerBitmap) : ownerIsBitmap_(ownerBitmap != nullptr) {
  if (ownerBitmap) ownerBitmap_ = [ownerBitmap] { return ownerBitmap; };
  Reset();
}

TIOParams::TIOParams(std::function<TLXBitmap*()> ownerBitmap) : ownerBitmap_(std::move(ownerBitmap)) { Reset(); }

TIOParams::~TIOParams() = default;

void TIOParams::SetImageIndex(int32_t v) { imageIndex_ = v; }
void TIOParams::SetImageCount(int32_t v) { imageCount_ = v; }
void TIOParams::SetGetThumbnail(bool v) {
  getThumbnail_ = v;
  JpegGetExifThumbnail = v;
}
void TIOParams::SetAdjustOrientation(bool v) {
  adjustOrientation_ = v;
  JpegAdjustOrientation = v;
}

void TIOParams::SetDpiX(int32_t v) {
  dpiX_ = v;
  EXIF_XResolution = v;
}
void TIOParams::SetDpiY(int32_t v) {
  dpiY_ = v;
  EXIF_YResolution = v;
}
void TIOParams::SetEXIF_XResolution(double v) {
  EXIF_XResolution = v;
  dpiX_ = int32_t(Round(v));
}
void TIOParams::SetEXIF_YResolution(double v) {
  EXIF_YResolution = v;
  dpiY_ = int32_t(Round(v));
}

void TIOParams::SetColorMap(const TRGB* entries, int n) {
  ColorMap.assign(entries, entries + (n > 0 ? n : 0));
  ColorMapCount = int32_t(ColorMap.size());
}

void TIOParams::SetXMP_Info(const std::string& packet) { xmp_ = packet; }

TLXICC& TIOParams::InputICCProfile() {
  if (!inputIcc_) inputIcc_ = std::make_unique<TLXICC>();
  return *inputIcc_;
}
TLXICC& TIOParams::DefaultICCProfile() {
  if (!defaultIcc_) {
    defaultIcc_ = std::make_unique<TLXICC>();
    defaultIcc_->SetSRGB();
  }
  return *defaultIcc_;
}
TLXICC& TIOParams::OutputICCProfile() {
  if (!outputIcc_) outputIcc_ = std::make_unique<TLXICC>();
  return *outputIcc_;
}

void TIOParams::Reset() {
  Dict.Clear();
  BitsPerSample = 8;
  FileName.clear();
  SamplesPerPixel = 3;
  Width = Height = 0;
  if (ownerBitmap_) {
    if (TLXBitmap* b = ownerBitmap_()) {
      Width = b->Width();
      Height = b->Height();
    }
  }
  FileType = 0;
  imageIndex_ = imageCount_ = 0;
  getThumbnail_ = false;
  ReadMetadata = true;
  IsResource = false;
  adjustOrientation_ = LXGlobalSettings().DefaultAdjustOrientation;
  FileWidth = FileHeight = 0;
  IsNativePixelFormat = false;
  ColorMap.clear();
  ColorMapCount = 0;
  ResetBmpGroup();
  ResetPcxGroup();
  ResetGifGroup();
  ResetTgaGroup();
  ResetPxmGroup();
  ResetTiffGroup();
  ResetPngGroup();
  ResetJpegGroup();
  ResetIcoGroup();
  ClearEXIF();
  JpegMarkers.Clear();
  IPTC_Info.Clear();
  IPTC_Info.SetUserChanged(false);  // a fresh list is not a user edit
  xmp_.clear();
  GIF_Comments.clear();
  PNG_TextKeys.clear();
  PNG_TextValues.clear();
  ImagingAnnot.clear();
  LumirexAnnot.clear();
  inputIcc_.reset();
  defaultIcc_.reset();
  outputIcc_.reset();
  if (!ownerIsBitmap_) {
    SetDpiX(LXGlobalSettings().DefaultDpiX);
    SetDpiY(LXGlobalSettings().DefaultDpiY);
  }
}

void TIOParams::ClearEXIF() {
  ResetExifGroup();
  for (int i = 0; i < JpegMarkers.Count(); ++i) {
    const auto& d = JpegMarkers.MarkerData(i);
    if (JpegMarkers.MarkerCode(i) == 225 && d.size() >= 4 && d[0] == 'E' && d[1] == 'x' && d[2] == 'i' && d[3] == 'f') {
      JpegMarkers.DeleteMarker(i);
      break;
    }
  }
}

void TIOParams::ResetInfo(int flags) {
  if (flags == 0) flags = 255;
  if (flags & 1) { ImagingAnnot.clear(); LumirexAnnot.clear(); }
  if (flags & 4) ClearEXIF();
  if (flags & 8) inputIcc_.reset();
  if (flags & 16) IPTC_Info.Clear();
  if (flags & 32) {
    if (flags & 8) JpegMarkers.Clear();
    else {
      std::vector<uint8_t> keep{226};
      JpegMarkers.KeepMarkers(keep);
    }
  }
  if (flags & 64) xmp_.clear();
  if (flags & 128) { GIF_Comments.clear(); PNG_TextKeys.clear(); PNG_TextValues.clear(); }
}

void TIOParams::Assign(const TIOParams& src) {
  Dict.Parse(src.Dict.Dump());
  BitsPerSample = src.BitsPerSample;
  FileName = src.FileName;
  SamplesPerPixel = src.SamplesPerPixel;
  Width = src.Width;
  Height = src.Height;
  FileType = src.FileType;
  ReadMetadata = src.ReadMetadata;
  IsResource = src.IsResource;
  FileWidth = src.FileWidth;
  FileHeight = src.FileHeight;
  IsNativePixelFormat = src.IsNativePixelFormat;
  ColorMap = src.ColorMap;
  ColorMapCount = src.ColorMapCount;
  static_cast<TLXBmpParams&>(*this) = src;
  static_cast<TLXPcxParams&>(*this) = src;
  static_cast<TLXGifParams&>(*this) = src;
  static_cast<TLXTgaParams&>(*this) = src;
  static_cast<TLXPxmParams&>(*this) = src;
  static_cast<TLXTiffParams&>(*this) = src;
  static_cast<TLXPngParams&>(*this) = src;
  static_cast<TLXJpegParams&>(*this) = src;
  static_cast<TLXIcoParams&>(*this) = src;
  src.CopyExifGroupTo(*this, true);
  SetImageIndex(src.imageIndex_);
  SetImageCount(src.imageCount_);
  SetGetThumbnail(src.getThumbnail_);
  SetAdjustOrientation(src.adjustOrientation_);
  dpiX_ = src.dpiX_;
  dpiY_ = src.dpiY_;
  JpegMarkers.Assign(src.JpegMarkers);
  IPTC_Info.Assign(src.IPTC_Info);
  xmp_ = src.xmp_;
  GIF_Comments = src.GIF_Comments;
  PNG_TextKeys = src.PNG_TextKeys;
  PNG_TextValues = src.PNG_TextValues;
  ImagingAnnot = src.ImagingAnnot;
  LumirexAnnot = src.LumirexAnnot;
  auto copyIcc = [](const std::unique_ptr<TLXICC>& s, std::unique_ptr<TLXICC>& d) {
    if (s) { d = std::make_unique<TLXICC>(); d->Assign(*s); } else d.reset();
  };
  copyIcc(src.inputIcc_, inputIcc_);
  copyIcc(src.defaultIcc_, defaultIcc_);
  copyIcc(src.outputIcc_, outputIcc_);
}

void TIOParams::CopyEXIF(TIOParams& dst, bool withThumbnail) const { CopyExifGroupTo(dst, withThumbnail); }

void TIOParams::SetFromPixelFormat(TLXPixelFormat f) {
  switch (f) {
    case lx1g: BitsPerSample = 1; SamplesPerPixel = 1; break;
    case lx8p: BitsPerSample = 8; SamplesPerPixel = 1; break;
    case lx8g: BitsPerSample = 8; SamplesPerPixel = 1; JpegColorSpace = lxjGrayScale; break;
    case lx16g: BitsPerSample = 16; SamplesPerPixel = 1; break;
    default: BitsPerSample = 8; SamplesPerPixel = 3;
  }
}

void TIOParams::PreviewLoadOptions(int width, int height, bool) {
  if (width >= 1 && height >= 1) { Width = width; Height = height; }
}

int TIOParams::FrameDelay() const { return 0; }

void TIOParams::SaveToStream(TLXStream&) const { throw ELXException("TIOParams persistence is not available yet"); }
void TIOParams::LoadFromStream(TLXStream&, bool) { throw ELXException("TIOParams persistence is not available yet"); }

}  // namespace lx
