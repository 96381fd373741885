// The Tga group of TIOParams: reader and writer options of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

struct TLXTgaParams {
  /// Restores the group's defaults.
  void ResetTgaGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SaveTgaGroup(TLXStreamWriter& w) const;
  void LoadTgaGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
