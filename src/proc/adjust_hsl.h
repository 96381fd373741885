// Hue, saturation and lightness / value: the colour-space conversions and the
// adjustments built on them (lx24RGB).
#pragma once

#include "core/lx_types.h"
#include "core/progress.h"
#include "image/bitmap.h"

namespace lx {

/// RGB to hue, saturation, value on the 0..99 scale: hue 0..359 degrees,
/// saturation and value 0..99 (integer arithmetic, divisions truncate).
void RGBToHSV(TRGB c, int& hue, int& saturation, int& value);
/// Hue in degrees (wrapped into 0..359), saturation and value limited to 0..99.
TRGB HSVToRGB(int hue, int saturation, int value);

/// RGB to hue, saturation and lightness, each 0..1 (hue 1 = 360 degrees).
void RGBToHSL(TRGB c, double& hue, double& saturation, double& lightness);
/// Hue wrapped into 0..1, saturation and lightness limited to 0..1.
TRGB HSLToRGB(double hue, double saturation, double lightness);

/// Rotates the hue by `hue` degrees (-180..180) and adds saturation and
/// lightness in percent (-100..100) to each pixel of rows y1..y2-1 and
/// columns x1..x2-1. Grey pixels keep a zero saturation when hue is 0.
/// Answers false (nothing changed) for a format other than lx24RGB.
bool HSLAdjust(TLXBitmap& bmp, int x1, int y1, int x2, int y2, int hue, int saturation, int lightness,
               void* sender = nullptr, const TLXProgressFunc& progress = {});

/// Like HSLAdjust on the HSV 0..99 scale: hue in degrees, saturation and value
/// added as they are.
bool HSVAdjust(TLXBitmap& bmp, int x1, int y1, int x2, int y2, int hue, int saturation, int value,
               void* sender = nullptr, const TLXProgressFunc& progress = {});

}  // namespace lx
