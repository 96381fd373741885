// Reader and writer of Truevision Targa images (TGA 2.0 layout: header,
// identification field, colour map, raw or run-length pixels, extension area
// and footer).
#pragma once

#include <memory>

#include "core/progress.h"

namespace lx {

class TLXStream;
class TLXBitmap;
class TLXMask;
class TIOParams;

/// Reads a Targa image from the current position. When the file carries
/// alpha (32-bit pixels or 32-bit colour map entries) and ignoreAlpha is
/// false, alphaOut receives an 8-bit mask of the image size, unless every
/// value is 255. Failures set the abort flag.
void ReadTGAStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
                   std::unique_ptr<TLXMask>& alphaOut, bool paramsOnly, TLXProgressRecord& progress);

/// Writes an lx24RGB or lx1g container (other formats write nothing). The
/// output depth follows BitsPerSample/SamplesPerPixel; with an alpha mask the
/// output is 32-bit.
void WriteTGAStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, const TLXMask* alpha,
                    TLXProgressRecord& progress);

}  // namespace lx
