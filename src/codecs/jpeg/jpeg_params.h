// The Jpeg group of TIOParams: reader and writer options of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

struct TLXJpegParams {
  /// Restores the group's defaults.
  void ResetJpegGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SaveJpegGroup(TLXStreamWriter& w) const;
  void LoadJpegGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
