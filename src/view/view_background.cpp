/*
 * Paints view backgrounds into a 24-bit bitmap. LXPaintBackground first writes the plain, chess,
 * shadow, gradient, photo-like and blurred styles straight into the rows of the clip rectangle. It
 * then wraps the bitmap as a QImage and uses QPainter, clipped to the same rectangle, for hatches,
 * diagonals, the cropped edge, patterned chess, the photo frame and wallpaper. Shadows darken
 * pixels already filled with the background, so the fill must come first. The file also supplies a
 * separable Gaussian blur for 8-bit planes, used for the soft shadow mask, and a box blur for
 * 24-bit QImages.
 */
#include "view/view_background.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "image/bitmap.h"
#include "platform/lx_qimage.h"

namespace lx {

namespace {

// A null clip means the whole bitmap; otherwise the clip is trimmed to the bitmap so row loops
// stay inside it.
QRect Inclusive(const QRect* clip, const QRect& area) { return clip ? clip->intersected(area) : area; }

// Rectangles are inclusive: right() and bottom() are the last pixels, hence the +1 on the fill
// end.
void FillRows(TLXBitmap& dest, const QRect& r, TRGB c) {
  for (int y = r.top(); y <= r.bottom(); ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(dest.Scanline(y));
    std::fill(row + r.left(), row + r.right() + 1, c);
  }
}

// Chessboard of squares laid from (ox, oy), written straight into the rows.
void ChessRows(TLXBitmap& dest, const QRect& r, int ox, int oy, int size, TRGB a, TRGB b) {
  // Squares are at least one pixel wide, which keeps the divisions below from dividing by zero.
  size = std::max(size, 1);
  for (int y = r.top(); y <= r.bottom(); ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(dest.Scanline(y));
    const int sy = (y - oy) / size;
    for (int x = r.left(); x <= r.right();) {
      // Each run fills to the end of the current square or to the clip's right edge; e.g. with ox
      // 0, size 8 and x 5, sx is 0 and end is 8, so pixels 5 to 7 get one colour.
      const int sx = (x - ox) / size;
      const int end = std::min(r.right() + 1, ox + (sx + 1) * size);
      std::fill(row + x, row + end, ((sx + sy) & 1) ? b : a);
      x = end;
    }
  }
}

// Squares are counted from the area's top-left and trimmed at its edges; with a non-solid style
// each square is then overlaid with the Qt pattern in the opposite colour.
void ChessBrush(QPainter& p, const QRect& area, int size, Qt::BrushStyle style, const QColor& a, const QColor& b) {
  size = std::max(size, 1);
  p.setPen(Qt::NoPen);
  for (int y = area.top(), sy = 0; y <= area.bottom(); y += size, ++sy)
    for (int x = area.left(), sx = 0; x <= area.right(); x += size, ++sx) {
      const QRect sq(x, y, std::min(size, area.right() + 1 - x), std::min(size, area.bottom() + 1 - y));
      p.fillRect(sq, ((sx + sy) & 1) ? b : a);
      if (style != Qt::SolidPattern) p.fillRect(sq, QBrush(((sx + sy) & 1) ? a : b, style));
    }
}

// Multiplies all three channels by f and truncates, so a factor below 1 darkens.
void ScaleRect(TLXBitmap& dest, const QRect& area, const QRect& clip, double f) {
  const QRect r = area.intersected(clip);
  for (int y = r.top(); y <= r.bottom(); ++y) {
    uint8_t* row = dest.Scanline(y);
    for (int x = r.left(); x <= r.right(); ++x)
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = uint8_t(row[x * 3 + c] * f);
  }
}

void CropShadow(TLXBitmap& dest, const QRect& img, const QRect& clip) {
  const int l = img.left(), t = img.top(), r = img.right() + 1, b = img.bottom() + 1;
  // Six one-pixel bands whose factor grows with distance: d 0 gives about 0.20 and d 5 about 0.87,
  // so the shadow is darkest next to the image and fades outward.
  for (int d = 0; d < 6; ++d) {
    const double f = LXCropShadowFactor(d);
    // Column d pixels right of the image, from 6 below its top to 3 below its bottom.
    ScaleRect(dest, QRect(QPoint(r + d, t + 6), QPoint(r + d, b + 2)), clip, f);
    // Row d pixels below the image, from 6 right of its left edge to its right edge.
    ScaleRect(dest, QRect(QPoint(l + 6, b + d), QPoint(r - 1, b + d)), clip, f);
  }
}

void SoftShadow(TLXBitmap& dest, const QRect& img, const QRect& clip) {
  // The mask spans the image plus 5 pixels on each side, leaving room for the blur to spread.
  const QRect area = img.adjusted(-5, -5, 5, 5);
  const int w = area.width(), h = area.height();
  std::vector<uint8_t> mask(size_t(w) * size_t(h), 0);
  // The image rectangle extended two pixels to the right and down casts the shadow.
  for (int y = img.top() - area.top(); y < img.bottom() + 1 + 2 - area.top(); ++y)
    for (int x = img.left() - area.left(); x < img.right() + 1 + 2 - area.left(); ++x)
      if (x >= 0 && y >= 0 && x < w && y < h) mask[size_t(y) * w + x] = 255;
  // The blur softens the 255/0 edge of the mask into a falloff.
  LXGaussianBlur8(mask, w, h, 1.25);
  const QRect r = area.intersected(clip);
  for (int y = r.top(); y <= r.bottom(); ++y) {
    uint8_t* row = dest.Scanline(y);
    for (int x = r.left(); x <= r.right(); ++x) {
      // Pixels inside the image are left alone; outside, each channel is scaled by (255 - m) /
      // 255, so m 255 gives black and m 0 leaves the pixel unchanged.
      if (img.contains(x, y)) continue;
      const int m = mask[size_t(y - area.top()) * w + (x - area.left())];
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = uint8_t(row[x * 3 + c] * (255 - m) / 255);
    }
  }
}

// Each ring's top and left lines stop one pixel short, so the bottom and right colour owns the
// corners; the inner ring is the outer one shrunk by a pixel.
void SunkenEdge(QPainter& p, const QRect& r, const TLXBackgroundParams& prm) {
  // Outer ring: shadow above and left, highlight below and right; inner
  // ring: dark shadow above and left, light below and right.
  auto ring = [&p](const QRect& q, TColor tl, TColor br) {
    p.setPen(LXToQColor(tl));
    p.drawLine(q.left(), q.top(), q.right() - 1, q.top());
    p.drawLine(q.left(), q.top(), q.left(), q.bottom() - 1);
    p.setPen(LXToQColor(br));
    p.drawLine(q.left(), q.bottom(), q.right(), q.bottom());
    p.drawLine(q.right(), q.top(), q.right(), q.bottom());
  };
  ring(r, prm.ButtonShadow, prm.ButtonHighlight);
  ring(r.adjusted(1, 1, -1, -1), prm.DarkShadow, prm.Light);
}

void Wallpaper(QPainter& p, const QRect& area, const TLXBackgroundParams& prm) {
  // An absent or null wallpaper draws nothing.
  if (!prm.Wallpaper || prm.Wallpaper->isNull()) return;
  const QImage& w = *prm.Wallpaper;
  switch (prm.WallpaperStyle) {
    case lxwoNormal: p.drawImage(QPoint(0, 0), w); break;
    case lxwoStretch: p.drawImage(area, w); break;
    case lxwoTile:
      for (int y = 0; y < area.height(); y += w.height())
        for (int x = 0; x < area.width(); x += w.width()) p.drawImage(QPoint(x, y), w);
      break;
  }
}

}  // namespace

// l runs from 3 at d 0 down to 0.5 at d 5, and the factor is exp(-0.1 - l*l/6).
double LXCropShadowFactor(int d) {
  const double l = (6 - d) / 2.0;
  return std::exp(-0.1 - l * l / 6.0);
}

// Separable blur: a horizontal pass into a double buffer, then a vertical pass back, rounded and
// clamped to 0..255. The radius is 3 sigma rounded up; e.g. sigma 1.25 gives radius 4, a 9-tap
// kernel normalised to sum 1. Edge pixels repeat beyond the border.
void LXGaussianBlur8(std::vector<uint8_t>& plane, int width, int height, double sigma) {
  if (width <= 0 || height <= 0 || sigma <= 0) return;
  const int radius = int(std::ceil(sigma * 3));
  std::vector<double> k(size_t(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += k[size_t(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
  for (double& v : k) v /= sum;
  std::vector<double> tmp(plane.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double acc = 0;
      for (int i = -radius; i <= radius; ++i) {
        const int xx = std::clamp(x + i, 0, width - 1);
        acc += k[size_t(i + radius)] * plane[size_t(y) * width + xx];
      }
      tmp[size_t(y) * width + x] = acc;
    }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double acc = 0;
      for (int i = -radius; i <= radius; ++i) {
        const int yy = std::clamp(y + i, 0, height - 1);
        acc += k[size_t(i + radius)] * tmp[size_t(yy) * width + x];
      }
      plane[size_t(y) * width + x] = uint8_t(std::clamp(std::lround(acc), 0L, 255L));
    }
}

void LXBoxBlur24(QImage& image, int radius, int passes) {
  if (image.isNull() || radius <= 0) return;
  // Other formats are converted to BGR888 so every pixel is three bytes.
  if (image.format() != QImage::Format_BGR888 && image.format() != QImage::Format_RGB888)
    image = image.convertToFormat(QImage::Format_BGR888);
  const int w = image.width(), h = image.height();
  // Sized for the longer side, so one buffer serves both row and column passes.
  std::vector<int> line(size_t(std::max(w, h)) * 3);
  // Each channel is first copied into line so the writes do not feed later reads; stride is 3 for
  // rows and bytesPerLine for columns.
  auto blurLine = [&](uint8_t* base, int n, qsizetype stride) {
    // Running sum over a window of 2r+1, edges extended.
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < n; ++i) line[size_t(i) * 3 + c] = base[i * stride + c];
      int acc = 0;
      // The starting window repeats the first pixel past the edge; e.g. radius 2 at i 0 sums 3*p0
      // + p1 + p2.
      for (int i = -radius; i <= radius; ++i) acc += line[size_t(std::clamp(i, 0, n - 1)) * 3 + c];
      const int div = 2 * radius + 1;
      for (int i = 0; i < n; ++i) {
        base[i * stride + c] = uint8_t(acc / div);
        // Slides the window one step: the pixel entering on the right (clamped to the last) is
        // added and the one leaving on the left (clamped to the first) is removed.
        acc += line[size_t(std::min(i + radius + 1, n - 1)) * 3 + c] - line[size_t(std::max(i - radius, 0)) * 3 + c];
      }
    }
  };
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < h; ++y) blurLine(image.scanLine(y), w, 3);
    for (int x = 0; x < w; ++x) blurLine(image.scanLine(0) + x * 3, h, image.bytesPerLine());
  }
}

void LXPaintBackground(TLXBitmap& dest, const QRect* clipIn, const TLXBackgroundParams& prm) {
  // Only non-empty 24-bit bitmaps are painted; others are left untouched.
  if (dest.PixelFormat() != lx24RGB || dest.Width() <= 0 || dest.Height() <= 0) return;
  const QRect area(0, 0, dest.Width(), dest.Height());
  const QRect clip = Inclusive(clipIn, area);
  if (clip.isEmpty()) return;
  const QRect& img = prm.ImageRect;
  // Shadows and the cropped edge need an image of at least 2 by 2 pixels.
  const bool imgOk = img.width() >= 2 && img.height() >= 2;
  const TRGB bg = ColorToRGB(prm.Background);
  TLXBackgroundStyle style = prm.Style;
  // In design mode, the styles that depend on the image fall back to a solid fill.
  if (prm.Designing && (style == lxbsCropped || style == lxbsCropShadow || style == lxbsSoftShadow)) style = lxbsSolid;

  // Styles written straight into the rows.
  switch (style) {
    case lxbsSolid: FillRows(dest, clip, bg); break;
    case lxbsChessboard:
      // Only the solid-pattern chessboard is written here; patterned ones are left to the painter
      // pass.
      if (prm.CheckerStyle == Qt::SolidPattern) {
        // Without a second colour, the complement of the background is used.
        const TColor other = prm.UseSecondColor ? prm.SecondColor : LXComplement(prm.Background);
        ChessRows(dest, clip, 0, 0, prm.CheckerSize, bg, ColorToRGB(other));
      }
      break;
    case lxbsCropShadow:
      FillRows(dest, clip, bg);
      if (imgOk) CropShadow(dest, img, clip);
      break;
    case lxbsSoftShadow:
      FillRows(dest, clip, bg);
      if (imgOk) SoftShadow(dest, img, clip);
      break;
    case lxbsGradient: {
      const TRGB a = bg, b = ColorToRGB(prm.SecondColor);
      const int h = dest.Height();
      for (int y = clip.top(); y <= clip.bottom(); ++y) {
        // t goes from 0 at the bitmap's top row to 1 at its bottom, not the clip's, so a partial
        // repaint matches the rest; e.g. height 101 and y 50 give t 0.5.
        const double t = h > 1 ? double(y) / (h - 1) : 0.0;
        const TRGB c{uint8_t(a.b + (b.b - a.b) * t), uint8_t(a.g + (b.g - a.g) * t), uint8_t(a.r + (b.r - a.r) * t)};
        TRGB* row = reinterpret_cast<TRGB*>(dest.Scanline(y));
        std::fill(row + clip.left(), row + clip.right() + 1, c);
      }
      break;
    }
    case lxbsPhotoLike: {
      // Grey surround, then checkers only inside the image, laid from its top-left so the pattern
      // moves with the image.
      FillRows(dest, clip, TRGB{0xB0, 0xB0, 0xB0});
      const QRect inner = img.intersected(clip);
      if (!inner.isEmpty()) {
        const TColor other = prm.UseSecondColor ? prm.SecondColor : LXComplement(prm.Background);
        ChessRows(dest, inner, img.left(), img.top(), prm.CheckerSize, bg, ColorToRGB(other));
      }
      break;
    }
    case lxbsBlurredImage: {
      TLXBitmap* b = prm.Blurred;
      // A missing, empty or non-24-bit blurred bitmap falls back to a solid fill.
      if (!b || b->Width() < 1 || b->Height() < 1 || b->PixelFormat() != lx24RGB) {
        FillRows(dest, clip, bg);
        break;
      }
      for (int y = clip.top(); y <= clip.bottom(); ++y) {
        TRGB* row = reinterpret_cast<TRGB*>(dest.Scanline(y));
        if (y >= b->Height()) {
          std::fill(row + clip.left(), row + clip.right() + 1, bg);
          continue;
        }
        const TRGB* src = reinterpret_cast<const TRGB*>(b->Scanline(y));
        // The blurred bitmap is copied from the top-left, and pixels beyond it take the
        // background.
        for (int x = clip.left(); x <= clip.right(); ++x) row[x] = x < b->Width() ? src[x] : bg;
      }
      break;
    }
    default: break;
  }

  // Styles drawn with brushes and pens; the wallpaper goes over every style.
  const bool needsPainter = style == lxbsHorizontal || style == lxbsVertical || style == lxbsFDiagonal ||
                            style == lxbsBDiagonal || style == lxbsCross || style == lxbsDiagCross ||
                            style == lxbsDiagonals || style == lxbsCropped || style == lxbsPhotoLike ||
                            (style == lxbsChessboard && prm.CheckerStyle != Qt::SolidPattern) ||
                            (prm.Wallpaper && !prm.Wallpaper->isNull());
  // Returns early when no style needs QPainter, skipping the image wrap.
  if (!needsPainter) return;
  TLXImageWrap wrap(dest);
  QPainter p(&wrap.Image());
  // The fills below cover the whole area, but the clip limits them to the requested rectangle.
  p.setClipRect(clip);
  const QColor bgc = LXToQColor(prm.Background), comp = LXToQColor(LXComplement(prm.Background));
  switch (style) {
    case lxbsHorizontal:
    case lxbsVertical:
    case lxbsFDiagonal:
    case lxbsBDiagonal:
    case lxbsCross:
    case lxbsDiagCross: {
      // Indexed by style - lxbsHorizontal, so the six hatch styles must be consecutive enumerators
      // in this order.
      static const Qt::BrushStyle hatch[] = {Qt::HorPattern,  Qt::VerPattern,   Qt::FDiagPattern,
                                             Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
      // Hatch lines in Background over its complement, so the pattern shows
      // and nothing of the previous frame does.
      p.fillRect(area, comp);
      p.fillRect(area, QBrush(bgc, hatch[style - lxbsHorizontal]));
      break;
    }
    case lxbsChessboard: {
      const QColor other = prm.UseSecondColor ? LXToQColor(prm.SecondColor) : comp;
      ChessBrush(p, area, prm.CheckerSize, prm.CheckerStyle, bgc, other);
      break;
    }
    case lxbsDiagonals:
      p.fillRect(area, bgc);
      p.setPen(QPen(comp, 1));
      // Two corner-to-corner lines form an X across the area.
      p.drawLine(0, 0, area.width() - 1, area.height() - 1);
      p.drawLine(area.width() - 1, 0, 0, area.height() - 1);
      break;
    case lxbsCropped:
      p.fillRect(area, LXToQColor(prm.ButtonFace));
      // The two-ring sunken edge sits just outside the image, kLXEdgeSize pixels wide on each
      // side.
      if (imgOk) SunkenEdge(p, img.adjusted(-kLXEdgeSize, -kLXEdgeSize, kLXEdgeSize, kLXEdgeSize), prm);
      break;
    case lxbsPhotoLike:
      p.setPen(QPen(Qt::black, 1));
      p.setBrush(Qt::NoBrush);
      // A 1-pixel pen strokes one pixel more than the rectangle, so this outline lies one pixel
      // outside the image on every side.
      p.drawRect(img.adjusted(-1, -1, 0, 0));
      break;
    default: break;
  }
  // Wallpaper goes last, over every style: at the origin, stretched to the area, or tiled from the
  // origin.
  Wallpaper(p, area, prm);
}

}  // namespace lx
