// Reader and writer of PCX images (one plane of 1, 2, 4 or 8 bits, three
// planes of 8 bits, or 2-4 planes of 1 bit) and of the multi-page DCX
// container of PCX pages.
#pragma once

#include <cstdint>
#include <vector>

#include "core/progress.h"

namespace lx {

class TLXStream;
class TLXBitmap;
class TIOParams;

/// Reads one PCX image starting at the current position; dataLength is the
/// number of bytes the image occupies from there (it locates the 256-colour
/// palette at its end). Failures set the abort flag; decoded rows stay.
void ReadPcxStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool infoOnly, TLXProgressRecord& progress,
                   int64_t dataLength);

/// Writes the bitmap as a PCX image of 1, 4, 8 or 24 bits chosen by
/// BitsPerSample x SamplesPerPixel.
void WritePcxStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, TLXProgressRecord& progress);

/// Run-length encodes count bytes taken every stride-th byte from
/// source + offset into destination (room for 2 x count + 1 bytes); an odd
/// count is padded with a literal 0. Answers the encoded length.
int PcxRleEncode(uint8_t* destination, const uint8_t* source, int count, int stride, int offset);

/// Reads page DcxImageIndex (clamped to the pages, and written back) of a
/// DCX stream; ImageCount becomes the number of pages.
void ReadDcxStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool infoOnly, TLXProgressRecord& progress);

/// Inserts the bitmap as a new page at DcxImageIndex into the DCX held by the
/// stream (an empty stream starts a new DCX) and replaces the stream's
/// contents with the result.
void WriteDcxStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, TLXProgressRecord& progress);

/// Writes a new DCX at the stream's position with one page per bitmap, each
/// with its own parameters (the bitmaps are not changed).
void WriteDcxPages(TLXStream& s, const std::vector<TLXBitmap*>& pages, const std::vector<TIOParams*>& params,
                   TLXProgressRecord& progress);

/// Number of pages of a DCX stream (0 when it is not one); position restored.
int DcxPageCount(TLXStream& s);

}  // namespace lx
