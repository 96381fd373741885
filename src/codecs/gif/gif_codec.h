// Reader and writer of GIF images: one frame at a time on reading, single
// frame files on writing; plus the frame walker used to count and remove
// frames.
#pragma once

#include <memory>
#include <string>

#include "core/progress.h"

namespace lx {

class TLXStream;
class TLXBitmap;
class TLXMask;
class TIOParams;

/// Reads frame GifImageIndex of a GIF stream into target (lx1g for
/// black-and-white frames, lx8p with IsNativePixelFormat, else lx24RGB) and
/// fills the GIF fields of params. frameCount receives the frames found.
/// Unless ignoreTransparency, a transparent frame yields an 8-bit mask in
/// mask (0 where transparent), freed again when nothing is transparent.
/// Failures set the abort flag.
void ReadGifStream(TLXStream& s, TLXBitmap& target, int& frameCount, TIOParams& params, TLXProgressRecord& progress,
                   bool infoOnly, std::unique_ptr<TLXMask>& mask, bool ignoreTransparency);

/// Writes a complete one-frame GIF of the bitmap; the bitmap's alpha channel
/// becomes a transparent palette index.
void WriteGifStream(TLXStream& s, TLXBitmap& bitmap, TIOParams& params, TLXProgressRecord& progress);

/// Number of frames of a GIF stream (image descriptors before the trailer);
/// the position is restored. 0 when the stream is no GIF.
int GifFrameCount(TLXStream& s);

/// Walks the GIF file copying every block except the data of frame
/// frameIndex (its image descriptor, colour table, image data and its graphic
/// control extension), with the signature set to "GIF89a"; writes the copy
/// back over the file when save is set. With -1 and no save it only counts.
/// Answers the number of frames of the original file (-1 when it is no GIF,
/// or when the copy could not be written: the file is then left as it was).
int CopyGifWithoutFrame(const std::string& fileName, int frameIndex, bool save);

}  // namespace lx
