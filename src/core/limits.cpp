/*
 * Both checks report through an optional reason string. The TLXProgressRecord variants wrap them
 * so that a reader fails its record with that reason. LXCheckRasterData loosens the bytes check
 * for files that are only partly truncated.
 */
#include "core/limits.h"

#include "core/settings.h"

namespace lx {

bool LXImageSizeAllowed(int64_t width, int64_t height, int bitsPerPixel, std::string* why) {
  auto fail = [&](std::string msg) {
    if (why) *why = std::move(msg);
    return false;
  };
  if (width <= 0 || height <= 0)
    return fail("invalid image size: " + std::to_string(width) + " x " + std::to_string(height));
  // A non-positive depth is measured as 24 bits per pixel.
  if (bitsPerPixel <= 0) bitsPerPixel = 24;
  // Sizes beyond 2^31 per side are never representable by the container.
  if (width > INT32_MAX || height > INT32_MAX)
    return fail("image too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
  const int64_t limit = LXGlobalSettings().MaxImagePixels;
  const int64_t pixels = width * height;  // < 2^62: no overflow
  if (limit > 0 && pixels > limit)
    return fail("image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels exceeds the limit of " + std::to_string(limit) + " pixels");
  // Bytes of the plane with 4-byte row padding, against what an address space can hold.
  const int64_t rowBytes = ((width * bitsPerPixel + 31) / 32) * 4;
  // Dividing the 2^46-byte ceiling by height avoids a multiplication. For example, width 1000 at
  // 24 bits gives (24000+31)/32*4 = 3000 bytes per row.
  if (rowBytes > (int64_t(1) << 46) / height)
    return fail("image too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
  return true;
}

bool LXDeclaredDataFits(int64_t needBytes, int64_t available, std::string* why) {
  if (needBytes <= available) return true;
  if (why)
    *why = "truncated: the header declares " + std::to_string(needBytes) + " bytes of data but only " +
           std::to_string(available < 0 ? 0 : available) + " remain";
  return false;
}

}  // namespace lx

#include "core/progress.h"

namespace lx {

bool LXCheckImageSize(int64_t width, int64_t height, int bitsPerPixel, TLXProgressRecord& pr) {
  std::string why;
  if (LXImageSizeAllowed(width, height, bitsPerPixel, &why)) return true;
  pr.Fail(why);
  return false;
}

bool LXCheckRasterData(int64_t needBytes, int64_t available, TLXProgressRecord& pr) {
  constexpr int64_t kSlack = int64_t(1) << 20;
  if (available < 0) available = 0;
  const int64_t missing = needBytes - available;
  // Example: 10 MB declared with 6 MB left misses 4 MB, no more than the file holds, so it passes.
  // 10 MB declared with 100 bytes left misses nearly 10 MB and is refused.
  if (missing <= kSlack || missing <= available) return true;
  std::string why;
  // Called only for its reason text; its answer is false here because missing is positive.
  LXDeclaredDataFits(needBytes, available, &why);
  pr.Fail(why);
  return false;
}

}  // namespace lx
