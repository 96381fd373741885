// JPEG reader and writer over TLXStream (through the IJG library interface,
// version 62, with B,G,R pixel order), and the datastream helpers other
// codecs use: start search, length measurement and ICC profile chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/exception.h"
#include "core/progress.h"

namespace lx {

class TLXBitmap;
class TLXStream;
class TIOParams;

/// A library error, with its message (printf placeholders shown as "?").
class ELXJpegException : public ELXException {
 public:
  explicit ELXJpegException(const std::string& msg) : ELXException(msg) {}
};

/// Decodes one JPEG datastream starting at (or within 150 bytes of) the
/// stream position into bmp. Answers the rows decoded. Failures set the
/// abort flag of pr; nothing is thrown.
///  tables: an abbreviated table-only datastream read first, or nullptr.
///  native: keep grey and CMYK as lx8g / lxCMYK; maxRows: -1 for all.
///  readIcc/applyIcc: gather ICC chunks / apply them through colour management.
///  invertCmyk: CMYK samples are 255 - stored value before conversion.
///  withMetadata: parse IPTC, EXIF, XMP and annotation markers.
///  rawYCbCr: deliver Y,Cb,Cr bytes without colour conversion.
///  infoOnly: fill params from the header only (bmp may be nullptr).
int ReadJpegStream(TLXStream& s, TLXStream* tables, TLXBitmap* bmp, bool native, int maxRows, bool readIcc,
                   bool applyIcc, bool invertCmyk, bool withMetadata, bool rawYCbCr, bool infoOnly,
                   TLXProgressRecord& pr, TIOParams& params);

/// Encodes bmp with the JPEG group of params. Sets the abort flag for an
/// empty image or a short write; library errors raise ELXJpegException.
void WriteJpegStream(TLXStream& s, TLXBitmap& bmp, TIOParams& params, TLXProgressRecord& pr);

/// Position of FF D8 FF: with scan, at the current position or one of the
/// next 149 (absolute position or -1); without, 0 when it is at the current
/// position, else -1. The position is restored.
int64_t FindJpegStart(TLXStream& s, bool scan);

/// Length of the JPEG datastream starting at the current position, through
/// its EOI marker (or the end of data). The position is restored.
int64_t MeasureJpegStream(TLXStream& s);

/// Gathers the "ICC_PROFILE" APP2 chunks from the current position into
/// params' input profile. The position is restored.
void ReadJpegIccProfile(TLXStream& s, TIOParams& params);

/// Replaces the APP2 markers of params.JpegMarkers by the chunks of the
/// input profile (at most 32,000 profile bytes each).
void BuildIccMarkers(TIOParams& params);

/// The most data one marker segment holds (its 16-bit length counts itself).
constexpr size_t kJpegMarkerDataMax = 65533;
/// The XMP marker's signature, its namespace and a zero, before the packet.
constexpr size_t kJpegXmpSignatureSize = 29;

/// The metadata refresh run before saving: IPTC into APP13, the XMP packet
/// and the annotation block into APP1 markers. The read EXIF APP1 is kept,
/// with its orientation tag set to EXIF_Orientation (when 1 to 8).
void JpegRefreshMarkers(TIOParams& params);

/// True when the marker data is an EXIF block ("Exif" signature).
bool IsExifMarker(const uint8_t* data, size_t size);
/// True when the marker data is an XMP packet (namespace signature).
bool IsXmpMarker(const uint8_t* data, size_t size);
/// True when the marker data carries the pack's annotation block.
bool IsAnnotationMarker(const uint8_t* data, size_t size);

/// The built-in Adobe RGB (1998) compatible profile (ICC bytes).
const std::string& AdobeRgbProfile();

}  // namespace lx
