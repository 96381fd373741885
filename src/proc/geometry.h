// Geometric operations on a whole image: flip, rotation, resizing, soft
// shadow, cropping and canvas extension. They replace the container's pixels
// (and its alpha channel alongside); each answers false, with a reason in
// the optional progress record's Message, when it refuses or cannot get the
// memory it needs, and then leaves the image as it was.
#pragma once

#include <cstdint>

#include "core/lx_types.h"
#include "core/progress.h"
#include "image/resample.h"

namespace lx {

class TLXBitmap;

/// Mirrors every row (direction 0, horizontal) or the order of the rows
/// (1, vertical); any pixel format.
bool LXFlip(TLXBitmap& bmp, int direction, const TLXProgressRecord* progress = nullptr);

/// Rotates by angle degrees, positive counter-clockwise on the screen.
/// Antialias 0 (or a pixel format other than lx24RGB and lx1g): whole pixels
/// are moved, multiples of 90 exactly; antialias 1: a three-shear rotation
/// with blended edges (bits are shifted without blending); antialias 2 or
/// more on lx24RGB: bilinear interpolation. Uncovered areas take background
/// (a colour, red in the low byte; lx1g: white when all its channels are
/// non-zero, else black for the shear and 0 for the plain rotation), the
/// alpha channel 0. An angle that is not finite is refused.
bool LXRotate(TLXBitmap& bmp, double angle, int antialias, TColor background,
              const TLXProgressRecord* progress = nullptr);

/// The size ResizeImage makes of a width x height image: -1 for one side
/// keeps the proportion, 0 keeps the current side, other negative values
/// count as their absolute value, results below 1 become 1; keepAspect (with
/// both values positive) fits the image into the box. Answers false when both
/// are -1. Computed in 64 bits.
bool LXResizeTarget(int64_t width, int64_t height, int64_t newWidth, int64_t newHeight, bool keepAspect,
                    int64_t& outWidth, int64_t& outHeight);
/// Resamples to the size LXResizeTarget gives through the resamplers
/// (rfNone: nearest neighbour), the alpha channel alongside. Sizes the
/// container cannot hold are refused.
bool LXResizeImage(TLXBitmap& bmp, int newWidth, int newHeight, bool keepAspect, TResampleFilter filter,
                   const TLXProgressRecord* progress = nullptr);

/// Drops a blurred shadow of the alpha shape, moved by (dx, dy), in colour
/// (red in the low byte) behind the image; intensity 0..100; enlarge grows
/// the canvas so that the shadow fits; radius is the blur's standard
/// deviation (0: a sharp shadow; negative refused). Creates the alpha
/// channel when missing. lx24RGB and lx1g.
bool LXSoftShadow(TLXBitmap& bmp, int dx, int dy, int intensity, TColor colour, bool enlarge, double radius,
                  const TLXProgressRecord* progress = nullptr);

/// The Gaussian blur of an lx8g plane used by the soft shadow (standard
/// deviation radius > 0, 16.16 fixed-point weights, edges repeated).
bool LXGaussianBlur8(TLXBitmap& plane, double radius, const TLXProgressRecord* progress = nullptr);

/// Keeps the inclusive rectangle (x1, y1)-(x2, y2); nothing when it is the
/// whole image or empty (x2 < x1 or y2 < y1). Parts outside the image are cut off.
bool LXCrop(TLXBitmap& bmp, int x1, int y1, int x2, int y2, const TLXProgressRecord* progress = nullptr);

/// Adds margins (not negative) filled with fill (a colour, red in the low
/// byte); alpha below 255 creates the alpha channel and gives the margins
/// that alpha. Images smaller than 2 x 2 are resized to the enlarged size.
bool LXExtendCanvas(TLXBitmap& bmp, int left, int top, int alpha, int bottom, int right, TColor fill,
                    const TLXProgressRecord* progress = nullptr);

}  // namespace lx
