// Glue between the input/output component and the Gif codec.
#pragma once

#include <functional>

#include "io/codec_args.h"

namespace lx {
class TLXStream;
class TLXBitmap;
class TIOParams;
struct TLXProgressRecord;
}

namespace lx {

/// Format work of the Gif load frame (also the parameters-only read).
void GifLoadGlue(TLXCodecArgs& args);
/// Format work of the Gif save frame.
void GifSaveGlue(TLXCodecArgs& args);
/// Number of frames in a GIF stream (position restored).
int GifImageCountGlue(TLXStream& s);
/// Receives composed frame index (the canvas with its alpha channel) and the
/// frame's fields; answers whether to go on.
using TLXGifFrameFunc = std::function<bool(int index, TLXBitmap& composed, const TIOParams& params)>;
/// Composes the frames of a GIF stream in one walk, decoding each frame once
/// (at most maxFrames of them), and hands every composed picture to onFrame.
/// Answers the number of frames delivered; a damaged frame ends the walk with
/// the progress record's abort flag set.
int GifComposeFrames(TLXStream& s, TIOParams& p, int maxFrames, const TLXGifFrameFunc& onFrame,
                     TLXProgressRecord& progress);
/// Installs the GIF LZW decoder and encoder as the global defaults.
void InstallGifLzwHooks();

}  // namespace lx
