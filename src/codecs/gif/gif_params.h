// The Gif group of TIOParams: reader and writer options of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

struct TLXGifParams {
  /// Restores the group's defaults.
  void ResetGifGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SaveGifGroup(TLXStreamWriter& w) const;
  void LoadGifGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
