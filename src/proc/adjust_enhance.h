// Automatic local enhancement and tone mapping of lx24RGB images.
#pragma once

#include "core/progress.h"
#include "image/bitmap.h"

namespace lx {

/// Local automatic colour enhancement of the whole lx24RGB image. The image
/// is reduced to about `window` pixels along its longer side; on that copy
/// each pixel's channels are rated against every other pixel (differences
/// times tan(slope degrees), limited to range percent of 255 times that
/// slope, weighted by inverse distance) and stretched to 0..255; the full
/// image then takes, per channel, the enhanced values interpolated between
/// the nearest original values found within `radius` columns and one row of
/// its place in the copy. Raises ELXException (nothing changed) for a window
/// below 1. Answers false for other formats.
bool AutoEnhanceLocal(TLXBitmap& bmp, int window, double slope, int radius, double range, void* sender = nullptr,
                      const TLXProgressFunc& progress = {});

/// Local tone mapping of the whole lx24RGB image: each pixel's luminance is
/// adapted to a blurred luminance of its surroundings (twice), the channels
/// are rescaled by the result and corrected with `gamma`, then the saturation
/// is scaled to `saturation` percent. Raises ELXException (nothing changed)
/// when gamma is not a positive number or the work planes cannot be
/// allocated. Answers false for other formats.
bool ToneMap(TLXBitmap& bmp, double gamma, double saturation, void* sender = nullptr,
             const TLXProgressFunc& progress = {});

/// Third-order recursive Gaussian of standard deviation sigma over a line of
/// n samples in place (forward then backward; both ends continued by their
/// last sample). Exposed for tests.
void LXRecursiveGaussLine(float* line, int n, ptrdiff_t stride, double sigma);

}  // namespace lx
