// Colour rules shared by the container's conversions (CMYK, CIE Lab) and the
// default row colour converter installed in the global settings.
#pragma once

#include <cstdint>

#include "core/settings.h"

namespace lx {

/// RGB to stored CMYK (bytes C, M, Y, K, 255 = no ink). bgr points at B, G, R
/// with bgrStride bytes per pixel. Goes through Little CMS when
/// UseColorManagement is on and CMYKProfileFile names a CMYK profile.
void LXRgbToCmykRow(const uint8_t* bgr, int bgrStride, uint8_t* cmyk, int count);
/// Stored CMYK to B, G, R (only those three bytes of each dst pixel are written).
void LXCmykToRgbRow(const uint8_t* cmyk, uint8_t* bgr, int bgrStride, int count);
/// True when the CMYK rule currently goes through colour management.
bool LXCmykColorManaged();

/// RGB to the stored Lab encoding (L * 2.55, signed a, signed b) and back.
void LXRgbToLabRow(const uint8_t* bgr, int bgrStride, uint8_t* lab, int count);
void LXLabToRgbRow(const uint8_t* lab, uint8_t* bgr, int bgrStride, int count);

/// The default ConvertColorRow: converts count pixels between colour spaces,
/// through Little CMS when both profiles (TLXICC pointers) are given and valid.
/// CMYK holds ink amounts (0 = none); CMYKInverted is the stored lxCMYK layout;
/// YCbCr is full-range BT.601; CIELab is the stored lxCIELab layout.
void LXDefaultConvertColorRow(const void* src, TLXColorSpace srcSpace, void* dst, TLXColorSpace dstSpace, int count,
                              const void* srcProfile, const void* dstProfile);

}  // namespace lx
