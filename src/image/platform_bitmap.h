// TLXPlatformBitmap: a small device-independent bitmap that stands for the
// platform's own bitmap object. Rows are 32-bit aligned and top-down in one
// block, so the widget layer can wrap them in a QImage without copying.
#pragma once

#include <cstdint>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXPlatformBitmap {
 public:
  /// Pixel layouts a platform bitmap can hold. pfDevice and pfCustom hold
  /// no pixels we can interpret.
  enum TFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

  TLXPlatformBitmap() = default;
  TLXPlatformBitmap(int width, int height, TFormat format) { SetFormat(format); SetSize(width, height); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  TFormat Format() const { return format_; }
  /// Bits per pixel of the format (0 for pfDevice/pfCustom).
  int BitCount() const;
  int64_t RowLen() const { return rowLen_; }
  /// True for a 1-bit bitmap whose two colours are black and white.
  bool Monochrome() const;

  /// Changes the size keeping the pixels of the overlapping area (new area is 0).
  /// Answers false when the block cannot be obtained (the bitmap is then empty).
  bool SetSize(int width, int height);
  /// Changes the layout; the pixels are not converted (rows are cleared).
  void SetFormat(TFormat format);

  uint8_t* Scanline(int row) { return bits_.data() + int64_t(row) * rowLen_; }
  const uint8_t* Scanline(int row) const { return bits_.data() + int64_t(row) * rowLen_; }
  uint8_t* Bits() { return bits_.data(); }

  /// Colour table for 1, 4 and 8 bits (2, 16 or 256 entries after SetFormat).
  std::vector<TRGB> Palette;

 private:
  void Relayout();
  int width_ = 0, height_ = 0;
  TFormat format_ = pfDevice;
  int64_t rowLen_ = 0;
  std::vector<uint8_t> bits_;
};

}  // namespace lx
