// Reader and writer of GIF images: one frame at a time on reading, single
// frame files on writing; plus the frame walker used to count and remove
// frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

/// One frame of an animation: the picture and the parameters that place and
/// time it (GifXPos, GifYPos, GifDelayTime, GifDisposal, GifInterlaced; none:
/// those of the animation). Alpha below 128 is transparent.
struct TLXGifFrame {
  TLXBitmap* Bitmap = nullptr;
  const TIOParams* Params = nullptr;
};

/// Writes the frames as one animated GIF. params gives what belongs to the
/// whole file: GifLoopCount (-1: no loop block), GifPalettes (0: one global
/// palette when it can hold every colour shown, else one per frame; 1 always
/// global; 2 always local), GifBackground, GifScreenWidth/Height (grown to
/// hold every frame), the comments. A frame that sits where the one before
/// sat, on a screen that still shows that one, is written as the rectangle
/// that changed only. Failures set the abort flag with a reason.
void WriteGifAnimation(TLXStream& s, const std::vector<TLXGifFrame>& frames, TIOParams& params,
                       TLXProgressRecord& progress);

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
