// Windows icon (.ico) and cursor (.cur) files: reader and writer.
//
// An icon or cursor file is a directory of images; each image is a
// device-independent bitmap followed by a one-bit AND mask, or (icons) a
// complete PNG stream. The reader decodes one directory entry; the writer
// builds a directory of up to 16 images scaled from one container.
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
struct TLXIcoSize;

/// Mask modes of the readers.
enum : int { kIcoBuildMask = 0, kIcoNoMask = 1 };

/// Reads the icon entry IcoImageIndex of the directory at the stream's
/// position (a stream starting with "BM" is read as a plain bitmap file; with
/// params.IsResource the stream holds one bare bitmap). With maskMode
/// kIcoBuildMask, transparency comes back in mask as an 8-bit mask (255
/// opaque), or mask stays empty when every pixel is opaque. check256 asks for
/// the validity test of 256-row 32-bit images. With headerOnly only params are
/// filled. Failures set the abort flag (with a reason) and keep the rows
/// decoded so far; nothing is thrown.
void ReadIcon(TLXStream& s, TLXBitmap& bmp, TIOParams& params, bool check256, int maskMode,
              std::unique_ptr<TLXMask>& mask, TLXProgressRecord& pr, bool headerOnly);

/// The same for cursor files: entry CurImageIndex, hot spot in CurHotSpotX/Y.
void ReadCursor(TLXStream& s, TLXBitmap& bmp, TIOParams& params, int maskMode, std::unique_ptr<TLXMask>& mask,
                TLXProgressRecord& pr, bool headerOnly);

/// Writes an icon file of count images (1..16): image i is bmp scaled to
/// sizes[i] (1..256 each side) in bitCounts[i] bits (1, 4, 8, 24 or 32; 0
/// takes BitsPerSample x SamplesPerPixel from params). Entries of 256 pixels
/// at 24 or 32 bits are stored as PNG streams. The alpha channel of bmp gives
/// the AND mask and the alpha of 32-bit images. Failures set the abort flag.
void WriteIcon(TLXStream& s, TLXBitmap& bmp, TIOParams& params, int count, const int32_t* bitCounts,
               const TLXIcoSize* sizes, TLXProgressRecord& pr);

/// Writes an icon file with one entry per image, each at its own size (1..256
/// each side) and in bitCounts[i] bits (as for WriteIcon). The images are
/// not changed.
void WriteIconImages(TLXStream& s, const std::vector<TLXBitmap*>& images, TIOParams& params,
                     const std::vector<int32_t>& bitCounts, TLXProgressRecord& pr);

/// One directory entry as stored.
struct TLXIcoEntry {
  int Width = 0, Height = 0;  ///< 0 bytes read as 256
  int ColorCount = 0;
  int Planes = 0, BitCount = 0;  ///< cursors: the hot spot x and y
  uint32_t Size = 0, Offset = 0;
  bool Png = false;  ///< the data starts with the PNG signature
};

/// Reads the directory of an icon (type 1) or cursor (type 2) file at the
/// stream's position (position restored). Answers false when the stream holds
/// no directory; type receives the directory type.
bool ReadIcoDirectory(TLXStream& s, int& type, std::vector<TLXIcoEntry>& entries);

}  // namespace lx
