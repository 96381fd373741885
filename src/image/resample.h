// Resampling: the filter enumeration and every scaler that changes the size
// of a TLXBitmap (nearest-neighbour stretching, separable kernel filters, the
// fast linear scaler, the bilinear/bicubic area scalers, bilevel projection
// and the 1-bit scalers).
//
// All scalers write into the destination's current size. Zero sizes make an
// operation a no-op. Progress is reported as a percentage through an optional
// routine that receives the given owner as its sender.
#pragma once

#include <cstdint>
#include <string>

#include "core/lx_types.h"
#include "core/progress.h"

namespace lx {

class TLXBitmap;

/// Resampling filters. The ordinal values are stored and compared.
enum TResampleFilter : uint8_t {
  rfNone = 0,         ///< nearest neighbour
  rfTriangle = 1,     ///< kernel: triangle, support 1
  rfHermite = 2,      ///< kernel: Hermite, support 1
  rfBell = 3,         ///< kernel: Bell, support 1.5
  rfBSpline = 4,      ///< kernel: cubic B-spline, support 2
  rfLanczos3 = 5,     ///< kernel: Lanczos, 3 lobes, support 3
  rfMitchell = 6,     ///< kernel: Mitchell-Netravali B = C = 1/3, support 2
  rfNearest = 7,      ///< kernel: box, support 1
  rfLinear = 8,       ///< kernel: linear, support 1
  rfFastLinear = 9,   ///< the fast linear scaler
  rfBilinear = 10,    ///< area scaler, linear interpolation (8/16-bit channels)
  rfBicubic = 11,     ///< area scaler, cubic interpolation (8/16-bit channels)
  rfProjectBW = 12,   ///< bilevel projection, black wins
  rfProjectWB = 13,   ///< bilevel projection, white wins
  // The platform imaging scaler does not exist here; these four run our own
  // nearest filters (see LXMapPlatformFilter):
  rfWICNearestNeighbor = 14,  ///< nearest neighbour (_LXBmpStretchEx; rfNearest across formats)
  rfWICLinear = 15,           ///< rfBilinear
  rfWICCubic = 16,            ///< rfBicubic
  rfWICFant = 17,             ///< rfBilinear (an area-coverage scaler like Fant)
};
constexpr int kResampleFilterCount = 18;

/// Lower-case name without the prefix ("lanczos3", "fastlinear", ...).
const char* LXResampleFilterName(TResampleFilter f);
/// Parses a name as LXResampleFilterName writes it (case-insensitive, an
/// optional "rf" prefix accepted); answers false for an unknown name.
bool LXResampleFilterFromName(const std::string& name, TResampleFilter& out);
/// The own filter that stands for one of the platform scaler filters; other
/// filters are answered unchanged.
TResampleFilter LXMapPlatformFilter(TResampleFilter f);

/// A filter's kernel and support radius (ordinals 1..8).
struct TLXKernel {
  double (*Func)(double x);
  double Support;
};
/// The kernel table entry of a kernel filter, or nullptr for other filters.
const TLXKernel* LXKernelOf(TResampleFilter f);

/// Nearest-neighbour scaling to the destination's current size; the
/// destination must be allocated in the source's pixel format.
void _LXBmpStretchEx(TLXBitmap* src, TLXBitmap* dst, void* owner = nullptr, const TLXProgressFunc& progress = {});

/// Filtered scaling to the destination's current size. The destination may be
/// converted to lx24RGB when the formats need it. alphaSrc (same size as the
/// source, lx8g) is only used by the bilinear scaler; clip (destination
/// coordinates, right/bottom exclusive) limits the pixels written, nullptr for
/// all. rfNone is not a filter here: use _LXBmpStretchEx.
void _ResampleEx(TLXBitmap* src, TLXBitmap* dst, TLXBitmap* alphaSrc, const TRect* clip, void* owner,
                 const TLXProgressFunc& progress, TResampleFilter filter);
inline void _ResampleEx(TLXBitmap* src, TLXBitmap* dst, TResampleFilter filter) {
  _ResampleEx(src, dst, nullptr, nullptr, nullptr, {}, filter);
}

/// Scaling of an lx1g source: into an lx1g destination for the projection
/// filters, else into a grey lx24RGB destination (reallocated when needed).
void _Resample1BitEx(TLXBitmap* src, TLXBitmap* dst, TResampleFilter filter);

/// Single-channel kernel resampling (lx8g -> lx8g, lx16g -> lx16g).
void ResampleGray8(TLXBitmap* src, TLXBitmap* dst, TResampleFilter filter, const TRect* clip = nullptr);
void ResampleGray16(TLXBitmap* src, TLXBitmap* dst, TResampleFilter filter, const TRect* clip = nullptr);

/// The fast linear scaler (lx24RGB and its lx8g form).
void FastLinearResample(TLXBitmap* src, TLXBitmap* dst, void* owner = nullptr, const TLXProgressFunc& progress = {});
void FastLinearResampleGray8(TLXBitmap* src, TLXBitmap* dst);

/// Area scalers with linear (cubic = false) or cubic interpolation: lx24RGB
/// or lx8g pairs (8 bits), lxRGB48 or lx16g pairs (16 bits). alpha: an lx8g
/// plane of the source's size or nullptr.
void CubicResample8(TLXBitmap* src, TLXBitmap* dst, bool cubic, TLXBitmap* alpha = nullptr, void* owner = nullptr,
                    const TLXProgressFunc& progress = {});
void CubicResample16(TLXBitmap* src, TLXBitmap* dst, bool cubic, void* owner = nullptr,
                     const TLXProgressFunc& progress = {});

/// Bilevel projection into an lx1g destination of its current size; whiteWins
/// selects rfProjectWB.
void ProjectResample(TLXBitmap* src, TLXBitmap* dst, bool whiteWins, void* owner = nullptr,
                     const TLXProgressFunc& progress = {});
void ProjectResample1Bit(TLXBitmap* src, TLXBitmap* dst, bool whiteWins);

/// 1-bit scalers writing grey lx24RGB.
void LinearResample1Bit(TLXBitmap* src, TLXBitmap* dst);
/// Box mean of the source columns x1..x2 and rows y1..y2 (inclusive) into dst.
void BoxReduce1Bit(TLXBitmap* src, int x1, int y1, TLXBitmap* dst, int y2, int x2);

}  // namespace lx
