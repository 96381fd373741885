#include "image/decode_target.h"

#include <cstring>
#include <new>
#include <string>

#include "core/limits.h"
#include "image/bitmap.h"

namespace lx {

bool LXAllocateDecodeTarget(TLXBitmap& bitmap, int width, int height, TLXPixelFormat format, TLXProgressRecord& pr) {
  if (!LXCheckImageSize(width, height, LXBitCountOf(format), pr)) return false;
  // A container of the same geometry keeps its storage (and its old pixels):
  // only then is clearing needed. New storage comes zeroed from the system.
  const bool reused = !bitmap.IsEmpty() && !bitmap.IsVirtual() && bitmap.Width() == width &&
                      bitmap.Height() == height && bitmap.PixelFormat() == format;
  bool ok = false;
  try {
    ok = bitmap.Allocate(width, height, format);
    if (ok && reused)
      for (int y = 0; y < height; ++y) std::memset(bitmap.Scanline(y), 0, size_t(bitmap.RowLen()));
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok)
    pr.Fail("out of memory: cannot hold an image of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels");
  return ok;
}

}  // namespace lx
