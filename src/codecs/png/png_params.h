// The Png group of TIOParams: reader and writer options of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

/// Row filter choices of PngFilter (stored values).
enum TLXPngFilter : uint8_t { lxpfNone = 0, lxpfSub = 1, lxpfPaeth = 2, lxpfUp = 3, lxpfAverage = 4, lxpfAll = 5 };

struct TLXPngParams {
  /// Reader: the file is Adam7 interlaced; writer: write Adam7.
  bool PngInterlaced = false;
  /// Background colour of the bKGD chunk.
  TRGB PngBackground{0, 0, 0};
  uint8_t PngFilter = lxpfNone;
  /// Writer: zlib level 0..9.
  int32_t PngCompression = 5;

  /// Restores the group's defaults.
  void ResetPngGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SavePngGroup(TLXStreamWriter& w) const;
  void LoadPngGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
