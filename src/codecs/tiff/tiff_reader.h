// The TIFF reader (TIFF 6.0 with its technical notes, BigTIFF): pages of
// the main IFD chain and their SubIFDs, strips and tiles, chunky and planar
// data, the compressions of the format, and the page's metadata into
// TIOParams. Parses untrusted data.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/tiff/ifd_reader.h"
#include "core/progress.h"

namespace lx {

class TLXBitmap;
class TLXMask;
class TLXStream;
class TIOParams;

struct TLXTiffReadOptions {
  /// Byte order and first IFD given by the caller instead of read from a header.
  const TLXTiffHeader* Preset = nullptr;
  /// Refuse pages over 400 pixels in either direction and clear the bitmap first.
  bool ThumbnailMode = false;
  /// Produce no alpha mask; extra samples are skipped.
  bool IgnoreAlpha = false;
  /// Offsets count from the stream position at entry (else from the stream start).
  bool UsePositionAsBase = true;
  /// Fill the parameters only; no pixel is decoded.
  bool InfoOnly = false;
};

/// Reads page params.TiffImageIndex (or its SubIFD params.TiffSubIndex, or
/// tile params.TiffGetTile) of the TIFF stream into bmp and params. When the
/// page carries alpha and IgnoreAlpha is off, *alpha receives an 8-bit mask
/// of the image size. *pageCount (when given) receives the number of pages
/// of the main chain. Failures set the abort flag of pr with a reason; the
/// bitmap keeps the rows decoded so far. Nothing is thrown.
void ReadTiffStream(TLXBitmap* bmp, TLXStream& s, int* pageCount, const TLXTiffReadOptions& opt,
                    std::unique_ptr<TLXMask>* alpha, TLXProgressRecord& pr, TIOParams& params);

/// Number of pages in the main IFD chain of the TIFF at the stream position
/// (0 when it is not a TIFF). The position is restored.
int TiffPageCount(TLXStream& s);

}  // namespace lx
