// Content detection: the file type of a stream from its magic numbers and
// structure. Every test reads from the stream's current position, restores
// the position, never raises and treats a short read as "no".
#pragma once

#include <cstdint>

namespace lx {

class TLXStream;

/// The file type of the data at the stream's current position, or 0. The
/// position is restored; any error gives 0.
int32_t FindStreamFormat(TLXStream& s);

// Individual structure tests (position restored, never raise).

/// Text of at most 5 bytes up to the first zero byte is tag (stream headers).
bool IsStreamHeaderTag(TLXStream& s, const char* tag);
/// TGA header plausibility (image type, pixel depth, colour-map type, size).
bool TryTGA(TLXStream& s);
/// Portable any-map header: "P1".."P6" then two positive integers.
bool TryPXM(TLXStream& s);
/// Multi-page PCX: the magic and every page offset inside the stream.
bool IsDcxStream(TLXStream& s);
/// Icon (type 1) or cursor (type 2) directory.
bool TryICO(TLXStream& s, int directoryType);
/// A TIFF header whose first directory holds the image width and length.
bool IsTIFFStream(TLXStream& s);
/// A TIFF-structured camera raw file (DNG tag, raw photometric, small first image).
bool IsRawTIFFStream(TLXStream& s);
/// Signatures of camera raw files in their first 16 bytes.
bool IsRawCameraSignature(TLXStream& s);
/// HD Photo: "II" and a first directory with its five characteristic tags.
bool IsHDPStream(TLXStream& s);
/// Windows metafile (optionally with the placeable header).
bool IsWMFStream(TLXStream& s);
/// Enhanced metafile.
bool IsEMFStream(TLXStream& s);
/// Layered document ("8BPS").
bool IsPSDStream(TLXStream& s);
/// JPEG start sequence within the first 150 bytes.
bool IsJPEGStream(TLXStream& s);
/// JPEG 2000 file and code stream.
bool IsJP2Stream(TLXStream& s);
bool IsJ2KStream(TLXStream& s);
/// The pack's vector-object, layer and layer+object streams.
bool IsObjectsStream(TLXStream& s);
bool IsLayersStream(TLXStream& s);
bool IsLayersAndObjectsStream(TLXStream& s);

}  // namespace lx
