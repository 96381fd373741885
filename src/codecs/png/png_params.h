// The Png group of TIOParams: reader and writer options of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

struct TLXPngParams {
  /// Restores the group's defaults.
  void ResetPngGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SavePngGroup(TLXStreamWriter& w) const;
  void LoadPngGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
