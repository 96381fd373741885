/*
 * Writes one page, or an EXIF block, as a little-endian classic TIFF with 32-bit offsets, and can
 * link a new page into an existing file's directory chain. Normalise picks the sample layout and
 * compression from the bitmap and the parameters, and writes the result back into them. WriteImage
 * then converts each row through RowConverter and compresses and writes the strips, on helper
 * threads for larger LZW or PackBits pages. WriteTiff writes the directory that AddDescription,
 * AddPageTags and AddMetadataBlocks filled, and only then patches the link that points to it.
 * WriteTiffPages and BuildExifBlock are built on WriteTiff.
 */
#include "codecs/tiff/tiff_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_params.h"
#include "codecs/jpeg/jpeg_strips.h"
#include "codecs/tiff/ifd_writer.h"
#include "codecs/tiff/maker_note.h"
#include "codecs/tiff/tiff_encode.h"
#include "codecs/tiff/tiff_tags.h"
#include "core/color_row.h"
#include "core/quantizer.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

namespace {

// Classic TIFF stores every offset and byte count in 32 bits, so no byte of the file may lie
// beyond this offset from the TIFF start.
constexpr uint64_t kMaxOffset = 0xFFFFFFFFull;

// ---------------------------------------------------------------------------
// Descriptive and EXIF tags

bool Set(double v) { return v > 0; }

// Fills the main directory with the description, resolution and, when the parameters hold EXIF
// data, the EXIF, interoperability and GPS sub-directories. page is true when a bitmap is written
// and false for a bare EXIF block; it chooses which orientation field is used and whether
// ComponentsConfiguration is added.
void AddDescription(TLXIfdWriter& d, TIOParams& p, bool page) {
  // The TIFF description takes precedence, and the EXIF description is used only when it is empty.
  const std::string desc = !p.TiffImageDescription.empty() ? p.TiffImageDescription : p.EXIF_ImageDescription;
  if (!desc.empty()) d.Ascii(lxtagImageDescription, desc);
  // The resolution follows the image's parameters (the EXIF copy may be stale).
  // An image without a resolution gets none: no default is made up.
  if (p.DpiX() > 0 && p.DpiY() > 0) {
    d.Rational(lxtagXResolution, p.DpiX());
    d.Rational(lxtagYResolution, p.DpiY());
    d.Short(lxtagResolutionUnit, 2);
  }
  if (!p.EXIF_HasEXIFData) return;

  // A page carries its own TIFF orientation, while an EXIF block carries the EXIF one; values
  // outside 1..8 write no tag.
  const int orient = page ? p.TiffOrientation : p.EXIF_Orientation;
  if (orient >= 1 && orient <= 8) d.Short(lxtagOrientation, uint16_t(orient));
  if (!p.EXIF_Make.empty()) d.Ascii(lxtagMake, p.EXIF_Make);
  if (!p.EXIF_Model.empty()) d.Ascii(lxtagModel, p.EXIF_Model);
  if (!p.EXIF_Software.empty()) d.Ascii(lxtagSoftware, p.EXIF_Software);
  if (!p.EXIF_DateTime.empty()) d.Ascii(lxtagDateTime, p.EXIF_DateTime);
  if (!p.EXIF_Artist.empty()) d.Ascii(lxtagArtist, p.EXIF_Artist);
  if (!p.EXIF_Copyright.empty()) d.Ascii(lxtagCopyright, p.EXIF_Copyright);
  // Writes the whole array only when every element is non-negative; a negative value or a NaN
  // (which fails >= 0) leaves the tag out, so no partial arrays are written.
  const auto arr = [&](uint16_t tag, const double* v, int n) {
    for (int i = 0; i < n; ++i)
      if (!(v[i] >= 0)) return;
    d.Rationals(tag, v, n);
  };
  arr(lxtagWhitePoint, p.EXIF_WhitePoint, 2);
  arr(lxtagPrimaryChromaticities, p.EXIF_PrimaryChromaticities, 6);
  arr(lxtagYCbCrCoefficients, p.EXIF_YCbCrCoefficients, 3);
  if (p.EXIF_YCbCrPositioning >= 0) d.Short(lxtagYCbCrPositioning, uint16_t(p.EXIF_YCbCrPositioning));
  arr(lxtagReferenceBlackWhite, p.EXIF_ReferenceBlackWhite, 6);
  if (p.EXIF_XPRating >= 0) d.Short(lxtagRating, uint16_t(p.EXIF_XPRating));
  const std::pair<uint16_t, const std::string*> xp[] = {{lxtagXPTitle, &p.EXIF_XPTitle},
                                                          {lxtagXPComment, &p.EXIF_XPComment},
                                                          {lxtagXPAuthor, &p.EXIF_XPAuthor},
                                                          {lxtagXPKeywords, &p.EXIF_XPKeywords},
                                                          {lxtagXPSubject, &p.EXIF_XPSubject}};
  for (const auto& [tag, s] : xp)
    if (!s->empty()) d.Ucs2(tag, *s);

  // EXIF IFD
  auto e = std::make_unique<TLXIfdWriter>();
  // rat skips zero and negatives. srat writes a signed rational unless the value equals that
  // field's own "unset" marker (-1 or -1000). sh keeps only values that fit an unsigned short.
  const auto rat = [&](uint16_t tag, double v) { if (Set(v)) e->Rational(tag, v); };
  const auto srat = [&](uint16_t tag, double v, double unset) {
    if (v != unset) e->Rationals(tag, &v, 1, true);
  };
  const auto sh = [&](uint16_t tag, int v) { if (v >= 0 && v <= 65535) e->Short(tag, uint16_t(v)); };
  const auto asc = [&](uint16_t tag, const std::string& s) { if (!s.empty()) e->Ascii(tag, s); };
  // Version tags are four undefined-type bytes: the text is cut to four characters and padded with
  // '0', e.g. "021" becomes "0210".
  const auto ver = [&](uint16_t tag, const std::string& s) {
    if (s.empty()) return;
    std::string v = s.substr(0, 4);
    v.resize(4, '0');
    e->Bytes(tag, 7, reinterpret_cast<const uint8_t*>(v.data()), 4);
  };
  rat(33434, p.EXIF_ExposureTime);
  rat(33437, p.EXIF_FNumber);
  sh(34850, p.EXIF_ExposureProgram);
  // ISO values are clamped to 65535 to fit a short, and the second value is written only when the
  // first one is.
  if (p.EXIF_ISOSpeedRatings[0] > 0) {
    std::vector<uint16_t> iso{uint16_t(std::min(p.EXIF_ISOSpeedRatings[0], 65535.0))};
    if (p.EXIF_ISOSpeedRatings[1] > 0) iso.push_back(uint16_t(std::min(p.EXIF_ISOSpeedRatings[1], 65535.0)));
    e->Shorts(34855, iso);
  }
  // A version is always written, "0220" when the parameters have none.
  ver(36864, p.EXIF_ExifVersion.empty() ? std::string("0220") : p.EXIF_ExifVersion);
  // Y, Cb, Cr: the component order of the JPEG pictures EXIF blocks describe.
  if (!page) e->Bytes(37121, 7, std::vector<uint8_t>{1, 2, 3, 0});
  asc(36867, p.EXIF_DateTimeOriginal);
  asc(36868, p.EXIF_DateTimeDigitized);
  rat(37122, p.EXIF_CompressedBitsPerPixel);
  srat(37377, p.EXIF_ShutterSpeedValue, -1);
  rat(37378, p.EXIF_ApertureValue);
  srat(37379, p.EXIF_BrightnessValue, -1000);
  srat(37380, p.EXIF_ExposureBiasValue, -1000);
  rat(37381, p.EXIF_MaxApertureValue);
  rat(37382, p.EXIF_SubjectDistance);
  sh(37383, p.EXIF_MeteringMode);
  sh(37384, p.EXIF_LightSource);
  sh(37385, p.EXIF_Flash);
  rat(37386, p.EXIF_FocalLength);
  {
    // Takes the leading non-negative values up to the first negative one; fewer than two values (a
    // single point needs two) write no tag.
    std::vector<uint16_t> area;
    for (double v : p.EXIF_SubjectArea)
      if (v >= 0) area.push_back(uint16_t(v)); else break;
    if (area.size() >= 2) e->Shorts(lxtagSubjectArea, area);
  }
  // UserComment is an 8-byte character-code header ("UNICODE" or "ASCII", zero-padded) followed by
  // the text itself.
  if (!p.EXIF_UserComment.empty()) {
    std::vector<uint8_t> c(8, 0);
    if (p.EXIF_UserCommentCode == "UNICODE") {
      std::memcpy(c.data(), "UNICODE", 7);
      TLXIfdWriter tmp;
      tmp.Ucs2(1, p.EXIF_UserComment);  // reuse the UTF-8 to UCS-2 conversion
      std::vector<uint8_t> b;
      tmp.Build(0, 0, b);
      // The built directory holds the text after its 18-byte table.
      if (b.size() > 18) c.insert(c.end(), b.begin() + 18, b.end() - 2);
    } else {
      std::memcpy(c.data(), "ASCII", 5);
      c.insert(c.end(), p.EXIF_UserComment.begin(), p.EXIF_UserComment.end());
    }
    // The user comment is written as undefined bytes (type 7) under the ExifIFD tag 37510.
    e->Bytes(37510, 7, c);
  }
  AddMakerNote(*e, p);
  asc(37520, p.EXIF_SubsecTime);
  asc(37521, p.EXIF_SubsecTimeOriginal);
  asc(37522, p.EXIF_SubsecTimeDigitized);
  ver(40960, p.EXIF_FlashPixVersion.empty() ? std::string("0100") : p.EXIF_FlashPixVersion);
  sh(40961, p.EXIF_ColorSpace);
  if (p.EXIF_ExifImageWidth > 0) e->Long(40962, uint32_t(p.EXIF_ExifImageWidth));
  if (p.EXIF_ExifImageHeight > 0) e->Long(40963, uint32_t(p.EXIF_ExifImageHeight));
  asc(40964, p.EXIF_RelatedSoundFile);
  rat(41486, p.EXIF_FocalPlaneXResolution);
  rat(41487, p.EXIF_FocalPlaneYResolution);
  sh(41488, p.EXIF_FocalPlaneResolutionUnit);
  if (p.EXIF_SubjectLocation[0] >= 0 && p.EXIF_SubjectLocation[1] >= 0)
    e->Shorts(41492, {uint16_t(p.EXIF_SubjectLocation[0]), uint16_t(p.EXIF_SubjectLocation[1])});
  rat(41493, p.EXIF_ExposureIndex);
  sh(41495, p.EXIF_SensingMethod);
  if (p.EXIF_FileSource >= 0) { const uint8_t v = uint8_t(p.EXIF_FileSource); e->Bytes(41728, 7, &v, 1); }
  if (p.EXIF_SceneType >= 0) { const uint8_t v = uint8_t(p.EXIF_SceneType); e->Bytes(41729, 7, &v, 1); }
  sh(41986, p.EXIF_ExposureMode);
  sh(41987, p.EXIF_WhiteBalance);
  rat(41988, p.EXIF_DigitalZoomRatio);
  sh(41989, p.EXIF_FocalLengthIn35mmFilm);
  sh(41990, p.EXIF_SceneCaptureType);
  sh(41991, p.EXIF_GainControl);
  sh(41992, p.EXIF_Contrast);
  sh(41993, p.EXIF_Saturation);
  sh(41994, p.EXIF_Sharpness);
  sh(41996, p.EXIF_SubjectDistanceRange);
  asc(42016, p.EXIF_ImageUniqueID);
  asc(42032, p.EXIF_CameraOwnerName);
  asc(42033, p.EXIF_BodySerialNumber);
  asc(42035, p.EXIF_LensMake);
  asc(42036, p.EXIF_LensModel);
  asc(42037, p.EXIF_LensSerialNumber);
  rat(42240, p.EXIF_Gamma);
  // The interoperability directory is nested inside the EXIF directory, and only when one of its
  // two fields is set.
  if (!p.EXIF_InteropIndex.empty() || !p.EXIF_InteropVersion.empty()) {
    auto io = std::make_unique<TLXIfdWriter>();
    if (!p.EXIF_InteropIndex.empty()) io->Ascii(1, p.EXIF_InteropIndex);
    if (!p.EXIF_InteropVersion.empty()) {
      std::string v = p.EXIF_InteropVersion.substr(0, 4);
      v.resize(4, '0');
      io->Bytes(2, 7, reinterpret_cast<const uint8_t*>(v.data()), 4);
    }
    e->Child(lxtagInteropIfd, std::move(io));
  }
  d.Child(lxtagExifIfd, std::move(e));

  // GPS IFD
  auto g = std::make_unique<TLXIfdWriter>();
  // Unlike rat, the GPS rationals accept zero, since zero is a valid altitude, speed or bearing,
  // and only negatives mean unset.
  const auto grat = [&](uint16_t tag, double v) { if (v >= 0) g->Rational(tag, v); };
  const auto gasc = [&](uint16_t tag, const std::string& s) { if (!s.empty()) g->Ascii(tag, s); };
  const auto garr = [&](uint16_t tag, const double* v) {
    if (v[0] >= 0 && v[1] >= 0 && v[2] >= 0) g->Rationals(tag, v, 3);
  };
  gasc(1, p.EXIF_GPSLatitudeRef);
  garr(2, p.EXIF_GPSLatitude);
  gasc(3, p.EXIF_GPSLongitudeRef);
  garr(4, p.EXIF_GPSLongitude);
  if (!p.EXIF_GPSAltitudeRef.empty()) {
    // The altitude reference is held as text and written as one BYTE (type 1), e.g. "1" becomes 1.
    const uint8_t v = uint8_t(std::atoi(p.EXIF_GPSAltitudeRef.c_str()));
    g->Bytes(5, 1, &v, 1);
  }
  grat(6, p.EXIF_GPSAltitude);
  garr(7, p.EXIF_GPSTimeStamp);
  gasc(8, p.EXIF_GPSSatellites);
  gasc(9, p.EXIF_GPSStatus);
  gasc(10, p.EXIF_GPSMeasureMode);
  grat(11, p.EXIF_GPSDOP);
  gasc(12, p.EXIF_GPSSpeedRef);
  grat(13, p.EXIF_GPSSpeed);
  gasc(14, p.EXIF_GPSTrackRef);
  grat(15, p.EXIF_GPSTrack);
  gasc(16, p.EXIF_GPSImgDirectionRef);
  grat(17, p.EXIF_GPSImgDirection);
  gasc(18, p.EXIF_GPSMapDatum);
  gasc(19, p.EXIF_GPSDestLatitudeRef);
  garr(20, p.EXIF_GPSDestLatitude);
  gasc(21, p.EXIF_GPSDestLongitudeRef);
  garr(22, p.EXIF_GPSDestLongitude);
  gasc(23, p.EXIF_GPSDestBearingRef);
  grat(24, p.EXIF_GPSDestBearing);
  gasc(25, p.EXIF_GPSDestDistanceRef);
  grat(26, p.EXIF_GPSDestDistance);
  gasc(29, p.EXIF_GPSDateStamp);
  // The GPS directory, and its version tag, are added only when at least one GPS field was
  // written.
  if (g->EntryCount() > 0) {
    // Version "2.2.0.0" as four bytes.
    uint8_t v[4] = {2, 2, 0, 0};
    // Splits the version at dots into up to four numbers, e.g. "2.3" gives {2, 3, 0, 0}: atoi
    // reads "2.3" as 2, then "3" as 3, and the missing dot ends the loop with the defaults kept.
    if (!p.EXIF_GPSVersionID.empty()) {
      int i = 0;
      for (size_t at = 0; i < 4 && at <= p.EXIF_GPSVersionID.size(); ++i) {
        v[i] = uint8_t(std::atoi(p.EXIF_GPSVersionID.c_str() + at));
        const size_t dot = p.EXIF_GPSVersionID.find('.', at);
        if (dot == std::string::npos) break;
        at = dot + 1;
      }
    }
    g->Bytes(0, 1, v, 4);
    d.Child(lxtagGpsIfd, std::move(g));
  }
}

// ---------------------------------------------------------------------------
// Page layout

enum class Kind { Bilevel, Grey, Palette, Rgb8, Rgb16, Cmyk8, Lab8 };

// The page's sample layout as Normalise chooses it; RowConverter, WriteImage and the tag writing
// all read it.
struct Layout {
  Kind K = Kind::Rgb8;
  int Bits = 8;        ///< bits per sample
  int Samples = 3;     ///< colour samples (without alpha)
  int Photometric = 2; ///< tag value
  bool Alpha = false;
  bool Predictor = false;
  // The value written to the Compression tag, whereas CompressionField is the parameter code
  // (0..10) that goes back into TiffCompression.
  uint16_t Compression = lxccNone;
  uint8_t CompressionField = 0;
  TLXCcittEncoder::Mode Ccitt = TLXCcittEncoder::G4;
  // Palette holds the colour map for Palette pages; Quant is set when a 24-bit image is written
  // with one sample, and then maps its rows to grey levels or palette indices.
  std::vector<TRGB> Palette;
  std::unique_ptr<TLXQuantizer> Quant;
};

// True only when an alpha channel covers the whole image and at least one of its pixels is not
// fully opaque (255), so a uniformly opaque alpha adds no extra sample.
bool AlphaNeeded(TLXBitmap& b) {
  TLXBitmap* a = b.AlphaChannelIfPresent();
  if (!a || a->Width() < b.Width() || a->Height() < b.Height()) return false;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = a->Scanline(y);
    for (int x = 0; x < b.Width(); ++x)
      if (r[x] != 255) return true;
  }
  return false;
}

/// What was written goes back to the parameters.
void WriteBackLayout(TIOParams& p, const Layout& L) {
  p.BitsPerSample = L.Bits;
  p.SamplesPerPixel = L.Samples;
  // A Lab page (tag value 8) is stored in the parameters as 7, the value Normalise checks for when
  // choosing Lab, so a later save writes Lab again.
  p.TiffPhotometric = uint8_t(L.Photometric == 8 ? 7 : L.Photometric);
  p.TiffCompression = L.CompressionField;
}

/// A JPEG page: grey, CMYK, or three colour samples held as YCbCr (the
/// default, luma sampled 2x2) or as R,G,B. Answers false for a coloured image
/// asked for as one sample, which becomes a palette page without JPEG.
bool NormaliseJpeg(TLXBitmap& src, TIOParams& p, Layout& L, std::unique_ptr<TLXBitmap>& work) {
  const TLXPixelFormat f = src.PixelFormat();
  const int cs = p.TiffJpegColorSpace;
  // CMYK is used when it is asked for, or when the source is CMYK and grey is not asked for. Grey
  // is used when it is asked for or when the source is a grey format.
  const bool cmyk = cs == lxjCMYK || (f == lxCMYK && cs != lxjGrayScale);
  bool grey = !cmyk && (cs == lxjGrayScale || f == lx8g || f == lx16g || f == lx1g);
  // When one sample is asked for from a colour source, grey pixels still give a grey JPEG page;
  // any other colour makes the function answer false.
  if (!cmyk && !grey && p.SamplesPerPixel == 1) {
    if (!TLXQuantizer::ImageIsGrey(src)) return false;
    grey = true;
  }
  // The JPEG encoder takes only 8-bit grey, CMYK or 24-bit RGB, so any other source is converted
  // into work, and bmp itself is left unchanged.
  const TLXPixelFormat want = grey ? lx8g : cmyk ? lxCMYK : lx24RGB;
  if (f != want) {
    auto b = std::make_unique<TLXBitmap>();
    b->Assign(src);
    b->SetPixelFormat(want);
    work = std::move(b);
  }
  L.K = grey ? Kind::Grey : cmyk ? Kind::Cmyk8 : Kind::Rgb8;
  L.Bits = 8;
  L.Samples = grey ? 1 : cmyk ? 4 : 3;
  // Three-sample pages are YCbCr (6) unless the RGB or YCbCrK colour space is asked for, which
  // stores R,G,B (2).
  L.Photometric = grey ? 1 : cmyk ? 5 : (cs == lxjRGB || cs == lxjYCbCrK) ? 2 : 6;
  L.Compression = lxccJpeg;
  // Code 7 is stored even when 6 was asked for, so the parameters always read back with the code
  // the file uses.
  L.CompressionField = 7;
  L.Alpha = false;
  L.Predictor = false;
  return true;
}

/// Chooses what the page holds from the container and the parameters, and
/// makes the working image (work, or bmp itself when it can be written as it
/// is).
void Normalise(TLXBitmap& bmp, TIOParams& p, Layout& L, std::unique_ptr<TLXBitmap>& work) {
  TLXBitmap* src = &bmp;
  const TLXPixelFormat f0 = bmp.PixelFormat();
  // Pixel formats that no layout handles directly are converted to 24-bit RGB first.
  if (f0 != lx1g && f0 != lx8p && f0 != lx8g && f0 != lx16g && f0 != lx24RGB && f0 != lxCMYK && f0 != lxRGB48) {
    work = std::make_unique<TLXBitmap>();
    work->Assign(bmp);
    work->SetPixelFormat(lx24RGB);
    src = work.get();
  }
  const int comp = p.TiffCompression;
  const bool ccitt = comp >= 1 && comp <= 4;
  int bps = p.BitsPerSample, spp = p.SamplesPerPixel;
  // The JPEG case is settled completely here, with its layout written back; the code below handles
  // only what NormaliseJpeg refused.
  if ((comp == 6 || comp == 7) && NormaliseJpeg(*src, p, L, work)) {
    WriteBackLayout(p, L);
    return;
  }
  if (comp == 6 || comp == 7) {
    bps = 8;
    if (spp != 1 && spp != 3) spp = 3;
  }
  switch (src->PixelFormat()) {
    case lx1g:
      L.K = Kind::Bilevel;
      break;
    case lx8p: {
      L.K = Kind::Palette;
      L.Bits = 8;
      // A narrower palette depth is used only when every index fits it, e.g. 4 bits are accepted
      // when the largest index is 12 (< 16) and refused when it is 20.
      if (bps == 1 || bps == 2 || bps == 4) {
        int maxIdx = 0;
        for (int y = 0; y < src->Height(); ++y) {
          const uint8_t* r = src->Scanline(y);
          for (int x = 0; x < src->Width(); ++x) maxIdx = std::max<int>(maxIdx, r[x]);
        }
        if (maxIdx < (1 << bps)) L.Bits = bps;
      }
      L.Palette.assign(src->Palette().begin(), src->Palette().end());
      break;
    }
    case lx8g: L.K = Kind::Grey; L.Bits = 8; break;
    case lx16g: L.K = Kind::Grey; L.Bits = 16; break;
    case lxCMYK: L.K = Kind::Cmyk8; L.Samples = 4; break;
    case lxRGB48: L.K = Kind::Rgb16; L.Bits = 16; break;
    default: {  // lx24RGB
      const bool alpha = AlphaNeeded(*src);
      // One bit of a coloured image (a two-colour palette page read back) is
      // a 1-bit palette page: a bi-level page would lose its colours.
      if (spp == 1 && bps == 1 && TLXQuantizer::ImageIsGrey(*src)) {
        L.K = Kind::Bilevel;
        auto b = std::make_unique<TLXBitmap>();
        b->Assign(*src);
        b->SetPixelFormat(lx1g);
        work = std::move(b);
        src = work.get();
      } else if (spp == 1 && (bps <= 8 || bps == 16) && !(alpha && bps == 8)) {
        // The number of levels or colours is 256 for 8 and 16 bits and 2^bps below that, e.g. 8
        // for 3 bits.
        const int n = bps >= 8 ? 256 : 1 << std::max(bps, 1);
        const bool grey = TLXQuantizer::ImageIsGrey(*src);
        L.Quant = std::make_unique<TLXQuantizer>(*src, n, grey);
        // Samples are packed 1, 2, 4 or 8 to a byte: a depth in between
        // (3, 5, 6, 7 bits, as read from some files) is written at the next.
        const int packed = bps <= 1 ? 1 : bps <= 2 ? 2 : bps <= 4 ? 4 : 8;
        if (grey) {
          L.K = Kind::Grey;
          L.Bits = bps == 16 ? 16 : packed;
        } else {
          L.K = Kind::Palette;
          // A 16-bit request for a non-grey colour image is written as an 8-bit palette page,
          // since palette indices are at most 8 bits wide.
          L.Bits = bps == 16 ? 8 : packed;
          L.Palette = L.Quant->Palette();
        }
      } else if (spp == 4 && p.TiffPhotometric == 5) {
        auto b = std::make_unique<TLXBitmap>();
        b->Assign(*src);
        b->SetPixelFormat(lxCMYK);
        if (TLXBitmap* a = src->AlphaChannelIfPresent()) {
          auto ac = std::make_unique<TLXBitmap>();
          ac->Assign(*a);
          b->ReplaceAlphaChannel(std::move(ac));
        }
        work = std::move(b);
        src = work.get();
        L.K = Kind::Cmyk8;
        L.Samples = 4;
      } else if (p.TiffPhotometric == 7 && !alpha && comp != 6 && comp != 7) {
        // CIE L*a*b*, 8 bits a sample (L * 2.55, signed a and b). A page
        // that needs its alpha stays RGB, which keeps it.
        L.K = Kind::Lab8;
      } else {
        L.K = Kind::Rgb8;
      }
      break;
    }
  }
  // The kind fixes samples and depth for the kinds whose depth was not chosen above.
  if (L.K == Kind::Grey || L.K == Kind::Palette || L.K == Kind::Bilevel) L.Samples = 1;
  if (L.K == Kind::Bilevel) L.Bits = 1;
  if (L.K == Kind::Rgb8 || L.K == Kind::Cmyk8 || L.K == Kind::Lab8) L.Bits = 8;
  if (!work) work.reset();

  // Compression
  uint8_t field = uint8_t(comp);
  // Each rule turns a code the layout cannot take into 0 (none): CCITT is only for bi-level pages,
  // a palette page takes only LZW, PackBits or a deflate code, and JPEG only 8-bit grey or RGB.
  if (ccitt && L.K != Kind::Bilevel) field = 0;
  if (L.K == Kind::Palette && !(field == 5 || field == 8 || field == 9 || field == 10)) field = 0;
  if ((field == 6 || field == 7) && !(L.Bits == 8 && (L.K == Kind::Grey || L.K == Kind::Rgb8))) field = 0;
  // LZW needs an encoder hook in the parameters or the global settings; without one the page is
  // written uncompressed.
  if (field == 5 && !p.TiffLzwEncoder && !LXGlobalSettings().TiffLzwEncoder) field = 0;
  if (field > 10) field = 0;
  L.CompressionField = field;
  switch (field) {
    case 1: L.Compression = lxccCcittRle; L.Ccitt = TLXCcittEncoder::ModifiedHuffman; break;
    case 2: L.Compression = lxccCcittT4; L.Ccitt = TLXCcittEncoder::G3OneD; break;
    case 3: L.Compression = lxccCcittT4; L.Ccitt = TLXCcittEncoder::G3TwoD; break;
    case 4: L.Compression = lxccCcittT6; L.Ccitt = TLXCcittEncoder::G4; break;
    case 5: L.Compression = lxccLzw; break;
    // Old-style JPEG (6) is written as new-style JPEG, and its field becomes 7 to match.
    case 6: case 7: L.Compression = lxccJpeg; L.CompressionField = 7; break;
    case 8: L.Compression = lxccPackBits; break;
    case 9: L.Compression = lxccDeflate; break;
    // Code 8 reads back as 10, so the field survives a load and a save.
    case 10: L.Compression = lxccAdobeDeflate; break;
    default: L.Compression = lxccNone; break;
  }
  const bool jpeg = L.Compression == lxccJpeg;
  // The alpha sample is kept only for RGB and CMYK pages that are not JPEG, and only when
  // AlphaNeeded finds non-opaque pixels.
  L.Alpha = !jpeg && (L.K == Kind::Rgb8 || L.K == Kind::Cmyk8) && AlphaNeeded(*src);
  // The horizontal predictor is used only for LZW on 8-bit RGB without alpha, the one case
  // RowConverter differences.
  L.Predictor = L.Compression == lxccLzw && L.K == Kind::Rgb8 && !L.Alpha;

  switch (L.K) {
    case Kind::Bilevel:
      // CCITT pages are written as WhiteIsZero (0); other bi-level pages are BlackIsZero (1)
      // unless the parameters ask for 0.
      L.Photometric = (field >= 1 && field <= 4) ? 0 : (p.TiffPhotometric == 0 ? 0 : 1);
      break;
    case Kind::Grey: L.Photometric = 1; break;
    case Kind::Palette: L.Photometric = 3; break;
    case Kind::Cmyk8: L.Photometric = 5; break;
    case Kind::Lab8: L.Photometric = 8; break;
    default: L.Photometric = 2; break;
  }
  // An RGB JPEG page is YCbCr only when colour space 3 is asked for.
  if (jpeg && L.K == Kind::Rgb8) L.Photometric = p.TiffJpegColorSpace == 3 ? 6 : 2;

  WriteBackLayout(p, L);
}

/// Converts row y of the working image to the file's sample layout.
class RowConverter {
 public:
  // Keeps references to the bitmap and the layout, so both must outlive the converter; idx_ is
  // scratch for one row of indices or grey levels.
  RowConverter(TLXBitmap& b, const Layout& L) : b_(b), L_(L) {
    idx_.resize(size_t(b.Width()));
    if (L.Alpha) alpha_ = b.AlphaChannelIfPresent();
  }
  // Bytes per file row, rounded up to whole bytes, e.g. 10 pixels at 4 bits with one sample give
  // (40 + 7) / 8 = 5, and 10 RGB pixels with alpha give 40.
  int64_t RowBytes() const {
    const int spp = L_.Samples + (L_.Alpha ? 1 : 0);
    return (int64_t(b_.Width()) * L_.Bits * spp + 7) / 8;
  }
  // out must hold at least RowBytes() bytes; y must be a row of the bitmap given to the
  // constructor.
  void Convert(int y, uint8_t* out) {
    const int w = b_.Width();
    const uint8_t* s = b_.Scanline(y);
    switch (L_.K) {
      // Bi-level rows are already packed 1 bit per pixel and are copied byte by byte, with every
      // bit flipped for WhiteIsZero.
      case Kind::Bilevel: {
        const int64_t n = RowBytes();
        const bool invert = L_.Photometric == 0;
        for (int64_t i = 0; i < n; ++i) out[i] = invert ? uint8_t(~s[i]) : s[i];
        // Clears the padding bits after the last pixel, e.g. width 10 keeps the top 2 bits of the
        // last byte with mask 0xC0.
        if (w & 7) out[n - 1] &= uint8_t(0xFF << (8 - (w & 7)));
        return;
      }
      case Kind::Grey:
      case Kind::Palette: {
        const uint8_t* v = s;
        // For a grey colour image the red byte is taken as the grey level: at 16 bits it is
        // repeated in both bytes (0x80 becomes 0x8080), and otherwise it is cut to the page depth,
        // e.g. 200 >> 4 = 12 at 4 bits.
        if (L_.Quant && L_.K == Kind::Grey) {
          // A grey colour image: the grey level itself, at the page's depth.
          const TRGB* px = reinterpret_cast<const TRGB*>(s);
          if (L_.Bits == 16) {
            for (int x = 0; x < w; ++x) {
              out[2 * x] = out[2 * x + 1] = px[x].r;
            }
            return;
          }
          for (int x = 0; x < w; ++x) idx_[size_t(x)] = uint8_t(px[x].r >> (8 - std::min(L_.Bits, 8)));
          v = idx_.data();
        } else if (L_.Quant) {
          L_.Quant->MapRow(reinterpret_cast<const TRGB*>(s), idx_.data(), w);
          v = idx_.data();
        }
        // 16-bit samples are written low byte first, matching the "II" header; a quantised palette
        // colour is scaled by 257, so 255 becomes 65535.
        if (L_.Bits == 16) {
          if (L_.Quant && L_.K == Kind::Palette) {
            for (int x = 0; x < w; ++x) {
              const uint16_t g = uint16_t(L_.Quant->Palette()[v[x]].r * 257);
              out[2 * x] = uint8_t(g);
              out[2 * x + 1] = uint8_t(g >> 8);
            }
          } else {
            const uint16_t* g = reinterpret_cast<const uint16_t*>(s);
            for (int x = 0; x < w; ++x) {
              out[2 * x] = uint8_t(g[x]);
              out[2 * x + 1] = uint8_t(g[x] >> 8);
            }
          }
        } else if (L_.Bits == 8) {
          std::memcpy(out, v, size_t(w));
        } else {
          // Packs samples from the high bits down, e.g. at 2 bits pixel 5 goes into byte 1 at
          // shift 8 - 2 * (1 + 1) = 4.
          const int bits = L_.Bits, perByte = 8 / bits;
          std::memset(out, 0, size_t(RowBytes()));
          for (int x = 0; x < w; ++x)
            out[x / perByte] |= uint8_t((v[x] & ((1 << bits) - 1)) << (8 - bits * (x % perByte + 1)));
        }
        return;
      }
      // The bitmap rows hold B,G,R, while the file takes R,G,B, so every branch swaps the first
      // and third bytes.
      case Kind::Rgb8: {
        const uint8_t* a = alpha_ ? alpha_->Scanline(y) : nullptr;
        if (a) {
          for (int x = 0; x < w; ++x) {
            out[4 * x] = s[3 * x + 2];
            out[4 * x + 1] = s[3 * x + 1];
            out[4 * x + 2] = s[3 * x];
            out[4 * x + 3] = a[x];
          }
        } else if (L_.Predictor) {
          // R,G,B order and the horizontal differences in one pass.
          uint8_t pr = 0, pg = 0, pb = 0;
          // Each sample is stored as its difference from the same sample of the pixel to its left,
          // modulo 256, e.g. R 10 then 7 stores 10 then 253.
          for (int x = 0; x < w; ++x) {
            const uint8_t r = s[3 * x + 2], g = s[3 * x + 1], b = s[3 * x];
            out[3 * x] = uint8_t(r - pr);
            out[3 * x + 1] = uint8_t(g - pg);
            out[3 * x + 2] = uint8_t(b - pb);
            pr = r;
            pg = g;
            pb = b;
          }
        } else {
          for (int x = 0; x < w; ++x) {
            out[3 * x] = s[3 * x + 2];
            out[3 * x + 1] = s[3 * x + 1];
            out[3 * x + 2] = s[3 * x];
          }
        }
        return;
      }
      case Kind::Lab8: {
        // A colour conversion hook installed in the global settings takes precedence over the
        // built-in RGB to Lab conversion.
        TLXConvertColorRowFunc convert = LXGlobalSettings().ConvertColorRow;
        if (convert) convert(s, TLXColorSpace::BGR, out, TLXColorSpace::CIELab, w, nullptr, nullptr);
        else LXRgbToLabRow(s, 3, out, w);
        return;
      }
      case Kind::Rgb16: {
        const TRGB48* p = reinterpret_cast<const TRGB48*>(s);
        for (int x = 0; x < w; ++x) {
          const uint16_t v[3] = {p[x].r, p[x].g, p[x].b};
          for (int c = 0; c < 3; ++c) {
            out[6 * x + 2 * c] = uint8_t(v[c]);
            out[6 * x + 2 * c + 1] = uint8_t(v[c] >> 8);
          }
        }
        return;
      }
      case Kind::Cmyk8: {
        const uint8_t* a = alpha_ ? alpha_->Scanline(y) : nullptr;
        const int spp = a ? 5 : 4;
        for (int x = 0; x < w; ++x) {
          // The file takes ink amounts, which are the inverse of the bitmap's CMYK bytes (255 -
          // value); alpha is not inverted.
          for (int c = 0; c < 4; ++c) out[spp * x + c] = uint8_t(255 - s[4 * x + c]);
          if (a) out[spp * x + 4] = a[x];
        }
        return;
      }
    }
  }

 private:
  TLXBitmap& b_;
  const Layout& L_;
  // The layout is held by reference; idx_ is sized to the row width once and reused for every row.
  std::vector<uint8_t> idx_;
  TLXBitmap* alpha_ = nullptr;
};

/// Deflate of one strip as a zlib stream (window 15), through libdeflate,
/// which compresses a whole buffer in one call about three times as fast as
/// zlib at a like size; levels 1, 6 and 9 as before.
bool DeflateStrip(const std::vector<uint8_t>& in, int level, std::vector<uint8_t>& out) {
  struct TFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  // Parameter level 0 gives libdeflate level 1, level 2 gives 9, and any other value gives 6.
  const int lv = level == 0 ? 1 : level == 2 ? 9 : 6;
  // One compressor per level is kept for each thread and reused across strips; it is freed when
  // the thread ends.
  thread_local std::unique_ptr<libdeflate_compressor, TFree> kept[3];
  auto& c = kept[lv == 1 ? 0 : lv == 6 ? 1 : 2];
  if (!c) c.reset(libdeflate_alloc_compressor(lv));
  if (!c) return false;
  // The output buffer is sized to the library's worst-case bound, then cut to the bytes written; a
  // result of zero bytes counts as failure.
  out.resize(libdeflate_zlib_compress_bound(c.get(), in.size()));
  const size_t n = libdeflate_zlib_compress(c.get(), in.data(), in.size(), out.data(), out.size());
  out.resize(n);
  return n > 0;
}

/// Threads that compress the strips of a page: our own LZW and PackBits
/// coders run on up to four cores when the page has several strips and is
/// large enough to be worth it (an LZW hook installed by a caller may not be
/// safe to run on several threads, so it gets one).
int StripThreads(const Layout& L, TLXTiffLzwEncodeFunc lzw, int64_t strips, int64_t pixels) {
  // Only the built-in LZW coder and PackBits qualify. A single strip, or a page below
  // ThreadingMinPixels, uses one thread.
  const bool ours = (L.Compression == lxccLzw && lzw == &TiffLzwEncode) || L.Compression == lxccPackBits;
  if (!ours || strips < 2 || pixels < std::max<int64_t>(1, LXGlobalSettings().ThreadingMinPixels)) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  // Caps the thread count at the core count, the strip count and 4, e.g. 8 cores and 3 strips give
  // 3 threads.
  return int(std::clamp<int64_t>(std::min<int64_t>(cores, strips), 1, 4));
}

/// Helper threads kept for the whole page: Run(job) runs job on each of them
/// and on the calling thread, and returns when all are done. Threads that
/// cannot be started are done without (the others share the work).
class TStripWorkers {
 public:
  // Threads that fail to start raise std::system_error, which is caught here, so threads_ holds
  // only the helpers that did start.
  explicit TStripWorkers(int helpers) {
    try {
      for (int t = 0; t < helpers; ++t) threads_.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
    }
  }
  // stop_ is set under the lock before the wake-up, so each helper either sees it inside its wait
  // or before it waits again, and every join returns.
  ~TStripWorkers() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  TStripWorkers(const TStripWorkers&) = delete;
  TStripWorkers& operator=(const TStripWorkers&) = delete;

  /// job must not throw.
  void Run(const std::function<void()>& job) {
    {
      std::lock_guard<std::mutex> l(m_);
      job_ = &job;
      running_ = int(threads_.size());
      // Helpers start a job only when generation_ differs from the last one they ran, so every
      // helper runs each job once, even when it wakes for another reason.
      ++generation_;
    }
    wake_.notify_all();
    job();
    std::unique_lock<std::mutex> l(m_);
    done_.wait(l, [this] { return running_ == 0; });
    job_ = nullptr;
  }

 private:
  // seen records the last generation run, and the lock is released while the job runs so that the
  // other helpers can run it at the same time.
  void Loop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      wake_.wait(l, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      const std::function<void()>* job = job_;
      l.unlock();
      (*job)();
      l.lock();
      if (--running_ == 0) done_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  const std::function<void()>* job_ = nullptr;
  uint64_t generation_ = 0;
  int running_ = 0;
  bool stop_ = false;
};

/// Compresses raws[0..n) into encs[0..n) on the workers. False when memory
/// ran short on any of them.
bool CompressStrips(const std::vector<std::vector<uint8_t>>& raws, std::vector<std::vector<uint8_t>>& encs, size_t n,
                    TStripWorkers& workers, const Layout& L, TLXTiffLzwEncodeFunc lzw, int64_t rowBytes) {
  // Strip indices are handed out by fetch_add, so each strip is compressed whole by exactly one
  // thread and its bytes do not depend on how the threads interleave.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const std::function<void()> work = [&] {
    try {
      // Once a thread runs out of memory, the others stop taking new strips.
      for (size_t k; (k = next.fetch_add(1)) < n && !failed;) {
        std::vector<uint8_t>& e = encs[k];
        e.clear();
        const std::vector<uint8_t>& r = raws[k];
        if (L.Compression == lxccLzw) {
          lzw(r.data(), r.size(), e);
        } else {
          // PackBits is applied to one row at a time, so no run spans two rows.
          for (size_t o = 0; o < r.size(); o += size_t(rowBytes)) TiffPackBits(r.data() + o, size_t(rowBytes), e);
        }
      }
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  };
  workers.Run(work);
  return !failed;
}

// ---------------------------------------------------------------------------
// Writing

struct Writer {
  // Ok turns false at the first write or offset failure and stays false; every later Put then does
  // nothing and returns false.
  TLXStream& S;
  TLXProgressRecord& Pr;
  int64_t Base;
  bool Ok = true;

  bool Put(const void* p, int64_t n) {
    if (!Ok) return false;
    if (n > 0 && S.Write(p, n) != n) {
      Ok = false;
      Pr.Fail("write error");
    }
    return Ok;
  }
  /// The position relative to the TIFF start; false past 4 GiB.
  bool Offset(uint64_t& off) {
    // Positions are measured from Base, where the TIFF header starts, because the TIFF may be
    // embedded further into the stream.
    const int64_t pos = S.Position() - Base;
    if (pos < 0 || uint64_t(pos) > kMaxOffset) {
      Ok = false;
      Pr.Fail("the TIFF would pass 4 GiB");
      return false;
    }
    off = uint64_t(pos);
    return true;
  }
  // Adds a zero byte when the position is odd, because directories must start on a word boundary.
  bool PadEven() {
    uint64_t off;
    if (!Offset(off)) return false;
    if (off & 1) {
      const uint8_t z = 0;
      return Put(&z, 1);
    }
    return true;
  }
};

/// Luma sampling of YCbCr JPEG pages, as JpegSubsampling asks of JPEG files:
/// 0 2x1, 1 2x2 (the default), 2 1x1.
void JpegSampling(const TIOParams& p, int& h, int& v) {
  // Parameter 0 gives 2x1 sampling, 1 gives 2x2 and 2 gives 1x1; any other value also gives 2x1.
  h = p.JpegSubsampling == 2 ? 1 : 2;
  v = p.JpegSubsampling == 1 ? 2 : 1;
}

/// A JPEG page: strips of whole MCU rows, each an abbreviated datastream;
/// the quantisation and Huffman tables go once into JPEGTables.
bool WriteJpegStrips(Writer& W, TLXBitmap& bmp, const Layout& L, TIOParams& p, TLXIfdWriter& ifd,
                     std::vector<uint32_t>& offsets, std::vector<uint32_t>& counts) {
  using Space = TLXJpegStripEncoder::Space;
  const int w = bmp.Width(), h = bmp.Height();
  // YCbCr is used only when Normalise chose photometric 6; any other three-sample JPEG page is
  // encoded as RGB.
  const Space space = L.K == Kind::Grey   ? Space::Grey
                      : L.K == Kind::Cmyk8 ? Space::Cmyk
                      : L.Photometric == 6 ? Space::YCbCr
                                           : Space::Rgb;
  int subH = 2, subV = 2;
  JpegSampling(p, subH, subV);
  // Quality defaults to 80 when the parameters give none.
  TLXJpegStripEncoder enc(space, w, p.TiffJpegQuality > 0 ? p.TiffJpegQuality : 80, subH, subV);
  std::vector<uint8_t> tables;
  if (!enc.Tables(tables)) {
    W.Pr.Fail("the JPEG tables could not be written: " + enc.Error());
    return false;
  }
  const int spp = L.Samples;
  const int64_t rowBytes = int64_t(w) * spp;
  // Strips of about 64 KiB of samples (or TiffStripCount of them), a whole
  // number of MCU rows each.
  const int mcu = enc.McuRows();
  int64_t rps;
  // Example without a strip count: 1000-pixel grey rows give 65536 / 1000 = 65 rows, rounded up to
  // 80 for 16-row MCUs, then capped at 64, since a 50-row image needs ceil(50 / 16) * 16 = 64.
  if (p.TiffStripCount > 0) rps = (int64_t(h) + p.TiffStripCount - 1) / p.TiffStripCount;
  else rps = std::max<int64_t>(1, (int64_t(1) << 16) / std::max<int64_t>(rowBytes, 1));
  // A datastream holds at most 65500 rows: 4093 MCU rows of 16.
  rps = std::min<int64_t>({(rps + mcu - 1) / mcu * mcu, (int64_t(h) + mcu - 1) / mcu * mcu, int64_t(65488)});
  ifd.Long(lxtagRowsPerStrip, uint32_t(rps));
  std::vector<uint8_t> raw, data;
  for (int y0 = 0; y0 < h; y0 += int(rps)) {
    const int y1 = int(std::min<int64_t>(h, y0 + rps));
    raw.resize(size_t(rowBytes * (y1 - y0)));
    for (int y = y0; y < y1; ++y) {
      if (W.Pr.Aborted()) return false;
      const uint8_t* s = bmp.Scanline(y);
      uint8_t* d = raw.data() + rowBytes * (y - y0);
      if (space == Space::Grey) {
        std::memcpy(d, s, size_t(w));
      } else if (space == Space::Cmyk) {
        // The JPEG stream holds ink amounts, the inverse of the bitmap's CMYK bytes.
        for (int64_t i = 0; i < rowBytes; ++i) d[i] = uint8_t(255 - s[i]);  // ink amounts
      } else {
        for (int x = 0; x < w; ++x) {
          d[3 * x] = s[3 * x + 2];
          d[3 * x + 1] = s[3 * x + 1];
          d[3 * x + 2] = s[3 * x];
        }
      }
      W.Pr.Report(int(int64_t(y + 1) * 100 / h));
    }
    if (!enc.Encode(raw.data(), rowBytes, y1 - y0, data)) {
      W.Pr.Fail("the JPEG strip could not be written: " + enc.Error());
      return false;
    }
    uint64_t off;
    // The check runs before the strip is written, so no strip whose end would pass the 32-bit
    // offset range reaches the file.
    if (!W.Offset(off) || off + data.size() > kMaxOffset) {
      if (W.Ok) W.Pr.Fail("the TIFF would pass 4 GiB");
      W.Ok = false;
      return false;
    }
    if (!W.Put(data.data(), int64_t(data.size()))) return false;
    offsets.push_back(uint32_t(off));
    counts.push_back(uint32_t(data.size()));
  }
  // The shared tables are added only after every strip has been written, so a page that fails
  // leaves no JPEG tables tag.
  ifd.Bytes(lxtagJpegTables, 7, tables);
  return true;
}

/// Writes the strips of the page and adds the image tags to ifd.
bool WriteImage(Writer& W, TLXBitmap& bmp, Layout& L, TIOParams& p, TLXIfdWriter& ifd) {
  const int w = bmp.Width(), h = bmp.Height();
  RowConverter conv(bmp, L);
  const int64_t rowBytes = conv.RowBytes();
  std::vector<uint32_t> offsets, counts;
  // The row buffer has 8 bytes of room beyond RowBytes for the converter.
  std::vector<uint8_t> row(size_t(rowBytes) + 8), raw, enc;

  if (L.Compression == lxccJpeg) {
    if (!WriteJpegStrips(W, bmp, L, p, ifd, offsets, counts)) return false;
  } else {
    int64_t strips;
    // Deflate pages are one strip. Otherwise the strip count is taken from the parameters, or is
    // chosen so that each strip is about 512 KiB of bitmap rows.
    if (L.Compression == lxccDeflate || L.Compression == lxccAdobeDeflate) strips = 1;
    else if (p.TiffStripCount > 0) strips = p.TiffStripCount;
    else strips = std::max<int64_t>(int64_t(h) * bmp.RowLen() / 524288, 1);
    // Rows per strip is rounded down, so more strips can result than were asked for, e.g. 1000
    // rows in 3 strips give 333 rows a strip and 4 strips.
    const int rps = int(std::max<int64_t>(1, h / std::max<int64_t>(strips, 1)));
    ifd.Long(lxtagRowsPerStrip, uint32_t(rps));
    TLXLumirexGlobalSettings& g = LXGlobalSettings();
    // The LZW encoder comes from the parameters when they set one, and from the global settings
    // otherwise.
    auto lzw = reinterpret_cast<TLXTiffLzwEncodeFunc>(p.TiffLzwEncoder ? p.TiffLzwEncoder : g.TiffLzwEncoder);
    std::unique_ptr<TLXCcittEncoder> fax;
    if (L.Compression == lxccCcittRle || L.Compression == lxccCcittT4 || L.Compression == lxccCcittT6)
      fax = std::make_unique<TLXCcittEncoder>(L.Ccitt, w, p.TiffFillOrder == 2);
    // Stores each strip's offset and length as it is written; a strip whose end would pass the
    // 32-bit range fails the whole page.
    const auto putStrip = [&](const std::vector<uint8_t>& data) {
      uint64_t off;
      if (!W.Offset(off)) return false;
      if (off + data.size() > kMaxOffset) {
        W.Ok = false;
        W.Pr.Fail("the TIFF would pass 4 GiB");
        return false;
      }
      if (!W.Put(data.data(), int64_t(data.size()))) return false;
      offsets.push_back(uint32_t(off));
      counts.push_back(uint32_t(data.size()));
      return true;
    };
    const int64_t stripCount = (int64_t(h) + rps - 1) / rps;
    const int threads = StripThreads(L, lzw, stripCount, int64_t(w) * h);
    if (threads > 1) {
      // Strips in batches: rows converted here, strips compressed on the
      // workers (each strip alone, so the bytes are those of one thread),
      // written in order.
      const int64_t stripBytes = rowBytes * rps;
      // Each batch holds at least two strips per thread, or about 2 MiB of raw rows if that is
      // more, e.g. 512 KiB strips on 4 threads give max(8, 4) = 8 strips.
      const int64_t batch = std::max<int64_t>(2 * threads, (int64_t(2) << 20) / std::max<int64_t>(stripBytes, 1));
      // The raw and encoded buffers are allocated once for the largest batch and reused for each
      // batch, which is why only the first n entries are passed on.
      std::vector<std::vector<uint8_t>> raws(size_t(std::min(batch, stripCount)));
      std::vector<std::vector<uint8_t>> encs(raws.size());
      TStripWorkers workers(threads - 1);
      for (int64_t s0 = 0; s0 < stripCount; s0 += batch) {
        const size_t n = size_t(std::min(batch, stripCount - s0));
        for (size_t k = 0; k < n; ++k) {
          const int y0 = int((s0 + int64_t(k)) * rps), y1 = std::min(h, y0 + rps);
          raws[k].resize(size_t(rowBytes * (y1 - y0)));
          for (int y = y0; y < y1; ++y) {
            if (W.Pr.Aborted()) return false;
            conv.Convert(y, row.data());
            std::memcpy(raws[k].data() + rowBytes * (y - y0), row.data(), size_t(rowBytes));
          }
          W.Pr.Report(int(int64_t(y1) * 100 / h));
        }
        if (!CompressStrips(raws, encs, n, workers, L, lzw, rowBytes)) {
          W.Pr.Fail("not enough memory to compress the strips");
          return false;
        }
        // Strips are written in their page order after the whole batch has been compressed, so the
        // offsets grow with the strip index.
        for (size_t k = 0; k < n; ++k)
          if (!putStrip(encs[k])) return false;
      }
    } else {
      for (int y0 = 0; y0 < h; y0 += rps) {
        const int y1 = std::min(h, y0 + rps);
        raw.clear();
        enc.clear();
        for (int y = y0; y < y1; ++y) {
          if (W.Pr.Aborted()) return false;
          conv.Convert(y, row.data());
          // The fax encoder and PackBits take each row as it is converted; LZW, deflate and
          // uncompressed strips first gather the raw rows.
          if (fax) fax->Row(row.data());
          else if (L.Compression == lxccPackBits) TiffPackBits(row.data(), size_t(rowBytes), enc);
          else raw.insert(raw.end(), row.begin(), row.begin() + rowBytes);
          W.Pr.Report(int(int64_t(y + 1) * 100 / h));
        }
        // data points to the compressed bytes, or to the raw rows when the page has no
        // compression.
        const std::vector<uint8_t>* data = &enc;
        if (fax) fax->Finish(enc);
        else if (L.Compression == lxccLzw) lzw(raw.data(), raw.size(), enc);
        else if (L.Compression == lxccDeflate || L.Compression == lxccAdobeDeflate) {
          if (!DeflateStrip(raw, p.TiffZipLevel, enc)) {
            W.Pr.Fail("deflate failed");
            return false;
          }
        } else if (L.Compression != lxccPackBits) data = &raw;
        if (!putStrip(*data)) return false;
      }
    }
  }
  // Strip offsets and byte counts are added once every strip has been written, so both lists have
  // one entry per strip.
  ifd.Longs(lxtagStripOffsets, offsets);
  ifd.Longs(lxtagStripByteCounts, counts);

  ifd.Long(lxtagImageWidth, uint32_t(w));
  ifd.Long(lxtagImageLength, uint32_t(h));
  const int spp = L.Samples + (L.Alpha ? 1 : 0);
  // BitsPerSample holds one value per sample, alpha included.
  ifd.Shorts(lxtagBitsPerSample, std::vector<uint16_t>(size_t(spp), uint16_t(L.Bits)));
  ifd.Short(lxtagCompression, L.Compression);
  ifd.Short(lxtagPhotometric, uint16_t(L.Photometric));
  ifd.Short(lxtagSamplesPerPixel, uint16_t(spp));
  ifd.Short(lxtagPlanarConfig, 1);
  // ExtraSamples value 2 marks the alpha as unassociated, that is, colours not premultiplied.
  if (L.Alpha) ifd.Short(lxtagExtraSamples, 2);
  if (L.Predictor) ifd.Short(lxtagPredictor, 2);
  // T4Options bit 0 set means 2-D coding, so it is 1 only for G3 2-D.
  if (L.Compression == lxccCcittT4) ifd.Long(lxtagT4Options, L.Ccitt == TLXCcittEncoder::G3TwoD ? 1 : 0);
  if (L.Compression == lxccCcittT6) ifd.Long(lxtagT6Options, 0);
  if (L.Compression == lxccCcittRle || L.Compression == lxccCcittT4 || L.Compression == lxccCcittT6) {
    ifd.Short(lxtagFillOrder, uint16_t(p.TiffFillOrder == 2 ? 2 : 1));
    ifd.Short(327, 0);  // CleanFaxData: clean
  }
  // YCbCr JPEG pages also state their sampling and the full-range reference values 0..255 with the
  // chroma centred on 128.
  if (L.Compression == lxccJpeg && L.Photometric == 6) {
    int subH = 2, subV = 2;
    JpegSampling(p, subH, subV);
    ifd.Shorts(lxtagYCbCrSubsampling, {uint16_t(subH), uint16_t(subV)});
    const double ref[6] = {0, 255, 128, 255, 128, 255};
    ifd.Rationals(lxtagReferenceBlackWhite, ref, 6);
  }
  // The ColorMap has 2^Bits entries for each of red, green and blue, scaled from 8 to 16 bits by
  // 257; entries past the palette stay 0.
  if (L.K == Kind::Palette) {
    const size_t n = size_t(1) << L.Bits;
    std::vector<uint16_t> map(3 * n, 0);
    for (size_t i = 0; i < n && i < L.Palette.size(); ++i) {
      map[i] = uint16_t(L.Palette[i].r * 257);
      map[n + i] = uint16_t(L.Palette[i].g * 257);
      map[2 * n + i] = uint16_t(L.Palette[i].b * 257);
    }
    ifd.Shorts(lxtagColorMap, map);
  }
  return true;
}

// Adds the page-description tags; each is written only when its parameter is set.
void AddPageTags(TLXIfdWriter& ifd, TIOParams& p) {
  if (!p.TiffDocumentName.empty()) ifd.Ascii(lxtagDocumentName, p.TiffDocumentName);
  if (!p.TiffPageName.empty()) ifd.Ascii(lxtagPageName, p.TiffPageName);
  // Positions in inches, the resolution unit of the page (unsigned rationals).
  if (p.TiffXPos > 0) ifd.Rational(lxtagXPosition, p.TiffXPos);
  if (p.TiffYPos > 0) ifd.Rational(lxtagYPosition, p.TiffYPos);
  if (p.TiffNewSubfileType != 0) ifd.Long(lxtagNewSubfileType, uint32_t(p.TiffNewSubfileType));
  // PageNumber is written when either value is set, and a negative value is written as 0.
  if (p.TiffPageNumber >= 0 || p.TiffPageCount >= 0)
    ifd.Shorts(lxtagPageNumber, {uint16_t(std::max(0, p.TiffPageNumber)), uint16_t(std::max(0, p.TiffPageCount))});
}

// Adds the IPTC, XMP, annotation, ICC and Photoshop blocks. withImage is true when a bitmap is
// being written.
void AddMetadataBlocks(TLXIfdWriter& ifd, TIOParams& p, bool withImage) {
  if (p.IPTC_Info.Count() > 0) {
    std::vector<uint8_t> b = p.IPTC_Info.SaveToBuffer(false);
    // The IPTC block is zero-padded to a multiple of 4 and stored as little-endian LONGs, e.g. 10
    // bytes become 12 bytes, that is, 3 longs.
    b.resize((b.size() + 3) / 4 * 4, 0);
    std::vector<uint32_t> longs(b.size() / 4);
    for (size_t i = 0; i < longs.size(); ++i)
      longs[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
                 uint32_t(b[4 * i + 3]) << 24;
    if (!longs.empty()) ifd.Longs(lxtagIptc, longs);
  }
  const std::string xmp = p.XMP_Info();
  if (!xmp.empty()) ifd.Bytes(lxtagXmp, 1, reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size());
  if (const std::vector<uint8_t> ann = p.ImagingAnnotBlock(); !ann.empty())
    ifd.Bytes(lxtagImagingAnnotations, 1, ann);
  const int annTag = LXGlobalSettings().AnnotationTiffTag;
  // The annotation tag number comes from the global settings and is used only when it fits
  // 1..65535.
  if (!p.LumirexAnnot.empty() && annTag > 0 && annTag < 65536) ifd.Bytes(uint16_t(annTag), 1, p.LumirexAnnot);
  if (p.HasInputICCProfile()) {
    TLXICC& icc = p.InputICCProfile();
    // The ICC profile is written unless it has already been applied to the pixels being written; a
    // block written without a bitmap always carries it.
    if (!icc.Raw().empty() && (!withImage || !icc.IsApplied())) ifd.Bytes(lxtagIccProfile, 7, icc.Raw());
  }
  if (!p.TiffPhotoshopResources.empty()) ifd.Bytes(lxtagPhotoshopResources, 1, p.TiffPhotoshopResources);
  if (!p.TiffImageSourceData.empty()) ifd.Bytes(lxtagImageSourceData, 7, p.TiffImageSourceData);
}

// Reads a little-endian 32-bit value.
uint32_t Le32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

/// Walks the page chain of a little-endian TIFF at base: finds the link
/// (absolute position) that leads to page index (or the last link) and its
/// old target; answers the page count, or -1 when the file cannot take a page.
int FindInsertLink(TLXStream& s, int64_t base, int index, int64_t& link, uint32_t& target, std::string& why) {
  const int64_t size = s.Size();
  uint8_t h[8];
  s.SetPosition(base);
  // h is only used for the big-endian check when the read succeeded; otherwise the message names a
  // non-little-endian file.
  if (!s.ReadExact(h, 8) || h[0] != 'I' || h[1] != 'I' || h[2] != 42 || h[3] != 0) {
    why = h[0] == 'M' && h[1] == 'M' ? "cannot insert a page into a big-endian TIFF"
                                     : "the file to insert into is not a little-endian TIFF";
    return -1;
  }
  // visited records each directory offset so that a chain pointing back into itself ends the walk,
  // and pages is capped at 65535.
  std::set<uint32_t> visited;
  int64_t at = base + 4;
  int pages = 0;
  link = -1;
  for (;;) {
    uint8_t b[4];
    s.SetPosition(at);
    if (!s.ReadExact(b, 4)) {
      why = "the page chain of the TIFF is damaged";
      return -1;
    }
    const uint32_t off = Le32(b);
    // The first link reached either at the wanted index or at the end of the chain is the
    // insertion point; a larger index therefore appends.
    if (link < 0 && (pages == index || off == 0)) {
      link = at;
      target = off;
    }
    if (off == 0) break;
    // An offset inside the header, past the file, already seen, or past the page cap ends the
    // walk.
    if (off < 8 || base + int64_t(off) + 2 > size || !visited.insert(off).second || pages >= 65535) {
      // A looping or broken chain ends here: the page goes at the end of what was walked.
      if (link < 0 || link == at) {
        link = at;
        target = 0;
      }
      break;
    }
    uint8_t c[2];
    s.SetPosition(base + off);
    // If the entry count cannot be read, the walk stops with the link already found.
    if (!s.ReadExact(c, 2)) break;
    const int64_t n = c[0] | c[1] << 8;
    ++pages;
    // A directory is a 2-byte count, 12-byte entries and then the 4-byte link to the next one.
    at = base + off + 2 + 12 * n;
    // A link past the file's end is damage only when no insertion point was found before it.
    if (at + 4 > size) {
      if (link < 0) {
        why = "the page chain of the TIFF is damaged";
        return -1;
      }
      break;
    }
  }
  return pages;
}

/// The EXIF thumbnail as a second directory (a JPEG of the thumbnail image,
/// tags 513 and 514) after the first one, when the block stays small enough
/// for one JPEG marker.
void AppendExifThumbnail(TLXIfdWriter& ifd0, uint64_t ifdPos, TIOParams& p, std::vector<uint8_t>& bytes) {
  if (!p.EXIF_Bitmap || p.EXIF_Bitmap->IsEmpty()) return;
  TLXBitmap thumb;
  thumb.Assign(*p.EXIF_Bitmap);
  // The thumbnail is encoded as 24-bit RGB unless it is already RGB or 8-bit grey.
  if (thumb.PixelFormat() != lx24RGB && thumb.PixelFormat() != lx8g) thumb.SetPixelFormat(lx24RGB);
  TLXMemoryStream jpeg;
  TIOParams jp;
  jp.JpegQuality = 80;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  WriteJpegStream(jpeg, thumb, jp, pr);
  if (abort || jpeg.Size() <= 0) return;
  // Directory 1 starts at the next even offset after directory 0, e.g. (101 + 1) & ~1 = 102.
  const uint64_t ifd1Pos = (ifdPos + bytes.size() + 1) & ~uint64_t(1);
  TLXIfdWriter ifd1;
  ifd1.Short(lxtagCompression, 6);
  ifd1.Rational(lxtagXResolution, 72);
  ifd1.Rational(lxtagYResolution, 72);
  ifd1.Short(lxtagResolutionUnit, 2);
  // First built with offset 0 only to learn its size; the JPEG data follows at the next even
  // offset, and directory 1 is then rebuilt with that offset.
  ifd1.Long(lxtagJpegInterchangeFormat, 0);
  ifd1.Long(lxtagJpegInterchangeFormatLength, uint32_t(jpeg.Size()));
  std::vector<uint8_t> b1;
  if (!ifd1.Build(ifd1Pos, 0, b1)) return;
  const uint64_t dataPos = (ifd1Pos + b1.size() + 1) & ~uint64_t(1);
  // The block's whole size, counted from the TIFF start, must stay within 65000 bytes.
  if (dataPos + uint64_t(jpeg.Size()) > 65000) return;  // one APP1 marker holds the whole block
  ifd1.Long(lxtagJpegInterchangeFormat, uint32_t(dataPos));
  b1.clear();
  ifd1.Build(ifd1Pos, 0, b1);
  std::vector<uint8_t> b0;
  // Directory 0 is rebuilt so that its next-directory link points to directory 1.
  if (!ifd0.Build(ifdPos, uint32_t(ifd1Pos), b0)) return;
  bytes = std::move(b0);
  // The gaps left by the even alignment are filled with zero bytes, so every part sits at the
  // offset the directories name.
  bytes.resize(size_t(ifd1Pos - ifdPos), 0);
  bytes.insert(bytes.end(), b1.begin(), b1.end());
  bytes.resize(size_t(dataPos - ifdPos), 0);
  bytes.insert(bytes.end(), jpeg.Data(), jpeg.Data() + jpeg.Size());
}

}  // namespace

namespace {

// Answers the page count of the file after the write, or 0 after a failure, which is reported
// through pr. The stream position on entry is the TIFF start; with insert it must be an existing
// TIFF.
int WriteTiff(TLXStream& s, bool insert, TLXBitmap* bmp, TLXProgressRecord& pr, TIOParams& p, bool exifOnly) {
  try {
    const int64_t base = s.Position();
    Writer W{s, pr, base};
    // link is where the new directory's offset will go: the header's first-directory field for a
    // new file, or the chain link found when inserting.
    int64_t link = base + 4;
    uint32_t oldTarget = 0;
    int pages = 1;
    if (insert) {
      std::string why;
      const int old = FindInsertLink(s, base, std::max(0, p.TiffImageIndex), link, oldTarget, why);
      if (old < 0) {
        pr.Fail(why);
        return 0;
      }
      pages = old + 1;
      // An inserted page is appended at the end of the stream; only the 4-byte link is overwritten
      // in the existing data.
      s.Seek(0, TLXSeekOrigin::End);
    } else {
      // The header's first-directory offset starts as 0 and is patched once the directory has been
      // written.
      const uint8_t placeholder[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
      if (!W.Put(placeholder, 8)) return 0;
    }
    if (!W.PadEven()) return 0;

    TLXIfdWriter ifd;
    // A null bitmap means an EXIF block, which selects the EXIF orientation and
    // ComponentsConfiguration in AddDescription.
    AddDescription(ifd, p, bmp != nullptr);
    if (bmp && !bmp->IsEmpty()) {
      Layout L;
      std::unique_ptr<TLXBitmap> work;
      Normalise(*bmp, p, L, work);
      // The working copy is used when Normalise made one; otherwise the caller's bitmap is written
      // as it is.
      if (!WriteImage(W, work ? *work : *bmp, L, p, ifd)) {
        if (W.Ok && !pr.Aborted()) pr.Fail("the page could not be written");
        return 0;
      }
      AddPageTags(ifd, p);
    } else if (bmp) {
      pr.Fail("no image to write");
      return 0;
    }
    if (!exifOnly) AddMetadataBlocks(ifd, p, bmp != nullptr);

    if (!W.PadEven()) return 0;
    uint64_t ifdPos;
    if (!W.Offset(ifdPos)) return 0;
    std::vector<uint8_t> bytes;
    // The directory's next link is the old target of the link, so an inserted page keeps the rest
    // of the chain behind it.
    if (!ifd.Build(ifdPos, oldTarget, bytes)) {
      pr.Fail("the TIFF would pass 4 GiB");
      return 0;
    }
    if (exifOnly) AppendExifThumbnail(ifd, ifdPos, p, bytes);
    if (!W.Put(bytes.data(), int64_t(bytes.size()))) return 0;
    const int64_t end = s.Position();
    // Link the page last: a failed write above leaves the chain as it was.
    const uint8_t l[4] = {uint8_t(ifdPos), uint8_t(ifdPos >> 8), uint8_t(ifdPos >> 16), uint8_t(ifdPos >> 24)};
    s.SetPosition(link);
    if (!W.Put(l, 4)) return 0;
    s.SetPosition(end);
    p.TiffImageCount = pages;
    return pages;
  } catch (const std::bad_alloc&) {
    pr.Fail("out of memory while writing the TIFF");
  } catch (const std::exception& e) {
    pr.Fail(std::string("TIFF write failed: ") + e.what());
  }
  return 0;
}

}  // namespace

int WriteTiffStream(TLXStream& s, bool insert, TLXBitmap* bmp, TLXProgressRecord& pr, TIOParams& p) {
  return WriteTiff(s, insert, bmp, pr, p, false);
}

// pages and params go in pairs; the file ends with one directory per page in order, and the answer
// is the final page count.
int WriteTiffPages(TLXStream& s, const std::vector<TLXBitmap*>& pages, const std::vector<TIOParams*>& params,
                   TLXProgressRecord& pr) {
  if (pages.empty() || params.size() != pages.size()) {
    pr.Fail("no page to write");
    return 0;
  }
  const int64_t start = s.Position();
  int count = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (!pages[i] || !params[i]) {
      pr.Fail("page " + std::to_string(i) + " holds no image");
      return 0;
    }
    TIOParams& p = *params[i];
    // Each page goes after the ones written so far.
    const int32_t keep = p.TiffImageIndex;
    p.TiffImageIndex = int32_t(i);
    // The stream goes back to the TIFF start because WriteTiff reads its base from the current
    // position before walking the chain.
    if (i > 0) s.SetPosition(start);
    count = WriteTiff(s, i > 0, pages[i], pr, p, false);
    p.TiffImageIndex = keep;
    if (count == 0 || pr.Aborted()) return 0;
    pr.Report(int((i + 1) * 100 / pages.size()));
  }
  // Leaves the stream after the written data, since the last write was the link patched inside the
  // file.
  s.Seek(0, TLXSeekOrigin::End);
  return count;
}

// Builds an APP1-style EXIF payload: "Exif" and two zero bytes, then a TIFF holding only the
// directories and an optional thumbnail. Answers an empty vector when the write was aborted.
std::vector<uint8_t> BuildExifBlock(TIOParams& p) {
  TLXMemoryStream ms;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  const bool had = p.EXIF_HasEXIFData;
  // EXIF output is forced on for this call, and the TIFF description is cleared so the EXIF
  // description is used; both are put back after the call.
  p.EXIF_HasEXIFData = true;
  // The block carries the EXIF fields, not the page's own texts.
  const std::string desc = p.TiffImageDescription;
  p.TiffImageDescription.clear();
  WriteTiff(ms, false, nullptr, pr, p, true);
  p.TiffImageDescription = desc;
  p.EXIF_HasEXIFData = had;
  if (abort) return {};
  std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  const std::vector<uint8_t> t = ms.Bytes();
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

}  // namespace lx
