// QImage access to a container's rows. A 24-bit container whose rows lie
// top-down in one block is wrapped without copying; any other layout is
// copied into a temporary image that is written back when the wrapper goes.
#pragma once

#include <QColor>
#include <QImage>

#include "core/lx_types.h"

namespace lx {

class TLXBitmap;

class TLXImageWrap {
 public:
  /// Wraps an lx24RGB container (an empty QImage for other formats or sizes).
  /// writeBack: copy a temporary image back into the rows on destruction.
  explicit TLXImageWrap(TLXBitmap& bitmap, bool writeBack = true);
  ~TLXImageWrap();
  TLXImageWrap(const TLXImageWrap&) = delete;
  TLXImageWrap& operator=(const TLXImageWrap&) = delete;

  QImage& Image() { return image_; }
  /// True when the image shares the container's memory.
  bool Shared() const { return shared_; }

 private:
  TLXBitmap& bitmap_;
  QImage image_;
  bool shared_ = false;
  bool writeBack_ = true;
};

/// True when the container's rows are top-down and contiguous.
bool LXRowsTopDownContiguous(TLXBitmap& bitmap);

inline QColor LXToQColor(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
inline TColor LXFromQColor(const QColor& c) {
  return TColor(c.red()) | (TColor(c.green()) << 8) | (TColor(c.blue()) << 16);
}

}  // namespace lx
