// The Bmp group of TIOParams: reader and writer options of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

struct TLXBmpParams {
  /// Restores the group's defaults.
  void ResetBmpGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SaveBmpGroup(TLXStreamWriter& w) const;
  void LoadBmpGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
