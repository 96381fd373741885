// The view's background painter: fifteen styles drawn into a 24-bit
// destination before the image, plus the wallpaper and the blurs they use.
#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <vector>

#include "core/lx_types.h"
#include "view/lumirex_view.h"

namespace lx {

class TLXBitmap;

struct TLXBackgroundParams {
  TLXBackgroundStyle Style = lxbsSolid;
  TColor Background = 0;
  /// Where the image is drawn (right and bottom exclusive).
  QRect ImageRect;
  int CheckerSize = 16;
  Qt::BrushStyle CheckerStyle = Qt::SolidPattern;
  bool UseSecondColor = false;
  TColor SecondColor = 0;
  const QImage* Wallpaper = nullptr;
  TLXWallpaperStyle WallpaperStyle = lxwoNormal;
  TLXBitmap* Blurred = nullptr;
  /// While designing, the shadow and frame styles fill with Background only.
  bool Designing = false;
  /// Colours of the sunken frame of lxbsCropped.
  TColor ButtonFace = 0xF0F0F0, ButtonShadow = 0xA0A0A0, ButtonHighlight = 0xFFFFFF, DarkShadow = 0x696969,
         Light = 0xE3E3E3;
};

/// Paints the background of p.Style over the whole of dest (lx24RGB);
/// clip (inclusive of its right and bottom edge) limits what is drawn.
void LXPaintBackground(TLXBitmap& dest, const QRect* clip, const TLXBackgroundParams& p);

/// The colour that alternates with c on the chessboard: its bitwise complement.
inline TColor LXComplement(TColor c) { return ~c & 0xFFFFFF; }

/// Channel factor of the crop shadow at distance d (0..5) from the image edge.
double LXCropShadowFactor(int d);

/// Separable Gaussian blur of an 8-bit plane (sigma in pixels).
void LXGaussianBlur8(std::vector<uint8_t>& plane, int width, int height, double sigma);
/// Box blur of a 24-bit image (three passes approximate a Gaussian of the radius).
void LXBoxBlur24(QImage& image, int radius, int passes = 3);

}  // namespace lx
