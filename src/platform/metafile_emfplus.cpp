// EMF+ records, after the published description of the format: they travel
// in comment records of an enhanced metafile. A file that carries them is
// drawn from them; its GDI records are the fallback for other readers and are
// skipped, except those that follow a GetDC record (drawing the program did
// through the plain device context). Everything read here is untrusted: each
// count, size and object index is checked against its record.
#include <QBuffer>
#include <QGlyphRun>
#include <QImageReader>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QRawFont>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "core/byte_reader.h"
#include "platform/metafile_player.h"
#include "platform/metafile_player_p.h"

namespace lx::mf {

namespace {

// The object table has 64 slots; ids from records are checked against this bound before a slot is
// read or written.
constexpr int kObjects = 64;
// Each combine node reads two child nodes recursively, so this bound keeps a deeply nested region
// tree from exhausting the stack.
constexpr int kMaxRegionDepth = 64;
// Upper bound on points per path or point list, 2^22 = 4,194,304, checked before anything is
// reserved, so a huge count fails the record instead of allocating.
constexpr uint32_t kMaxPathPoints = 1u << 22;
// Depth of embedded metafiles being played on this thread; ReadImage plays such pictures, which
// may hold images of their own, and stops at four levels.
thread_local int nestedMetafiles = 0;

// Takes the 32 bits as a little-endian IEEE float; NaN and infinities become 0 and finite values
// are clamped to ±1e9 so later coordinate arithmetic stays finite.
float F32(TLXByteReader& b) {
  const uint32_t u = b.U32LE();
  float f;
  std::memcpy(&f, &u, 4);
  return std::isfinite(f) ? std::clamp(f, -1e9f, 1e9f) : 0.f;
}

// The record value is laid out as 0xAARRGGBB, the same as QRgb, so alpha is kept; 0x80FF0000 gives
// half-transparent red.
QColor Argb(uint32_t v) { return QColor::fromRgba(QRgb(v)); }

/// Page units: 0 world, 1 display, 2 pixel, 3 point, 4 inch, 5 document
/// (1/300 inch), 6 millimetre. Display and world count as pixels in a
/// metafile.
double UnitToPixels(uint32_t unit, double dpi) {
  // At 96 dpi: point gives 1.333, inch 96, document 0.32 and millimetre about 3.78 pixels per
  // unit; world, display, pixel and unknown values give 1.
  switch (unit) {
    case 3: return dpi / 72;
    case 4: return dpi;
    case 5: return dpi / 300;
    case 6: return dpi / 25.4;
    default: return 1;
  }
}

/// One of the sixty-four objects of the table.
struct PlusBrush {
  // The Qt brush used for fills; for a hatch it carries only the foreground pattern.
  QBrush Brush;
  bool HasBack = false;  ///< hatches paint their background colour first
  QColor Back;
};

// A pen object: the Qt pen keeps caps, joins and dashes, while width, unit and brush stay apart
// because PenOf turns the width into world units at drawing time and attaches the brush then.
struct PlusPen {
  QPen Pen;
  double Width = 1;   ///< in Unit
  uint32_t Unit = 0;
  QBrush Brush;
};

// A font object; Em is counted in Unit (points by default) and QtFont converts it into world
// units.
struct PlusFont {
  double Em = 12;
  uint32_t Unit = 3;
  int Style = 0;  ///< 1 bold, 2 italic, 4 underline, 8 strikeout
  QString Family;
};

// A string format object; Text reads Flags bit 0x1 as right to left, 0x1000 as no wrapping and
// 0x4000 as no clipping.
struct PlusFormat {
  uint32_t Flags = 0;
  uint32_t Align = 0, LineAlign = 0;  ///< 0 near, 1 centre, 2 far
};

// One table slot with fields for every kind; Object fills only those matching Kind, so records
// reach them through Get, which checks the kind.
struct PlusObject {
  enum Kinds { None, BrushObj, PenObj, PathObj, RegionObj, ImageObj, FontObj, FormatObj, Other };
  Kinds Kind = None;
  PlusBrush B;
  PlusPen P;
  QPainterPath Path;  ///< world units (paths and regions)
  QImage Image;
  // Image pixels per unit of a drawing record's source rectangle: 1 for bitmaps, raster width over
  // frame width for embedded metafiles.
  double ImageScale = 1;
  PlusFont F;
  PlusFormat S;
};

// The graphics state that save, restore and container records copy whole; the clip is stored
// already in raster pixels, so restoring it needs no transform.
struct PlusState {
  QTransform World;
  // Page unit 2 (pixels) at scale 1 makes world units equal device pixels until a page transform
  // record arrives.
  uint32_t PageUnit = 2;
  double PageScale = 1;
  bool HasClip = false;
  QPainterPath Clip;  ///< raster coordinates
  bool Antialias = false;
};

}  // namespace

// Keeps state, object table and partly received objects between calls, so comments played later
// can use objects, transforms and clips set up by earlier ones.
class PlusPlayer {
 public:
  // Uses the player's painter, raster image, base transform, text switch and failure reporting
  // throughout; the player must outlive this object.
  explicit PlusPlayer(Player& p) : p_(p) {}

  /// Plays the EMF+ records of one comment (after its signature).
  bool Play(const uint8_t* data, size_t size);
  /// Whether any record drew (or a GetDC record handed drawing to GDI).
  bool Drew() const { return drew_; }

 private:
  bool Record(uint16_t type, uint16_t flags, const uint8_t* data, size_t size);
  // Marks EMF+ playback as failed on the player and returns its Fail result; the message carries
  // the type in hex, such as 0x4008 for an object record.
  bool Bad(uint16_t type) {
    p_.plusFailed_ = true;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", type);
    return p_.Fail(std::string("enhanced metafile: malformed EMF+ record ") + hex);
  }

  /// World units to device pixels (the reference device's pixels).
  QTransform WorldToDevice() const {
    // Row-vector order: the world transform applies first, then page scale times unit size on each
    // axis. Page unit 6 at scale 1 and 96 dpi gives 3.78 device pixels per world unit.
    return s_.World * QTransform::fromScale(s_.PageScale * UnitToPixels(s_.PageUnit, dpiX_),
                                            s_.PageScale * UnitToPixels(s_.PageUnit, dpiY_));
  }
  /// World units to raster pixels.
  QTransform Full() const { return WorldToDevice() * p_.base_; }
  /// Sets the painter up to draw in world units; false when the transform
  /// cannot map (nothing is drawn then).
  bool Begin();

  // Objects
  bool Object(uint16_t flags, const uint8_t* data, size_t size);
  bool ReadBrush(TLXByteReader& b, PlusBrush& out);
  bool ReadPen(TLXByteReader& b, PlusPen& out);
  bool ReadPath(TLXByteReader& b, QPainterPath& out);
  bool ReadRegionNode(TLXByteReader& b, QPainterPath& out, int depth);
  /// scale: image pixels per unit of the source rectangles of the drawing records.
  bool ReadImage(const uint8_t* data, size_t size, QImage& out, double* scale = nullptr);
  // Returns null for an id of 64 or more or a slot of another kind, so a record naming an absent
  // or replaced object draws nothing instead of failing.
  const PlusObject* Get(uint32_t id, PlusObject::Kinds kind) const {
    if (id >= kObjects || objects_[id].Kind != kind) return nullptr;
    return &objects_[id];
  }
  /// The brush of a record: a colour when the S flag is set, else an object.
  std::optional<PlusBrush> BrushOf(uint16_t flags, uint32_t v) const;
  std::optional<QPen> PenOf(uint32_t id);

  // Geometry
  static bool Points(TLXByteReader& b, uint16_t flags, uint32_t count, QPolygonF& out);
  static bool Rect(TLXByteReader& b, bool compressed, QRectF& out);

  // Drawing
  void Fill(const QPainterPath& world, const PlusBrush& brush);
  void Stroke(const QPainterPath& world, const QPen& pen);
  void Text(const QString& text, const PlusFont& font, const QBrush& brush, const QRectF& layout,
            const PlusFormat* format);
  void Glyphs(const std::vector<uint16_t>& glyphs, const QPolygonF& at, bool chars, const PlusFont& font,
              const QBrush& brush, const QTransform& matrix);
  void Image(const QImage& image, const QRectF& src, const QPointF corners[3]);
  QFont QtFont(const PlusFont& f, double& scale) const;

  // Clipping
  void CombineClip(const QPainterPath& raster, int mode);

  Player& p_;
  // Logical resolution used for every unit conversion; stays 96 unless the header gives values in
  // 10..10000.
  double dpiX_ = 96, dpiY_ = 96;
  PlusState s_;
  // Saved states keyed by the index the save or container record carries; a restore returns to one
  // and drops it and every higher index. At most 4096 entries are kept.
  std::map<uint32_t, PlusState> saved_;
  std::array<PlusObject, kObjects> objects_;
  // An object that spans several records.
  std::vector<uint8_t> pending_;
  // Size the continued object announced; assembly ends once pending_ holds at least this many
  // bytes.
  uint32_t pendingTotal_ = 0;
  // Id and kind bits, without the continuation bit, of the object being assembled; a part with
  // different bits starts over.
  uint16_t pendingFlags_ = 0;
  // Begin sets this before checking the transform, so an unusable transform still counts as
  // drawing.
  bool drew_ = false;
};

// Free functions through which the player creates and drives this class; the shared pointer keeps
// one instance, and with it the object table, across comment records.
std::shared_ptr<PlusPlayer> MakePlusPlayer(Player& p) { return std::make_shared<PlusPlayer>(p); }

bool PlayPlus(PlusPlayer& plus, const uint8_t* data, size_t size) { return plus.Play(data, size); }

bool PlusDrew(const PlusPlayer& plus) { return plus.Drew(); }

// Each record is a 12-byte header (type, flags, total size, data size) followed by its payload;
// fewer than 12 trailing bytes end the loop without error.
bool PlusPlayer::Play(const uint8_t* data, size_t size) {
  TLXByteReader b(data, size);
  while (b.Remaining() >= 12) {
    const uint16_t type = b.U16LE(), flags = b.U16LE();
    const uint32_t recSize = b.U32LE(), dataSize = b.U32LE();
    // The declared size must cover the 12-byte header and fit in what remains, and the data size
    // must fit inside the record; recSize 20 with dataSize 12 fails because only 8 payload bytes
    // exist. The 64-bit subtraction cannot wrap.
    if (recSize < 12 || uint64_t(recSize) - 12 > b.Remaining() || dataSize > recSize - 12) return Bad(type);
    const uint8_t* d = b.Here();
    // The reader moves past the whole record, padding included, while Record sees only dataSize
    // bytes.
    b.Skip(recSize - 12);
    // Any EMF+ record ends the GDI drawing a GetDC record allowed.
    p_.plusGdi_ = false;
    // A failing record stops this comment; the records after it are not played.
    if (!Record(type, flags, d, dataSize)) return false;
  }
  return true;
}

// Every drawing method calls this first; the painter's clip, transform, antialiasing and
// composition are set again from the current state, since other records and GDI playback change
// the painter in between.
bool PlusPlayer::Begin() {
  drew_ = true;
  const QTransform full = Full();
  if (!Finite(full)) return false;
  QPainter& q = p_.p_;
  // The stored clip is in raster pixels and setClipPath maps a path through the current transform,
  // so the transform is identity while the clip is set and the world-to-raster transform only
  // afterwards.
  q.setTransform(QTransform());
  if (s_.HasClip) q.setClipPath(s_.Clip, Qt::ReplaceClip);
  else q.setClipping(false);
  q.setTransform(full);
  q.setRenderHint(QPainter::Antialiasing, s_.Antialias);
  q.setCompositionMode(QPainter::CompositionMode_SourceOver);
  return true;
}

// ---------------------------------------------------------------------------
// Records

bool PlusPlayer::Record(uint16_t type, uint16_t flags, const uint8_t* data, size_t size) {
  // A malformed payload returns Bad; a missing object, an unknown id or an unsupported option
  // returns true and draws nothing, so playback goes on.
  TLXByteReader b(data, size);
  // Rect is passed this value; Points tests bit 0x4000 of the flags itself.
  const bool compressed = flags & 0x4000;  // C: 16-bit integer coordinates
  switch (type) {
    case 0x4001: {  // header: version, flags, logical resolution
      b.U32LE();
      b.U32LE();
      const uint32_t dx = b.U32LE(), dy = b.U32LE();
      if (b.Failed()) return Bad(type);
      // Out-of-range values keep the previous resolution, so a zero or huge header field cannot
      // make unit conversions 0 or infinite.
      if (dx >= 10 && dx <= 10000) dpiX_ = dx;
      if (dy >= 10 && dy <= 10000) dpiY_ = dy;
      return true;
    }
    case 0x4002: return true;  // end of file
    case 0x4004:  // GetDC: the GDI records that follow draw
      // Play clears this before each following EMF+ record, so only the GDI records up to the next
      // EMF+ record are drawn.
      p_.plusGdi_ = true;
      drew_ = true;
      // GDI drawing runs without antialiasing and under the player's own clip rather than the EMF+
      // clip.
      p_.p_.setRenderHint(QPainter::Antialiasing, false);
      p_.ApplyClip();
      return true;
    case 0x4008: return Object(flags, data, size);
    case 0x4009: {  // clear
      if (size < 4) return Bad(type);
      const QColor c = Argb(b.U32LE());
      drew_ = true;
      QPainter& q = p_.p_;
      q.setTransform(QTransform());
      if (s_.HasClip) q.setClipPath(s_.Clip, Qt::ReplaceClip);
      else q.setClipping(false);
      // Source mode writes the colour, alpha included, instead of blending it, so a transparent
      // colour empties the raster inside the clip; blending is restored right after.
      q.setCompositionMode(QPainter::CompositionMode_Source);
      q.fillRect(p_.image_.rect(), c);
      q.setCompositionMode(QPainter::CompositionMode_SourceOver);
      return true;
    }
    case 0x400A: {  // fill rectangles
      const uint32_t brush = b.U32LE(), count = b.U32LE();
      // Each rectangle takes 8 bytes as four 16-bit integers or 16 as four floats; the count is
      // checked against what remains before the loop, so a count of 0xFFFFFFFF fails at once.
      if (b.Failed() || uint64_t(count) * (compressed ? 8 : 16) > b.Remaining()) return Bad(type);
      const auto br = BrushOf(flags, brush);
      QPainterPath path;
      for (uint32_t i = 0; i < count; ++i) {
        QRectF r;
        Rect(b, compressed, r);
        path.addRect(r);
      }
      // Under winding fill overlapping rectangles all stay filled; odd-even would leave their
      // overlaps empty.
      path.setFillRule(Qt::WindingFill);
      if (br) Fill(path, *br);
      return true;
    }
    case 0x400B: {  // draw rectangles
      const uint32_t count = b.U32LE();
      if (b.Failed() || uint64_t(count) * (compressed ? 8 : 16) > b.Remaining()) return Bad(type);
      QPainterPath path;
      for (uint32_t i = 0; i < count; ++i) {
        QRectF r;
        Rect(b, compressed, r);
        path.addRect(r);
      }
      // The pen id sits in the low byte of the flags.
      if (const auto pen = PenOf(flags & 0xFF)) Stroke(path, *pen);
      return true;
    }
    case 0x400C: {  // fill polygon
      const uint32_t brush = b.U32LE(), count = b.U32LE();
      QPolygonF pts;
      if (b.Failed() || !Points(b, flags, count, pts)) return Bad(type);
      QPainterPath path;
      path.addPolygon(pts);
      path.closeSubpath();
      // The polygon is closed before filling and filled odd-even, so self-overlapping parts
      // alternate.
      path.setFillRule(Qt::OddEvenFill);
      if (const auto br = BrushOf(flags, brush)) Fill(path, *br);
      return true;
    }
    case 0x400D: {  // draw lines
      const uint32_t count = b.U32LE();
      QPolygonF pts;
      if (b.Failed() || !Points(b, flags, count, pts)) return Bad(type);
      QPainterPath path;
      path.addPolygon(pts);
      if (flags & 0x2000) path.closeSubpath();  // L: closed
      if (const auto pen = PenOf(flags & 0xFF)) Stroke(path, *pen);
      return true;
    }
    case 0x400E: case 0x400F: {  // fill and draw ellipse
      // Only the fill record has a brush field ahead of the rectangle; the draw record takes its
      // pen from the flags.
      const uint32_t brush = type == 0x400E ? b.U32LE() : 0;
      QRectF r;
      if (!Rect(b, compressed, r) || b.Failed()) return Bad(type);
      QPainterPath path;
      path.addEllipse(r);
      if (type == 0x400E) {
        if (const auto br = BrushOf(flags, brush)) Fill(path, *br);
      } else if (const auto pen = PenOf(flags & 0xFF)) {
        Stroke(path, *pen);
      }
      return true;
    }
    case 0x4010: case 0x4011: case 0x4012: {  // fill pie, draw pie, draw arc
      const uint32_t brush = type == 0x4010 ? b.U32LE() : 0;
      const float start = F32(b), sweep = F32(b);
      QRectF r;
      if (!Rect(b, compressed, r) || b.Failed()) return Bad(type);
      // Angles run clockwise from the x axis (y points down); Qt's run
      // counterclockwise.
      QPainterPath path;
      if (type == 0x4012) {
        // Negating turns clockwise angles into Qt's; a start of 90 is the bottom of the ellipse in
        // both systems once negated.
        path.arcMoveTo(r, -start);
        path.arcTo(r, -start, -sweep);
      } else {
        // A pie starts at the centre, follows the arc and closes back to the centre.
        path.moveTo(r.center());
        path.arcTo(r, -start, -sweep);
        path.closeSubpath();
      }
      if (type == 0x4010) {
        if (const auto br = BrushOf(flags, brush)) Fill(path, *br);
      } else if (const auto pen = PenOf(flags & 0xFF)) {
        Stroke(path, *pen);
      }
      return true;
    }
    case 0x4013: case 0x4014: {  // fill region, fill path: the object in the low byte
      const uint32_t brush = b.U32LE();
      if (b.Failed()) return Bad(type);
      // The path or region object id is in the low byte; the brush field is a colour or a brush id
      // depending on bit 0x8000.
      const PlusObject* o = Get(flags & 0xFF, type == 0x4013 ? PlusObject::RegionObj : PlusObject::PathObj);
      if (!o) return true;
      if (const auto br = BrushOf(flags, brush)) Fill(o->Path, *br);
      return true;
    }
    case 0x4015: {  // draw path
      const uint32_t pen = b.U32LE();
      if (b.Failed()) return Bad(type);
      const PlusObject* o = Get(flags & 0xFF, PlusObject::PathObj);
      if (!o) return true;
      if (const auto qp = PenOf(pen)) Stroke(o->Path, *qp);
      return true;
    }
    case 0x4016: case 0x4017: case 0x4018: {  // fill and draw closed curve, draw curve: cardinal splines
      // offset and segments exist only in the open-curve record; closed curves always draw all
      // segments.
      uint32_t brush = 0, offset = 0, segments = 0;
      float tension = 0.5f;
      if (type == 0x4016) {
        brush = b.U32LE();
        tension = F32(b);
      } else if (type == 0x4017) {
        tension = F32(b);
      } else {
        tension = F32(b);
        offset = b.U32LE();
        segments = b.U32LE();
      }
      const uint32_t count = b.U32LE();
      QPolygonF pts;
      if (b.Failed() || !Points(b, flags, count, pts)) return Bad(type);
      const bool closed = type != 0x4018;
      const int n = int(pts.size());
      if (n < 2) return true;
      // Each segment is a Bezier curve whose control points follow the
      // neighbouring points, scaled by the tension.
      const double t = tension / 3.0;
      auto at = [&](int i) {
        // Closed curves wrap indices, so at(-1) is the last point; open curves repeat their end
        // points instead.
        if (closed) return pts[((i % n) + n) % n];
        return pts[std::clamp(i, 0, n - 1)];
      };
      // Open curve of 4 points: offset 0, segments 0 give first 0, last 3, three segments; offset
      // 2, segments 5 give first 2, last min(7, 3) = 3, one segment. A closed curve draws n
      // segments, the last returning to point 0.
      int first = closed ? 0 : int(std::min<uint32_t>(offset, uint32_t(n - 1)));
      int last = closed ? n : int(std::min<uint64_t>(uint64_t(first) + (segments ? segments : uint32_t(n - 1)),
                                                    uint64_t(n - 1)));
      QPainterPath path;
      path.moveTo(at(first));
      for (int i = first; i < last; ++i) {
        const QPointF p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        path.cubicTo(p1 + (p2 - p0) * t, p2 - (p3 - p1) * t, p2);
      }
      if (closed) path.closeSubpath();
      if (type == 0x4016) {
        // Bit 0x2000 chooses winding fill; otherwise the curve is filled odd-even.
        path.setFillRule((flags & 0x2000) ? Qt::WindingFill : Qt::OddEvenFill);
        if (const auto br = BrushOf(flags, brush)) Fill(path, *br);
      } else if (const auto pen = PenOf(flags & 0xFF)) {
        Stroke(path, *pen);
      }
      return true;
    }
    case 0x4019: {  // draw Beziers
      const uint32_t count = b.U32LE();
      QPolygonF pts;
      if (b.Failed() || !Points(b, flags, count, pts)) return Bad(type);
      if (pts.isEmpty()) return true;
      QPainterPath path;
      path.moveTo(pts[0]);
      // Points after the start come in threes, one cubic segment each; one or two left over are
      // ignored.
      for (int i = 1; i + 2 < pts.size(); i += 3) path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
      if (const auto pen = PenOf(flags & 0xFF)) Stroke(path, *pen);
      return true;
    }
    case 0x401A: case 0x401B: {  // draw image into a rectangle, onto a parallelogram
      b.U32LE();  // image attributes
      const int32_t srcUnit = b.I32LE();
      const float sx = F32(b), sy = F32(b), sw = F32(b), sh = F32(b);
      QPointF corners[3];
      if (type == 0x401A) {
        QRectF d;
        if (!Rect(b, compressed, d)) return Bad(type);
        corners[0] = d.topLeft();
        corners[1] = d.topRight();
        corners[2] = d.bottomLeft();
      } else {
        const uint32_t count = b.U32LE();
        QPolygonF pts;
        // A parallelogram needs exactly three points: the destination's top-left, top-right and
        // bottom-left corners.
        if (b.Failed() || count != 3 || !Points(b, flags, count, pts)) return Bad(type);
        for (int i = 0; i < 3; ++i) corners[i] = pts[i];
      }
      if (b.Failed()) return Bad(type);
      const PlusObject* o = Get(flags & 0xFF, PlusObject::ImageObj);
      if (!o || o->Image.isNull()) return true;
      // Source rectangles are in pixels of the image; other units are
      // converted at the image's resolution (taken as the header's).
      const double k = srcUnit == 2 || srcUnit == 1 || srcUnit == 0 ? 1 : 1 / UnitToPixels(uint32_t(srcUnit), dpiX_);
      // For an embedded metafile ImageScale turns its frame units into pixels of the raster it was
      // drawn into.
      const double u = o->ImageScale / k;
      Image(o->Image, QRectF(sx * u, sy * u, sw * u, sh * u), corners);
      return true;
    }
    case 0x401C: {  // draw string
      const uint32_t brush = b.U32LE(), formatId = b.U32LE(), length = b.U32LE();
      QRectF layout;
      // The layout rectangle is always four floats, whatever the C flag says.
      Rect(b, false, layout);
      // Each character takes two bytes; the length is checked against the remaining payload before
      // the loop.
      if (b.Failed() || uint64_t(length) * 2 > b.Remaining()) return Bad(type);
      QString text;
      for (uint32_t i = 0; i < length; ++i) text.append(QChar(b.U16LE()));
      const PlusObject* f = Get(flags & 0xFF, PlusObject::FontObj);
      const auto br = BrushOf(flags, brush);
      // Nothing is drawn when the player's text_ switch is off, or when the font or brush is
      // missing.
      if (!f || !br || !p_.text_) return true;
      const PlusObject* fmt = Get(formatId, PlusObject::FormatObj);
      Text(text, f->F, br->Brush, layout, fmt ? &fmt->S : nullptr);
      return true;
    }
    case 0x4036: {  // draw driver string: glyphs at positions
      const uint32_t brush = b.U32LE(), options = b.U32LE(), hasMatrix = b.U32LE(), count = b.U32LE();
      // Each glyph needs 2 bytes for its index and 8 for its position, hence 10 per glyph; the
      // optional matrix is checked after it is read.
      if (b.Failed() || uint64_t(count) * 10 > b.Remaining()) return Bad(type);
      std::vector<uint16_t> glyphs(count);
      for (uint32_t i = 0; i < count; ++i) glyphs[i] = b.U16LE();
      QPolygonF at;
      at.reserve(qsizetype(count));
      for (uint32_t i = 0; i < count; ++i) {
        const float x = F32(b);
        at.append(QPointF(x, F32(b)));
      }
      QTransform m;
      if (hasMatrix) {
        const float m11 = F32(b), m12 = F32(b), m21 = F32(b), m22 = F32(b), dx = F32(b), dy = F32(b);
        if (b.Failed()) return Bad(type);
        m = QTransform(m11, m12, m21, m22, dx, dy);
      }
      const PlusObject* f = Get(flags & 0xFF, PlusObject::FontObj);
      const auto br = BrushOf(flags, brush);
      if (!f || !br || !p_.text_ || count == 0) return true;
      // Realised advance (4): only the first position is given.
      if (options & 4) at.resize(1);
      // Option bit 1 marks the values as character codes, which Glyphs maps through the font,
      // instead of glyph indices.
      Glyphs(glyphs, at, options & 1, f->F, br->Brush, m);
      return true;
    }
    // Only the lowest flag bit counts; Begin applies it to later fills, strokes and images.
    case 0x401E: s_.Antialias = flags & 1; return true;  // antialias mode
    case 0x401D: case 0x401F: case 0x4020: case 0x4021: case 0x4022: case 0x4023: case 0x4024:
    case 0x4003: case 0x4005: case 0x4006: case 0x4007: case 0x4037: case 0x4038: case 0x4039: case 0x403A:
      return true;  // rendering hints, comments and effects: no visible change here
    case 0x4025: case 0x4028: {  // save, begin container without parameters
      const uint32_t index = b.U32LE();
      if (b.Failed()) return Bad(type);
      // The whole state is copied, clip included; a repeated index overwrites the earlier copy,
      // and once 4096 states are stored further saves are dropped, so restoring them later does
      // nothing.
      if (saved_.size() < 4096) saved_[index] = s_;
      return true;
    }
    case 0x4026: case 0x4029: {  // restore, end container
      const uint32_t index = b.U32LE();
      if (b.Failed()) return Bad(type);
      const auto it = saved_.find(index);
      if (it == saved_.end()) return true;
      s_ = it->second;
      // States saved after this one are gone.
      saved_.erase(it, saved_.end());
      return true;
    }
    case 0x4027: {  // begin container: the source rectangle maps onto the destination
      QRectF dst, src;
      Rect(b, false, dst);
      Rect(b, false, src);
      const uint32_t index = b.U32LE();
      if (b.Failed()) return Bad(type);
      if (saved_.size() < 4096) saved_[index] = s_;
      // A source rectangle of zero width or height would divide by zero, so the container then
      // only saves state.
      if (src.width() != 0 && src.height() != 0) {
        // The destination is in the unit of the flags' low byte.
        const double k = UnitToPixels(flags & 0xFF, dpiX_) /
                         (s_.PageScale * UnitToPixels(s_.PageUnit, dpiX_));
        const QTransform t = QTransform::fromTranslate(-src.left(), -src.top()) *
                             QTransform::fromScale(dst.width() * k / src.width(), dst.height() * k / src.height()) *
                             QTransform::fromTranslate(dst.left() * k, dst.top() * k);
        // Prepended, so the container's mapping applies before the existing world transform.
        s_.World = t * s_.World;
      }
      return true;
    }
    case 0x402A: {  // set world transform
      const float m11 = F32(b), m12 = F32(b), m21 = F32(b), m22 = F32(b), dx = F32(b), dy = F32(b);
      if (b.Failed()) return Bad(type);
      s_.World = QTransform(m11, m12, m21, m22, dx, dy);
      return true;
    }
    case 0x402B: s_.World = QTransform(); return true;
    case 0x402C: case 0x402D: case 0x402E: case 0x402F: {  // multiply, translate, scale, rotate
      QTransform t;
      if (type == 0x402C) {
        const float m11 = F32(b), m12 = F32(b), m21 = F32(b), m22 = F32(b), dx = F32(b), dy = F32(b);
        t = QTransform(m11, m12, m21, m22, dx, dy);
      } else if (type == 0x402D) {
        const float dx = F32(b);
        t = QTransform::fromTranslate(dx, F32(b));
      } else if (type == 0x402E) {
        const float sx = F32(b);
        t = QTransform::fromScale(sx, F32(b));
      } else {
        // The angle is in degrees; QTransform::rotate turns clockwise on a y-down device.
        t.rotate(F32(b));
      }
      if (b.Failed()) return Bad(type);
      // A: applied after the current transform; otherwise before it.
      s_.World = (flags & 0x2000) ? s_.World * t : t * s_.World;
      return true;
    }
    case 0x4030: {  // page transform: unit in the low byte, scale
      const float scale = F32(b);
      if (b.Failed()) return Bad(type);
      s_.PageUnit = flags & 0xFF;
      // Zero or negative scales, and those F32 turned to 0, become 1.
      s_.PageScale = scale > 0 ? scale : 1;
      return true;
    }
    // Resets the clip; drawing is unclipped until the next clip record.
    case 0x4031: s_.HasClip = false; s_.Clip = QPainterPath(); return true;
    case 0x4032: case 0x4033: case 0x4034: {  // clip to a rectangle, a path, a region
      QPainterPath world;
      if (type == 0x4032) {
        QRectF r;
        Rect(b, false, r);
        if (b.Failed()) return Bad(type);
        // The clip rectangle is always four floats; normalising keeps a rectangle of negative
        // width or height enclosing its area.
        world.addRect(r.normalized());
      } else {
        const PlusObject* o = Get(flags & 0xFF, type == 0x4033 ? PlusObject::PathObj : PlusObject::RegionObj);
        if (!o) return true;
        world = o->Path;
      }
      const QTransform full = Full();
      // When the transform cannot map, the record is ignored and the previous clip stays.
      if (!Finite(full)) return true;
      // The combine mode is in bits 8..11 of the flags. The path is mapped to raster pixels now,
      // so later transform changes leave this clip in place.
      CombineClip(full.map(world), (flags >> 8) & 0xF);
      return true;
    }
    case 0x4035: {  // offset clip, in world units
      const float dx = F32(b), dy = F32(b);
      if (b.Failed()) return Bad(type);
      const QTransform full = Full();
      // Subtracting the mapped origin leaves only the linear part of the transform, so the offset
      // follows rotation and scaling but not translation.
      if (s_.HasClip && Finite(full)) s_.Clip.translate(full.map(QPointF(dx, dy)) - full.map(QPointF(0, 0)));
      return true;
    }
    // Unknown types return true, so records this player has no use for do not stop playback.
    default: return true;  // records with no drawing this player knows
  }
}

// ---------------------------------------------------------------------------
// Geometry

bool PlusPlayer::Rect(TLXByteReader& b, bool compressed, QRectF& out) {
  // Reads x, y, width and height as four signed 16-bit integers or as four floats; negative sizes
  // are kept. Returns false once the reader has run out.
  if (compressed) {
    const int x = b.I16LE(), y = b.I16LE(), w = b.I16LE(), h = b.I16LE();
    out = QRectF(x, y, w, h);
  } else {
    const float x = F32(b), y = F32(b), w = F32(b), h = F32(b);
    out = QRectF(x, y, w, h);
  }
  return !b.Failed();
}

// Fills out with count points in one of three encodings chosen by the flags: relative steps (bit
// 0x0800), 16-bit integers (bit 0x4000) or floats.
bool PlusPlayer::Points(TLXByteReader& b, uint16_t flags, uint32_t count, QPolygonF& out) {
  if (count > kMaxPathPoints) return false;
  out.clear();
  if (flags & 0x0800) {  // P: relative, 7- or 15-bit signed steps
    auto step = [&b]() -> int {
      const uint8_t first = b.U8();
      // A single byte with bit 7 clear is a 7-bit signed step: 0x45 has bit 6 set, so it means
      // 0x45 - 0x80 = -59, while 0x05 means 5.
      if (!(first & 0x80)) return (first & 0x40) ? int(first) - 0x80 : int(first);
      // With bit 7 set, the low 7 bits and the next byte form a 15-bit signed step: 0x81 0x00
      // gives 256, 0xC0 0x00 gives -16384.
      const int v = ((first & 0x7F) << 8) | b.U8();
      return (v & 0x4000) ? v - 0x8000 : v;
    };
    // Every point needs at least two bytes, so a count above the remaining bytes cannot fit; a
    // shortfall later on shows up in b.Failed() at the end.
    if (count > b.Remaining()) return false;
    QPointF at;
    out.reserve(qsizetype(count));
    for (uint32_t i = 0; i < count; ++i) {
      const int dx = step();
      // Steps accumulate, so each point is relative to the one before and the first to (0, 0).
      at += QPointF(dx, step());
      out.append(at);
    }
    return !b.Failed();
  }
  const bool small = flags & 0x4000;
  // 4 bytes per point for 16-bit pairs, 8 for floats; after this check the reads below cannot run
  // out.
  if (uint64_t(count) * (small ? 4 : 8) > b.Remaining()) return false;
  out.reserve(qsizetype(count));
  for (uint32_t i = 0; i < count; ++i) {
    if (small) {
      const int x = b.I16LE();
      out.append(QPointF(x, b.I16LE()));
    } else {
      const float x = F32(b);
      out.append(QPointF(x, F32(b)));
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Objects

bool PlusPlayer::Object(uint16_t flags, const uint8_t* data, size_t size) {
  // An object split over several records arrives with bit 0x8000 set, each part led by the total
  // size; parts gather in pending_ until that many bytes are there.
  if (flags & 0x8000) {
    // Continued: the total size first, then this part.
    TLXByteReader b(data, size);
    const uint32_t total = b.U32LE();
    if (b.Failed()) return Bad(0x4008);
    // A first part, or one whose id and kind differ from the pending object, starts a fresh buffer
    // and drops what was pending.
    if (pending_.empty() || pendingFlags_ != (flags & 0x7FFF)) {
      pending_.clear();
      pendingTotal_ = total;
      pendingFlags_ = flags & 0x7FFF;
      // The total may not exceed what the rest of the file could hold.
      if (total > p_.info_.DataSize) return Bad(0x4008);
      pending_.reserve(total);
    }
    pending_.insert(pending_.end(), data + 4, data + size);
    if (pending_.size() < pendingTotal_) return true;
    std::vector<uint8_t> whole;
    whole.swap(pending_);
    pendingTotal_ = 0;
    // Parsed again with the continuation bit cleared; the swap leaves pending_ empty first, so the
    // call goes straight to the normal parse.
    return Object(flags & 0x7FFF, whole.data(), whole.size());
  }
  if (!pending_.empty()) {
    // The last part of a continued object comes without the flag.
    if (pendingFlags_ == flags) {
      pending_.insert(pending_.end(), data, data + size);
      std::vector<uint8_t> whole;
      whole.swap(pending_);
      return Object(flags, whole.data(), whole.size());
    }
    pending_.clear();
  }
  // Object id in the low byte, kind in bits 8..14.
  const uint32_t id = flags & 0xFF, kind = (flags >> 8) & 0x7F;
  // Ids 64..255 make the record malformed.
  if (id >= kObjects) return Bad(0x4008);
  // The slot is replaced only after the new object parsed, so a bad object leaves the old one in
  // place.
  PlusObject o;
  TLXByteReader b(data, size);
  bool ok = true;
  switch (kind) {
    case 1: o.Kind = PlusObject::BrushObj; ok = ReadBrush(b, o.B); break;
    case 2: o.Kind = PlusObject::PenObj; ok = ReadPen(b, o.P); break;
    case 3: o.Kind = PlusObject::PathObj; ok = ReadPath(b, o.Path); break;
    case 4: {
      o.Kind = PlusObject::RegionObj;
      b.U32LE();  // version
      // The node count is not needed; the region tree is read recursively down to its leaves.
      b.U32LE();  // node count
      ok = !b.Failed() && ReadRegionNode(b, o.Path, 0);
      break;
    }
    // ReadImage is given the whole payload and makes its own reader.
    case 5: o.Kind = PlusObject::ImageObj; ok = ReadImage(data, size, o.Image, &o.ImageScale); break;
    case 6: {
      o.Kind = PlusObject::FontObj;
      b.U32LE();  // version
      o.F.Em = F32(b);
      o.F.Unit = b.U32LE();
      o.F.Style = int(b.U32LE());
      b.U32LE();
      const uint32_t length = b.U32LE();
      // The family name's length in UTF-16 units is checked against the rest of the payload before
      // reading.
      if (b.Failed() || uint64_t(length) * 2 > b.Remaining()) return Bad(0x4008);
      for (uint32_t i = 0; i < length; ++i) o.F.Family.append(QChar(b.U16LE()));
      break;
    }
    case 7: {
      o.Kind = PlusObject::FormatObj;
      b.U32LE();  // version
      o.S.Flags = b.U32LE();
      b.U32LE();  // language
      o.S.Align = b.U32LE();
      o.S.LineAlign = b.U32LE();
      ok = !b.Failed();
      break;
    }
    // Other kinds still take the slot, so an older object under that id is no longer found by Get.
    default: o.Kind = PlusObject::Other; break;
  }
  if (!ok) return Bad(0x4008);
  objects_[id] = std::move(o);
  return true;
}

// Reads a brush by type: 0 solid, 1 hatch, 2 texture, 3 path gradient, 4 linear gradient; any
// other type fails the object.
bool PlusPlayer::ReadBrush(TLXByteReader& b, PlusBrush& out) {
  b.U32LE();  // version
  const uint32_t type = b.U32LE();
  if (b.Failed()) return false;
  switch (type) {
    case 0: {  // solid
      out.Brush = QBrush(Argb(b.U32LE()));
      return !b.Failed();
    }
    case 1: {  // hatch: style, fore and back colours
      const uint32_t style = b.U32LE();
      const QColor fore = Argb(b.U32LE()), back = Argb(b.U32LE());
      if (b.Failed()) return false;
      // Styles mapped nowhere below keep this medium dot density.
      Qt::BrushStyle qs = Qt::Dense4Pattern;
      switch (style) {
        case 0: qs = Qt::HorPattern; break;
        case 1: qs = Qt::VerPattern; break;
        case 2: case 18: case 20: case 22: qs = Qt::FDiagPattern; break;  // forward diagonals
        case 3: case 19: case 21: case 23: qs = Qt::BDiagPattern; break;
        case 4: case 40: case 41: qs = Qt::CrossPattern; break;
        case 5: case 44: case 45: qs = Qt::DiagCrossPattern; break;
        default:
          // Percentages (6..17: 5% to 90%) and the decorative ones: a dot
          // density near theirs.
          if (style >= 6 && style <= 17) {
            static const Qt::BrushStyle dens[] = {Qt::Dense7Pattern, Qt::Dense7Pattern, Qt::Dense6Pattern,
                                                  Qt::Dense6Pattern, Qt::Dense5Pattern, Qt::Dense5Pattern,
                                                  Qt::Dense4Pattern, Qt::Dense3Pattern, Qt::Dense3Pattern,
                                                  Qt::Dense2Pattern, Qt::Dense2Pattern, Qt::Dense1Pattern};
            // style - 6 runs 0..11: style 6 gets Dense7, the sparsest, and style 17 Dense1, the
            // densest.
            qs = dens[style - 6];
          }
          break;
      }
      out.Brush = QBrush(fore, qs);
      // Fill paints the back colour under the pattern, since a Qt pattern brush leaves its gaps
      // unpainted.
      out.HasBack = true;
      out.Back = back;
      return true;
    }
    case 2: {  // texture: flags, wrap mode, [transform], image
      const uint32_t dataFlags = b.U32LE();
      b.I32LE();  // wrap mode: tiles
      QTransform t;
      if (dataFlags & 0x02) {
        const float m11 = F32(b), m12 = F32(b), m21 = F32(b), m22 = F32(b), dx = F32(b), dy = F32(b);
        t = QTransform(m11, m12, m21, m22, dx, dy);
      }
      if (b.Failed()) return false;
      QImage image;
      // The texture image takes the rest of the brush data; if it yields no image the brush
      // becomes plain grey.
      if (!ReadImage(b.Here(), b.Remaining(), image)) return false;
      if (image.isNull()) {
        out.Brush = QBrush(Qt::gray);
        return true;
      }
      out.Brush = QBrush(image);
      // The brush transform maps texture pixels into world units, so the pattern follows the
      // painter's transform.
      out.Brush.setTransform(t);
      return true;
    }
    case 3: {  // path gradient: drawn as a radial blend from the centre colour
      const uint32_t dataFlags = b.U32LE();
      b.I32LE();  // wrap mode
      const QColor centre = Argb(b.U32LE());
      const float cx = F32(b), cy = F32(b);
      const uint32_t colours = b.U32LE();
      if (b.Failed() || uint64_t(colours) * 4 > b.Remaining()) return false;
      // Only the first surrounding colour is used; the others are read past.
      QColor edge = centre;
      for (uint32_t i = 0; i < colours; ++i) {
        const QColor c = Argb(b.U32LE());
        if (i == 0) edge = c;
      }
      QPolygonF boundary;
      if (dataFlags & 0x01) {  // boundary path
        const uint32_t pathSize = b.U32LE();
        if (b.Failed() || pathSize > b.Remaining()) return false;
        // A sub-reader limited to pathSize bytes keeps the path from reading beyond its declared
        // size.
        TLXByteReader pb(b.Here(), pathSize);
        QPainterPath path;
        if (!ReadPath(pb, path)) return false;
        boundary = path.toFillPolygon();
      } else {
        const uint32_t count = b.U32LE();
        if (b.Failed() || !Points(b, 0, count, boundary)) return false;
      }
      double radius = 0;
      // Radius is the distance from the centre to the farthest boundary point: centre (0,0) with
      // points (3,4) and (-1,0) gives 5. If it comes out 0, radius 1 is used.
      for (const QPointF& p : boundary) radius = std::max(radius, std::hypot(p.x() - cx, p.y() - cy));
      QRadialGradient g(QPointF(cx, cy), radius > 0 ? radius : 1);
      g.setColorAt(0, centre);
      g.setColorAt(1, edge);
      out.Brush = QBrush(g);
      return true;
    }
    case 4: {  // linear gradient
      const uint32_t dataFlags = b.U32LE();
      const int32_t wrap = b.I32LE();
      QRectF r;
      Rect(b, false, r);
      const QColor start = Argb(b.U32LE()), end = Argb(b.U32LE());
      b.U32LE();
      b.U32LE();
      if (b.Failed()) return false;
      QTransform t;
      if (dataFlags & 0x02) {
        const float m11 = F32(b), m12 = F32(b), m21 = F32(b), m22 = F32(b), dx = F32(b), dy = F32(b);
        t = QTransform(m11, m12, m21, m22, dx, dy);
      }
      // The gradient runs horizontally along the rectangle's top from its left to its right edge;
      // the optional transform turns or skews it.
      QLinearGradient g(r.left(), r.top(), r.right(), r.top());
      g.setColorAt(0, start);
      g.setColorAt(1, end);
      if (dataFlags & 0x04) {  // preset colours: positions, then colours
        const uint32_t count = b.U32LE();
        if (b.Failed() || uint64_t(count) * 8 > b.Remaining()) return false;
        std::vector<double> pos(count);
        // All positions come first, then all colours, as stored; positions are clamped to 0..1.
        for (uint32_t i = 0; i < count; ++i) pos[i] = std::clamp<double>(F32(b), 0, 1);
        QGradientStops stops;
        for (uint32_t i = 0; i < count; ++i) stops.append({pos[i], Argb(b.U32LE())});
        if (!stops.isEmpty()) g.setStops(stops);
      } else if (dataFlags & 0x08) {  // horizontal blend factors: share of the end colour
        const uint32_t count = b.U32LE();
        if (b.Failed() || uint64_t(count) * 8 > b.Remaining()) return false;
        std::vector<double> pos(count);
        for (uint32_t i = 0; i < count; ++i) pos[i] = std::clamp<double>(F32(b), 0, 1);
        QGradientStops stops;
        for (uint32_t i = 0; i < count; ++i) {
          const double f = std::clamp<double>(F32(b), 0, 1);
          // Each channel moves from start towards end by the factor: 0.5 between red 0 and red 255
          // gives lround(127.5) = 128.
          auto mix = [f](int a, int z) { return int(std::lround(a + (z - a) * f)); };
          stops.append({pos[i], QColor(mix(start.red(), end.red()), mix(start.green(), end.green()),
                                       mix(start.blue(), end.blue()), mix(start.alpha(), end.alpha()))});
        }
        if (!stops.isEmpty()) g.setStops(stops);
      }
      if (b.Failed()) return false;
      // Wrap mode 4 pads with the end colours, 0 repeats, and any other value reflects.
      g.setSpread(wrap == 4 ? QGradient::PadSpread : wrap == 0 ? QGradient::RepeatSpread : QGradient::ReflectSpread);
      out.Brush = QBrush(g);
      out.Brush.setTransform(t);
      return true;
    }
    default: return false;
  }
}

// Reads the fixed fields, then one optional field per set bit of the pen data flags in bit order,
// then the pen's brush; each read moves the reader, so this order has to match the data.
bool PlusPlayer::ReadPen(TLXByteReader& b, PlusPen& out) {
  b.U32LE();  // version
  b.U32LE();  // type
  const uint32_t f = b.U32LE();
  out.Unit = b.U32LE();
  // A negative width counts as its magnitude.
  out.Width = std::fabs(F32(b));
  if (b.Failed()) return false;
  QPen& pen = out.Pen;
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  auto cap = [](int32_t c) { return c == 1 ? Qt::SquareCap : c == 2 ? Qt::RoundCap : Qt::FlatCap; };
  if (f & 0x01) for (int i = 0; i < 6; ++i) b.U32LE();  // pen transform: not applied
  if (f & 0x02) pen.setCapStyle(cap(b.I32LE()));
  if (f & 0x04) b.I32LE();  // end cap: Qt has one cap for both ends
  if (f & 0x08) {
    const uint32_t j = b.U32LE();
    pen.setJoinStyle(j == 1 ? Qt::BevelJoin : j == 2 ? Qt::RoundJoin : Qt::MiterJoin);
  }
  // The miter limit is clamped to 1..100.
  if (f & 0x10) pen.setMiterLimit(std::clamp<double>(F32(b), 1, 100));
  int32_t style = 0;
  if (f & 0x20) style = b.I32LE();
  if (f & 0x40) b.I32LE();  // dash cap
  double dashOffset = 0;
  if (f & 0x80) dashOffset = F32(b);
  QList<qreal> dashes;
  if (f & 0x100) {
    const uint32_t count = b.U32LE();
    if (b.Failed() || uint64_t(count) * 4 > b.Remaining()) return false;
    // Dash lengths are clamped to 0.01..1000, so Qt gets no zero or huge entries.
    for (uint32_t i = 0; i < count; ++i) dashes.append(std::clamp<double>(F32(b), 0.01, 1000));
  }
  if (f & 0x200) b.I32LE();  // alignment
  if (f & 0x400) {           // compound lines: drawn as one
    const uint32_t count = b.U32LE();
    if (b.Failed() || uint64_t(count) * 4 > b.Remaining()) return false;
    b.Skip(size_t(count) * 4);
  }
  for (uint32_t bit : {0x800u, 0x1000u}) {  // custom caps: skipped
    if (!(f & bit)) continue;
    const uint32_t n = b.U32LE();
    if (b.Failed() || n > b.Remaining()) return false;
    b.Skip(n);
  }
  if (b.Failed()) return false;
  switch (style) {
    case 1: pen.setStyle(Qt::DashLine); break;
    case 2: pen.setStyle(Qt::DotLine); break;
    case 3: pen.setStyle(Qt::DashDotLine); break;
    case 4: pen.setStyle(Qt::DashDotDotLine); break;
    case 5:
      // Custom dashes need an even count of at least two (dash and gap pairs); otherwise the pen
      // stays solid.
      if (dashes.size() >= 2 && dashes.size() % 2 == 0) pen.setDashPattern(dashes);
      break;
    default: break;
  }
  if (style >= 1 && style <= 5) pen.setDashOffset(dashOffset);
  PlusBrush brush;
  // The brush data follows the optional fields directly in the same reader.
  if (!ReadBrush(b, brush)) return false;
  out.Brush = brush.Brush;
  return true;
}

// Reads count points in the encoding given by the low flag bits, then one type byte per point, and
// builds an odd-even path from them.
bool PlusPlayer::ReadPath(TLXByteReader& b, QPainterPath& out) {
  b.U32LE();  // version
  const uint32_t count = b.U32LE(), f = b.U32LE();
  if (b.Failed() || count > kMaxPathPoints) return false;
  QPolygonF pts;
  if (!Points(b, uint16_t(f & 0xFFFF), count, pts)) return false;
  std::vector<uint8_t> types;
  types.reserve(count);
  if (f & 0x1000) {  // R: run-length types
    // Each run is two bytes: the length in the low 6 bits of the first, the type in the second; a
    // run is cut off at count.
    while (types.size() < count) {
      const uint8_t head = b.U8(), t = b.U8();
      if (b.Failed()) return false;
      const int run = head & 0x3F;
      for (int i = 0; i < run && types.size() < count; ++i) types.push_back(t);
      // A zero-length run adds nothing, so the loop would never end; it fails the path instead.
      if (run == 0) return false;
    }
  } else {
    if (count > b.Remaining()) return false;
    for (uint32_t i = 0; i < count; ++i) types.push_back(b.U8());
  }
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  for (uint32_t i = 0; i < count; ++i) {
    const int t = types[i] & 0x07;
    // Type 0 starts a subpath; a first point of any type also starts one, since lineTo and cubicTo
    // need a current point.
    if (t == 0 || path.elementCount() == 0) {
      path.moveTo(pts[int(i)]);
    } else if (t == 3 && i + 2 < count) {
      path.cubicTo(pts[int(i)], pts[int(i) + 1], pts[int(i) + 2]);
      i += 2;
    } else {
      path.lineTo(pts[int(i)]);
    }
    // Bit 0x80 closes the subpath; after a cubic segment i is at its last point, whose type byte
    // is tested.
    if (types[std::min<size_t>(i, count - 1)] & 0x80) path.closeSubpath();
  }
  out = path;
  return true;
}

// Reads one node into out: leaves are a rectangle, a path, empty or infinite; types 1..5 combine
// the left and right nodes that follow them.
bool PlusPlayer::ReadRegionNode(TLXByteReader& b, QPainterPath& out, int depth) {
  if (depth > kMaxRegionDepth) return false;
  const uint32_t type = b.U32LE();
  if (b.Failed()) return false;
  switch (type) {
    case 0x10000000: {  // rectangle
      QRectF r;
      if (!Rect(b, false, r)) return false;
      out = QPainterPath();
      out.addRect(r.normalized());
      return true;
    }
    case 0x10000001: {  // path
      const uint32_t n = b.U32LE();
      if (b.Failed() || n > b.Remaining()) return false;
      TLXByteReader pb(b.Here(), n);
      b.Skip(n);
      // The path reader is limited to n bytes and b has already moved past them, so the next node
      // is read from the right place whatever the path parser does.
      return ReadPath(pb, out);
    }
    case 0x10000002: out = QPainterPath(); return true;  // empty
    case 0x10000003:  // infinite: far beyond any picture
      out = QPainterPath();
      // An infinite region is a square of 2e7 units around the origin.
      out.addRect(QRectF(-1e7, -1e7, 2e7, 2e7));
      return true;
    case 1: case 2: case 3: case 4: case 5: {
      QPainterPath left, right;
      if (!ReadRegionNode(b, left, depth + 1) || !ReadRegionNode(b, right, depth + 1)) return false;
      switch (type) {
        case 1: out = left.intersected(right); break;
        case 2: out = left.united(right); break;
        // Exclusive or as the union less the intersection.
        case 3: out = left.united(right).subtracted(left.intersected(right)); break;
        case 4: out = left.subtracted(right); break;
        // Type 5 keeps the right node less the left one.
        default: out = right.subtracted(left); break;
      }
      return true;
    }
    default: return false;
  }
}

// Decodes type 1 bitmaps (compressed or raw pixels) and type 2 embedded metafiles; other types
// give a null image. Only malformed headers and palettes return false; pictures that cannot be
// drawn return true with a null image, which drawing records skip.
bool PlusPlayer::ReadImage(const uint8_t* data, size_t size, QImage& out, double* scale) {
  TLXByteReader b(data, size);
  if (scale) *scale = 1;
  b.U32LE();  // version
  const uint32_t type = b.U32LE();
  if (b.Failed()) return false;
  out = QImage();
  if (type == 1) {  // bitmap: width, height, stride, pixel format, kind
    const int32_t w = b.I32LE(), h = b.I32LE(), stride = b.I32LE();
    const uint32_t format = b.U32LE(), kind = b.U32LE();
    if (b.Failed()) return false;
    if (kind == 1) {
      // A compressed picture (PNG, JPEG, GIF...): Qt's readers, within a
      // size that an honest file of these bytes could hold.
      QByteArray bytes(reinterpret_cast<const char*>(b.Here()), qsizetype(b.Remaining()));
      QBuffer buf(&bytes);
      QImageReader reader(&buf);
      const QSize sz = reader.size();
      // reader.size() reads only the header; pictures of unknown size or above 2^26 pixels
      // (8192×8192 is the largest square allowed) stay null.
      if (!sz.isValid() || int64_t(sz.width()) * sz.height() > (int64_t(1) << 26)) return true;
      out = reader.read().convertToFormat(QImage::Format_ARGB32);
      return true;
    }
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || stride <= 0) return true;
    // Bits per pixel are bits 8..15 of the pixel format.
    const int bits = int((format >> 8) & 0xFF);
    // A row must fit in the stride: 10 pixels at 4 bits need (40 + 7) / 8 = 5 bytes.
    if (bits == 0 || int64_t(stride) < (int64_t(w) * bits + 7) / 8) return true;
    std::vector<QRgb> palette;
    if (format & 0x00010000) {  // indexed: a palette comes first
      b.U32LE();
      const uint32_t n = b.U32LE();
      // At most 256 palette entries, 4 bytes each, all checked against the data before reading.
      if (b.Failed() || n > 256 || uint64_t(n) * 4 > b.Remaining()) return false;
      for (uint32_t i = 0; i < n; ++i) palette.push_back(b.U32LE());
    }
    // All rows must be present before any pixel is read, so the loops below stay inside the data.
    if (uint64_t(stride) * uint64_t(h) > b.Remaining()) return true;  // too little data: not drawn
    QImage img(w, h, QImage::Format_ARGB32);
    if (img.isNull()) return true;
    const uint8_t* base = b.Here();
    // Only for these formats is the fourth byte of a 32-bit pixel taken as alpha; other 32-bit
    // formats are drawn opaque.
    const bool alpha = format == 0x0026200A || format == 0x000E200B || format == 0x0034400D || format == 0x001A400E;
    // That format stores premultiplied colour, undone below because the target image holds
    // straight alpha.
    const bool premul = format == 0x000E200B;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = base + size_t(y) * size_t(stride);
      QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < w; ++x) {
        QRgb c = 0;
        switch (bits) {
          case 1: case 4: case 8: {
            const int per = 8 / bits;
            // Pixels are packed from the high bits: at 4 bits x = 3 is the low nibble of byte 1,
            // with shift (2 - 1 - 1) * 4 = 0.
            const int v = (s[x / per] >> ((per - 1 - x % per) * bits)) & ((1 << bits) - 1);
            // An index beyond the palette becomes opaque black, except a set 1-bit pixel, which
            // becomes white.
            c = size_t(v) < palette.size() ? palette[size_t(v)] : (bits == 1 && v ? 0xFFFFFFFFu : 0xFF000000u);
            break;
          }
          case 16: {
            const int v = s[2 * x] | s[2 * x + 1] << 8;
            // The 16 bits split 5-6-5 for this format and 5-5-5 otherwise, each field scaled to
            // 0..255; a 5-bit 31 becomes 255.
            if (format == 0x00021005) c = qRgb((v >> 11) * 255 / 31, ((v >> 5) & 63) * 255 / 63, (v & 31) * 255 / 31);
            else c = qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
            break;
          }
          // Bytes come in blue, green, red order.
          case 24: c = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]); break;
          case 32: {
            const uint8_t* q = s + 4 * x;
            c = qRgba(q[2], q[1], q[0], alpha ? q[3] : 255);
            if (premul) c = qUnpremultiply(c);
            break;
          }
          default: c = 0; break;
        }
        d[x] = c;
      }
    }
    out = img;
    return true;
  }
  if (type == 2) {  // metafile: type, size, data, drawn at a size of its own
    b.U32LE();
    const uint32_t n = b.U32LE();
    if (b.Failed() || n > b.Remaining()) return false;
    // Beyond four nested levels the picture is left undrawn.
    if (nestedMetafiles >= 4) return true;
    // The placeable header is 22 bytes; the writer of such objects stores it
    // padded to 24 (two zero bytes before the 18-byte header) and counts only
    // the metafile after it in the size: the header goes back to 22 bytes and
    // the whole metafile is taken.
    std::vector<uint8_t> wmf;
    const uint8_t* m = b.Here();
    size_t mn = n;
    // Tests the data for the padded layout described above: the leading bytes and those right
    // after the 24-byte header must hold fixed values; only then is a 22-byte copy built.
    if (b.Remaining() >= 42 && m[0] == 0xD7 && m[1] == 0xCD && m[2] == 0xC6 && m[3] == 0x9A && m[22] == 0 &&
        m[23] == 0 && m[24] <= 2 && m[25] == 0 && m[26] == 9 && m[27] == 0) {
      // Takes up to n bytes after the padded header, or what remains if less.
      const size_t end = std::min<size_t>(b.Remaining(), size_t(n) + 24);
      wmf.assign(m, m + 22);
      wmf.insert(wmf.end(), m + 24, m + end);
      m = wmf.data();
      mn = wmf.size();
    }
    TLXMetafileInfo info;
    if (!LXReadMetafileInfo(m, mn, info, nullptr) || info.Width <= 0 || info.Height <= 0) return true;
    // Source rectangles count in the picture's own units (its frame). The
    // picture is drawn no larger than twice the raster it goes into.
    const int64_t cap = std::clamp<int64_t>(2 * std::max(p_.image_.width(), p_.image_.height()), 64, 2048);
    const int64_t fw = std::llround(std::fabs(info.FrameWidth)), fh = std::llround(std::fabs(info.FrameHeight));
    int64_t W = 0, H = 0;
    // The frame size, bounded at 2^20, is passed when both sides are positive; otherwise -1 goes
    // in their place.
    LXMetafileRasterSize(info.Width, info.Height, fw > 0 && fh > 0 ? int(std::min<int64_t>(fw, 1 << 20)) : -1,
                         fw > 0 && fh > 0 ? int(std::min<int64_t>(fh, 1 << 20)) : -1, cap, W, H);
    QImage img(int(W), int(H), QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return true;
    img.fill(0);
    // The counter brackets the nested play, so images inside the picture see the deeper level.
    ++nestedMetafiles;
    std::string why;
    bool stop = false;
    LXPlayMetafile(m, mn, img.bits(), img.width(), img.height(), img.bytesPerLine(),
                   TLXProgressRecord::Silent(stop), &why);
    --nestedMetafiles;
    out = img.convertToFormat(QImage::Format_ARGB32);
    // A frame 2000 units wide drawn 500 pixels wide gives 0.25 pixels per unit.
    if (scale && fw > 0) *scale = double(W) / double(fw);
    return true;
  }
  return true;  // unknown kinds draw nothing
}

// With bit 0x8000 set, v is an ARGB colour; otherwise a brush id, and a missing or wrong object
// yields nullopt, which callers take as nothing to draw.
std::optional<PlusBrush> PlusPlayer::BrushOf(uint16_t flags, uint32_t v) const {
  if (flags & 0x8000) {
    PlusBrush b;
    b.Brush = QBrush(Argb(v));
    return b;
  }
  if (const PlusObject* o = Get(v, PlusObject::BrushObj)) return o->B;
  return std::nullopt;
}

// Builds a Qt pen from the pen object with its width in world units, the units the painter draws
// in after Begin.
std::optional<QPen> PlusPlayer::PenOf(uint32_t id) {
  const PlusObject* o = Get(id, PlusObject::PenObj);
  if (!o) return std::nullopt;
  QPen pen = o->P.Pen;
  pen.setBrush(o->P.Brush);
  // The width is in the pen's unit: world units as they stand, the others
  // through the page resolution into device pixels, then back to world units.
  const QTransform full = Full();
  // The square root of the determinant's magnitude is the mean linear scale from world units to
  // raster pixels.
  const double det = std::sqrt(std::fabs(full.determinant()));
  double world = o->P.Width;
  if (o->P.Unit != 0 && det > 0) {
    const double worldToDevice = std::sqrt(std::fabs(WorldToDevice().determinant()));
    // A 1 mm pen at 96 dpi on a pixel page of scale 1 is 3.78 device pixels; under an identity
    // world transform that is 3.78 world units.
    if (worldToDevice > 0) world = o->P.Width * UnitToPixels(o->P.Unit, dpiX_) / worldToDevice;
  }
  // Lines thinner than a raster pixel are drawn one pixel wide.
  if (world * det < 1) pen.setWidthF(0);
  else pen.setWidthF(world);
  return pen;
}

// ---------------------------------------------------------------------------
// Drawing

void PlusPlayer::Fill(const QPainterPath& world, const PlusBrush& brush) {
  if (!Begin()) return;
  QPainter& q = p_.p_;
  // The back colour goes down first so the hatch pattern lies on top of it.
  if (brush.HasBack) q.fillPath(world, brush.Back);
  q.fillPath(world, brush.Brush);
}

void PlusPlayer::Stroke(const QPainterPath& world, const QPen& pen) {
  if (!Begin()) return;
  p_.p_.strokePath(world, pen);
}

QFont PlusPlayer::QtFont(const PlusFont& f, double& scale) const {
  // The em size in world units: the painter draws a 64-pixel font scaled to it.
  double em = f.Em;
  // Unit 0 (world) keeps Em as it stands.
  if (f.Unit != 0) {
    const QTransform page = WorldToDevice();
    const double k = std::sqrt(std::fabs(page.determinant()));
    // 12 pt at 96 dpi on a pixel page of scale 1 is 12 × 1.333 = 16 world units.
    if (k > 0) em = f.Em * UnitToPixels(f.Unit, dpiY_) / k;
  }
  QFont font(f.Family.isEmpty() ? QStringLiteral("Sans") : f.Family);
  // Glyphs are shaped at 64 pixels and the painter scales them by em / 64; 16 world units give
  // 0.25.
  font.setPixelSize(64);
  font.setBold(f.Style & 1);
  font.setItalic(f.Style & 2);
  font.setUnderline(f.Style & 4);
  font.setStrikeOut(f.Style & 8);
  // A non-finite or non-positive size gives scale 0, which Text and Glyphs take as nothing to
  // draw.
  scale = std::isfinite(em) && em > 0 ? em / 64 : 0;
  return font;
}

void PlusPlayer::Text(const QString& text, const PlusFont& f, const QBrush& brush, const QRectF& layout,
                      const PlusFormat* format) {
  double scale = 0;
  const QFont font = QtFont(f, scale);
  if (scale <= 0 || !Begin()) return;
  QPainter& q = p_.p_;
  q.setRenderHint(QPainter::Antialiasing, true);
  // The scale goes in front of the world-to-raster transform, so the layout box below is divided
  // by it.
  q.setTransform(QTransform::fromScale(scale, scale) * q.transform());
  q.setFont(font);
  // A width-0 pen with the brush lets text take any brush, gradients and textures included.
  q.setPen(QPen(brush, 0));
  int align = Qt::AlignLeft | Qt::AlignTop;
  if (format) {
    const bool rtl = format->Flags & 0x1;  // direction right to left
    // Right to left swaps near and far: Align 0 gives right alignment and Align 2 left; centring
    // is unchanged.
    align = (format->Align == 1 ? Qt::AlignHCenter : (format->Align == 2) != rtl ? Qt::AlignRight : Qt::AlignLeft) |
            (format->LineAlign == 1 ? Qt::AlignVCenter : format->LineAlign == 2 ? Qt::AlignBottom : Qt::AlignTop);
  }
  const QRectF box(layout.left() / scale, layout.top() / scale, layout.width() / scale, layout.height() / scale);
  if (layout.width() <= 0 || layout.height() <= 0) {
    // No layout box: the text hangs from the point, aligned around it.
    constexpr double kFar = 1e5;
    // Centred text gets a box from x - 50000 to x + 50000, so its middle falls on the point;
    // right-aligned text gets a box ending at the point.
    const double left = (align & Qt::AlignHCenter) ? box.left() - kFar / 2 : (align & Qt::AlignRight) ? box.left() - kFar
                                                                                                      : box.left();
    q.drawText(QRectF(left, box.top(), kFar, kFar), (align & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextDontClip,
               text);
    return;
  }
  // Without a format both wrapping and clipping to the box apply.
  const bool wrap = !(format && (format->Flags & 0x1000));
  const bool clip = !(format && (format->Flags & 0x4000));
  q.drawText(box, align | (wrap ? Qt::TextWordWrap : 0) | (clip ? 0 : Qt::TextDontClip), text);
}

void PlusPlayer::Glyphs(const std::vector<uint16_t>& glyphs, const QPolygonF& at, bool chars, const PlusFont& f,
                        const QBrush& brush, const QTransform& matrix) {
  double scale = 0;
  const QFont font = QtFont(f, scale);
  if (scale <= 0 || at.isEmpty() || !Begin()) return;
  // The raw font matches the 64-pixel font the painter is scaled from, so its advances are in the
  // same units as the positions below.
  const QRawFont raw = QRawFont::fromFont(font);
  if (!raw.isValid()) return;
  QList<quint32> indexes;
  if (chars) {
    QString s;
    for (uint16_t g : glyphs) s.append(QChar(g));
    indexes = raw.glyphIndexesForString(s);
  } else {
    for (uint16_t g : glyphs) indexes.append(g);
  }
  if (indexes.isEmpty()) return;
  // Positions are baseline origins in world units; the glyphs are drawn in
  // the 64-pixel font, so positions are divided by the scale.
  QList<QPointF> positions;
  // If every glyph has a position, each is used; otherwise glyphs follow on from the first
  // position by the font's advances.
  if (at.size() >= qsizetype(indexes.size())) {
    for (qsizetype i = 0; i < indexes.size(); ++i) positions.append(at[i] / scale);
  } else {
    const QList<QPointF> adv = raw.advancesForGlyphIndexes(indexes);
    QPointF p = at[0] / scale;
    for (qsizetype i = 0; i < indexes.size(); ++i) {
      positions.append(p);
      p += adv.value(i);
    }
  }
  QGlyphRun run;
  run.setRawFont(raw);
  run.setGlyphIndexes(indexes);
  run.setPositions(positions);
  QPainter& q = p_.p_;
  q.setRenderHint(QPainter::Antialiasing, true);
  // The record's matrix applies after the font scale and before the world-to-raster transform.
  q.setTransform(QTransform::fromScale(scale, scale) * matrix * q.transform());
  q.setPen(QPen(brush, 0));
  q.drawGlyphRun(QPointF(0, 0), run);
}

void PlusPlayer::Image(const QImage& image, const QRectF& src, const QPointF c[3]) {
  if (src.width() == 0 || src.height() == 0 || !Begin()) return;
  // The source rectangle onto the parallelogram of the three corners.
  const QPointF u = (c[1] - c[0]) / src.width(), v = (c[2] - c[0]) / src.height();
  const QTransform t = QTransform::fromTranslate(-src.left(), -src.top()) *
                       QTransform(u.x(), u.y(), v.x(), v.y(), c[0].x(), c[0].y());
  QPainter& q = p_.p_;
  q.setTransform(t * q.transform());
  q.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // The image is drawn at its own source coordinates, and t carries them onto the parallelogram.
  q.drawImage(src, image, src);
}

// ---------------------------------------------------------------------------
// Clipping

void PlusPlayer::CombineClip(const QPainterPath& raster, int mode) {
  // Combines the new raster path with the current clip by mode and stores the result, which Begin
  // applies to later drawing.
  QPainterPath cur;
  if (s_.HasClip) {
    cur = s_.Clip;
  } else {
    // With no clip, the current area is the whole raster grown by two pixels, so modes such as
    // exclude and xor act against everything visible.
    cur.addRect(QRectF(p_.image_.rect()).adjusted(-2, -2, 2, 2));
  }
  // Combine modes: 0 replace, 1 intersect, 2 union, 3 xor, 4 exclude,
  // 5 complement (the new area less the current one).
  switch (mode) {
    case 1: cur = cur.intersected(raster); break;
    case 2: cur = cur.united(raster); break;
    case 3: cur = cur.united(raster).subtracted(cur.intersected(raster)); break;
    case 4: cur = cur.subtracted(raster); break;
    case 5: cur = raster.subtracted(cur); break;
    // Mode 0 and unknown modes replace the clip.
    default: cur = raster; break;
  }
  s_.HasClip = true;
  s_.Clip = cur;
}

}  // namespace lx::mf
