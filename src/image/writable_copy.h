// The image a writer works on when its format takes fewer pixel formats than
// the container holds: a save never converts the caller's image.
#pragma once

#include <memory>

namespace lx {

class TLXBitmap;

/// The image a writer that encodes only lx24RGB and lx1g works on: src itself
/// when it is in one of those formats (or empty), else a 24-bit copy (with
/// src's alpha channel) owned by holder. Answers nullptr when the copy cannot
/// be allocated.
TLXBitmap* LXWritable24Or1(TLXBitmap& src, std::unique_ptr<TLXBitmap>& holder);

}  // namespace lx
