// The Gif group of TIOParams: reader and writer options of the GIF format.
// The comment texts travel in TIOParams::GIF_Comments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"
#include "core/settings.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

struct TLXGifParams {
  /// The six signature characters read; written as the first six bytes.
  std::string GifVersion = "GIF89a";
  /// Which frame to read, from 0.
  int32_t GifImageIndex = 0;
  /// Frames found by the last read.
  int32_t GifImageCount = 0;
  /// Frame position on the logical screen.
  int32_t GifXPos = 0, GifYPos = 0;
  /// Frame delay in hundredths of a second.
  int32_t GifDelayTime = 0;
  bool GifTransparent = false;
  TRGB GifTransparentColor{};
  bool GifInterlaced = false;
  int32_t GifScreenWidth = 0, GifScreenHeight = 0;
  /// Colour of the logical screen's background index.
  TRGB GifBackground{};
  int32_t GifAspectRatio = 0;
  /// Disposal method 0..7 of the graphic control extension.
  uint8_t GifDisposal = 2;
  /// Animations written: times to play them again (0 for ever, -1 no loop block).
  int32_t GifLoopCount = 0;
  /// Animations written: 0 one global palette when it holds every colour
  /// shown, else a palette per frame; 1 always global; 2 always per frame.
  uint8_t GifPalettes = 0;
  /// Load: deliver the requested frame alone instead of composing.
  bool GifRawFrame = false;
  /// LZW coder of this parameter set; copied from the global defaults at reset.
  TLXGifLzwDecodeFunc GifLzwDecoder = nullptr;
  TLXGifLzwEncodeFunc GifLzwEncoder = nullptr;

  /// Restores the group's defaults.
  void ResetGifGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SaveGifGroup(TLXStreamWriter& w) const;
  void LoadGifGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
