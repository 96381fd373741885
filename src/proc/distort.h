// Effects that move or relight pixels: bump map, lens and wave. Each works
// in place, reports progress through the optional record and answers false,
// with the reason in the record's Message, when it refuses (the image is
// then unchanged).
#pragma once

#include <cstdint>

#include "core/progress.h"
#include "proc/effect_rows.h"

namespace lx {

class TLXBitmap;

/// Relights the rectangle as if its grey values were a relief lit from a
/// light of the given place and size: each channel becomes
/// clamp(round(c x quantity / 100 + light x colour.channel / 255)), the light
/// coming from a table indexed by the local slope. lightColour is packed
/// (red x 65536 + green x 256 + blue); quantity (0..100) is how much of the
/// source is kept. A light width or height of 0 changes nothing. Only lx24RGB.
bool BumpMap(TLXBitmap& bmp, TRect rect, int lightLeft, int lightTop, int lightWidth, int lightHeight,
             uint32_t lightColour, int quantity, const TLXProgressRecord* progress = nullptr);

/// An elliptical lens of the given size centred at (centreX, centreY)
/// refracts what lies under it by the refraction index (negative: a concave
/// lens); the lens is limited to the rectangle. |refraction| < 1 or a zero
/// size changes nothing. The alpha channel travels with the pixels. Only lx24RGB.
bool Lens(TLXBitmap& bmp, TRect rect, int centreX, int centreY, int width, int height, double refraction,
          const TLXProgressRecord* progress = nullptr);

/// Concentric waves around the centre of the image: each pixel samples the
/// image (bilinearly) at a point moved along the radius by
/// amplitude x sin(phase + 2 pi r / (2 wave length)); reflective waves scale
/// the radius instead. Written only inside the rectangle. The alpha channel
/// is waved the same way. Amplitude or wave length 0 changes nothing. Images
/// of fewer than 8 bits per pixel are left as they are; 16-bit and float
/// samples are interpolated as numbers, palette images take the nearest
/// pixel; lxCIELab is refused.
bool Wave(TLXBitmap& bmp, TRect rect, int amplitude, int waveLength, int phase, bool reflective,
          const TLXProgressRecord* progress = nullptr);

}  // namespace lx
