// The TIFF writer: one little-endian classic TIFF page from a container and
// the TIFF fields of TIOParams, as a new file or inserted into the page chain
// of an existing little-endian file; also the image-less structures that
// carry EXIF blocks and the parameters' tag block.
#pragma once

#include <cstdint>
#include <vector>

#include "core/progress.h"

namespace lx {

class TLXBitmap;
class TLXStream;
class TIOParams;

/// Writes a page at the stream position (its offsets count from there).
/// insert: the stream holds a little-endian TIFF from that position; the page
/// becomes page params.TiffImageIndex (the last one when the chain is
/// shorter) and its data are appended at the end; the other pages are not
/// touched and the new page is linked only once everything is written.
/// bmp null: only the descriptive tags (with EXIF_HasEXIFData the EXIF set).
/// Adjusts BitsPerSample, SamplesPerPixel, TiffPhotometric and
/// TiffCompression to what was written. Answers the page count of the
/// result (0 on failure, with the abort flag set and a reason).
int WriteTiffStream(TLXStream& s, bool insert, TLXBitmap* bmp, TLXProgressRecord& pr, TIOParams& params);

/// Writes a new TIFF at the stream position with one page per bitmap, in
/// order, each with its own parameters (adjusted as WriteTiffStream adjusts
/// them). Answers the page count (0 on failure, with the abort flag set).
int WriteTiffPages(TLXStream& s, const std::vector<TLXBitmap*>& pages, const std::vector<TIOParams*>& params,
                   TLXProgressRecord& pr);

/// An EXIF block for a JPEG APP1 marker: "Exif", two zero bytes and an
/// image-less TIFF with the EXIF set of params (empty when it cannot be made).
std::vector<uint8_t> BuildExifBlock(TIOParams& params);

}  // namespace lx
