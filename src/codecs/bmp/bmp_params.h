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
  /// Information header: 0 other size, 1 Windows 40 bytes, 2 OS/2 core 12
  /// bytes, 3 OS/2 64 bytes, 4 version 4 (108 bytes), 5 version 5 (124 bytes).
  /// Set by the reader; chooses the header on writing.
  uint8_t BmpVersion = 1;
  /// 0 uncompressed (also for bit-field files), 1 run-length (RLE4 for 4-bit,
  /// RLE8 for 8-bit images).
  uint8_t BmpCompression = 0;
  /// Reading: the fourth byte of 32-bit pixels becomes the alpha channel.
  /// Writing: an image with an alpha channel is written as 32-bit with alpha.
  bool BmpHandleTransparency = false;

  /// Restores the group's defaults.
  void ResetBmpGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SaveBmpGroup(TLXStreamWriter& w) const;
  void LoadBmpGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
