// The metafile record player: device context state, objects, clipping, paths
// and the drawing operations the WMF and EMF interpreters share. It paints
// with QPainter into a premultiplied 32-bit raster that starts fully
// transparent, so the alpha of each pixel tells whether anything drew there.
#include "platform/metafile_player.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "codecs/metafile/metafile_module_api.h"
#include "platform/metafile_player_p.h"

namespace lx {

namespace mf {

namespace {

/// Paths far beyond the raster are clipped to a generous frame first, so the
/// rasteriser never meets absurd coordinates.
QPainterPath Tame(const QPainterPath& raster, const QRectF& frame) {
  // Paths whose control points all lie within ±1e6 are returned unchanged. Others are cut to the
  // frame enlarged by its own size plus 16 on every side. For a 100×50 raster that gives the
  // rectangle from (-116,-66) to (216,116).
  const QRectF b = raster.controlPointRect();
  if (b.left() > -1e6 && b.top() > -1e6 && b.right() < 1e6 && b.bottom() < 1e6) return raster;
  QPainterPath clip;
  clip.addRect(frame.adjusted(-frame.width() - 16, -frame.height() - 16, frame.width() + 16, frame.height() + 16));
  return raster.intersected(clip);
}

}  // namespace

// The painter is begun on the image here and ended only in the destructor, so the image must
// outlive the player. Shapes are drawn aliased and text antialiased.
Player::Player(QImage& image, const TLXMetafileInfo& info, const TLXProgressRecord& pr, bool text)
    : image_(image), p_(&image), info_(info), pr_(pr), text_(text) {
  p_.setRenderHint(QPainter::Antialiasing, false);
  p_.setRenderHint(QPainter::TextAntialiasing, true);
  const double W = image.width(), H = image.height();
  // For WMF, the window is set to the frame and Page() stretches it over the whole raster, so
  // base_ stays identity. For EMF, base_ maps the frame to the raster. For example, a frame at
  // (10,20) of size 200×100 on a 400×200 image maps (110,70) to (200,100).
  if (info.IsWmf()) {
    dc_.WindowOrg = QPointF(info.FrameLeft, info.FrameTop);
    dc_.WindowExt = QSizeF(info.FrameWidth, info.FrameHeight);
    base_ = QTransform();
  } else {
    base_ = QTransform::fromTranslate(-info.FrameLeft, -info.FrameTop) *
            QTransform::fromScale(W / info.FrameWidth, H / info.FrameHeight);
  }
  // Starting state: a one-pixel black pen and a solid white brush.
  dc_.P.Width = 0;
  dc_.P.Color = Qt::black;
  dc_.B.Kind = Brush::Solid;
  dc_.B.Color = Qt::white;
  // A negative object count in the header gives an empty table, so every later store or add fails.
  objects_.resize(size_t(std::max(info.ObjectCount, 0)));
  // The EMF+ player exists only for EMF+ types; PlusDrewNothing() is false without it.
  if (info.Type == lxmtEmfPlusOnly || info.Type == lxmtEmfPlusDual) plus_ = MakePlusPlayer(*this);
}

// Ending the painter flushes drawing into the caller's pixels before LXPlayMetafile reads the
// result or refills the image.
Player::~Player() { p_.end(); }

// Only the first error is kept, so a later failure cannot hide its cause. It returns false so
// callers can write `return Fail(...)`.
bool Player::Fail(const std::string& why) {
  if (error_.empty()) error_ = why;
  return false;
}

bool Player::Run(const uint8_t* data) {
  TLXMetafileRecords records(data, info_);
  TLXMetafileRecord r;
  int count = 0;
  while (records.Next(r)) {
    // Abort and progress are checked on every 64th record (counts 64, 128, …), not on each one.
    if ((++count & 63) == 0) {
      if (pr_.Aborted()) return Fail("metafile drawing aborted");
      pr_.Report(records.Percent());
    }
    const bool ok = info_.IsWmf() ? PlayWmf(r) : PlayEmf(r);
    if (!ok) return false;
  }
  // Next() also stops on a malformed record stream; this separates that case from a normal end.
  if (records.Failed()) return Fail(records.Error());
  return true;
}

// ---------------------------------------------------------------------------
// Transforms

QTransform Player::Page() const {
  // Page() maps page space to the space base_ expects. All drawing composes it through Full() as
  // World × Page × base_.
  const DcState& d = dc_;
  if (info_.IsWmf()) {
    // WMF: the window is scaled onto the whole image. A 1000×500 extent on a 400×200 raster gives
    // 0.4 on both axes. A zero extent leaves scale 1, and a negative one mirrors.
    const double sx = std::fabs(d.WindowExt.width()) > 0 ? image_.width() / d.WindowExt.width() : 1;
    const double sy = std::fabs(d.WindowExt.height()) > 0 ? image_.height() / d.WindowExt.height() : 1;
    return QTransform::fromTranslate(-d.WindowOrg.x(), -d.WindowOrg.y()) * QTransform::fromScale(sx, sy);
  }
  // EMF map modes 2–6 are metric units (0.1 mm, 0.01 mm, 0.01 in, 0.001 in, twips) scaled by
  // device pixels per millimetre. Their y is negated, so y grows upward. Mode 1 and unknown modes
  // use scale 1.
  double sx = 1, sy = 1;
  auto metric = [&](double mm) {
    sx = mm * info_.DevPerMMX;
    sy = -mm * info_.DevPerMMY;
  };
  switch (d.MapMode) {
    case 2: metric(0.1); break;
    case 3: metric(0.01); break;
    case 4: metric(0.254); break;
    case 5: metric(0.0254); break;
    case 6: metric(25.4 / 1440); break;
    case 7:
    case 8:
      sx = d.WindowExt.width() != 0 ? d.ViewportExt.width() / d.WindowExt.width() : 1;
      sy = d.WindowExt.height() != 0 ? d.ViewportExt.height() / d.WindowExt.height() : 1;
      // Isotropic mode keeps the smaller magnitude on both axes but each axis's own sign. For
      // example, sx 2 and sy -3 become 2 and -2.
      if (d.MapMode == 7) {
        const double m = std::min(std::fabs(sx), std::fabs(sy));
        sx = sx < 0 ? -m : m;
        sy = sy < 0 ? -m : m;
      }
      break;
    default: break;
  }
  // The order is: move the window origin to 0, scale, then move to the viewport origin.
  return QTransform::fromTranslate(-d.WindowOrg.x(), -d.WindowOrg.y()) * QTransform::fromScale(sx, sy) *
         QTransform::fromTranslate(d.ViewportOrg.x(), d.ViewportOrg.y());
}

// The length of the image of the unit x vector: how many device units one logical x unit spans,
// even under rotation or shear. ScaleY does the same for y.
double Player::ScaleX(const QTransform& t) const { return std::hypot(t.m11(), t.m12()); }
double Player::ScaleY(const QTransform& t) const { return std::hypot(t.m21(), t.m22()); }

// ---------------------------------------------------------------------------
// Colours and objects

QColor Player::ColorRef(uint32_t cr) const {
  // A high byte of 1 means a palette index in the low 16 bits; an index past the palette gives
  // black. Any other high byte is read as 0x00BBGGRR, so 0x00FF8000 is red 0, green 0x80, blue
  // 0xFF.
  if ((cr >> 24) == 1) {  // palette index
    const size_t i = cr & 0xFFFF;
    if (i < dc_.Palette.size()) return QColor::fromRgb(dc_.Palette[i]);
    return Qt::black;
  }
  return QColor(int(cr & 0xFF), int((cr >> 8) & 0xFF), int((cr >> 16) & 0xFF));
}

bool Player::StoreObject(int index, Object&& o) {
  // EMF stores at explicit indices. Index 0 is rejected here, and any index outside the table
  // fails the whole playback.
  if (index <= 0 || size_t(index) >= objects_.size())
    return Fail("object index " + std::to_string(index) + " outside the object table");
  objects_[size_t(index)] = std::move(o);
  return true;
}

bool Player::AddObject(Object&& o) {
  // WMF objects take the lowest empty slot, slot 0 included. DeleteObject frees a slot for reuse.
  for (Object& slot : objects_)
    if (slot.Kind == Object::Empty) {
      slot = std::move(o);
      return true;
    }
  return Fail("more objects than the header's object table holds");
}

bool Player::SelectObject(const Object& o) {
  switch (o.Kind) {
    case Object::PenObj: dc_.P = o.P; break;
    case Object::BrushObj: dc_.B = o.B; break;
    case Object::FontObj: dc_.F = o.F; break;
    case Object::PaletteObj: dc_.Palette = o.Palette; break;
    // A region's logical outline is mapped to raster coordinates and replaces the clip (mode 5
    // falls to CombineClip's copy case).
    case Object::RegionObj: {
      QPainterPath r = Full().map(o.Region);
      CombineClip(r, 5);
      break;
    }
    default: break;  // an empty slot: nothing to select
  }
  return true;
}

void Player::SelectStock(uint32_t index) {
  // The high bit is masked off before the switch. Indices 0–5 are brushes, 6–8 pens, 10–14 and
  // 16–17 fonts, and 15 the palette. Index 9 and values above 17 change nothing.
  switch (index & 0x7FFFFFFF) {
    case 0: dc_.B = Brush{Brush::Solid, Qt::white, 0, {}}; break;
    case 1: dc_.B = Brush{Brush::Solid, QColor(192, 192, 192), 0, {}}; break;
    case 2: dc_.B = Brush{Brush::Solid, QColor(128, 128, 128), 0, {}}; break;
    case 3: dc_.B = Brush{Brush::Solid, QColor(64, 64, 64), 0, {}}; break;
    case 4: dc_.B = Brush{Brush::Solid, Qt::black, 0, {}}; break;
    case 5: dc_.B = Brush{Brush::Null, Qt::black, 0, {}}; break;
    case 6: dc_.P = Pen(); dc_.P.Color = Qt::white; break;
    case 7: dc_.P = Pen(); break;
    case 8: dc_.P = Pen(); dc_.P.Null = true; break;
    case 10: case 11: case 12: case 13: case 14: case 16: case 17:
      dc_.F = Font();
      if (index != 12 && index != 17) dc_.F.Face = QStringLiteral("monospace");
      break;
    case 15: dc_.Palette.clear(); break;
    default: break;
  }
}

// Unlike StoreObject, index 0 is accepted. The slot becomes Empty again.
bool Player::DeleteObject(int index) {
  if (index < 0 || size_t(index) >= objects_.size())
    return Fail("object index " + std::to_string(index) + " outside the object table");
  objects_[size_t(index)] = Object();
  return true;
}

QBrush Player::MakeBrush(const Brush& b, const QTransform& full) const {
  QBrush q;
  switch (b.Kind) {
    case Brush::Null: return QBrush(Qt::NoBrush);
    case Brush::Solid: return QBrush(b.Color);
    case Brush::Hatched: {
      static const Qt::BrushStyle kHatch[6] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                               Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
      // Hatch values 0–5 pick a Qt pattern; any other value gives a solid brush in the hatch
      // colour.
      q = QBrush(b.Color, b.Hatch >= 0 && b.Hatch < 6 ? kHatch[b.Hatch] : Qt::SolidPattern);
      break;
    }
    case Brush::Pattern:
      // A pattern brush without an image falls back to its colour.
      if (b.Image.isNull()) return QBrush(b.Color);
      q = QBrush(PatternImage(b));
      break;
  }
  // Hatches and patterns are aligned with the raster, not with the drawing.
  if (full.isInvertible()) q.setTransform(full.inverted());
  return q;
}

QImage Player::PatternImage(const Brush& b) const {
  // Only monochrome patterns are recoloured, and each use takes the text and background colours
  // current at that moment. Pixels darker than gray 128 (bit 0) get the text colour, the rest the
  // background.
  if (!b.Mono || b.Image.isNull()) return b.Image;
  QImage out = b.Image.convertToFormat(QImage::Format_ARGB32);
  const QRgb zero = dc_.TextColor.rgb(), one = dc_.BkColor.rgb();
  for (int y = 0; y < out.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) row[x] = qGray(row[x]) < 128 ? zero : one;
  }
  return out;
}

QPen Player::MakePen(const QTransform& full) const {
  const Pen& pen = dc_.P;
  // Style 5 has no line at all, like a null pen.
  if (pen.Null || pen.Style == 5) return QPen(Qt::NoPen);
  QPen q(pen.Color);
  // sqrt(|det|) is the mean linear scale. Axis scales 0.5 and 2 give 1, so width 1 becomes
  // cosmetic (1 < 1.5) while width 2 stays geometric.
  const double scale = std::sqrt(std::fabs(full.determinant()));
  double w = pen.Width;
  if (w * scale < 1.5) w = 0;  // thinner than two pixels: one device pixel
  q.setWidthF(w);
  q.setCosmetic(w == 0);
  // Styles 5–8: 5 is already handled above, 6 and 7 draw solid, 8 draws dotted. Out-of-range
  // styles draw solid.
  static const Qt::PenStyle kStyles[9] = {Qt::SolidLine,  Qt::DashLine,      Qt::DotLine,
                                          Qt::DashDotLine, Qt::DashDotDotLine, Qt::NoPen,
                                          Qt::SolidLine,  Qt::SolidLine,      Qt::DotLine};
  q.setStyle(pen.Style >= 0 && pen.Style < 9 ? kStyles[pen.Style] : Qt::SolidLine);
  q.setCapStyle(pen.Cap);
  q.setJoinStyle(pen.Join);
  q.setMiterLimit(dc_.MiterLimit);
  return q;
}

// ---------------------------------------------------------------------------
// Drawing

void Player::FillWith(const QPainterPath& logical, const Brush& b) {
  const QTransform full = Full();
  // A degenerate or non-finite transform or a null brush draws nothing.
  if (!Finite(full) || b.Kind == Brush::Null) return;
  const QRectF frame(0, 0, image_.width(), image_.height());
  const QPainterPath dev = Tame(full.map(logical), frame);
  Mix(dev.controlPointRect(), [&](QPainter& q, const QTransform& origin) {
    q.setTransform(origin);
    // With an opaque background mode, the gaps between hatch lines are first filled with the
    // background colour. The same happens in Shape and FillPath.
    if (b.Kind == Brush::Hatched && dc_.BkMode == 2) q.fillPath(dev, dc_.BkColor);
    q.fillPath(dev, MakeBrush(b, QTransform()));
  });
}

void Player::Shape(QPainterPath path, bool fill, bool stroke) {
  // PolyFill 2 is winding; any other value is alternate (odd-even).
  path.setFillRule(dc_.PolyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
  const QTransform full = Full();
  if (!Finite(full)) return;
  // Inside a path bracket, the geometry is added to path_ in raster coordinates and nothing is
  // drawn until FillPath or SelectClipPath.
  if (inPath_) {
    path_.addPath(full.map(path));
    havePath_ = true;
    return;
  }
  if (dc_.Rop2 == 11) return;  // no operation
  const QRectF frame(0, 0, image_.width(), image_.height());
  QPainterPath dev = Tame(full.map(path), frame);
  dev.setFillRule(path.fillRule());
  const bool filling = fill && dc_.B.Kind != Brush::Null;
  const QPen pen = stroke ? MakePen(full) : QPen(Qt::NoPen);
  if (!filling && pen.style() == Qt::NoPen) return;
  // Mix receives bounds grown by the stroke's raster width plus 2. A cosmetic pen (width 0) gets a
  // margin of 2 only.
  const double margin =
      pen.style() == Qt::NoPen ? 0 : pen.widthF() * std::sqrt(std::fabs(full.determinant())) + 2;
  Mix(dev.controlPointRect().adjusted(-margin, -margin, margin, margin), [&](QPainter& q, const QTransform& origin) {
    q.setTransform(origin);
    if (filling) {
      if (dc_.B.Kind == Brush::Hatched && dc_.BkMode == 2) q.fillPath(dev, dc_.BkColor);
      q.fillPath(dev, MakeBrush(dc_.B, QTransform()));
    }
    if (pen.style() == Qt::NoPen) return;
    // Stroking the logical path under full × origin scales widths and joins with the drawing, so a
    // nonuniform scale gives an elliptical pen. Cosmetic pens are stroked on the raster path at
    // one pixel.
    if (pen.widthF() > 0) {
      // Geometric pens are stroked in logical space so the width scales.
      q.setTransform(full * origin);
      q.strokePath(path, pen);
      q.setTransform(origin);
    } else {
      q.strokePath(dev, pen);
    }
  });
}

// The current position is always stored in logical units. Inside a bracket, a new raster-space
// subpath also starts there.
void Player::MoveTo(QPointF p) {
  dc_.Cur = p;
  if (inPath_) {
    const QTransform full = Full();
    if (!Finite(full)) return;
    pathStart_ = full.map(p);
    path_.moveTo(pathStart_);
    havePath_ = true;
  }
}

void Player::LineTo(QPointF p) {
  QPainterPath path;
  if (inPath_) {
    const QTransform full = Full();
    if (Finite(full)) {
      // A path with no elements starts at the current position, as a line needs a start point.
      if (path_.elementCount() == 0) path_.moveTo(full.map(dc_.Cur));
      path_.lineTo(full.map(p));
      havePath_ = true;
    }
  } else {
    path.moveTo(dc_.Cur);
    path.lineTo(p);
    Shape(path, false, true);
  }
  // The current position moves even when the transform was not finite and nothing was drawn.
  dc_.Cur = p;
}

void Player::Polyline(const QPolygonF& pts, bool fromCurrent) {
  if (pts.isEmpty()) return;
  if (inPath_) {
    const QTransform full = Full();
    if (!Finite(full)) return;
    // With fromCurrent, the line starts at the current position and every point is a vertex.
    // Otherwise pts[0] is the start, and the current position is left alone.
    if (!fromCurrent || path_.elementCount() == 0) path_.moveTo(full.map(fromCurrent ? dc_.Cur : pts[0]));
    for (int i = fromCurrent ? 0 : 1; i < pts.size(); ++i) path_.lineTo(full.map(pts[i]));
    havePath_ = true;
  } else {
    QPainterPath path;
    path.moveTo(fromCurrent ? dc_.Cur : pts[0]);
    for (int i = fromCurrent ? 0 : 1; i < pts.size(); ++i) path.lineTo(pts[i]);
    Shape(path, false, true);
  }
  if (fromCurrent) dc_.Cur = pts.back();
}

void Player::PolyBezier(const QPolygonF& pts, bool fromCurrent) {
  QPainterPath path;
  int i = 0;
  if (fromCurrent) {
    path.moveTo(dc_.Cur);
  } else {
    if (pts.isEmpty()) return;
    path.moveTo(pts[0]);
    i = 1;
  }
  // Points after the start are taken three at a time: two control points, then an end. Without
  // fromCurrent, 7 points give curves from indices 1 and 4. Leftover points past the last full
  // triple are ignored.
  for (; i + 2 < pts.size(); i += 3) path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
  if (inPath_) {
    const QTransform full = Full();
    if (!Finite(full)) return;
    QPainterPath dev = full.map(path);
    // connectPath joins the curve to the open subpath instead of starting a new one.
    if (fromCurrent && path_.elementCount() > 0) path_.connectPath(dev);
    else path_.addPath(dev);
    havePath_ = true;
  } else {
    Shape(path, false, true);
  }
  if (fromCurrent && !pts.isEmpty()) dc_.Cur = pts.back();
}

QPainterPath Player::ArcPath(const QRectF& box0, QPointF start, QPointF end, int kind) const {
  const QRectF box = box0.normalized();
  const QPointF c = box.center();
  const double rx = box.width() / 2, ry = box.height() / 2;
  // Points are placed on the unit circle of the ellipse, and y is negated because raster y grows
  // downward while Qt angles turn counterclockwise. In box (0,0,100,50), (100,25) gives 0° and
  // (50,0) gives 90°.
  auto angle = [&](QPointF p) {
    const double dx = rx > 0 ? (p.x() - c.x()) / rx : 0, dy = ry > 0 ? (p.y() - c.y()) / ry : 0;
    return std::atan2(-dy, dx) * 180 / M_PI;
  };
  const double a0 = angle(start), a1 = angle(end);
  double sweep = a1 - a0;
  // Counterclockwise sweeps fall in (0,360] and clockwise ones in [-360,0). Equal start and end
  // points therefore draw a full ellipse.
  if (dc_.Clockwise) {
    while (sweep >= 0) sweep -= 360;
  } else {
    while (sweep <= 0) sweep += 360;
  }
  QPainterPath path;
  // Kind 2 (pie) runs from the centre and closes back to it, kind 1 (chord) closes the arc's ends,
  // and kind 0 stays open.
  if (kind == 2) {
    path.moveTo(c);
    path.arcTo(box, a0, sweep);
    path.closeSubpath();
  } else {
    path.arcMoveTo(box, a0);
    path.arcTo(box, a0, sweep);
    if (kind == 1) path.closeSubpath();
  }
  return path;
}

void Player::SetPixel(QPointF p, QColor c) {
  const QTransform full = Full();
  if (!Finite(full)) return;
  const QPointF d = full.map(p);
  // Points outside the raster are ignored. Inside ones are truncated to a pixel and filled with
  // the transform reset.
  if (!(d.x() >= 0 && d.y() >= 0 && d.x() < image_.width() && d.y() < image_.height())) return;
  const int x = int(d.x()), y = int(d.y());
  p_.setTransform(QTransform());
  p_.fillRect(QRect(x, y, 1, 1), c);
}

// ---------------------------------------------------------------------------
// Text

void Player::Text(const TextRun& t) {
  const QTransform full = Full();
  if (!Finite(full)) return;
  QPointF ref = t.Ref;
  // With align bit 1, the current position replaces the reference point and is advanced after the
  // run.
  const bool updateCP = (dc_.TextAlign & 1) != 0;
  if (updateCP) ref = dc_.Cur;
  // The opaque rectangle is filled even when the text is empty or cannot be drawn.
  if (!inPath_ && t.HasRect && (t.Options & 2)) {
    QPainterPath r;
    r.addRect(t.Rect.normalized());
    p_.setTransform(QTransform());
    p_.fillPath(full.map(r), dc_.BkColor);
  }
  // Without a QGuiApplication (text_ false), only that rectangle appears.
  if (t.Text.isEmpty() || !text_) return;
  const double sx = ScaleX(full), sy = ScaleY(full);
  // Pixel size is |height| times the vertical scale. Height 0 gives 13 pixels.
  double px = std::fabs(dc_.F.Height) * sy;
  if (dc_.F.Height == 0) px = 13;
  QFont font(dc_.F.Face.isEmpty() ? QStringLiteral("sans-serif") : dc_.F.Face);
  font.setStyleStrategy(QFont::PreferDefault);
  int pixelSize = std::clamp(int(std::lround(px)), 1, 4096);
  font.setPixelSize(pixelSize);
  // Example: 20 px requested, and the font at 20 px measures ascent+descent 23. The size becomes
  // round(20·20/23) = 17.
  if (dc_.F.Height > 0) {
    // A positive height is the cell height: ascent plus descent.
    const QFontMetricsF m(font);
    const double cell = m.ascent() + m.descent();
    if (cell > 0) pixelSize = std::clamp(int(std::lround(px * pixelSize / cell)), 1, 4096);
    font.setPixelSize(pixelSize);
  }
  // Weight 0 means normal (400); others are clamped to 100–900.
  font.setWeight(QFont::Weight(std::clamp(dc_.F.Weight == 0 ? 400 : dc_.F.Weight, 100, 900)));
  font.setItalic(dc_.F.Italic);
  font.setUnderline(dc_.F.Underline);
  font.setStrikeOut(dc_.F.StrikeOut);
  if (dc_.F.Width > 0) {
    const QFontMetricsF m(font);
    const double natural = m.averageCharWidth();
    // Stretch is the requested average width in pixels over the natural one, as a percent. Width
    // 10 at sx 1 with natural 8 gives 125.
    if (natural > 0) font.setStretch(std::clamp(int(std::lround(dc_.F.Width * sx / natural * 100)), 1, 4000));
  }
  const QFontMetricsF m(font);
  // Advances in device pixels.
  std::vector<double> adv;
  double total = 0;
  // Explicit advances are logical and scaled by sx. Without them, the run width comes from the
  // font.
  if (!t.Dx.empty()) {
    for (double d : t.Dx) {
      adv.push_back(d * sx);
      total += d * sx;
    }
  } else {
    total = m.horizontalAdvance(t.Text);
  }
  double x0 = 0, y0 = 0;
  // TextAlign bits 1–2 give the horizontal case (6 centre, 2 right, else left) and bits 3–4 the
  // vertical one. Top (0) moves the baseline down by the ascent; bottom (8) moves it up by the
  // descent; baseline (24) leaves it.
  const int h = dc_.TextAlign & 6, v = dc_.TextAlign & 24;
  if (h == 6) x0 = -total / 2;
  else if (h == 2) x0 = -total;
  if (v == 0) y0 = m.ascent();
  else if (v == 8) y0 = -m.descent();
  const double angle = dc_.F.Escapement / 10.0;
  const QPointF d = full.map(ref);
  // Text space has its origin at the reference point in raster pixels with no scaling, since the
  // font is already sized in pixels. Rotation is negated because raster y grows downward.
  const QTransform textSpace = QTransform().translate(d.x(), d.y()).rotate(-angle);
  // The run width is converted back to logical units. A left-aligned 60 px run at sx 2 moves the
  // position 30 right; right alignment moves it left, and centred leaves it.
  if (updateCP) dc_.Cur = QPointF(ref.x() + (sx > 0 ? (h == 2 ? -total : (h == 6 ? 0 : total)) / sx : 0), ref.y());

  QPainterPath glyphs;
  const bool pathMode = inPath_;
  p_.save();
  p_.setTransform(textSpace);
  // The clipped option intersects the rectangle with the current clip, or replaces an absent one.
  // The restore below undoes it.
  if (!pathMode && t.HasRect && (t.Options & 4)) {
    QPainterPath r;
    r.addRect(t.Rect.normalized());
    p_.setTransform(QTransform());
    p_.setClipPath(full.map(r), dc_.HasClip ? Qt::IntersectClip : Qt::ReplaceClip);
    p_.setTransform(textSpace);
  }
  if (!pathMode && dc_.BkMode == 2) p_.fillRect(QRectF(x0, y0 - m.ascent(), total, m.ascent() + m.descent()), dc_.BkColor);
  p_.setFont(font);
  p_.setPen(dc_.TextColor);
  if (adv.empty()) {
    if (pathMode) glyphs.addText(QPointF(x0, y0), font, t.Text);
    else p_.drawText(QPointF(x0, y0), t.Text);
  } else {
    double x = x0;
    int k = 0;
    // Surrogate pairs are drawn as one glyph. Dx is indexed by UTF-16 unit, so a pair uses its
    // first entry and skips the second. Glyphs past the end of Dx use the font's advance.
    for (int i = 0; i < t.Text.size(); ++i) {
      int len = 1;
      if (t.Text[i].isHighSurrogate() && i + 1 < t.Text.size()) len = 2;
      const QString g = t.Text.mid(i, len);
      if (pathMode) glyphs.addText(QPointF(x, y0), font, g);
      else p_.drawText(QPointF(x, y0), g);
      x += size_t(k) < adv.size() ? adv[size_t(k)] : m.horizontalAdvance(g);
      k += len;
      i += len - 1;
    }
  }
  p_.restore();
  if (pathMode) {
    // In path mode, glyph outlines go into path_ in raster coordinates.
    path_.addPath(textSpace.map(glyphs));
    havePath_ = true;
  }
}

// ---------------------------------------------------------------------------
// Clipping

void Player::ApplyClip() {
  // The clip is kept in raster coordinates, so the transform is reset before installing it.
  p_.setTransform(QTransform());
  if (dc_.HasClip) p_.setClipPath(dc_.Clip, Qt::ReplaceClip);
  else p_.setClipping(false);
}

void Player::CombineClip(const QPainterPath& raster, int mode) {
  QPainterPath cur;
  // No clip counts as the whole raster. For example, excluding a rectangle with no clip leaves the
  // raster minus that rectangle.
  if (dc_.HasClip) {
    cur = dc_.Clip;
  } else {
    cur.addRect(QRectF(0, 0, image_.width(), image_.height()));
  }
  switch (mode) {
    case 1: cur = cur.intersected(raster); break;
    case 2: cur = cur.united(raster); break;
    // Xor is computed as the union minus the intersection; any mode outside 1–4 copies.
    case 3: cur = cur.united(raster).subtracted(cur.intersected(raster)); break;
    case 4: cur = cur.subtracted(raster); break;
    default: cur = raster; break;
  }
  // After any combination a clip exists, even one covering the whole raster; only RestoreDC can
  // remove it.
  dc_.HasClip = true;
  dc_.Clip = cur;
  ApplyClip();
}

void Player::IntersectClipRect(const QRectF& logical) {
  const QTransform full = Full();
  if (!Finite(full)) return;
  QPainterPath r;
  r.addRect(logical.normalized());
  CombineClip(full.map(r), 1);
}

void Player::ExcludeClipRect(const QRectF& logical) {
  const QTransform full = Full();
  if (!Finite(full)) return;
  QPainterPath r;
  r.addRect(logical.normalized());
  CombineClip(full.map(r), 4);
}

void Player::OffsetClip(QPointF logicalOffset) {
  if (!dc_.HasClip) return;
  const QTransform full = Full();
  if (!Finite(full)) return;
  // Taking the difference of two mapped points keeps only the linear part. With scale 2 and
  // translation (5,5), an offset of (3,0) moves the clip by (6,0).
  const QPointF d = full.map(logicalOffset) - full.map(QPointF(0, 0));
  dc_.Clip.translate(d);
  ApplyClip();
}

// ---------------------------------------------------------------------------
// Paths

void Player::BeginPath() {
  // Any unfinished earlier path is discarded.
  inPath_ = true;
  havePath_ = false;
  path_ = QPainterPath();
}

void Player::FillPath(bool fill, bool stroke) {
  inPath_ = false;
  if (!havePath_) return;
  // path_ is already in raster coordinates. A geometric width is therefore scaled by sqrt(|det|)
  // here instead of stroking in logical space.
  QPainterPath dev = Tame(path_, QRectF(0, 0, image_.width(), image_.height()));
  dev.setFillRule(dc_.PolyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
  havePath_ = false;
  path_ = QPainterPath();
  const bool filling = fill && dc_.B.Kind != Brush::Null;
  QPen pen(Qt::NoPen);
  if (stroke) {
    const QTransform full = Full();
    pen = MakePen(full);
    if (pen.style() != Qt::NoPen && pen.widthF() > 0 && Finite(full))
      pen.setWidthF(pen.widthF() * std::sqrt(std::fabs(full.determinant())));
  }
  // The path is consumed even when nothing is drawn.
  if (!filling && pen.style() == Qt::NoPen) return;
  const double margin = pen.style() == Qt::NoPen ? 0 : pen.widthF() + 2;
  Mix(dev.controlPointRect().adjusted(-margin, -margin, margin, margin), [&](QPainter& q, const QTransform& origin) {
    q.setTransform(origin);
    if (filling) {
      if (dc_.B.Kind == Brush::Hatched && dc_.BkMode == 2) q.fillPath(dev, dc_.BkColor);
      q.fillPath(dev, MakeBrush(dc_.B, QTransform()));
    }
    if (pen.style() != Qt::NoPen) q.strokePath(dev, pen);
  });
}

void Player::SelectClipPath(int mode) {
  inPath_ = false;
  if (!havePath_) return;
  QPainterPath dev = path_;
  dev.setFillRule(dc_.PolyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
  // The fill rule is set before simplified(), so overlaps are resolved by PolyFill before the clip
  // is combined.
  CombineClip(dev.simplified(), mode);
  havePath_ = false;
  path_ = QPainterPath();
}

// ---------------------------------------------------------------------------
// States

void Player::SaveDC() {
  // More than 4096 saves are dropped without an error.
  if (saved_.size() < 4096) saved_.push_back(dc_);
}

bool Player::RestoreDC(int n) {
  // Relative (negative) or absolute (positive) levels; others are ignored,
  // as the system ignores them.
  size_t keep;
  // Negative n counts back: with 3 saved, -1 restores saved_[2] and keeps 2. Positive n is
  // absolute: 2 restores saved_[1] and keeps 1. Zero or too deep changes nothing and still
  // succeeds.
  if (n < 0) {
    if (size_t(-int64_t(n)) > saved_.size()) return true;
    keep = saved_.size() - size_t(-int64_t(n));
  } else if (n > 0) {
    if (size_t(n) > saved_.size()) return true;
    keep = size_t(n) - 1;
  } else {
    return true;
  }
  dc_ = saved_[keep];
  saved_.resize(keep);
  // The restored state may carry a different clip, so the painter is updated.
  ApplyClip();
  return true;
}

// ---------------------------------------------------------------------------
// Bitmaps

namespace {

/// The program's services (the packed-bitmap decoder).
const metafile::Host* g_host = nullptr;

}  // namespace

QImage DibToImage(const uint8_t* header, size_t headerSize, const uint8_t* bits, size_t bitsSize, bool keepAlpha,
                  const std::vector<QRgb>* palette, bool paletteIndices) {
  // Twelve bytes is the smallest header accepted.
  if (!header || headerSize < 12) return QImage();
  std::vector<uint8_t> dib(header, header + headerSize);
  if (paletteIndices) {
    // The colour table holds 16-bit palette indices: turn it into colours.
    const uint32_t hs = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                        uint32_t(header[3]) << 24;
    if (hs < 12 || hs > headerSize) return QImage();
    const size_t n = (headerSize - hs) / 2;
    std::vector<uint8_t> table(n * 4, 0);
    for (size_t i = 0; i < n; ++i) {
      const size_t idx = size_t(header[hs + 2 * i]) | size_t(header[hs + 2 * i + 1]) << 8;
      // Each index becomes a B,G,R,0 quad. With no palette or an index beyond it, the colour is
      // gray from the index's low byte, so 300 gives gray 44.
      QRgb c = palette && idx < palette->size() ? (*palette)[idx] : qRgb(int(idx & 255), int(idx & 255), int(idx & 255));
      table[4 * i] = uint8_t(qBlue(c));
      table[4 * i + 1] = uint8_t(qGreen(c));
      table[4 * i + 2] = uint8_t(qRed(c));
    }
    // The index table is replaced by the colour table; the bits follow, forming one packed bitmap.
    dib.resize(hs);
    dib.insert(dib.end(), table.begin(), table.end());
  }
  if (bits && bitsSize) dib.insert(dib.end(), bits, bits + bitsSize);
  if (!g_host || !g_host->DecodeDib) return QImage();
  QImage img;
  // The decoder asks this sink for a w×h buffer. Null is returned when allocation failed or rows
  // are padded, since the decoder writes w·4-byte rows back to back.
  auto sink = [](void* context, int w, int h) -> uint32_t* {
    QImage& out = *static_cast<QImage*>(context);
    out = QImage(w, h, QImage::Format_ARGB32);
    if (out.isNull() || out.bytesPerLine() != qsizetype(w) * 4) return nullptr;
    return reinterpret_cast<uint32_t*>(out.bits());
  };
  if (!g_host->DecodeDib(dib.data(), dib.size(), keepAlpha, sink, &img)) return QImage();
  return img;
}

// One host serves every player in the process. It must be set before playback, or bitmaps decode
// to null images.
void SetHost(const metafile::Host* host) { g_host = host; }

}  // namespace mf

// ---------------------------------------------------------------------------
// The hook

bool LXPlayMetafile(const uint8_t* data, size_t size, uint8_t* pixels, int width, int height, int64_t stride,
                    const TLXProgressRecord& progress, std::string* why) {
  TLXMetafileInfo info;
  std::string reason;
  if (!LXReadMetafileInfo(data, size, info, &reason)) {
    if (why) *why = reason;
    return false;
  }
  // The stride must hold at least width·4 bytes. A zero frame size would divide by zero in the EMF
  // base transform.
  if (width <= 0 || height <= 0 || stride < int64_t(width) * 4 || info.FrameWidth == 0 || info.FrameHeight == 0) {
    if (why) *why = "metafile: nothing to draw into";
    return false;
  }
  // The image draws straight into the caller's pixels as premultiplied ARGB.
  QImage image(pixels, width, height, qsizetype(stride), QImage::Format_ARGB32_Premultiplied);
  // Text needs the application's font database.
  const bool text = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  bool ok = false;
  try {
    bool again = false;
    {
      // The scope ends the first player, and with it its painter, before the image is cleared for
      // a second pass.
      mf::Player player(image, info, progress, text);
      ok = player.Run(data);
      reason = player.Error();
      // A second pass is run when the player succeeded but its EMF+ records drew nothing. It is
      // also run when it failed on malformed EMF+ records in a dual file.
      again = ok ? player.PlusDrewNothing() : player.PlusFailed() && info.Type == lxmtEmfPlusDual;
    }
    if (again) {
      // Drawn from the GDI records instead: the fallback a dual file carries
      // for readers without EMF+ serves when its EMF+ records are damaged.
      image.fill(0);
      info.Type = lxmtEmf;
      mf::Player player(image, info, progress, text);
      ok = player.Run(data);
      reason = player.Error();
    }
  } catch (const std::bad_alloc&) {
    reason = "out of memory while drawing the metafile";
  }
  // A failure with no recorded reason gets a generic message.
  if (!ok && why) *why = reason.empty() ? std::string("metafile: drawing failed") : reason;
  return ok;
}

namespace {

/// A command-line program keeps its error stream for its own messages: the
/// platform's start-up notes are dropped, its errors kept.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  // Only critical and fatal messages reach stderr; warnings, debug and info are dropped.
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

}  // namespace

void LXEnsureHeadlessGuiApplication() {
  // Any existing application, even a non-GUI one, is kept. In that case text stays off.
  if (QCoreApplication::instance()) return;
  // The platform variable must be set before the application is constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(QuietMessages);
  // argc and argv are static because the application keeps referring to them while it lives. The
  // application is made once and never deleted.
  static int argc = 1;
  static char name[] = "lumirex";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

}  // namespace lx
