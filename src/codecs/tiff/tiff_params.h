// The Tiff group of TIOParams: reader and writer options of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

struct TLXTiffParams {
  /// Restores the group's defaults.
  void ResetTiffGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SaveTiffGroup(TLXStreamWriter& w) const;
  void LoadTiffGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
