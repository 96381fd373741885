// Row converters for codecs that move whole rows between the container's
// B, G, R pixels and a file's layout.
#pragma once

#include <cstdint>

namespace lx {

/// B, G, R pixels to R, G, B (the same swap turns R, G, B into B, G, R);
/// src and dst do not overlap.
void LXSwapRedBlueRow(const uint8_t* src, uint8_t* dst, int count);
/// B, G, R pixels to grey bytes by GreyWeights: the same bytes as the lx24RGB
/// to lx8g conversion.
void LXRgb24ToGreyRow(const uint8_t* bgr, uint8_t* grey, int count);

}  // namespace lx
