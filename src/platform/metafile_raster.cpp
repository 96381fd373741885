// Raster operations of the record player: the mix modes of pens and brushes,
// flood fills, interpolated triangles and the blits with their ternary
// raster operations, masks and alpha. Each works on the premultiplied raster
// whose zero alpha marks pixels nothing has drawn yet.
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/metafile_player_p.h"

namespace lx::mf {

namespace {

/// One channel of a binary raster operation (mix mode 1..16): bit i of
/// mode - 1 is the result for pen bit (i>>1)&1 and destination bit i&1.
inline uint8_t Rop2(int mode, uint8_t pen, uint8_t dst) {
  const int index = mode - 1;
  uint8_t out = 0;
  for (int i = 0; i < 4; ++i) {
    if (!((index >> i) & 1)) continue;
    out |= uint8_t((i & 2 ? pen : ~pen) & (i & 1 ? dst : ~dst));
  }
  return out;
}

}  // namespace

void Player::Mix(const QRectF& deviceBounds, const Painting& draw) {
  const int mode = dc_.Rop2;
  if (mode == 11) return;  // no operation
  if (mode < 1 || mode > 16 || mode == 13) {
    draw(p_, QTransform());
    return;
  }
  // Other mixes: the drawing is made on a scratch layer, then each pixel it
  // covers is combined with the raster. Undrawn pixels count as white paper;
  // a result that leaves white paper white stays undrawn.
  const QRectF frame = QRectF(image_.rect()).adjusted(-4, -4, 4, 4);
  const QRect r = deviceBounds.intersected(frame).toAlignedRect().adjusted(-2, -2, 2, 2) & image_.rect();
  if (r.isEmpty()) return;
  QImage layer(r.size(), QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) return;
  layer.fill(0);
  {
    QPainter q(&layer);
    q.setRenderHints(p_.renderHints());
    const QTransform origin = QTransform::fromTranslate(-r.left(), -r.top());
    if (dc_.HasClip) {
      q.setTransform(origin);
      q.setClipPath(dc_.Clip);
    }
    draw(q, origin);
  }
  for (int y = 0; y < r.height(); ++y) {
    const QRgb* src = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
    QRgb* dst = reinterpret_cast<QRgb*>(image_.scanLine(r.top() + y)) + r.left();
    for (int x = 0; x < r.width(); ++x) {
      if (qAlpha(src[x]) < 128) continue;
      const QRgb pen = qUnpremultiply(src[x]);
      const bool undrawn = qAlpha(dst[x]) == 0;
      const QRgb d = undrawn ? qRgb(255, 255, 255) : qUnpremultiply(dst[x]);
      const QRgb out = qRgb(Rop2(mode, uint8_t(qRed(pen)), uint8_t(qRed(d))),
                            Rop2(mode, uint8_t(qGreen(pen)), uint8_t(qGreen(d))),
                            Rop2(mode, uint8_t(qBlue(pen)), uint8_t(qBlue(d))));
      if (undrawn && (out & 0xFFFFFF) == 0xFFFFFF) continue;
      dst[x] = out;
    }
  }
}

void Player::InvertRegion(const QPainterPath& logical) {
  const int keep = dc_.Rop2;
  dc_.Rop2 = 6;  // not destination
  FillWith(logical, Brush{Brush::Solid, Qt::black, 0, {}, false});
  dc_.Rop2 = keep;
}

void Player::FloodFill(QPointF logical, QColor color, bool surface) {
  const QTransform full = Full();
  if (!Finite(full) || inPath_ || dc_.B.Kind == Brush::Null) return;
  const QPointF d = full.map(logical);
  const int W = image_.width(), H = image_.height();
  if (!(d.x() >= 0 && d.y() >= 0 && d.x() < W && d.y() < H)) return;
  const int x0 = int(d.x()), y0 = int(d.y());
  // Undrawn pixels have the colour of white paper.
  auto colourAt = [&](int x, int y) {
    const QRgb p = reinterpret_cast<const QRgb*>(image_.constScanLine(y))[x];
    return qAlpha(p) == 0 ? 0xFFFFFFu : (qUnpremultiply(p) & 0xFFFFFFu);
  };
  const uint32_t key = color.rgb() & 0xFFFFFFu;
  auto inside = [&](int x, int y) { return surface ? colourAt(x, y) == key : colourAt(x, y) != key; };
  if (!inside(x0, y0)) return;
  // Scanline fill into a mask of the raster, then the brush through the mask.
  std::vector<uint8_t> mask(size_t(W) * size_t(H), 0);
  std::vector<QPoint> todo{QPoint(x0, y0)};
  int minX = x0, maxX = x0, minY = y0, maxY = y0;
  while (!todo.empty()) {
    const QPoint s = todo.back();
    todo.pop_back();
    uint8_t* row = &mask[size_t(s.y()) * size_t(W)];
    if (row[s.x()] || !inside(s.x(), s.y())) continue;
    int l = s.x(), r = s.x();
    while (l > 0 && !row[l - 1] && inside(l - 1, s.y())) --l;
    while (r + 1 < W && !row[r + 1] && inside(r + 1, s.y())) ++r;
    std::fill(row + l, row + r + 1, uint8_t(1));
    minX = std::min(minX, l);
    maxX = std::max(maxX, r);
    minY = std::min(minY, s.y());
    maxY = std::max(maxY, s.y());
    for (int ny : {s.y() - 1, s.y() + 1}) {
      if (ny < 0 || ny >= H) continue;
      const uint8_t* nrow = &mask[size_t(ny) * size_t(W)];
      for (int x = l; x <= r; ++x) {
        if (nrow[x] || !inside(x, ny)) continue;
        todo.emplace_back(x, ny);
        while (x + 1 <= r && !nrow[x + 1] && inside(x + 1, ny)) ++x;
      }
    }
  }
  const QRect box(QPoint(minX, minY), QPoint(maxX, maxY));
  QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) return;
  layer.fill(0);
  {
    QPainter q(&layer);
    q.setTransform(QTransform::fromTranslate(-box.left(), -box.top()));
    if (dc_.B.Kind == Brush::Hatched && dc_.BkMode == 2) q.fillRect(box, dc_.BkColor);
    q.fillRect(box, MakeBrush(dc_.B, QTransform()));
  }
  for (int y = 0; y < box.height(); ++y) {
    const uint8_t* m = &mask[size_t(box.top() + y) * size_t(W) + size_t(box.left())];
    QRgb* row = reinterpret_cast<QRgb*>(layer.scanLine(y));
    for (int x = 0; x < box.width(); ++x)
      if (!m[x]) row[x] = 0;
  }
  p_.setTransform(QTransform());
  p_.drawImage(box.topLeft(), layer);
}

void Player::GradientTriangle(const QPointF p[3], const QColor c[3]) {
  const QTransform full = Full();
  if (!Finite(full) || inPath_) return;
  const QPointF a = full.map(p[0]), b = full.map(p[1]), d = full.map(p[2]);
  const double area = (b.x() - a.x()) * (d.y() - a.y()) - (d.x() - a.x()) * (b.y() - a.y());
  if (std::fabs(area) < 1e-9) return;
  const QRectF frame = QRectF(image_.rect()).adjusted(-1, -1, 1, 1);
  const QRect box = QPolygonF({a, b, d}).boundingRect().intersected(frame).toAlignedRect() & image_.rect();
  if (box.isEmpty()) return;
  QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) return;
  layer.fill(0);
  // Barycentric weights at each pixel centre; pixels whose centre lies in
  // the triangle (edges included) take the weighted colour.
  for (int y = 0; y < box.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(layer.scanLine(y));
    const double py = box.top() + y + 0.5;
    for (int x = 0; x < box.width(); ++x) {
      const double px = box.left() + x + 0.5;
      const double w1 = ((px - a.x()) * (d.y() - a.y()) - (d.x() - a.x()) * (py - a.y())) / area;
      const double w2 = ((b.x() - a.x()) * (py - a.y()) - (px - a.x()) * (b.y() - a.y())) / area;
      const double w0 = 1 - w1 - w2;
      constexpr double e = -1e-9;
      if (w0 < e || w1 < e || w2 < e) continue;
      auto ch = [&](int c0, int c1, int c2) { return std::clamp(int(std::lround(w0 * c0 + w1 * c1 + w2 * c2)), 0, 255); };
      row[x] = qRgb(ch(c[0].red(), c[1].red(), c[2].red()), ch(c[0].green(), c[1].green(), c[2].green()),
                    ch(c[0].blue(), c[1].blue(), c[2].blue()));
    }
  }
  p_.setTransform(QTransform());
  p_.drawImage(box.topLeft(), layer);
}

void Player::PlgBlt(const QImage& image, const QRectF& src, const QPointF& ul, const QPointF& ur, const QPointF& ll) {
  const QTransform full = Full();
  if (!Finite(full) || inPath_ || image.isNull() || src.width() == 0 || src.height() == 0) return;
  // The unit square of the source rectangle onto the parallelogram.
  const QTransform onto(ur.x() - ul.x(), ur.y() - ul.y(), ll.x() - ul.x(), ll.y() - ul.y(), ul.x(), ul.y());
  const QTransform t = QTransform::fromScale(1 / src.width(), 1 / src.height()) * onto * full;
  if (!Finite(t)) return;
  p_.setTransform(t);
  p_.drawImage(QRectF(0, 0, src.width(), src.height()), image, src);
  p_.setTransform(QTransform());
}

// ---------------------------------------------------------------------------
// Blits

namespace {

/// One channel of a ternary raster operation: bit i of the operation index is
/// the result for pattern bit (i>>2)&1, source bit (i>>1)&1, destination bit i&1.
inline uint8_t Rop3(uint8_t index, uint8_t pat, uint8_t src, uint8_t dst) {
  uint8_t out = 0;
  for (int i = 0; i < 8; ++i) {
    if (!((index >> i) & 1)) continue;
    out |= uint8_t((i & 4 ? pat : ~pat) & (i & 2 ? src : ~src) & (i & 1 ? dst : ~dst));
  }
  return out;
}

bool UsesDest(uint8_t index) { return ((index ^ (index >> 1)) & 0x55) != 0; }
bool UsesSource(uint8_t index) { return ((index ^ (index >> 2)) & 0x33) != 0; }

}  // namespace

void Player::DoBlit(const Blit& b) {
  const QTransform full = Full();
  if (!Finite(full) || dc_.Rop2 == 11) return;
  const uint8_t index = uint8_t(b.Rop >> 16);
  const bool masked = !b.Mask.isNull();
  const uint8_t back = masked ? uint8_t(b.Rop >> 24) : index;
  const bool needSource = UsesSource(index) || UsesSource(back);
  const bool src = b.HasSource && !b.Source.isNull() && (needSource || b.AlphaBlend || b.Transparent);
  if (!src && b.HasSource && needSource) return;
  if (inPath_) return;
  // Rotated or sheared drawings: the plain copy through QPainter.
  if (std::fabs(full.m12()) > 1e-9 || std::fabs(full.m21()) > 1e-9) {
    if (!src) return;
    p_.setTransform(full);
    p_.drawImage(b.Dest, b.Source, b.Src);
    p_.setTransform(QTransform());
    return;
  }
  const QPointF a = full.map(b.Dest.topLeft()), c = full.map(b.Dest.bottomRight());
  const double dx0 = a.x(), dy0 = a.y(), dw = c.x() - a.x(), dh = c.y() - a.y();
  if (std::fabs(dw) < 1e-9 || std::fabs(dh) < 1e-9) return;
  // Pixel edges, clamped to the raster before they become integers.
  auto edge = [](double v, int limit) { return int(std::floor(std::clamp(v, -1.0, double(limit) + 1) + 0.5)); };
  const int x0 = std::max(0, edge(std::min(dx0, dx0 + dw), image_.width()));
  const int x1 = std::min(image_.width(), edge(std::max(dx0, dx0 + dw), image_.width()));
  const int y0 = std::max(0, edge(std::min(dy0, dy0 + dh), image_.height()));
  const int y1 = std::min(image_.height(), edge(std::max(dy0, dy0 + dh), image_.height()));
  // A source or mask coordinate, or -1 when it lies outside [0, limit).
  auto cell = [](double v, int limit) {
    const double f = std::floor(v);
    return f >= 0 && f < limit ? int(f) : -1;
  };
  if (x0 >= x1 || y0 >= y1) return;
  QImage out(x1 - x0, y1 - y0, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return;
  QRgb pat = dc_.B.Kind == Brush::Null ? qRgb(0, 0, 0) : dc_.B.Color.rgb();
  // Pattern brushes tile from the raster's origin.
  const QImage tileImage = dc_.B.Kind == Brush::Pattern ? PatternImage(dc_.B) : QImage();
  const QImage* tile = tileImage.isNull() ? nullptr : &tileImage;
  const int sw = src ? b.Source.width() : 0, sh = src ? b.Source.height() : 0;
  for (int y = y0; y < y1; ++y) {
    const QRgb* drow = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
    QRgb* orow = reinterpret_cast<QRgb*>(out.scanLine(y - y0));
    const double fy = (y + 0.5 - dy0) / dh;
    const int sy = src ? cell(b.Src.top() + fy * b.Src.height(), sh) : 0;
    const int my = masked ? cell(b.MaskOrigin.y() + std::floor(fy * b.Src.height()), b.Mask.height()) : 0;
    for (int x = x0; x < x1; ++x) {
      const QRgb d = drow[x];
      const bool undrawn = qAlpha(d) == 0;
      // Undrawn pixels act as white, the colour of an empty page.
      const QRgb dv = undrawn ? qRgb(255, 255, 255) : d;
      QRgb s = 0;
      if (src) {
        const double fx = (x + 0.5 - dx0) / dw;
        const int sx = cell(b.Src.left() + fx * b.Src.width(), sw);
        if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) {
          orow[x - x0] = d;
          continue;
        }
        s = reinterpret_cast<const QRgb*>(b.Source.constScanLine(sy))[sx];
      }
      if (tile) pat = reinterpret_cast<const QRgb*>(tile->constScanLine(y % tile->height()))[x % tile->width()];
      uint8_t op = index;
      if (masked) {
        // Mask pixels outside the mask count as 0 (background).
        const int mx = cell(b.MaskOrigin.x() + std::floor((x + 0.5 - dx0) / dw * b.Src.width()), b.Mask.width());
        const bool fore = mx >= 0 && my >= 0 && mx < b.Mask.width() && my < b.Mask.height() &&
                          qGray(reinterpret_cast<const QRgb*>(b.Mask.constScanLine(my))[mx]) >= 128;
        if (!fore) op = back;
      }
      QRgb r;
      if (b.Transparent) {
        if ((s & 0xFFFFFF) == (b.TransparentColor & 0xFFFFFF)) {
          orow[x - x0] = d;
          continue;
        }
        r = s | 0xFF000000u;
      } else if (b.AlphaBlend) {
        const int sa = qAlpha(s) * b.ConstantAlpha / 255;
        if (sa == 0) {
          orow[x - x0] = d;
          continue;
        }
        // Source colours of an alpha blend are premultiplied.
        auto ch = [&](int sc, int dc) {
          return std::clamp(sc * b.ConstantAlpha / 255 + dc * (255 - sa) / 255, 0, 255);
        };
        if (undrawn) {
          r = qRgba(std::clamp(qRed(s) * b.ConstantAlpha / 255, 0, 255),
                    std::clamp(qGreen(s) * b.ConstantAlpha / 255, 0, 255),
                    std::clamp(qBlue(s) * b.ConstantAlpha / 255, 0, 255), sa);
          orow[x - x0] = r;
          continue;
        }
        r = qRgba(ch(qRed(s), qRed(dv)), ch(qGreen(s), qGreen(dv)), ch(qBlue(s), qBlue(dv)), 255);
      } else {
        r = qRgba(Rop3(op, uint8_t(qRed(pat)), uint8_t(qRed(s)), uint8_t(qRed(dv))),
                  Rop3(op, uint8_t(qGreen(pat)), uint8_t(qGreen(s)), uint8_t(qGreen(dv))),
                  Rop3(op, uint8_t(qBlue(pat)), uint8_t(qBlue(s)), uint8_t(qBlue(dv))), 255);
        // An operation that leaves the empty page as it was draws nothing there.
        if (undrawn && UsesDest(op) && (r & 0xFFFFFF) == 0xFFFFFF) r = d;
      }
      orow[x - x0] = r;
    }
  }
  p_.setTransform(QTransform());
  p_.setCompositionMode(QPainter::CompositionMode_Source);
  p_.drawImage(QPoint(x0, y0), out);
  p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

}  // namespace lx::mf
