// The Ico group of TIOParams: reader and writer options of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

struct TLXIcoParams {
  /// Restores the group's defaults.
  void ResetIcoGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SaveIcoGroup(TLXStreamWriter& w) const;
  void LoadIcoGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
