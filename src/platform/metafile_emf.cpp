// Enhanced metafile records, after the published description of the format.
// Offsets, counts and sizes inside records are untrusted: each one is checked
// against the record before use. EMF+ records travel in comment records; their
// framing is checked here and they are drawn by the EMF+ player.
#include <QLinearGradient>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/byte_reader.h"
#include "platform/metafile_player_p.h"

namespace lx::mf {

namespace {

// Compared with the first four bytes of a comment record's data; a match marks the rest as EMF+
// records, which are then framing-checked and, when an EMF+ player exists, played.
constexpr uint32_t kEmfPlusSignature = 0x2B464D45u;

// Copies the four little-endian bytes into a float bit for bit; NaN and infinities read as 0, so
// matrices and arc angles built from them stay finite.
float F32(TLXByteReader& b) {
  const uint32_t u = b.U32LE();
  float f;
  std::memcpy(&f, &u, 4);
  return std::isfinite(f) ? f : 0.f;
}

// Reads left, top, right and bottom as signed 32-bit values and keeps them as two corners without
// normalizing, so left 10 and right 2 give a width of -8 until a caller uses normalized().
QRectF ReadRectL(TLXByteReader& b) {
  const int l = b.I32LE(), t = b.I32LE(), r = b.I32LE(), bt = b.I32LE();
  return QRectF(QPointF(l, t), QPointF(r, bt));
}

/// A bitmap given by offsets and sizes inside the record (offsets count from
/// the record's start, 8 bytes before the parameters).
QImage RecordDib(const TLXMetafileRecord& r, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits,
                 bool keepAlpha, bool paletteIndices, const std::vector<QRgb>& palette, bool& bad) {
  bad = false;
  // Offsets count from the record start, 8 bytes (type and size) before Params, so the record
  // spans ParamSize + 8 bytes; the sums are taken in 64 bits so a huge offset cannot wrap past the
  // check.
  const uint64_t total = uint64_t(r.ParamSize) + 8;
  // An empty header means the record carries no bitmap: a null image is returned without marking
  // the record bad.
  if (cbBmi == 0) return QImage();
  // With ParamSize 100, total is 108: offBmi 8 with cbBmi 40 ends at 48 and passes, while offBmi 4
  // would point into the record header and fails. The bits are checked only when cbBits is
  // non-zero.
  if (offBmi < 8 || uint64_t(offBmi) + cbBmi > total || (cbBits && (offBits < 8 || uint64_t(offBits) + cbBits > total))) {
    bad = true;
    return QImage();
  }
  const uint8_t* base = r.Params - 8;
  return DibToImage(base + offBmi, cbBmi, cbBits ? base + offBits : nullptr, cbBits, keepAlpha, &palette,
                    paletteIndices);
}

/// Region data: a 32-byte header (size, type, count, bytes, bounds) then
/// count rectangles.
bool ReadRgnData(const uint8_t* p, size_t n, QPainterPath& out) {
  TLXByteReader b(p, n);
  const uint32_t hs = b.U32LE();
  b.U32LE();  // type
  const uint32_t count = b.U32LE();
  b.U32LE();  // bytes
  b.Skip(16);
  // The header size must cover the 32 fixed bytes and lie inside the data; seeking to it skips any
  // longer header before the rectangles.
  if (b.Failed() || hs < 32 || hs > n) return false;
  b.Seek(hs);
  // Each rectangle takes 16 bytes, so count 3 needs 48 bytes after the header; the product is
  // taken in 64 bits so a huge count cannot wrap.
  if (uint64_t(count) * 16 > b.Remaining()) return false;
  QPainterPath path;
  for (uint32_t i = 0; i < count; ++i) path.addRect(ReadRectL(b).normalized());
  // Winding fill makes overlapping rectangles add up to their union instead of cancelling; out is
  // written only once every rectangle was read.
  path.setFillRule(Qt::WindingFill);
  out = path;
  return true;
}

/// EMF+ records inside a comment: type, flags, size, data size, each size
/// within the comment.
bool EmfPlusFramingOk(const uint8_t* p, size_t n) {
  TLXByteReader b(p, n);
  // Walks the records until the data is used up exactly, so empty data passes; each record needs a
  // 12-byte header of two 16-bit fields and two sizes.
  while (b.Remaining() > 0) {
    if (b.Remaining() < 12) return false;
    b.U16LE();
    b.U16LE();
    const uint32_t size = b.U32LE(), dataSize = b.U32LE();
    // The size includes the header, is a multiple of 4 and must fit in what remains, and the data
    // size may not exceed the size minus the header: size 16 with data size 4 passes and skips 4
    // bytes.
    if (size < 12 || size % 4 != 0 || uint64_t(size) - 12 > b.Remaining() || dataSize > size - 12) return false;
    b.Skip(size - 12);
  }
  return true;
}

/// UTF-16 text with every surrogate in a pair.
bool ValidUtf16(const QString& s) {
  // A high surrogate must be followed by a low one, which is then skipped; a lone low surrogate,
  // or a high one at the end, fails the string.
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i].isHighSurrogate()) {
      if (i + 1 >= s.size() || !s[i + 1].isLowSurrogate()) return false;
      ++i;
    } else if (s[i].isLowSurrogate()) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool Player::PlayEmf(const TLXMetafileRecord& r) {
  // Reads only the parameters, and n is their full size, so need() checks the absolute record
  // length rather than what is left in b.
  TLXByteReader b(r.Params, r.ParamSize);
  const size_t n = r.ParamSize;
  // Builds the message from the record's name and file offset and returns whatever Fail returns,
  // which then becomes the record's result.
  auto bad = [&](const char* what) {
    return Fail(std::string("enhanced metafile: malformed ") + what + " record at offset " + std::to_string(r.Offset));
  };
  auto need = [&](size_t bytes) { return n >= bytes; };
  auto pointL = [&]() {
    const int x = b.I32LE(), y = b.I32LE();
    return QPointF(x, y);
  };
  auto points = [&](bool small, uint64_t count, QPolygonF& out) {
    // count is 64-bit, so a 32-bit count times 8 cannot wrap; 16-bit points take 4 bytes and
    // 32-bit ones 8, and the whole run must fit before any point is read.
    if (count * (small ? 4 : 8) > b.Remaining()) return false;
    out.reserve(int(count));
    for (uint64_t i = 0; i < count; ++i) {
      if (small) {
        const int x = b.I16LE(), y = b.I16LE();
        out.append(QPointF(x, y));
      } else {
        out.append(pointL());
      }
    }
    return true;
  };
  auto object = [&](uint32_t index) -> const Object* {
    // Yields null for a handle beyond the object table; callers treat that as a malformed record.
    if (index >= objects_.size()) return nullptr;
    return &objects_[index];
  };

  // An EMRTEXT: reference, count, string offset, options, rectangle, advance
  // offset; offsets count from the record's start and point past the
  // fixed part (minOffset).
  auto emrText = [&](TLXByteReader& at, bool wide, uint64_t minOffset, TextRun& t) {
    const int rx = at.I32LE(), ry = at.I32LE();
    t.Ref = QPointF(rx, ry);
    const uint32_t chars = at.U32LE(), offString = at.U32LE();
    t.Options = at.U32LE();
    t.Rect = ReadRectL(at);
    t.HasRect = true;
    const uint32_t offDx = at.U32LE();
    if (at.Failed()) return false;
    const uint64_t total = uint64_t(n) + 8;
    const uint64_t unit = wide ? 2 : 1;
    // The fixed part was read first, so a short record has already failed; with no characters
    // there is no string or advance array to check, and the run keeps its reference point and
    // rectangle.
    if (chars == 0) return true;
    // The string must start past the fixed fields (minOffset) and end inside the record; for
    // example, 3 wide characters at offset 76 need the record to reach byte 82.
    if (offString < minOffset || uint64_t(offString) + chars * unit > total) return false;
    const uint8_t* s = r.Params - 8 + offString;
    if (wide) {
      t.Text.reserve(qsizetype(chars));
      // Wide characters are built from little-endian byte pairs, and an unpaired surrogate makes
      // the whole record malformed.
      for (uint32_t i = 0; i < chars; ++i) t.Text.append(QChar(uint16_t(s[2 * i] | s[2 * i + 1] << 8)));
      if (!ValidUtf16(t.Text)) return false;
    } else {
      t.Text = QString::fromLatin1(reinterpret_cast<const char*>(s), qsizetype(chars));
    }
    if (offDx != 0) {
      // Advances, doubled when the options carry vertical ones too.
      const uint64_t per = (t.Options & 0x2000) ? 2 : 1;
      if (offDx < minOffset || uint64_t(offDx) + chars * 4 * per > total) return false;
      // The advance reader covers exactly the checked span; in the doubled layout each character's
      // second value is read and dropped, so only horizontal advances are kept.
      TLXByteReader d(r.Params - 8 + offDx, size_t(chars * 4 * per));
      for (uint32_t i = 0; i < chars; ++i) {
        t.Dx.push_back(d.I32LE());
        if (per == 2) d.I32LE();
      }
    }
    return true;
  };

  // A file drawn from its EMF+ records keeps only the object bookkeeping of
  // its GDI records, unless a GetDC record handed drawing back to them.
  if (plus_ && !plusGdi_) {
    // The kept types create, select and delete pens, brushes, fonts and palettes, so handles stay
    // in step, plus the comment record, which carries the EMF+ records themselves; every other
    // record is skipped as done.
    switch (r.Type) {
      case 37: case 38: case 39: case 40: case 48: case 49: case 70: case 82: case 93: case 94: case 95: break;
      default: return true;
    }
  }

  switch (r.Type) {
    case 1: case 14: return true;  // header (already read), end of file
    case 2: case 3: case 4: case 5: case 6:
    case 85: case 86: case 87: case 88: case 89: {
      // The 16-bit-point variants 85 to 89 map onto 2 to 6 by subtracting 83; for example, 86
      // becomes 3, the closed polygon.
      const bool small = r.Type >= 85;
      const uint32_t kind = small ? r.Type - 83 : r.Type;
      if (!need(20)) return bad("poly");
      // Skips the 16-byte bounds; the point count follows them.
      b.Skip(16);
      const uint32_t count = b.U32LE();
      QPolygonF pts;
      if (!points(small, count, pts)) return bad("poly");
      switch (kind) {
        case 2: PolyBezier(pts, false); break;
        case 3: {
          // An empty polygon draws nothing; otherwise the closed figure goes to Shape like the
          // other closed figures.
          if (pts.isEmpty()) break;
          QPainterPath path;
          path.addPolygon(pts);
          path.closeSubpath();
          Shape(path, true, true);
          break;
        }
        case 4: Polyline(pts, false); break;
        case 5: PolyBezier(pts, true); break;
        case 6: Polyline(pts, true); break;
      }
      return true;
    }
    case 7: case 8: case 90: case 91: {  // poly-polylines and poly-polygons
      const bool small = r.Type >= 90;
      const bool polygon = r.Type == 8 || r.Type == 91;
      if (!need(24)) return bad("polypoly");
      b.Skip(16);
      const uint32_t polys = b.U32LE(), total = b.U32LE();
      // The per-polygon counts must fit before the vector is sized from polys, so a huge count
      // cannot force a large allocation.
      if (uint64_t(polys) * 4 > b.Remaining()) return bad("polypoly");
      std::vector<uint32_t> counts(polys);
      uint64_t sum = 0;
      for (uint32_t& c : counts) {
        c = b.U32LE();
        sum += c;
      }
      // The counts must add up to the stored total, which keeps every all[at + i] index inside the
      // point list; counts {3, 2} need total 5, giving subpaths over points 0 to 2 and 3 to 4.
      if (sum != total) return bad("polypoly");
      QPolygonF all;
      if (!points(small, total, all)) return bad("polypoly");
      QPainterPath path;
      int at = 0;
      for (uint32_t c : counts) {
        // A zero-count polygon adds no subpath and consumes no points.
        if (c == 0) continue;
        path.moveTo(all[at]);
        for (uint32_t i = 1; i < c; ++i) path.lineTo(all[at + int(i)]);
        if (polygon) path.closeSubpath();
        at += int(c);
      }
      Shape(path, polygon, true);
      return true;
    }
    case 56: case 92: {  // poly draw
      const bool small = r.Type == 92;
      if (!need(20)) return bad("PolyDraw");
      b.Skip(16);
      const uint32_t count = b.U32LE();
      QPolygonF pts;
      // One type byte per point follows the points, so at least count more bytes must remain.
      if (!points(small, count, pts) || b.Remaining() < count) return bad("PolyDraw");
      const uint8_t* types = b.Here();
      QPainterPath path;
      // The figure starts at the current position, so a leading line-to joins it to wherever
      // drawing left off.
      path.moveTo(dc_.Cur);
      for (uint32_t i = 0; i < count; ++i) {
        // The type masked with 6 picks the segment: 6 moves, 4 starts a Bézier through this point
        // and the next two, and anything else draws a line; a Bézier without two more points falls
        // back to a line.
        const uint8_t t = types[i] & 6;
        if (t == 6) path.moveTo(pts[int(i)]);
        else if (t == 4 && i + 2 < count) {
          path.cubicTo(pts[int(i)], pts[int(i) + 1], pts[int(i) + 2]);
          i += 2;
        } else path.lineTo(pts[int(i)]);
        // Bit 1 closes the figure; after a Bézier, i indexes its last point, so that point's byte
        // decides. For example, types 6, 2, 3 move, draw a line, then draw a line and close.
        if (types[std::min(i, count - 1)] & 1) path.closeSubpath();
      }
      // The last point becomes the current position for later line-to and arc-to records.
      if (count) dc_.Cur = pts.back();
      Shape(path, false, true);
      return true;
    }
    case 9: case 11: {
      if (!need(8)) return bad("SetExtEx");
      const int x = b.I32LE(), y = b.I32LE();
      // A zero extent on either axis is ignored and the previous extent kept; type 9 sets the
      // window extent and 11 the viewport extent.
      if (x == 0 || y == 0) return true;
      (r.Type == 9 ? dc_.WindowExt : dc_.ViewportExt) = QSizeF(x, y);
      return true;
    }
    case 10: case 12: {
      if (!need(8)) return bad("SetOrgEx");
      (r.Type == 10 ? dc_.WindowOrg : dc_.ViewportOrg) = pointL();
      return true;
    }
    case 31: case 32: {  // scale viewport / window extent
      if (!need(16)) return bad("ScaleExtEx");
      const int xn = b.I32LE(), xd = b.I32LE(), yn = b.I32LE(), yd = b.I32LE();
      // Any zero factor leaves the extent alone; otherwise 1000 by 500 scaled by 1/2 and 3/1
      // becomes 500 by 1500, computed in floating point.
      if (xn == 0 || xd == 0 || yn == 0 || yd == 0) return true;
      QSizeF& e = r.Type == 31 ? dc_.ViewportExt : dc_.WindowExt;
      e = QSizeF(e.width() * xn / xd, e.height() * yn / yd);
      return true;
    }
    case 15: {
      if (!need(12)) return bad("SetPixelV");
      const QPointF p = pointL();
      SetPixel(p, ColorRef(b.U32LE()));
      return true;
    }
    // These setters ignore a record too short to hold the value instead of failing.
    case 17: if (need(4)) dc_.MapMode = int(b.U32LE()); return true;
    case 18: if (need(4)) dc_.BkMode = int(b.U32LE()); return true;
    case 19: if (need(4)) dc_.PolyFill = int(b.U32LE()); return true;
    case 20: if (need(4)) dc_.Rop2 = int(b.U32LE()); return true;
    case 22: if (need(4)) dc_.TextAlign = int(b.U32LE()); return true;
    case 24: if (need(4)) dc_.TextColor = ColorRef(b.U32LE()); return true;
    case 25: if (need(4)) dc_.BkColor = ColorRef(b.U32LE()); return true;
    case 26: if (!need(8)) return bad("OffsetClipRgn"); OffsetClip(pointL()); return true;
    case 27: if (!need(8)) return bad("MoveToEx"); MoveTo(pointL()); return true;
    case 54: if (!need(8)) return bad("LineTo"); LineTo(pointL()); return true;
    case 29: if (!need(16)) return bad("ExcludeClipRect"); ExcludeClipRect(ReadRectL(b)); return true;
    case 30: if (!need(16)) return bad("IntersectClipRect"); IntersectClipRect(ReadRectL(b)); return true;
    case 33: SaveDC(); return true;
    // The saved-state number is read signed and passed on, and RestoreDC's result is returned as
    // the record's result.
    case 34: return need(4) ? RestoreDC(b.I32LE()) : bad("RestoreDC");
    case 35: case 36: {  // world transform
      if (!need(r.Type == 35 ? 24 : 28)) return bad("world transform");
      const float m11 = F32(b), m12 = F32(b), m21 = F32(b), m22 = F32(b), dx = F32(b), dy = F32(b);
      const QTransform x(m11, m12, m21, m22, dx, dy);
      // Record 35 always replaces the world transform. For 36, mode 1 resets it, mode 2 applies
      // the new matrix before the current one and mode 3 after it (x * World applies x first in
      // Qt), mode 4 replaces it, and other modes are ignored.
      const uint32_t mode = r.Type == 35 ? 4 : b.U32LE();
      switch (mode) {
        case 1: dc_.World = QTransform(); break;
        case 2: dc_.World = x * dc_.World; break;
        case 3: dc_.World = dc_.World * x; break;
        case 4: dc_.World = x; break;
        default: break;
      }
      return true;
    }
    case 37: {  // select object
      if (!need(4)) return bad("SelectObject");
      const uint32_t i = b.U32LE();
      // A set top bit marks a stock object, which needs no table entry.
      if (i & 0x80000000u) {
        SelectStock(i);
        return true;
      }
      const Object* o = object(i);
      // Handle 0 is never a stored object, so selecting it counts as malformed, just like a handle
      // outside the table.
      if (!o || i == 0) return bad("SelectObject");
      return SelectObject(*o);
    }
    case 40: {  // delete object
      if (!need(4)) return bad("DeleteObject");
      const uint32_t i = b.U32LE();
      // Deleting a stock object does nothing; handle 0 and handles past the table are malformed.
      if (i & 0x80000000u) return true;
      if (i == 0 || i >= objects_.size()) return bad("DeleteObject");
      return DeleteObject(int(i));
    }
    case 38: {  // create pen
      if (!need(20)) return bad("CreatePen");
      const uint32_t ih = b.U32LE(), style = b.U32LE();
      const int w = b.I32LE();
      // The second width value is read and not used; only the absolute first width counts.
      b.I32LE();
      Object o;
      o.Kind = Object::PenObj;
      o.P.Color = ColorRef(b.U32LE());
      // The low four style bits give the line style, and 5 means no line; cap bits 0x0100 and
      // 0x0200 choose square and flat caps, join bits 0x1000 and 0x2000 bevel and miter, and
      // anything else is round.
      o.P.Style = int(style & 0x0F);
      o.P.Null = o.P.Style == 5;
      o.P.Width = std::abs(double(w));
      const uint32_t cap = style & 0x0F00, join = style & 0xF000;
      o.P.Cap = cap == 0x0100 ? Qt::SquareCap : (cap == 0x0200 ? Qt::FlatCap : Qt::RoundCap);
      o.P.Join = join == 0x1000 ? Qt::BevelJoin : (join == 0x2000 ? Qt::MiterJoin : Qt::RoundJoin);
      // Handles above INT32_MAX are clamped so the conversion to int cannot go negative.
      return StoreObject(int(std::min<uint32_t>(ih, INT32_MAX)), std::move(o));
    }
    case 95: {  // extended pen
      if (!need(44)) return bad("ExtCreatePen");
      const uint32_t ih = b.U32LE();
      b.Skip(16);  // its bitmap is not used
      const uint32_t style = b.U32LE(), w = b.U32LE(), brushStyle = b.U32LE(), color = b.U32LE();
      Object o;
      o.Kind = Object::PenObj;
      o.P.Color = ColorRef(color);
      o.P.Style = int(style & 0x0F);
      // A brush style of 1 also makes the pen draw nothing; geometric widths are capped at 2^24.
      o.P.Null = o.P.Style == 5 || brushStyle == 1;
      // Cosmetic pens (type bits 0) are one pixel wide.
      o.P.Width = (style & 0x000F0000) ? double(std::min<uint32_t>(w, 1u << 24)) : 0;
      const uint32_t cap = style & 0x0F00, join = style & 0xF000;
      o.P.Cap = cap == 0x0100 ? Qt::SquareCap : (cap == 0x0200 ? Qt::FlatCap : Qt::RoundCap);
      o.P.Join = join == 0x1000 ? Qt::BevelJoin : (join == 0x2000 ? Qt::MiterJoin : Qt::RoundJoin);
      return StoreObject(int(std::min<uint32_t>(ih, INT32_MAX)), std::move(o));
    }
    case 39: {  // create brush
      if (!need(16)) return bad("CreateBrushIndirect");
      const uint32_t ih = b.U32LE(), style = b.U32LE();
      Object o;
      o.Kind = Object::BrushObj;
      o.B.Color = ColorRef(b.U32LE());
      o.B.Hatch = int(b.U32LE() & 0xFF);
      // Style 1 gives no fill and 2 a hatch taken from the low byte of the last field; every other
      // style is solid.
      o.B.Kind = style == 1 ? Brush::Null : (style == 2 ? Brush::Hatched : Brush::Solid);
      return StoreObject(int(std::min<uint32_t>(ih, INT32_MAX)), std::move(o));
    }
    case 93: case 94: {  // mono and DIB pattern brushes
      if (!need(24)) return bad("pattern brush");
      const uint32_t ih = b.U32LE(), usage = b.U32LE(), offBmi = b.U32LE(), cbBmi = b.U32LE(), offBits = b.U32LE(),
                     cbBits = b.U32LE();
      Object o;
      o.Kind = Object::BrushObj;
      o.B.Kind = Brush::Pattern;
      o.B.Color = Qt::black;
      bool broken = false;
      // Usage 1 means the bitmap holds palette indices, looked up in the currently selected
      // palette; offsets outside the record make the record malformed.
      o.B.Image = RecordDib(r, offBmi, cbBmi, offBits, cbBits, false, usage == 1, dc_.Palette, broken);
      if (broken) return bad("pattern brush");
      // Monochrome patterns draw in the text and background colours.
      o.B.Mono = r.Type == 93;
      return StoreObject(int(std::min<uint32_t>(ih, INT32_MAX)), std::move(o));
    }
    case 82: {  // font
      // Needs the handle, 28 bytes of fixed font fields and 64 bytes for a face name of up to 32
      // UTF-16 units.
      if (!need(4 + 28 + 64)) return bad("ExtCreateFontIndirectW");
      const uint32_t ih = b.U32LE();
      Object o;
      o.Kind = Object::FontObj;
      o.F.Height = b.I32LE();
      o.F.Width = b.I32LE();
      o.F.Escapement = b.I32LE();
      // The orientation value is skipped; only the escapement is kept.
      b.I32LE();
      o.F.Weight = b.I32LE();
      o.F.Italic = b.U8() != 0;
      o.F.Underline = b.U8() != 0;
      o.F.StrikeOut = b.U8() != 0;
      o.F.Charset = b.U8();
      // Skips four one-byte fields after the charset that the font object does not keep.
      b.Skip(4);
      QString face;
      // The face name ends at the first zero unit or after 32 units, whichever comes first.
      for (int i = 0; i < 32; ++i) {
        const uint16_t c = b.U16LE();
        if (c == 0) break;
        face.append(QChar(c));
      }
      o.F.Face = face;
      // Height keeps its sign and width is held non-negative, both limited to 1e7 in size.
      o.F.Height = std::clamp(o.F.Height, -1e7, 1e7);
      o.F.Width = std::clamp(o.F.Width, 0.0, 1e7);
      return StoreObject(int(std::min<uint32_t>(ih, INT32_MAX)), std::move(o));
    }
    case 48: {  // select palette
      if (!need(4)) return bad("SelectPalette");
      const uint32_t i = b.U32LE();
      // A stock palette handle clears the selected palette, so palette-index bitmaps are then
      // looked up in an empty palette.
      if (i & 0x80000000u) {
        dc_.Palette.clear();
        return true;
      }
      const Object* o = object(i);
      if (!o) return bad("SelectPalette");
      // Selecting an object that is not a palette leaves the palette unchanged without failing.
      if (o->Kind == Object::PaletteObj) dc_.Palette = o->Palette;
      return true;
    }
    case 49: {  // create palette
      if (!need(8)) return bad("CreatePalette");
      const uint32_t ih = b.U32LE();
      // Skips the 16-bit version; the entry count is 16-bit too, so there are at most 65535
      // four-byte entries (red, green, blue, flags).
      b.U16LE();
      const uint32_t count = b.U16LE();
      if (uint64_t(count) * 4 > b.Remaining()) return bad("CreatePalette");
      Object o;
      o.Kind = Object::PaletteObj;
      for (uint32_t i = 0; i < count; ++i) {
        const int rr = b.U8(), gg = b.U8(), bb = b.U8();
        b.U8();
        o.Palette.push_back(qRgb(rr, gg, bb));
      }
      return StoreObject(int(std::min<uint32_t>(ih, INT32_MAX)), std::move(o));
    }
    case 41: {  // angle arc
      if (!need(20)) return bad("AngleArc");
      const QPointF c = pointL();
      // The radius is unsigned and the angles are floats in degrees; the box is the square around
      // the centre.
      const double radius = b.U32LE();
      const double start = F32(b), sweep = F32(b);
      const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
      QPainterPath path;
      // Starting at the current position makes arcTo add a line from there to the arc's start.
      path.moveTo(dc_.Cur);
      // The sweep is limited to ten turns either way, and the arc's end becomes the current
      // position.
      path.arcTo(box, start, std::clamp(sweep, -3600.0, 3600.0));
      dc_.Cur = path.currentPosition();
      Shape(path, false, true);
      return true;
    }
    case 42: case 43: {
      if (!need(16)) return bad(r.Type == 42 ? "Ellipse" : "Rectangle");
      QPainterPath path;
      const QRectF box = ReadRectL(b).normalized();
      if (r.Type == 42) path.addEllipse(box);
      else path.addRect(box);
      Shape(path, true, true);
      return true;
    }
    case 44: {
      if (!need(24)) return bad("RoundRect");
      const QRectF box = ReadRectL(b).normalized();
      // The record gives the corner ellipse's width and height; halving them gives Qt's radii, so
      // 20 by 10 yields radii 10 and 5.
      const int w = b.I32LE(), h = b.I32LE();
      QPainterPath path;
      path.addRoundedRect(box, std::fabs(double(w)) / 2, std::fabs(double(h)) / 2);
      Shape(path, true, true);
      return true;
    }
    case 45: case 46: case 47: case 55: {  // arc, chord, pie, arc to
      if (!need(32)) return bad("Arc");
      const QRectF box = ReadRectL(b);
      const QPointF s = pointL(), e = pointL();
      // ArcPath gets 0 for arc and arc-to, 1 for chord and 2 for pie; only chords and pies pass
      // true as Shape's first flag.
      const int kind = r.Type == 46 ? 1 : (r.Type == 47 ? 2 : 0);
      QPainterPath path = ArcPath(box, s, e, kind);
      // Arc-to joins the current position to the arc and moves the current position to the arc's
      // end.
      if (r.Type == 55) {
        QPainterPath joined;
        joined.moveTo(dc_.Cur);
        joined.connectPath(path);
        dc_.Cur = path.currentPosition();
        Shape(joined, false, true);
      } else {
        Shape(path, kind != 0, true);
      }
      return true;
    }
    // Direction value 2 makes arcs clockwise; any other value makes them counter-clockwise.
    case 57: if (need(4)) dc_.Clockwise = b.U32LE() == 2; return true;
    case 58: if (need(4)) dc_.MiterLimit = std::clamp(double(b.U32LE()), 1.0, 100.0); return true;
    case 59: BeginPath(); return true;
    case 60: EndPath(); return true;
    case 61:
      // Close-figure acts only while a path is being built or one is held.
      if (inPath_ || havePath_) path_.closeSubpath();
      return true;
    case 62: FillPath(true, false); return true;
    case 63: FillPath(true, true); return true;
    case 64: FillPath(false, true); return true;
    case 65: case 66: return true;  // flatten and widen: the path stays as it is
    // A record too short to hold the mode falls back to mode 5.
    case 67: SelectClipPath(need(4) ? int(b.U32LE()) : 5); return true;
    case 68:
      // Abort-path drops both the path under construction and any finished one.
      inPath_ = false;
      havePath_ = false;
      path_ = QPainterPath();
      return true;
    case 70: {  // comment, possibly carrying EMF+ records
      if (!need(4)) return bad("comment");
      const uint32_t size = b.U32LE();
      // The data size must fit in the record; only data of at least four bytes can carry the EMF+
      // signature.
      if (size > b.Remaining()) return bad("comment");
      if (size >= 4) {
        TLXByteReader c(b.Here(), size);
        if (c.U32LE() == kEmfPlusSignature) {
          // EMF+ framing is checked even when no EMF+ player exists, so a malformed EMF+ comment
          // fails the record either way; other comments are skipped.
          if (!EmfPlusFramingOk(b.Here() + 4, size - 4)) return bad("EMF+ comment");
          if (plus_) return PlayPlus(*plus_, b.Here() + 4, size - 4);
        }
      }
      return true;
    }
    case 71: case 72: case 73: case 74: {  // fill, frame, invert, paint region
      if (!need(20)) return bad("region");
      // Skips the bounds; cb is the size of the region data. Fill and frame add a brush handle,
      // and frame adds a width and height. Those fields lie past the 20 bytes need() covers, so a
      // short record shows up through b.Failed().
      b.Skip(16);
      const uint32_t cb = b.U32LE();
      uint32_t ihBrush = 0;
      if (r.Type == 71 || r.Type == 72) ihBrush = b.U32LE();
      int fw = 1, fh = 1;
      if (r.Type == 72) {
        fw = b.I32LE();
        fh = b.I32LE();
      }
      if (b.Failed() || cb > b.Remaining()) return bad("region");
      QPainterPath region;
      if (!ReadRgnData(b.Here(), cb, region)) return bad("region");
      Brush brush = dc_.B;
      if (r.Type == 71 || r.Type == 72) {
        // A stock brush is read by selecting it into the state and taking it back out, then the
        // previous brush is restored so the record does not change the selection.
        if (ihBrush & 0x80000000u) {
          const Brush keep = dc_.B;
          SelectStock(ihBrush);
          brush = dc_.B;
          dc_.B = keep;
        } else {
          const Object* o = object(ihBrush);
          if (!o) return bad("region");
          // A handle naming something other than a brush draws nothing.
          if (o->Kind != Object::BrushObj) return true;
          brush = o->B;
        }
      }
      // Invert ignores brushes; paint (74) fills with the selected brush.
      if (r.Type == 73) {
        InvertRegion(region);
        return true;
      }
      if (r.Type == 72) {
        QPainterPathStroker st;
        // The frame is a stroke twice the larger width, clamped to 1..65536 before doubling, cut
        // to the region's inside: fw 3 and fh 1 give a stroke of 6 whose inner half leaves a
        // 3-unit band along the edges.
        st.setWidth(std::clamp(std::max(std::abs(fw), std::abs(fh)), 1, 1 << 16) * 2);
        FillWith(st.createStroke(region).intersected(region), brush);
      } else {
        FillWith(region, brush);
      }
      return true;
    }
    case 75: {  // select clip region (device units)
      if (!need(8)) return bad("ExtSelectClipRgn");
      // This region is in device units, so it is mapped through base_ instead of the world
      // transform.
      const uint32_t cb = b.U32LE(), mode = b.U32LE();
      if (cb > b.Remaining()) return bad("ExtSelectClipRgn");
      // An empty region with mode 5 removes clipping; with any other mode it changes nothing.
      if (cb == 0) {
        if (mode == 5) {
          dc_.HasClip = false;
          ApplyClip();
        }
        return true;
      }
      QPainterPath region;
      if (!ReadRgnData(b.Here(), cb, region)) return bad("ExtSelectClipRgn");
      CombineClip(base_.map(region), int(mode));
      return true;
    }
    case 76: case 77: case 78: case 114: case 116: {  // bit blit, stretch blit, mask blit, alpha blend, transparent
      // The 92 bytes hold the bounds, destination, raster operation, source origin, source
      // transform, background, usage and the bitmap offsets and sizes.
      if (!need(92)) return bad("blit");
      b.Skip(16);
      Blit bl;
      const int xd = b.I32LE(), yd = b.I32LE(), cxd = b.I32LE(), cyd = b.I32LE();
      const uint32_t rop = b.U32LE();
      const int xs = b.I32LE(), ys = b.I32LE();
      b.Skip(24);  // source transform
      b.U32LE();   // source background
      const uint32_t usage = b.U32LE(), offBmi = b.U32LE(), cbBmi = b.U32LE(), offBits = b.U32LE(),
                     cbBits = b.U32LE();
      int cxs = cxd, cys = cyd;
      // Only stretch, alpha-blend and transparent records carry their own source size after these
      // fields; bit blit and mask blit reuse the destination size.
      if (r.Type != 76 && r.Type != 78) {
        if (!need(100)) return bad("blit");
        cxs = b.I32LE();
        cys = b.I32LE();
      }
      bl.Dest = QRectF(xd, yd, cxd, cyd);
      bl.Src = QRectF(xs, ys, cxs, cys);
      // These two records reuse the raster operation field. Alpha blend takes a constant alpha
      // from bits 16 to 23 and a per-pixel alpha flag from bit 24, and transparent takes the
      // colour to leave out; both then draw with a fixed raster operation.
      if (r.Type == 114) {
        bl.Rop = 0x00CC0020;
        bl.AlphaBlend = true;
        bl.ConstantAlpha = int((rop >> 16) & 0xFF);
      } else if (r.Type == 116) {
        bl.Rop = 0x00CC0020;
        bl.Transparent = true;
        bl.TransparentColor = ColorRef(rop).rgb();
      } else {
        bl.Rop = rop;
      }
      if (r.Type == 78) {
        // The mask: a monochrome bitmap after the source's fields.
        if (!need(120)) return bad("MaskBlt");
        // The mask's origin, usage and bitmap fields follow the source fields and end at byte 120.
        const int xm = b.I32LE(), ym = b.I32LE();
        const uint32_t usageM = b.U32LE(), offBmiM = b.U32LE(), cbBmiM = b.U32LE(), offBitsM = b.U32LE(),
                       cbBitsM = b.U32LE();
        bool brokenMask = false;
        if (cbBmiM)
          bl.Mask = RecordDib(r, offBmiM, cbBmiM, offBitsM, cbBitsM, false, usageM == 1, dc_.Palette, brokenMask);
        if (brokenMask) return bad("MaskBlt");
        bl.MaskOrigin = QPoint(xm, ym);
        // Without a mask only the foreground operation applies.
        if (bl.Mask.isNull()) bl.Rop &= 0x00FFFFFF;
      }
      // Without a source bitmap, the operation still runs on the destination alone.
      if (cbBmi == 0) {
        bl.HasSource = false;
        DoBlit(bl);
        return true;
      }
      bool broken = false;
      const bool alpha = r.Type == 114 && ((rop >> 24) & 1);
      bl.Source = RecordDib(r, offBmi, cbBmi, offBits, cbBits, alpha, usage == 1, dc_.Palette, broken);
      if (broken) return bad("blit");
      if (r.Type == 114 && !bl.Source.isNull() && !alpha) {
        // Without per-pixel alpha the constant alpha applies to opaque pixels.
        bl.Source = bl.Source.convertToFormat(QImage::Format_ARGB32);
      }
      // A source that decodes to no image draws nothing.
      if (!bl.Source.isNull()) DoBlit(bl);
      return true;
    }
    case 79: {  // parallelogram blit
      // The 132 bytes cover bounds, three corners, the source rectangle, transform and background,
      // and the bitmap fields of source and mask.
      if (!need(132)) return bad("PlgBlt");
      b.Skip(16);
      // The points are the destination's upper-left, upper-right and lower-left corners; PlgBlt
      // maps the source rectangle onto that parallelogram.
      const QPointF ul = pointL(), ur = pointL(), ll = pointL();
      const int xs = b.I32LE(), ys = b.I32LE(), cxs = b.I32LE(), cys = b.I32LE();
      b.Skip(28);  // source transform and background colour
      const uint32_t usage = b.U32LE(), offBmi = b.U32LE(), cbBmi = b.U32LE(), offBits = b.U32LE(),
                     cbBits = b.U32LE();
      const int xm = b.I32LE(), ym = b.I32LE();
      const uint32_t usageM = b.U32LE(), offBmiM = b.U32LE(), cbBmiM = b.U32LE(), offBitsM = b.U32LE(),
                     cbBitsM = b.U32LE();
      bool broken = false;
      QImage image = RecordDib(r, offBmi, cbBmi, offBits, cbBits, false, usage == 1, dc_.Palette, broken);
      if (broken) return bad("PlgBlt");
      if (image.isNull()) return true;
      if (cbBmiM) {
        const QImage mask = RecordDib(r, offBmiM, cbBmiM, offBitsM, cbBitsM, false, usageM == 1, dc_.Palette, broken);
        if (broken) return bad("PlgBlt");
        // Source pixels whose mask bit is 0 leave the destination alone.
        if (!mask.isNull()) {
          image = image.convertToFormat(QImage::Format_ARGB32);
          for (int y = 0; y < image.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            // Source column xs lines up with mask column xm: with xs 10 and xm 0, image column 10
            // reads mask column 0, and columns left of 10 fall outside the mask.
            const int my = ym + y - ys;
            for (int x = 0; x < image.width(); ++x) {
              const int mx = xm + x - xs;
              // A pixel is kept only where its mask pixel exists and is at least mid-grey; every
              // other pixel becomes fully transparent.
              const bool on = mx >= 0 && my >= 0 && mx < mask.width() && my < mask.height() &&
                              qGray(reinterpret_cast<const QRgb*>(mask.constScanLine(my))[mx]) >= 128;
              if (!on) row[x] = 0;
            }
          }
        }
      }
      PlgBlt(image, QRectF(xs, ys, cxs, cys), ul, ur, ll);
      return true;
    }
    case 53: {  // flood fill
      if (!need(16)) return bad("ExtFloodFill");
      const QPointF p = pointL();
      const QColor c = ColorRef(b.U32LE());
      // A fill type of 1 is passed as true and any other value as false.
      FloodFill(p, c, b.U32LE() == 1);
      return true;
    }
    case 80: case 81: {  // set DIB bits to device, stretch DIB bits
      // Record 80 has no raster operation or destination size, so it draws at the source size; 81
      // adds both after the usage field.
      if (!need(r.Type == 80 ? 68 : 72)) return bad("DIB bits");
      b.Skip(16);
      const int xd = b.I32LE(), yd = b.I32LE(), xs = b.I32LE(), ys = b.I32LE(), cxs = b.I32LE(), cys = b.I32LE();
      const uint32_t offBmi = b.U32LE(), cbBmi = b.U32LE(), offBits = b.U32LE(), cbBits = b.U32LE(),
                     usage = b.U32LE();
      Blit bl;
      int cxd = cxs, cyd = cys;
      if (r.Type == 81) {
        bl.Rop = b.U32LE();
        cxd = b.I32LE();
        cyd = b.I32LE();
      }
      bool broken = false;
      bl.Source = RecordDib(r, offBmi, cbBmi, offBits, cbBits, false, usage == 1, dc_.Palette, broken);
      if (broken) return bad("DIB bits");
      bl.Dest = QRectF(xd, yd, cxd, cyd);
      if (bl.Source.isNull()) {
        bl.HasSource = false;
        // With no image, only the stretch record runs its raster operation on the destination;
        // record 80 draws nothing.
        if (r.Type == 81) DoBlit(bl);
        return true;
      }
      // Source rows count from the bottom of the bitmap.
      bl.Src = QRectF(xs, double(bl.Source.height()) - ys - cys, cxs, cys);
      // With a 100-row bitmap, ys 10 and cys 20 give a source top of 100 - 10 - 20 = 70.
      DoBlit(bl);
      return true;
    }
    case 83: case 84: {  // text out, 8-bit and wide
      if (!need(68)) return bad("ExtTextOut");
      b.Skip(28);  // bounds, graphics mode, scales
      TextRun t;
      // Text offsets count from the record start, and 76 is the 8-byte header, the 28 skipped
      // bytes and the 40-byte fixed text structure, so the string must lie past all of them.
      if (!emrText(b, r.Type == 84, 76, t)) return bad(r.Type == 84 ? "ExtTextOutW" : "ExtTextOutA");
      Text(t);
      return true;
    }
    case 96: case 97: {  // poly text out: several text runs
      if (!need(32)) return bad("PolyTextOut");
      b.Skip(28);
      const uint32_t count = b.U32LE();
      // Each run's fixed part is 40 bytes, and strings may only start after all of them, at 40 +
      // count × 40, where the first 40 is the header, the skipped bytes and the count.
      if (uint64_t(count) * 40 > b.Remaining()) return bad("PolyTextOut");
      std::vector<TextRun> runs(count);
      for (TextRun& t : runs)
        if (!emrText(b, r.Type == 97, 40 + uint64_t(count) * 40, t)) return bad("PolyTextOut");
      // Runs are drawn only after all were read, so one malformed run stops the record before
      // anything is drawn.
      for (const TextRun& t : runs) Text(t);
      return true;
    }
    case 108: {  // small text out
      if (!need(28)) return bad("SmallTextOut");
      TextRun t;
      t.Ref = pointL();
      const uint32_t chars = b.U32LE();
      t.Options = b.U32LE();
      b.Skip(12);
      // With option bit 0x100 clear, a 16-byte clipping rectangle follows, so the record must hold
      // 44 bytes.
      if (!(t.Options & 0x100)) {
        if (!need(44)) return bad("SmallTextOut");
        t.Rect = ReadRectL(b);
        t.HasRect = true;
      }
      // Option bit 0x200 means one byte per character, otherwise two little-endian bytes; all
      // characters must fit in what remains.
      const uint64_t unit = (t.Options & 0x200) ? 1 : 2;
      if (uint64_t(chars) * unit > b.Remaining()) return bad("SmallTextOut");
      const uint8_t* s = b.Here();
      for (uint32_t i = 0; i < chars; ++i)
        t.Text.append(unit == 1 ? QChar(s[i]) : QChar(uint16_t(s[2 * i] | s[2 * i + 1] << 8)));
      Text(t);
      return true;
    }
    case 118: {  // gradient fill
      if (!need(28)) return bad("GradientFill");
      b.Skip(16);
      const uint32_t nv = b.U32LE(), nt = b.U32LE(), mode = b.U32LE();
      if (uint64_t(nv) * 16 > b.Remaining()) return bad("GradientFill");
      struct V { QPointF p; QColor c; };
      std::vector<V> v(nv);
      for (V& x : v) {
        x.p = pointL();
        // Each vertex is a point plus 16-bit red, green, blue and alpha; the top 8 bits of each
        // colour are kept, so 0xFF00 gives 255, and alpha is read and dropped.
        const int rr = b.U16LE() >> 8, gg = b.U16LE() >> 8, bb = b.U16LE() >> 8;
        b.U16LE();
        x.c = QColor(rr, gg, bb);
      }
      // Mode 2 stores triangles as three 32-bit vertex indices and other modes store rectangles as
      // two; every index is checked against the vertex count.
      const uint64_t per = mode == 2 ? 12 : 8;
      if (uint64_t(nt) * per > b.Remaining()) return bad("GradientFill");
      const QTransform full = Full();
      for (uint32_t i = 0; i < nt; ++i) {
        if (mode == 2) {
          const uint32_t a = b.U32LE(), c = b.U32LE(), d = b.U32LE();
          if (a >= nv || c >= nv || d >= nv) return bad("GradientFill");
          const QPointF corners[3] = {v[a].p, v[c].p, v[d].p};
          const QColor colours[3] = {v[a].c, v[c].c, v[d].c};
          GradientTriangle(corners, colours);
        } else {
          const uint32_t a = b.U32LE(), c = b.U32LE();
          if (a >= nv || c >= nv) return bad("GradientFill");
          const QRectF box = QRectF(v[a].p, v[c].p).normalized();
          // Rectangles are filled only outside path construction and when the transform is
          // invertible; mode 0 runs the gradient horizontally between the corners' x values, and
          // any other mode runs it vertically.
          if (!inPath_ && full.isInvertible()) {
            QLinearGradient g(full.map(v[a].p), mode == 0 ? full.map(QPointF(v[c].p.x(), v[a].p.y()))
                                                          : full.map(QPointF(v[a].p.x(), v[c].p.y())));
            g.setColorAt(0, v[a].c);
            g.setColorAt(1, v[c].c);
            QPainterPath rect;
            rect.addRect(box);
            // The gradient end points and the rectangle were already mapped through Full(), so the
            // painter's transform is reset and the fill lands in device space.
            p_.setTransform(QTransform());
            p_.fillPath(full.map(rect), QBrush(g));
          }
        }
      }
      return true;
    }
    default:
      // Colour management, layout, flood fills and the rest draw nothing here.
      return true;
  }
}

}  // namespace lx::mf
