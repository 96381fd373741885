// The one place that decides whether an image of a given size may be
// allocated. Every reader asks it right after parsing a header, before any
// allocation (parameters-only reads too); operations that create images
// (resize, canvas growth, rotation, transforms) ask it as well.
#pragma once

#include <cstdint>
#include <string>

namespace lx {

/// Answers true when an image of width x height pixels at bitsPerPixel may be
/// allocated under the global MaxImagePixels setting (0: no pixel limit) and
/// the address space; otherwise false with a one-line reason in *why (when
/// given), e.g. "image too large: 60000 x 60000 pixels exceeds the limit of
/// 268435456 pixels". Zero or negative sizes are refused too.
bool LXImageSizeAllowed(int64_t width, int64_t height, int bitsPerPixel, std::string* why = nullptr);

/// Answers true when needBytes of pixel data can come from a stream with
/// available bytes left (uncompressed formats compare the size their header
/// declares with what the file holds); otherwise false with a reason.
bool LXDeclaredDataFits(int64_t needBytes, int64_t available, std::string* why = nullptr);

}  // namespace lx

namespace lx {

struct TLXProgressRecord;

/// The pixel limit as a reader asks it right after its header: on refusal the
/// record fails with the reason and the answer is false.
bool LXCheckImageSize(int64_t width, int64_t height, int bitsPerPixel, TLXProgressRecord& pr);

/// The bytes-left check of uncompressed rasters. A file that holds most of
/// what it declares is decoded to the rows it has (a truncated file is a
/// normal outcome); one whose missing part is larger than what it holds and
/// larger than a megabyte is refused before anything is allocated, since a
/// few bytes must not cost the memory of a whole image. On refusal the
/// record fails with the reason and the answer is false.
bool LXCheckRasterData(int64_t needBytes, int64_t available, TLXProgressRecord& pr);

}  // namespace lx
