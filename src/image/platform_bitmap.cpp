/*
 * Keeps a bitmap's pixels in one block of rows, each padded to a multiple of 32 bits, with the row
 * length derived from the format's bit count. SetFormat resets the palette to the format's size
 * and clears every row, while SetSize reallocates and keeps the overlapping area.
 */
#include "image/platform_bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lx {

int TLXPlatformBitmap::BitCount() const {
  // Indexed in TFormat order, so pfDevice and pfCustom give 0 bits and their rows have length 0.
  static const int bits[] = {0, 1, 4, 8, 16, 16, 24, 32, 0};
  return bits[format_];
}

bool TLXPlatformBitmap::Monochrome() const {
  if (format_ != pf1bit) return false;
  return Palette.size() == 2 && Palette[0] == TRGB{0, 0, 0} && Palette[1] == TRGB{255, 255, 255};
}

bool TLXPlatformBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Bits are rounded up to a multiple of 32 and turned into bytes: width 10 at 24 bits is 240
  // bits, (240 + 31) / 32 = 8 words, 32 bytes.
  int64_t newRowLen = ((int64_t(width) * BitCount() + 31) / 32) * 4;
  std::vector<uint8_t> nb;
  try {
    // When the block cannot be had, the bitmap becomes 0 x 0, while format and palette stay as
    // they were.
    nb.assign(size_t(newRowLen * height), 0);
  } catch (const std::bad_alloc&) {
    bits_.clear();
    width_ = height_ = 0;
    rowLen_ = 0;
    return false;
  }
  // Only the shorter row length and the smaller height are copied, so the new columns and rows
  // keep the zeros from assign.
  int64_t n = std::min(newRowLen, rowLen_);
  for (int y = 0; y < std::min(height, height_); ++y)
    std::memcpy(nb.data() + y * newRowLen, bits_.data() + y * rowLen_, size_t(n));
  bits_.swap(nb);
  width_ = width;
  height_ = height;
  rowLen_ = newRowLen;
  return true;
}

void TLXPlatformBitmap::SetFormat(TFormat format) {
  if (format == format_) return;
  format_ = format;
  switch (format) {
    case pf1bit: Palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}}; break;
    case pf4bit: Palette.assign(16, TRGB{}); break;
    case pf8bit: Palette.assign(256, TRGB{}); break;
    default: Palette.clear();
  }
  // Relayout recomputes the row length for the new bit count and discards the pixels.
  Relayout();
}

void TLXPlatformBitmap::Relayout() {
  rowLen_ = ((int64_t(width_) * BitCount() + 31) / 32) * 4;
  // Every row is zeroed, whatever the old content was.
  bits_.assign(size_t(rowLen_ * height_), 0);
}

}  // namespace lx
