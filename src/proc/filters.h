// Neighbourhood filters of lx24RGB images: the 3 x 3 user filter with its
// presets and filter files, and sharpening. Each works in place on a
// rectangle (right and bottom exclusive, limited to the image; kLXWholeImage
// for all of it), reports row progress through the optional record and
// answers false, with the reason in the record's Message, when it refuses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/progress.h"
#include "proc/effect_rows.h"

namespace lx {

class TLXBitmap;
class TLXStream;

/// The 3 x 3 weights row by row (top-left .. bottom-right) and the divisor.
struct TFilterMatrix {
  std::array<int32_t, 9> Weights{};
  int32_t Divisor = 1;
  friend bool operator==(const TFilterMatrix&, const TFilterMatrix&) = default;
};

/// One built-in filter: its (English) name and matrix.
struct TFilterPreset {
  std::string Name;
  TFilterMatrix Matrix;
};

/// The built-in presets in list order: None, Blur, Edges, Emboss, High Pass
/// 1-3, Low Pass 1-2.
const std::vector<TFilterPreset>& FilterPresets();
/// Finds a preset by name (case and blanks ignored: "highpass1" finds
/// "High Pass 1"); answers false when there is none.
bool LXFindFilterPreset(const std::string& name, TFilterMatrix& out);

/// Each channel becomes clamp(|sum of weight x neighbour| div divisor) over
/// the 3 x 3 neighbourhood (neighbours beyond the image repeat its edge; a
/// divisor of 0 counts as 1). Only lx24RGB.
bool ApplyUserFilter(TLXBitmap& bmp, TRect rect, const TFilterMatrix& m, const TLXProgressRecord* progress = nullptr);

/// Unsharp masking with the mean of a window around each pixel: every
/// channel v becomes clamp(round((v - mean) x amount / 10 + v)). The mean is
/// taken over rows y - h .. y + h except y and columns x - h .. x + h - 1
/// (h = window div 2, limited to the image); a pixel whose set is empty keeps
/// its value, so a window of 1 changes nothing. A window below 1 is refused.
/// Only lx24RGB.
bool Sharpen(TLXBitmap& bmp, TRect rect, double amount, int window, const TLXProgressRecord* progress = nullptr);

/// Filter files: ten signed 32-bit little-endian integers (the weights row by
/// row, then the divisor), 40 bytes. Loading answers false with a reason for
/// a file of another size; saving goes through a safe file stream.
bool LXLoadFilterFile(const std::string& path, TFilterMatrix& out, std::string* why = nullptr);
bool LXSaveFilterFile(const std::string& path, const TFilterMatrix& m, std::string* why = nullptr);
bool LXReadFilter(TLXStream& s, TFilterMatrix& out);
bool LXWriteFilter(TLXStream& s, const TFilterMatrix& m);

}  // namespace lx
