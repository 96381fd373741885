// Rows of a binary PPM read from its file when they are asked for, so that a
// conversion that walks the rows once never holds the whole image.
#pragma once

#include <string>

namespace lx {

class TLXBitmap;

/// When fileName is a complete binary PPM with 8-bit samples (P6, maxval
/// 255) whose size the limits allow, makes bitmap a virtual lx24RGB container
/// of its size whose rows are read from the file on demand (B, G, R, as the
/// reader gives them) and answers true. A row that cannot be read throws
/// ELXException, so a save in progress fails and keeps the old file. Any
/// other file (or a read problem) answers false and leaves bitmap untouched:
/// the ordinary reader then decides.
bool LXPxmRowsOnDemand(const std::string& fileName, TLXBitmap& bitmap);

}  // namespace lx
