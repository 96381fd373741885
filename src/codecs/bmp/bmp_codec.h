// Windows and OS/2 device-independent bitmaps: reader and writer.
//
// The reader is shared with the containers that embed bitmaps without their
// file header (icons, cursors, resources and clipboard blocks).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/progress.h"

namespace lx {

class TIOParams;
class TLXBitmap;
class TLXMask;
class TLXStream;

/// Reads a BMP image from the stream's current position into bitmap and params.
///
/// dataSize: size of the BMP data when it is embedded in another container
/// (<= 0: unknown). skipAlpha: ignore the fourth byte of 32-bit pixels; when
/// false a 32-bit image's alpha goes into alphaMask as an 8-bit mask (created
/// when needed, dropped again when every alpha value was 0 or every one 255).
/// noFileHeader (or params.IsResource): the stream starts with the
/// information header. paramsOnly: fill params without decoding pixels.
/// Failures set the abort flag of progress; decoded rows are kept.
void ReadBmpStream(TLXStream& stream, TLXBitmap& bitmap, int64_t dataSize, bool skipAlpha,
                   std::unique_ptr<TLXMask>& alphaMask, bool noFileHeader, bool paramsOnly,
                   TLXProgressRecord& progress, TIOParams& params);

/// Writes bitmap as a BMP file at the stream's current position, with the
/// bit depth, header version and compression chosen by params. With
/// handleTransparency an image with an alpha channel is written as 32-bit
/// pixels carrying the alpha; otherwise the image is merged onto white (the
/// container itself is left untouched). Short writes set the abort flag.
void WriteBmpStream(TLXStream& stream, TLXBitmap& bitmap, TIOParams& params, bool handleTransparency,
                    TLXProgressRecord& progress);

/// Run-length encodes one row of index values (one value per byte) as RLE8
/// (bits 8) or RLE4 (bits 4), ending with the end-of-line code. Appends to out.
void EncodeBmpRleRow(const uint8_t* values, int count, int bits, std::vector<uint8_t>& out);

}  // namespace lx
