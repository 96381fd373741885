// Shared body of the fuzz targets that drive a codec through its glue: the
// parameters-only read, then the whole image (the pixel limit bounds it), then
// a write of what was decoded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/stream.h"
#include "fuzz_limit.h"
#include "image/bitmap.h"
#include "io/codec_args.h"
#include "io/params.h"

namespace lxfuzz {

inline bool RunGlue(lx::TLXCodecLoadFunc f, lx::TLXStream& s, lx::TLXBitmap& b, lx::TIOParams& p, bool paramsOnly) {
  bool aborting = false;
  lx::TLXProgressRecord pr = lx::TLXProgressRecord::Silent(aborting);
  lx::TLXCodecArgs a;
  a.Stream = &s;
  a.Bitmap = &b;
  a.Params = &p;
  a.Progress = &pr;
  a.ParamsOnly = paramsOnly;
  f(a);
  return !aborting;
}

/// The last input byte chooses the native pixel format option.
inline int LoadThenSave(const uint8_t* data, size_t size, lx::TLXCodecLoadFunc load, lx::TLXCodecSaveFunc save) {
  lx::TLXMemoryStream s(data, int64_t(size));
  lx::TLXBitmap b;
  lx::TIOParams p;
  p.IsNativePixelFormat = size > 0 && (data[size - 1] & 1);
  if (!RunGlue(load, s, b, p, true)) return 0;
  s.SetPosition(0);
  if (!RunGlue(load, s, b, p, false) || b.IsEmpty()) return 0;
  lx::TLXMemoryStream out;
  RunGlue(save, out, b, p, false);
  return 0;
}

}  // namespace lxfuzz
