// PNG reader and writer over TLXStream through libpng.
#pragma once

#include "core/progress.h"

namespace lx {

class TLXBitmap;
class TLXMask;
class TLXStream;
class TIOParams;

/// Decodes one PNG from the current position into bmp (the alpha channel
/// from tRNS or an alpha sample). With infoOnly only params are filled.
/// Failures (library errors, short reads) set the abort flag and keep the
/// rows decoded so far; nothing is thrown.
void ReadPngStream(TLXStream& s, TLXBitmap* bmp, TIOParams& params, bool infoOnly, TLXProgressRecord& pr);

/// Encodes bmp with the PNG group of params; mask (may be nullptr) gives the
/// transparency. A short write sets the abort flag; library errors raise
/// ELXException "Error on creating PNG".
void WritePngStream(TLXStream& s, TLXBitmap& bmp, TIOParams& params, const TLXMask* mask, TLXProgressRecord& pr);

}  // namespace lx
