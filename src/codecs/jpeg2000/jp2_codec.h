// JPEG 2000 files (JP2 boxes) and bare codestreams (J2K) through OpenJPEG.
#pragma once

#include "core/progress.h"

namespace lx {

class TLXBitmap;
class TLXStream;
class TIOParams;

/// Decodes a JP2 file (codestream false) or a J2K codestream (true) from the
/// stream's position into bmp, discarding J2000Reduce resolution levels.
/// Grey and RGB images with 1 to 16 bits per component; sYCC and subsampled
/// components come out as RGB; an alpha component goes to the alpha channel;
/// a JP2 ICC profile to the input profile of params. With IsNativePixelFormat
/// grey stays lx8g/lx16g and deeper RGB lxRGB48, else the image is lx24RGB.
/// With infoOnly only params are filled. Library errors and warnings go to
/// the debug log; failures set the abort flag with a reason.
void ReadJ2000Stream(TLXStream& s, TLXBitmap& bmp, TIOParams& params, bool codestream, bool infoOnly,
                     TLXProgressRecord& pr);

/// Encodes bmp as a JP2 file (codestream false) or a J2K codestream with the
/// J2000 group of params (rate or quality, colour space, lossless) and
/// BitsPerSample (16 keeps 16-bit containers deep). An alpha channel becomes
/// a fourth (or second) component. Failures set the abort flag.
void WriteJ2000Stream(TLXStream& s, TLXBitmap& bmp, TIOParams& params, bool codestream, TLXProgressRecord& pr);

}  // namespace lx
