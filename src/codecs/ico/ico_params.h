// The icon and cursor group of TIOParams: reader and writer options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

/// Width and height of one icon image.
struct TLXIcoSize {
  int32_t Width = 0, Height = 0;
  friend bool operator==(const TLXIcoSize&, const TLXIcoSize&) = default;
};

struct TLXIcoParams {
  static constexpr int kMaxIcoImages = 16;
  /// Directory entry of an icon file to read; the group's copy of ImageIndex.
  int32_t IcoImageIndex = 0;
  /// Reading: sizes of the first 16 entries. Writing: sizes of the images to
  /// write, up to the first entry whose width is 0.
  TLXIcoSize IcoSizes[kMaxIcoImages] = {};
  /// Reading: bit counts of the first 16 entries. Writing: bit count of each image.
  int32_t IcoBitCounts[kMaxIcoImages] = {8};
  /// Colour of transparent pixels when an icon is expanded to 24 bits.
  TRGB IcoBackground{255, 255, 255};
  /// Directory entry of a cursor file to read; the group's copy of ImageIndex.
  int32_t CurImageIndex = 0;
  int32_t CurHotSpotX = 0, CurHotSpotY = 0;
  /// Colour of transparent pixels of a cursor.
  TRGB CurBackground{255, 255, 255};

  /// Restores the group's defaults.
  void ResetIcoGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SaveIcoGroup(TLXStreamWriter& w) const;
  void LoadIcoGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
