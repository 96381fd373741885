// The Pcx group of TIOParams: reader and writer options of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

struct TLXPcxParams {
  /// Restores the group's defaults.
  void ResetPcxGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SavePcxGroup(TLXStreamWriter& w) const;
  void LoadPcxGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
