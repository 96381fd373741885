// The container's own resampling operations, built on the scalers.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/rounding.h"
#include "image/bitmap.h"
#include "image/resample.h"

namespace lx {

// A negative dimension is derived from the other one, keeping the aspect ratio. The call returns
// unchanged when both are negative, when one ends up 0, or when the size is already the requested
// one.
void TLXBitmap::Resample(int newWidth, int newHeight, TResampleFilter filter) {
  if (IsEmpty() || (newWidth < 0 && newHeight < 0)) return;
  // 400 x 300 resampled to height 150 gives a width of 400 * 150 / 300 = 200, and never less than
  // 1.
  if (newWidth < 0) newWidth = int(std::max<int64_t>(1, int64_t(width_) * newHeight / height_));
  if (newHeight < 0) newHeight = int(std::max<int64_t>(1, int64_t(height_) * newWidth / width_));
  if (newWidth == 0 || newHeight == 0) return;
  if (newWidth == width_ && newHeight == height_) return;

  const bool projection = filter == rfProjectBW || filter == rfProjectWB;
  TLXPixelFormat format = pixelFormat_;
  // Filtering a 1-bit image produces intermediate levels, so the target becomes 24-bit RGB.
  // Projection filters and rfNone stay 1-bit.
  if (filter != rfNone && pixelFormat_ == lx1g && !projection) format = lx24RGB;
  auto out = std::make_unique<TLXBitmap>();
  if (!out->Allocate(newWidth, newHeight, format)) return;
  if (filter == rfNone) _LXBmpStretchEx(this, out.get());
  else if (pixelFormat_ == lx1g) _Resample1BitEx(this, out.get(), filter);
  else _ResampleEx(this, out.get(), alpha_.get(), nullptr, nullptr, {}, filter);

  std::unique_ptr<TLXBitmap> alpha;
  if (alpha_) {
    // The alpha rows are scaled on their own to the same new size as 8-bit grey, with the same
    // filter.
    alpha = std::make_unique<TLXBitmap>(newWidth, newHeight, lx8g);
    if (filter == rfNone) _LXBmpStretchEx(alpha_.get(), alpha.get());
    else ResampleGray8(alpha_.get(), alpha.get(), filter);
    alpha->SetFull(alpha_->Full());
  }

  // Keep what belongs to the image rather than to its pixels.
  const double rmin = DisplayRangeMin, rmax = DisplayRangeMax;
  int32_t offsets[4];
  std::copy(ChannelOffsets, ChannelOffsets + 4, offsets);
  const uint8_t flag = DisplayFlag;
  const int32_t contrast = Contrast;
  const uint8_t bilevel = bilevelMethod_;
  // The assigned container carries this one's row alignment.
  out->rowAlign_ = rowAlign_;
  Assign(*out);
  ReplaceAlphaChannel(std::move(alpha));
  DisplayRangeMin = rmin;
  DisplayRangeMax = rmax;
  std::copy(offsets, offsets + 4, ChannelOffsets);
  DisplayFlag = flag;
  Contrast = contrast;
  bilevelMethod_ = bilevel;
  // Changed is called only after the display fields are restored.
  Changed();
}

void TLXBitmap::ResampleBy(double factor, TResampleFilter filter) { ResampleBy(factor, factor, filter); }

void TLXBitmap::ResampleBy(double factorX, double factorY, TResampleFilter filter) {
  if (IsEmpty() || factorX <= 0 || factorY <= 0) return;
  // For example, 300 x 0.5 gives 150; a factor of 0.001 gives 0.3, which rounds below 1 and is
  // clamped up to 1.
  const int w = int(std::clamp<int64_t>(Round(width_ * factorX), 1, INT32_MAX));
  const int h = int(std::clamp<int64_t>(Round(height_ * factorY), 1, INT32_MAX));
  Resample(w, h, filter);
}

}  // namespace lx
