// Metafile import: the component's entry points. A WMF or EMF is rasterised
// by the record player the widget layer installs in the global settings
// (MetafilePlayer); without it, loads fail with a clear reason.
#pragma once

#include "core/lx_types.h"
#include "core/progress.h"
#include "io/codec_args.h"

namespace lx {

class TLXBitmap;
class TIOParams;
class TLXStream;

/// Rasterises the metafile from the stream's position to its end into bmp:
/// width and height as for LXMetafileRasterSize (-1 natural or aspect-kept),
/// capped by MetafileMaxSize; undrawn pixels take the background colour and,
/// with alpha, alpha 0 (drawn pixels alpha 255). paramsOnly fills only the
/// parameters. Failures set the abort flag with a reason; a requested size
/// with a zero side fails without touching bmp.
void LXImportMetafile(TLXStream& s, int width, int height, bool withAlpha, bool paramsOnly, TLXBitmap& bmp,
                      TIOParams& params, TColor background, const TLXProgressRecord& pr);

/// Format work of the WMF and EMF load frames (natural size, with alpha).
void MetafileLoadGlue(TLXCodecArgs& args);

}  // namespace lx
