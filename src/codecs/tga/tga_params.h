// The Tga group of TIOParams: reader and writer options of the Targa format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

/// Date and time as kept in the extension area of a Targa file.
struct TLXTgaTimestamp {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  friend bool operator==(const TLXTgaTimestamp&, const TLXTgaTimestamp&) = default;
  /// Today's date at midnight (local time).
  static TLXTgaTimestamp Today();
};

struct TLXTgaParams {
  int32_t TgaOriginX = 0;
  int32_t TgaOriginY = 0;
  /// Reader: the data was run-length encoded. Writer: encode 8- and 24-bit rows.
  bool TgaCompressed = true;
  /// The image identification field (at most 254 characters are written).
  std::string TgaDescription;
  /// Extension area fields (author and job at most 40 characters are written).
  std::string TgaAuthorName;
  TLXTgaTimestamp TgaTimestamp = TLXTgaTimestamp::Today();
  std::string TgaJobName;
  TRGB TgaKeyColor{};
  double TgaPixelAspect = 1.0;
  double TgaGamma = 2.2;
  /// Reader: 8-bit image without colour map. Writer: 8-bit output as grey values.
  bool TgaGrayscale = false;

  /// Restores the group's defaults.
  void ResetTgaGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SaveTgaGroup(TLXStreamWriter& w) const;
  void LoadTgaGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
