// The Pcx group of TIOParams: reader and writer options of the PCX format
// and of its multi-page DCX container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

struct TLXPcxParams {
  /// Header version byte: read from the file, written on saving.
  int32_t PcxVersion = 5;
  /// Writer: run-length encode the lines.
  bool PcxCompression = true;
  /// DCX page to read, and position at which a saved page is inserted.
  int32_t DcxImageIndex = 0;

  /// Restores the group's defaults.
  void ResetPcxGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SavePcxGroup(TLXStreamWriter& w) const;
  void LoadPcxGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
