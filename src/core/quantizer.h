// TLXQuantizer: reduces an image to a palette of at most N colours and maps
// colours to palette indices. Used by the lx8p conversion and by the writers
// of paletted formats.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXBitmap;

class TLXQuantizer {
 public:
  /// Builds the palette for src (any pixel format):
  /// - grey: the ramp trunc(256 / N * i);
  /// - an lx8p source: its own palette (first N entries);
  /// - at most N distinct colours: exactly those, in order of first appearance;
  /// - otherwise by the global QuantizerMethod (-1: box splitting for N < 128,
  ///   the neural-network quantiser for larger N; 0 always the network; 1 always box splitting).
  TLXQuantizer(TLXBitmap& src, int maxColors, bool grey = false);
  /// Builds the palette for an array of colours, by the same rules (no lx8p case).
  TLXQuantizer(const TRGB* pixels, int64_t count, int maxColors, bool grey = false);
  ~TLXQuantizer();
  TLXQuantizer(const TLXQuantizer&) = delete;
  TLXQuantizer& operator=(const TLXQuantizer&) = delete;

  const std::vector<TRGB>& Palette() const { return palette_; }
  int ColorCount() const { return int(palette_.size()); }
  /// True when the palette came from the exact distinct colours of the image.
  bool IsExact() const { return exact_; }
  /// True when every palette entry has equal channels.
  bool IsGrey() const;

  /// Index of the nearest palette entry (exact match when present).
  int MapColor(TRGB c) const;
  /// Maps count B, G, R pixels to indices (fast; a table may map a colour that
  /// is not in the palette to a near but not necessarily nearest entry).
  void MapRow(const TRGB* src, uint8_t* dst, int count);
  /// Maps every pixel of src into dst (allocated as lx8p of src's size) and
  /// gives dst the palette (256 entries, the unused ones black).
  void MapImage(TLXBitmap& src, TLXBitmap& dst);

  /// True when every pixel of src has equal channels (single-channel formats: always;
  /// lx8p: every palette entry).
  static bool ImageIsGrey(TLXBitmap& src);
  /// NeuQuant sampling factor for an image of pixels pixels and a quality (-1: automatic).
  static int SamplingFactor(int64_t pixels, int quality);

 private:
  struct Sampler;
  void Build(Sampler& s, int64_t pixels, int maxColors, bool grey);
  void BuildBoxes(Sampler& s, int maxColors);
  void BuildNeural(Sampler& s, int64_t pixels, int maxColors);
  bool BuildExact(Sampler& s, int maxColors);

  std::vector<TRGB> palette_;
  bool exact_ = false;
  bool sourceIs8p_ = false;
  // Exact mode: colour (24-bit) -> index, open addressing.
  std::vector<uint32_t> exactKeys_;
  std::vector<uint8_t> exactIdx_;
  // Approximate mode: 18-bit colour cell -> index + 1 (0 = not yet computed).
  std::vector<uint16_t> cell_;
};

}  // namespace lx
