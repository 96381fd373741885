/*
 * Chooses between sharing and copying by checking that row 1 starts exactly one row length after
 * row 0. It then either points a BGR888 QImage at the first row or copies width × 3 bytes per row
 * in, and back out on destruction.
 */
#include "platform/lx_qimage.h"

#include <cstring>

#include "image/bitmap.h"

namespace lx {

bool LXRowsTopDownContiguous(TLXBitmap& bitmap) {
  if (bitmap.Height() < 2) return true;
  return bitmap.Scanline(1) - bitmap.Scanline(0) == bitmap.RowLen();
}

TLXImageWrap::TLXImageWrap(TLXBitmap& bitmap, bool writeBack) : bitmap_(bitmap), writeBack_(writeBack) {
  if (bitmap.PixelFormat() != lx24RGB || bitmap.Width() <= 0 || bitmap.Height() <= 0) return;
  const int w = bitmap.Width(), h = bitmap.Height();
  if (LXRowsTopDownContiguous(bitmap)) {
    image_ = QImage(bitmap.Scanline(0), w, h, qsizetype(bitmap.RowLen()), QImage::Format_BGR888);
    shared_ = true;
    return;
  }
  image_ = QImage(w, h, QImage::Format_BGR888);
  for (int y = 0; y < h; ++y) std::memcpy(image_.scanLine(y), bitmap.Scanline(y), size_t(w) * 3);
}

TLXImageWrap::~TLXImageWrap() {
  // Shared images already wrote into the rows, and a null image means the format or size was
  // refused, so only copied images with write-back set are copied back.
  if (shared_ || !writeBack_ || image_.isNull()) return;
  const int w = bitmap_.Width();
  for (int y = 0; y < bitmap_.Height(); ++y) std::memcpy(bitmap_.Scanline(y), image_.constScanLine(y), size_t(w) * 3);
}

}  // namespace lx
