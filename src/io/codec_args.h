// The arguments the input/output component hands to a codec's glue: the
// format work step of its load and save frames. The component does the rest
// of each frame (reset, prepare, default resolution, file name, refresh,
// events); the glue calls the codec entry points with what they need.
#pragma once

#include <cstdint>
#include <string>

#include "core/lx_types.h"
#include "core/progress.h"

namespace lx {

class TLXBitmap;
class TIOParams;
class TLXStream;

struct TLXCodecArgs {
  TLXStream* Stream = nullptr;
  TLXBitmap* Bitmap = nullptr;
  TIOParams* Params = nullptr;
  TLXProgressRecord* Progress = nullptr;
  /// Load only: fill the parameters without decoding pixels.
  bool ParamsOnly = false;
  /// True for file loads and saves (files never carry a stream header).
  bool FromFile = false;
  /// Save only (TIFF): insert a page into the image file the stream holds.
  bool Insert = false;
  /// Save to a named file: the file's name (a codec may choose a variant of
  /// its format by the extension). Empty for streams.
  std::string FileName;
  /// Length of the image data when known (from a stream header), else -1.
  int64_t DataSize = -1;
  /// The component's Background colour, for codecs that fill transparent areas.
  TColor Background = 0;
  /// Load only: a codec that chooses a new Background colour for the
  /// component (the composed GIF load) sets both fields.
  bool BackgroundChanged = false;
  TColor NewBackground = 0;
};

/// Signatures of the glue entry points each codec folder provides.
using TLXCodecLoadFunc = void (*)(TLXCodecArgs& args);
using TLXCodecSaveFunc = void (*)(TLXCodecArgs& args);

/// A glue entry point that stands in for a codec not built yet (it only
/// fails) marks itself with LXMarkCodecStub at static initialisation, in its
/// own file. The component counts a type whose entry point is marked as
/// having no reader (writer): replacing the stub by a real codec flips the
/// answer without touching the dispatch table.
bool LXMarkCodecStub(const void* entry);
bool LXIsCodecStub(const void* entry);
template <class F>
bool LXMarkCodecStub(F* entry) { return LXMarkCodecStub(reinterpret_cast<const void*>(entry)); }
template <class F>
bool LXIsCodecStub(F* entry) { return LXIsCodecStub(reinterpret_cast<const void*>(entry)); }

}  // namespace lx
