/*
 * Implements TIOParams, which joins the common image I/O fields, the per-format parameter groups
 * it inherits, and metadata holders: markers, IPTC, XMP, text comments, annotations and three ICC
 * profiles. Several common values are mirrored into group fields. The setters such as
 * SetImageIndex and SetDpiX write every copy, and Reset, Assign and LoadFromStream call them again
 * at the end so the copies match. Profiles and the parsed imaging annotations are created lazily
 * and owned through unique_ptr. SaveToStream and LoadFromStream share a versioned binary layout
 * read in exactly the order written; the reader throws ELXException on a short read or an
 * impossible length.
 */
#include "io/params.h"

#include <climits>
#include <cstring>

#include "codecs/tiff/ifd_reader.h"
#include "codecs/tiff/tiff_writer.h"
#include "core/byte_reader.h"
#include "core/exception.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "core/stream.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"
#include "io/filetypes.h"

namespace lx {

namespace {

// LoadFromStream compares the whole string, so changing it makes every saved stream fail the magic
// check.
const char kMagic[] = "LXIOPARAMSMAGIC";
const char kBadMagic[] =
    "Invalid TIOParams stream. You cannot use TIOParams.LoadFromStream or LoadFromFile to load parameters from image "
    "files.";

// An int32 byte count and then the text, the form TParamsReader::String reads.
void PutString(TLXStreamWriter& w, const std::string& s) {
  w.I32LE(int32_t(s.size()));
  w.Str(s);
}

/// UTF-8 to UTF-16 code units (invalid bytes become U+FFFD).
std::u16string ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4,
    // and anything else 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A bad lead byte, or a sequence cut off by the end of the string, yields one U+FFFD and
    // advances one byte.
    if (n == 0 || i + n > s.size()) {
      ++i;
    } else {
      cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
      bool ok = true;
      for (size_t k = 1; k < n; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        ok &= (cc >> 6) == 2;
        cp = cp << 6 | (cc & 0x3F);
      }
      if (!ok || cp > 0x10FFFF) cp = 0xFFFD;
      // A bad continuation also advances only one byte, so the bytes after it are decoded again on
      // their own.
      i += ok ? n : 1;
    }
    if (cp >= 0x10000) {
      // Code points above 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
      // 0xD83D and then 0xDE00.
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

std::string FromUtf16(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // A high surrogate followed by a low one is joined into one code point; an unpaired surrogate
    // is written as its own three-byte sequence.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | cp >> 6);
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | cp >> 12);
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | cp >> 18);
      out += char(0x80 | (cp >> 12 & 0x3F));
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

void PutWideString(TLXStreamWriter& w, const std::string& utf8) {
  std::u16string u = ToUtf16(utf8);
  // The prefix counts UTF-16 units, not bytes, which is why the reader bounds it with a unit of 2.
  w.I32LE(int32_t(u.size()));
  for (char16_t c : u) w.U16LE(uint16_t(c));
}

void PutStringList(TLXStreamWriter& w, const std::vector<std::string>& list) {
  w.I32LE(int32_t(list.size()));
  for (const std::string& s : list) PutString(w, s);
}

void PutIcc(TLXStreamWriter& w, const TLXICC* icc) {
  // An absent profile writes only the zero byte. When the sRGB flag is set, the reader calls
  // SetSRGB and does not use the raw bytes.
  w.U8(icc ? 1 : 0);
  if (!icc) return;
  w.I32LE(int32_t(icc->Raw().size()));
  w.Bytes(icc->Raw().data(), int64_t(icc->Raw().size()));
  w.U8(icc->IsSRGB() ? 1 : 0);
}

/// Reads of the persistence stream: a short read or an impossible length
/// raises ELXException.
class TParamsReader {
 public:
  explicit TParamsReader(TLXStream& s) : r_(s) {}
  TLXStreamReader& R() { return r_; }
  // Each typed read checks the reader right away, so a failure throws at the value that ran out.
  void Check() {
    if (r_.Failed()) throw ELXException("TIOParams stream read error");
  }
  int32_t I32() {
    int32_t v = r_.I32LE();
    Check();
    return v;
  }
  uint8_t U8() {
    uint8_t v = r_.U8();
    Check();
    return v;
  }
  /// A length that must fit in the rest of the stream (unit bytes each).
  int64_t Length(int64_t unit = 1) {
    int64_t n = I32();
    // Dividing the remaining bytes by unit bounds the allocation by what the stream could fill:
    // with 10 bytes left, a wide string holds at most 5 units.
    if (n < 0 || n > r_.Stream().Remaining() / unit) throw ELXException("TIOParams stream read error");
    return n;
  }
  std::string String() {
    std::string s(static_cast<size_t>(Length()), '\0');
    r_.Bytes(s.data(), int64_t(s.size()));
    Check();
    return s;
  }
  std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> b(static_cast<size_t>(Length()));
    r_.Bytes(b.data(), int64_t(b.size()));
    Check();
    return b;
  }
  std::string WideString() {
    std::u16string u(static_cast<size_t>(Length(2)), u'\0');
    for (char16_t& c : u) c = char16_t(r_.U16LE());
    Check();
    return FromUtf16(u);
  }
  std::vector<std::string> StringList() {
    // A unit of 4 because each string carries at least its 4-byte length prefix.
    int64_t n = Length(4);
    std::vector<std::string> list;
    for (int64_t i = 0; i < n; ++i) list.push_back(String());
    return list;
  }
  void Icc(std::unique_ptr<TLXICC>& icc) {
    if (!U8()) {
      icc.reset();
      return;
    }
    std::vector<uint8_t> raw = Bytes();
    bool srgb = U8() != 0;
    icc = std::make_unique<TLXICC>();
    // The raw bytes are read even when unused, so the stream position stays in step.
    if (srgb) icc->SetSRGB();
    else icc->LoadFromBuffer(raw.data(), int64_t(raw.size()));
  }

 private:
  TLXStreamReader r_;
};

}  // namespace

// A non-null pointer is wrapped in a closure and also marks the owner as a bitmap, which stops
// Reset from applying the default DPI.
TIOParams::TIOParams(TLXBitmap* ownerBitmap) : ownerIsBitmap_(ownerBitmap != nullptr) {
  if (ownerBitmap) ownerBitmap_ = [ownerBitmap] { return ownerBitmap; };
  Reset();
}

TIOParams::TIOParams(std::function<TLXBitmap*()> ownerBitmap) : ownerBitmap_(std::move(ownerBitmap)) { Reset(); }

TIOParams::~TIOParams() = default;

// Each group has its own index field; setting one of them directly leaves the others and
// imageIndex_ unchanged.
void TIOParams::SetImageIndex(int32_t v) {
  imageIndex_ = v;
  TiffImageIndex = v;
  GifImageIndex = v;
  IcoImageIndex = v;
  CurImageIndex = v;
  DcxImageIndex = v;
}

void TIOParams::SetImageCount(int32_t v) {
  imageCount_ = v;
  TiffImageCount = v;
  GifImageCount = v;
}

void TIOParams::SetGetThumbnail(bool v) {
  getThumbnail_ = v;
  JpegGetExifThumbnail = v;
}

void TIOParams::SetAdjustOrientation(bool v) {
  adjustOrientation_ = v;
  TiffAdjustOrientation = v;
  JpegAdjustOrientation = v;
}

void TIOParams::SetTiffOrientation(int32_t v) {
  TiffOrientation = v;
  EXIF_Orientation = v;
}

void TIOParams::SetDpiX(int32_t v) {
  dpiX_ = v;
  // DPI and EXIF resolution mirror each other; the EXIF setters below round, so 71.6 becomes 72
  // dpi.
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
  // A nonpositive n gives an empty map; otherwise entries must hold n items.
  ColorMap.assign(entries, entries + (n > 0 ? n : 0));
  ColorMapCount = int32_t(ColorMap.size());
}

void TIOParams::SetXMP_Info(const std::string& packet) {
  xmp_ = packet;
  auto parsed = std::make_shared<TLXDictionary>();
  // xmp_ always takes the new packet, but Dict gains the parsed "XMP" entry only when parsing
  // succeeds.
  if (LXParseXmp(packet, *parsed)) Dict.Insert("XMP", TLXDictValue{std::move(parsed)});
}

TLXICC& TIOParams::InputICCProfile() {
  // Each profile is created empty on first access; the default profile is set to sRGB at creation.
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
  // The size comes from the bitmap the closure answers at this moment; a null answer leaves 0 by
  // 0.
  if (ownerBitmap_) {
    if (TLXBitmap* b = ownerBitmap_()) {
      Width = b->Width();
      Height = b->Height();
    }
  }
  FileType = 0;
  ReadMetadata = true;
  IsResource = false;
  FileWidth = FileHeight = 0;
  IsNativePixelFormat = false;
  ColorMap.clear();
  ColorMapCount = 0;
  AVI_FrameDelayTime = 0;
  ResetBmpGroup();
  ResetPcxGroup();
  ResetGifGroup();
  ResetTgaGroup();
  ResetPxmGroup();
  ResetTiffGroup();
  ResetPngGroup();
  ResetJpegGroup();
  ResetIcoGroup();
  ResetJ2000Group();
  // These calls follow the group resets so the mirrored group fields end at the common values.
  SetImageIndex(0);
  SetImageCount(0);
  SetGetThumbnail(false);
  SetAdjustOrientation(LXGlobalSettings().DefaultAdjustOrientation);
  // ClearEXIF also deletes the Exif APP1 marker; the Clear below then empties the rest.
  ClearEXIF();
  JpegMarkers.Clear();
  IPTC_Info.Clear();
  IPTC_Info.SetUserChanged(false);  // a fresh list is not a user edit
  xmp_.clear();
  GIF_Comments.clear();
  PNG_TextKeys.clear();
  PNG_TextValues.clear();
  ImagingAnnot.clear();
  imagingAnnot_.reset();
  LumirexAnnot.clear();
  inputIcc_.reset();
  defaultIcc_.reset();
  outputIcc_.reset();
  // With a bitmap owner the DPI stays as the group resets left it; otherwise the global defaults
  // apply and are mirrored into EXIF.
  if (!ownerIsBitmap_) {
    SetDpiX(LXGlobalSettings().DefaultDpiX);
    SetDpiY(LXGlobalSettings().DefaultDpiY);
  }
}

void TIOParams::ClearEXIF() {
  ResetExifGroup();
  for (int i = 0; i < JpegMarkers.Count(); ++i) {
    const auto& d = JpegMarkers.MarkerData(i);
    // Only the first APP1 entry that begins with "Exif" is removed.
    if (JpegMarkers.MarkerCode(i) == 225 && d.size() >= 4 && d[0] == 'E' && d[1] == 'x' && d[2] == 'i' && d[3] == 'f') {
      JpegMarkers.DeleteMarker(i);
      break;
    }
  }
}

void TIOParams::ResetInfo(int flags) {
  // Zero selects every bit.
  if (flags == 0) flags = 255;
  if (flags & 1) {
    ImagingAnnot.clear();
    imagingAnnot_.reset();
    LumirexAnnot.clear();
  }
  if (flags & 4) ClearEXIF();
  if (flags & 8) inputIcc_.reset();
  if (flags & 16) IPTC_Info.Clear();
  if (flags & 32) {
    // Without bit 8 the input profile stays, and so do the APP2 entries that carry ICC chunks;
    // with it, every marker goes.
    if (flags & 8) JpegMarkers.Clear();
    else JpegMarkers.KeepMarkers({226});
  }
  if (flags & 64) xmp_.clear();
  if (flags & 128) {
    GIF_Comments.clear();
    PNG_TextKeys.clear();
    PNG_TextValues.clear();
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
  }
}

void TIOParams::Assign(const TIOParams& src) {
  // The dictionary is copied through a textual dump and a parse.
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
  AVI_FrameDelayTime = src.AVI_FrameDelayTime;
  // Each group takes the base-class part of src, which leaves the common fields above alone.
  static_cast<TLXBmpParams&>(*this) = src;
  static_cast<TLXPcxParams&>(*this) = src;
  static_cast<TLXGifParams&>(*this) = src;
  static_cast<TLXTgaParams&>(*this) = src;
  static_cast<TLXPxmParams&>(*this) = src;
  static_cast<TLXTiffParams&>(*this) = src;
  static_cast<TLXPngParams&>(*this) = src;
  static_cast<TLXJpegParams&>(*this) = src;
  static_cast<TLXIcoParams&>(*this) = src;
  static_cast<TLXJ2000Params&>(*this) = src;
  src.CopyExifGroupTo(*this, true);
  // Run after the group copies, so the mirrored group fields take src's common values.
  SetImageIndex(src.imageIndex_);
  SetImageCount(src.imageCount_);
  SetGetThumbnail(src.getThumbnail_);
  SetAdjustOrientation(src.adjustOrientation_);
  // Set directly rather than through SetDpiX, so the EXIF resolutions copied above are kept.
  dpiX_ = src.dpiX_;
  dpiY_ = src.dpiY_;
  JpegMarkers.Assign(src.JpegMarkers);
  IPTC_Info.Assign(src.IPTC_Info);
  xmp_ = src.xmp_;
  GIF_Comments = src.GIF_Comments;
  PNG_TextKeys = src.PNG_TextKeys;
  PNG_TextValues = src.PNG_TextValues;
  ImagingAnnot = src.ImagingAnnot;
  imagingAnnot_.reset();
  // Recording the current bytes as the source keeps ImagingAnnotations from reparsing over the
  // copied edits.
  if (src.imagingAnnot_ && src.imagingAnnot_->UserChanged()) {
    // Edited marks are copied; unedited ones are parsed again from the bytes.
    imagingAnnot_ = std::make_unique<TLXImagingAnnot>();
    imagingAnnot_->Assign(*src.imagingAnnot_);
    imagingAnnotSource_ = ImagingAnnot;
  }
  LumirexAnnot = src.LumirexAnnot;
  // Deep copies, so two TIOParams never share a profile.
  auto copyIcc = [](const std::unique_ptr<TLXICC>& s, std::unique_ptr<TLXICC>& d) {
    if (s) { d = std::make_unique<TLXICC>(); d->Assign(*s); } else d.reset();
  };
  copyIcc(src.inputIcc_, inputIcc_);
  copyIcc(src.defaultIcc_, defaultIcc_);
  copyIcc(src.outputIcc_, outputIcc_);
}

TLXImagingAnnot& TIOParams::ImagingAnnotations() {
  // A new parse replaces the old object whenever the raw bytes differ from those last parsed,
  // discarding edits made to it.
  if (!imagingAnnot_ || imagingAnnotSource_ != ImagingAnnot) {
    imagingAnnot_ = std::make_unique<TLXImagingAnnot>();
    imagingAnnot_->LoadImagingAnnotations(ImagingAnnot.data(), ImagingAnnot.size());
    imagingAnnotSource_ = ImagingAnnot;
  }
  return *imagingAnnot_;
}

std::vector<uint8_t> TIOParams::ImagingAnnotBlock() const {
  // Edits are serialized only while the parsed object still matches its raw bytes; otherwise the
  // raw bytes are returned.
  if (imagingAnnot_ && imagingAnnot_->UserChanged() && imagingAnnotSource_ == ImagingAnnot)
    return imagingAnnot_->SaveImagingAnnotations();
  return ImagingAnnot;
}

void TIOParams::CopyEXIF(TIOParams& dst, bool withThumbnail) const { CopyExifGroupTo(dst, withThumbnail); }

void TIOParams::SetFromPixelFormat(TLXPixelFormat f) {
  switch (f) {
    case lx1g: BitsPerSample = 1; SamplesPerPixel = 1; break;
    case lx8p: BitsPerSample = 8; SamplesPerPixel = 1; break;
    case lx8g:
      BitsPerSample = 8;
      SamplesPerPixel = 1;
      // Only 8-bit gray changes the JPEG color space.
      JpegColorSpace = lxjGrayScale;
      break;
    case lx16g: BitsPerSample = 16; SamplesPerPixel = 1; break;
    default: BitsPerSample = 8; SamplesPerPixel = 3;
  }
}

void TIOParams::PreviewLoadOptions(int width, int height, bool fast) {
  // Automatic scaling from the requested size, and the fast DCT when asked;
  // without a size the full-size accurate defaults come back.
  if (width < 1 || height < 1) {
    JpegScale = 1;
    JpegDctMethod = lxjISlow;
  } else {
    // JpegScale 0 lets the scale follow the requested size.
    JpegScale = 0;
    JpegDctMethod = fast ? lxjIFast : lxjISlow;
  }
  Width = width;
  Height = height;
}

int TIOParams::FrameDelay() const {
  // GIF delays are in hundredths of a second, so 7 gives 70 ms; the AVI delay rounds to nearest,
  // so 33.4 gives 33.
  if (FileType == lxfGIF) return GifDelayTime * 10;
  if (FileType == lxfAVI) return int(AVI_FrameDelayTime + 0.5);
  return 0;
}

void TIOParams::SaveToStream(TLXStream& s) const {
  TLXStreamWriter w(s);
  PutString(w, kMagic);
  w.I32LE(kStreamVersion);
  PutWideString(w, Dict.Dump());
  {
    // Tag block: an image-less TIFF with the tag-based metadata (the EXIF,
    // GPS and interoperability fields, IPTC, XMP, the profile, the blocks).
    TLXMemoryStream tags;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    WriteTiffStream(tags, false, nullptr, pr, const_cast<TIOParams&>(*this));
    // An aborted write, or a block too large for an int32 size, stores an empty block, which the
    // reader skips because it is not longer than 8 bytes.
    if (abort || tags.Size() > INT32_MAX) {
      w.I32LE(0);
    } else {
      w.I32LE(int32_t(tags.Size()));
      w.Bytes(tags.Data(), tags.Size());
    }
  }
  PutString(w, FileName);
  w.I32LE(FileType);
  for (int32_t v : {BitsPerSample, SamplesPerPixel, Width, Height, dpiX_, dpiY_}) w.I32LE(v);
  w.I32LE(int32_t(ColorMap.size()));
  // Three bytes per palette entry, matching the Length(3) read on load.
  w.Bytes(ColorMap.data(), int64_t(ColorMap.size()) * 3);
  w.I32LE(imageIndex_);
  w.I32LE(imageCount_);
  w.U8(getThumbnail_);
  w.U8(ReadMetadata);
  w.U8(adjustOrientation_);
  w.U8(IsResource);
  // Format groups and the remaining holders, in a fixed order.
  SaveTiffGroup(w);
  SaveGifGroup(w);
  PutStringList(w, GIF_Comments);
  // The marker list writes its own placeholder byte, count and entries straight into s at this
  // point.
  JpegMarkers.SaveToStream(s);
  SaveJpegGroup(w);
  w.I32LE(FileWidth);
  w.I32LE(FileHeight);
  SaveBmpGroup(w);
  SavePcxGroup(w);
  SaveTgaGroup(w);
  SavePxmGroup(w);
  SavePngGroup(w);
  SaveIcoGroup(w);
  SaveExifGroup(w);
  IPTC_Info.SaveToStream(s);
  PutStringList(w, PNG_TextKeys);
  PutStringList(w, PNG_TextValues);
  // The imaging annotations have no stream form of their own here.
  w.I32LE(int32_t(LumirexAnnot.size()));
  w.Bytes(LumirexAnnot.data(), int64_t(LumirexAnnot.size()));
  PutIcc(w, inputIcc_.get());
  PutIcc(w, defaultIcc_.get());
  PutIcc(w, outputIcc_.get());
  w.U8(IsNativePixelFormat);
  PutString(w, xmp_);
}

void TIOParams::LoadFromStream(TLXStream& s, bool checkMagic) {
  TParamsReader r(s);
  {
    int32_t n = r.R().I32LE();
    std::string magic;
    // The magic is read without throwing; a length above 64 or past the end leaves it empty, so
    // checkMagic reports the bad-magic message.
    if (r.R().Ok() && n >= 0 && n <= 64 && n <= s.Remaining()) {
      magic.resize(size_t(n));
      r.R().Bytes(magic.data(), n);
    }
    // With checkMagic false, any leading string is accepted.
    if (checkMagic && magic != kMagic) throw ELXException(kBadMagic);
    r.Check();
  }
  const int32_t version = r.I32();
  if (version > 50) {
    std::string json = r.WideString();
    TLXDictionary d;
    // A dictionary that fails to parse leaves Dict unchanged.
    if (d.Parse(json)) Dict = d;
  }
  if (version > 42) {
    // The tag block; the groups below restore the same fields again.
    std::vector<uint8_t> tags = r.Bytes();
    const bool hadExif = EXIF_HasEXIFData;
    // A TIFF header alone takes 8 bytes, so a shorter block holds no tags; EXIF_HasEXIFData is
    // restored so this read does not change it.
    if (tags.size() > 8) ReadExifBlock(tags.data(), tags.size(), *this, false);
    EXIF_HasEXIFData = hadExif;
  }
  FileName = r.String();
  // Streams of version 1 or lower store the file type as one byte.
  FileType = version <= 1 ? r.U8() : r.I32();
  BitsPerSample = r.I32();
  SamplesPerPixel = r.I32();
  Width = r.I32();
  Height = r.I32();
  SetDpiX(r.I32());
  SetDpiY(r.I32());
  {
    int64_t n = r.Length(3);
    ColorMap.assign(size_t(n), TRGB{});
    r.R().Bytes(ColorMap.data(), n * 3);
    r.Check();
    ColorMapCount = int32_t(n);
  }
  if (version > 24) {
    SetImageIndex(r.I32());
    SetImageCount(r.I32());
    SetGetThumbnail(r.U8() != 0);
  }
  if (version > 79) ReadMetadata = r.U8() != 0;
  if (version > 37) SetAdjustOrientation(r.U8() != 0);
  if (version > 43) IsResource = r.U8() != 0;
  // For an older stream every field not read so far keeps the value it held before the call.
  if (version < kStreamVersion) return;  // the groups below entered with this version

  LoadTiffGroup(r.R(), version);
  LoadGifGroup(r.R(), version);
  r.Check();
  GIF_Comments = r.StringList();
  // A failure inside the marker or IPTC list is passed into the reader, so the next Check throws.
  if (!JpegMarkers.LoadFromStream(s)) r.R().SetFailed();
  LoadJpegGroup(r.R(), version);
  r.Check();
  FileWidth = r.I32();
  FileHeight = r.I32();
  LoadBmpGroup(r.R(), version);
  LoadPcxGroup(r.R(), version);
  LoadTgaGroup(r.R(), version);
  LoadPxmGroup(r.R(), version);
  LoadPngGroup(r.R(), version);
  LoadIcoGroup(r.R(), version);
  LoadExifGroup(r.R(), version);
  r.Check();
  if (!IPTC_Info.LoadFromStream(s)) r.R().SetFailed();
  r.Check();
  PNG_TextKeys = r.StringList();
  PNG_TextValues = r.StringList();
  {
    const std::vector<uint8_t> block = r.Bytes();
    lumirexAnnot_.LoadPersisted(block.data(), block.size());
  }
  r.Icc(inputIcc_);
  r.Icc(defaultIcc_);
  r.Icc(outputIcc_);
  IsNativePixelFormat = r.U8() != 0;
  xmp_ = r.String();
  // The copies kept in the groups follow the common fields.
  SetImageIndex(imageIndex_);
  SetImageCount(imageCount_);
  SetGetThumbnail(getThumbnail_);
  SetAdjustOrientation(adjustOrientation_);
}

}  // namespace lx
