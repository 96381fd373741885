// Rows of a binary PPM read from its file when they are asked for, so that a
// conversion that walks the rows once never holds the whole image.
#pragma once

#include <string>

namespace lx {

class TLXBitmap;
struct TLXProgressRecord;
class TLXStream;
class TIOParams;

/// When fileName is a complete binary PPM with 8-bit samples (P6, maxval
/// 255) whose size the limits allow, makes bitmap a virtual lx24RGB container
/// of its size whose rows are read from the file on demand (B, G, R, as the
/// reader gives them) and answers true. A row that cannot be read throws
/// ELXException, so a save in progress fails and keeps the old file. Any
/// other file (or a read problem) answers false and leaves bitmap untouched:
/// the ordinary reader then decides.
bool LXPxmRowsOnDemand(const std::string& fileName, TLXBitmap& bitmap);

/// Writes the binary PPM fileName (complete, 8-bit samples) to out as reading
/// it and writing the pixels with WritePXMStream and params would - the same
/// header and the same raster - but the raster's bytes go from file to file
/// unchanged. Answers false, having written nothing, when the file is not
/// such a PPM or params ask for another form (grey, bilevel, 16-bit samples);
/// otherwise true, with progress failed when the copy came up short.
bool LXPxmCopyAsIs(const std::string& fileName, TLXStream& out, const TIOParams& params,
                   TLXProgressRecord& progress);

}  // namespace lx
