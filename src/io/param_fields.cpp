/*
 * Builds a name-indexed table of TIOParams fields, each entry with a kind and two closures that
 * print the field as text and parse text back into it. Member and Accessor derive those closures
 * from a data-member pointer or a getter/setter pair. ToText and FromText choose the conversion
 * from the field's C++ type at compile time. Two hand-written entries turn the fixed icon arrays
 * into comma-separated lists. The table is built once on first use and searched
 * case-insensitively.
 */
#include "io/param_fields.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <strings.h>
#include <type_traits>

#include "io/params.h"

namespace lx {

namespace {

template <class T>
std::string ToText(const T& v) {
  // bool is tested first because it also counts as an integral type.
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    // Enums print their number, not a name, so FromText reads the same number back.
    return std::to_string(static_cast<long long>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(static_cast<long long>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    char buf[64];
    // Ten significant digits on the widened value: 0.1f prints as 0.1000000015.
    std::snprintf(buf, sizeof buf, "%.10g", double(v));
    return buf;
  } else {
    return std::string(v);
  }
}

bool ParseInteger(const std::string& text, long long lo, long long hi, long long& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts decimal, "0x" hex and leading-zero octal, so "0x1F" gives 31 and "010" gives 8;
  // strtoll also skips leading whitespace.
  const long long v = std::strtoll(text.c_str(), &end, 0);
  // Rejects overflow (errno set), trailing text such as "12px", and values outside [lo, hi]; out
  // is untouched on failure.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

template <class T>
bool FromText(const std::string& text, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    // The words match in any case; other text fails and leaves out unchanged.
    if (text == "1" || strcasecmp(text.c_str(), "true") == 0 || strcasecmp(text.c_str(), "yes") == 0) out = true;
    else if (text == "0" || strcasecmp(text.c_str(), "false") == 0 || strcasecmp(text.c_str(), "no") == 0) out = false;
    else return false;
    return true;
  } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
    using U = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>;
    using V = typename U::type;
    long long v;
    // The range is that of the field type, or of an enum's underlying type, so an 8-bit unsigned
    // field rejects "300" instead of wrapping it.
    if (!ParseInteger(text, (long long)std::numeric_limits<V>::min(), (long long)std::numeric_limits<V>::max(), v))
      return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan", but isfinite refuses them; trailing text is refused too, and
    // out changes only on success.
    if (*end != '\0' || !std::isfinite(v)) return false;
    out = static_cast<T>(v);
    return true;
  } else {
    // Text fields take the string as given and never fail.
    out = text;
    return true;
  }
}

/// A public data member of TIOParams or of one of its groups.
template <class T>
constexpr TLXParamField::TKind KindOf() {
  // bool is checked before is_arithmetic_v, which is also true for bool.
  if constexpr (std::is_same_v<T, bool>) return TLXParamField::Boolean;
  else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) return TLXParamField::Number;
  else return TLXParamField::Text;
}

template <class C, class M>
TLXParamField Member(const char* name, M C::*member) {
  // C is the declaring class, e.g. TLXJpegParams for &TLXJpegParams::JpegQuality; the static_cast
  // reaches that group inside TIOParams and compiles only when C is TIOParams or one of its bases.
  return TLXParamField{
      name,
      KindOf<M>(),
      [member](const TIOParams& p) { return ToText(static_cast<const C&>(p).*member); },
      [member](TIOParams& p, const std::string& text) { return FromText(text, static_cast<C&>(p).*member); },
  };
}

/// A field reached through a getter and a setter.
template <class T>
TLXParamField Accessor(const char* name, T (TIOParams::*get)() const, void (TIOParams::*set)(T)) {
  return TLXParamField{
      name,
      KindOf<T>(),
      [get](const TIOParams& p) { return ToText((p.*get)()); },
      [set](TIOParams& p, const std::string& text) {
        // The setter runs only after the text parses, so a bad value never reaches the TIOParams.
        T v{};
        if (!FromText(text, v)) return false;
        (p.*set)(v);
        return true;
      },
  };
}

/// IcoSizes as "16x16,32x32,48" (a single number gives a square); the list
/// ends at the first entry of width 0.
TLXParamField IcoSizesField() {
  return TLXParamField{
      "IcoSizes",
      TLXParamField::Text,
      [](const TIOParams& p) {
        std::string out;
        for (const TLXIcoSize& s : p.IcoSizes) {
          // Printing stops at the first width of 0 or less, so {16x16, 32x32, 0x0} gives
          // "16x16,32x32"; a single-number entry always comes back as WxH.
          if (s.Width <= 0) break;
          out += (out.empty() ? "" : ",") + std::to_string(s.Width) + "x" + std::to_string(s.Height);
        }
        return out;
      },
      [](TIOParams& p, const std::string& text) {
        // Parsing goes into a zeroed local array that is copied over only on success. A failing
        // text therefore leaves p.IcoSizes untouched, and unused slots get width 0, which ends the
        // list.
        TLXIcoSize sizes[TLXIcoParams::kMaxIcoImages] = {};
        size_t n = 0, pos = 0;
        while (pos < text.size()) {
          size_t end = text.find(',', pos);
          if (end == std::string::npos) end = text.size();
          const std::string item = text.substr(pos, end - pos);
          // Skipping the comma lets a trailing comma end the loop cleanly, while a leading or
          // doubled comma gives an empty item that fails to parse.
          pos = end + 1;
          if (n >= TLXIcoParams::kMaxIcoImages) return false;
          const size_t x = item.find_first_of("xX");
          long long w, h;
          // With no 'x', the whole item is the width and the height copies it; each side must lie
          // in 1..256, so "16x0" and "x16" fail.
          if (!ParseInteger(item.substr(0, x), 1, 256, w)) return false;
          h = w;
          if (x != std::string::npos && !ParseInteger(item.substr(x + 1), 1, 256, h)) return false;
          sizes[n++] = TLXIcoSize{int32_t(w), int32_t(h)};
        }
        // Empty text never enters the loop and clears every slot.
        std::copy(sizes, sizes + TLXIcoParams::kMaxIcoImages, p.IcoSizes);
        return true;
      },
  };
}

/// IcoBitCounts as "32,32,8" (the entries not given become 0).
TLXParamField IcoBitCountsField() {
  return TLXParamField{
      "IcoBitCounts",
      TLXParamField::Text,
      [](const TIOParams& p) {
        int last = TLXIcoParams::kMaxIcoImages;
        while (last > 1 && p.IcoBitCounts[last - 1] == 0) --last;
        std::string out;
        for (int i = 0; i < last; ++i) out += (i ? "," : "") + std::to_string(p.IcoBitCounts[i]);
        return out;
      },
      [](TIOParams& p, const std::string& text) {
        int32_t bits[TLXIcoParams::kMaxIcoImages] = {};
        size_t n = 0, pos = 0;
        while (pos < text.size()) {
          size_t end = text.find(',', pos);
          if (end == std::string::npos) end = text.size();
          long long v;
          // Each count lies in 0..32 and, as with IcoSizes, nothing is stored unless the whole
          // text parses.
          if (n >= TLXIcoParams::kMaxIcoImages || !ParseInteger(text.substr(pos, end - pos), 0, 32, v)) return false;
          bits[n++] = int32_t(v);
          pos = end + 1;
        }
        std::copy(bits, bits + TLXIcoParams::kMaxIcoImages, p.IcoBitCounts);
        return true;
      },
  };
}

std::vector<TLXParamField> BuildTable() {
  // The names are typed apart from the members, and lookup takes the first case-insensitive match,
  // so a repeated name would hide its later entry; this order is the one LXParamFields reports.
  return {
      // Common fields
      Member("FileName", &TIOParams::FileName),
      Member("FileType", &TIOParams::FileType),
      Member("Width", &TIOParams::Width),
      Member("Height", &TIOParams::Height),
      Member("BitsPerSample", &TIOParams::BitsPerSample),
      Member("SamplesPerPixel", &TIOParams::SamplesPerPixel),
      Accessor("DpiX", &TIOParams::DpiX, &TIOParams::SetDpiX),
      Accessor("DpiY", &TIOParams::DpiY, &TIOParams::SetDpiY),
      Accessor("ImageIndex", &TIOParams::ImageIndex, &TIOParams::SetImageIndex),
      Accessor("ImageCount", &TIOParams::ImageCount, &TIOParams::SetImageCount),
      Accessor("GetThumbnail", &TIOParams::GetThumbnail, &TIOParams::SetGetThumbnail),
      Accessor("AdjustOrientation", &TIOParams::AdjustOrientation, &TIOParams::SetAdjustOrientation),
      Member("ReadMetadata", &TIOParams::ReadMetadata),
      Member("IsResource", &TIOParams::IsResource),
      Member("FileWidth", &TIOParams::FileWidth),
      Member("FileHeight", &TIOParams::FileHeight),
      Member("IsNativePixelFormat", &TIOParams::IsNativePixelFormat),
      Member("ColorMapCount", &TIOParams::ColorMapCount),
      // EXIF group
      Member("EXIF_HasEXIFData", &TLXExifParams::EXIF_HasEXIFData),
      Member("EXIF_XResolution", &TLXExifParams::EXIF_XResolution),
      Member("EXIF_YResolution", &TLXExifParams::EXIF_YResolution),
      Member("EXIF_Orientation", &TLXExifParams::EXIF_Orientation),
      // Format groups: one Member or Accessor line per field.
      Member("PcxVersion", &TLXPcxParams::PcxVersion),
      Member("PcxCompression", &TLXPcxParams::PcxCompression),
      Member("DcxImageIndex", &TLXPcxParams::DcxImageIndex),
      Member("GifVersion", &TLXGifParams::GifVersion),
      Member("GifImageIndex", &TLXGifParams::GifImageIndex),
      Member("GifImageCount", &TLXGifParams::GifImageCount),
      Member("GifXPos", &TLXGifParams::GifXPos),
      Member("GifYPos", &TLXGifParams::GifYPos),
      Member("GifDelayTime", &TLXGifParams::GifDelayTime),
      Member("GifTransparent", &TLXGifParams::GifTransparent),
      Member("GifInterlaced", &TLXGifParams::GifInterlaced),
      Member("GifScreenWidth", &TLXGifParams::GifScreenWidth),
      Member("GifScreenHeight", &TLXGifParams::GifScreenHeight),
      Member("GifAspectRatio", &TLXGifParams::GifAspectRatio),
      Member("GifDisposal", &TLXGifParams::GifDisposal),
      Member("GifLoopCount", &TLXGifParams::GifLoopCount),
      Member("GifPalettes", &TLXGifParams::GifPalettes),
      Member("GifRawFrame", &TLXGifParams::GifRawFrame),
      Member("TgaOriginX", &TLXTgaParams::TgaOriginX),
      Member("TgaOriginY", &TLXTgaParams::TgaOriginY),
      Member("TgaCompressed", &TLXTgaParams::TgaCompressed),
      Member("TgaDescription", &TLXTgaParams::TgaDescription),
      Member("TgaAuthorName", &TLXTgaParams::TgaAuthorName),
      Member("TgaJobName", &TLXTgaParams::TgaJobName),
      Member("TgaPixelAspect", &TLXTgaParams::TgaPixelAspect),
      Member("TgaGamma", &TLXTgaParams::TgaGamma),
      Member("TgaGrayscale", &TLXTgaParams::TgaGrayscale),
      // TIFF group
      Member("TiffImageIndex", &TLXTiffParams::TiffImageIndex),
      Member("TiffSubIndex", &TLXTiffParams::TiffSubIndex),
      Member("TiffGetTile", &TLXTiffParams::TiffGetTile),
      Member("TiffImageCount", &TLXTiffParams::TiffImageCount),
      Member("TiffCompression", &TLXTiffParams::TiffCompression),
      Member("TiffPhotometric", &TLXTiffParams::TiffPhotometric),
      Member("TiffPlanarConfig", &TLXTiffParams::TiffPlanarConfig),
      Member("TiffFillOrder", &TLXTiffParams::TiffFillOrder),
      Member("TiffOrientation", &TLXTiffParams::TiffOrientation),
      Member("TiffNewSubfileType", &TLXTiffParams::TiffNewSubfileType),
      Member("TiffDocumentName", &TLXTiffParams::TiffDocumentName),
      Member("TiffImageDescription", &TLXTiffParams::TiffImageDescription),
      Member("TiffPageName", &TLXTiffParams::TiffPageName),
      Member("TiffPageNumber", &TLXTiffParams::TiffPageNumber),
      Member("TiffPageCount", &TLXTiffParams::TiffPageCount),
      Member("TiffXPos", &TLXTiffParams::TiffXPos),
      Member("TiffYPos", &TLXTiffParams::TiffYPos),
      Member("TiffByteOrder", &TLXTiffParams::TiffByteOrder),
      Member("TiffBigTiff", &TLXTiffParams::TiffBigTiff),
      Member("TiffAdjustOrientation", &TLXTiffParams::TiffAdjustOrientation),
      // JPEG group
      Member("JpegColorSpace", &TLXJpegParams::JpegColorSpace),
      Member("JpegQuality", &TLXJpegParams::JpegQuality),
      Member("JpegDctMethod", &TLXJpegParams::JpegDctMethod),
      Member("JpegSubsampling", &TLXJpegParams::JpegSubsampling),
      Member("JpegOptimalHuffman", &TLXJpegParams::JpegOptimalHuffman),
      Member("JpegSmoothing", &TLXJpegParams::JpegSmoothing),
      Member("JpegProgressive", &TLXJpegParams::JpegProgressive),
      Member("JpegScale", &TLXJpegParams::JpegScale),
      Member("JpegScaleUsed", &TLXJpegParams::JpegScaleUsed),
      Member("JpegWarningCount", &TLXJpegParams::JpegWarningCount),
      Member("JpegWarningCode", &TLXJpegParams::JpegWarningCode),
      Member("JpegGetExifThumbnail", &TLXJpegParams::JpegGetExifThumbnail),
      Member("JpegAdjustOrientation", &TLXJpegParams::JpegAdjustOrientation),
      // PNG group
      Member("PngInterlaced", &TLXPngParams::PngInterlaced),
      Member("PngFilter", &TLXPngParams::PngFilter),
      Member("PngCompression", &TLXPngParams::PngCompression),
      // Icon and cursor group
      Member("IcoImageIndex", &TLXIcoParams::IcoImageIndex),
      IcoSizesField(),
      IcoBitCountsField(),
      Member("CurImageIndex", &TLXIcoParams::CurImageIndex),
      Member("CurHotSpotX", &TLXIcoParams::CurHotSpotX),
      Member("CurHotSpotY", &TLXIcoParams::CurHotSpotY),
      // JPEG 2000 group
      Member("J2000Rate", &TLXJ2000Params::J2000Rate),
      Member("J2000ColorSpace", &TLXJ2000Params::J2000ColorSpace),
      Member("J2000Quality", &TLXJ2000Params::J2000Quality),
      Member("J2000Lossless", &TLXJ2000Params::J2000Lossless),
      Member("J2000Reduce", &TLXJ2000Params::J2000Reduce),
      Member("J2000Resolutions", &TLXJ2000Params::J2000Resolutions),
      // EXIF details
      Member("EXIF_Make", &TLXExifParams::EXIF_Make),
      Member("EXIF_Model", &TLXExifParams::EXIF_Model),
      Member("EXIF_DateTimeOriginal", &TLXExifParams::EXIF_DateTimeOriginal),
      Member("EXIF_ResolutionUnit", &TLXExifParams::EXIF_ResolutionUnit),
  };
}

}  // namespace

const std::vector<TLXParamField>& LXParamFields() {
  // Built once on first call; static initialisation is thread-safe since C++11, and the returned
  // references and pointers stay valid for the program's lifetime.
  static const std::vector<TLXParamField> table = BuildTable();
  return table;
}

const TLXParamField* LXFindParamField(const std::string& name) {
  // strcasecmp makes "jpegquality" find JpegQuality.
  for (const TLXParamField& f : LXParamFields())
    if (strcasecmp(f.Name.c_str(), name.c_str()) == 0) return &f;
  return nullptr;
}

}  // namespace lx
