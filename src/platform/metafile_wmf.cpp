// Windows metafile records, after the published description of the format:
// each record's parameters are read through the bounds-checked reader and
// checked against the record before anything is drawn. Parameters of most
// drawing records are stored in reverse order (y before x, bottom first).
#include <algorithm>

#include "core/byte_reader.h"
#include "platform/metafile_player_p.h"

namespace lx::mf {

namespace {

// Decodes as Latin-1, so each of the n bytes becomes one character with the same code point,
// embedded zero bytes included; the caller decides where the text ends.
QString Text8(const uint8_t* p, size_t n) { return QString::fromLatin1(reinterpret_cast<const char*>(p), qsizetype(n)); }

/// Splits a packed bitmap into its header part (header and colour table) and
/// its bits; false when the header is malformed.
bool DibHeaderPart(const uint8_t* p, size_t n, bool paletteIndices, size_t& headerPart) {
  // Reads go through the bounds-checked reader, so a buffer shorter than a header field sets
  // Failed instead of reading past the n bytes.
  TLXByteReader b(p, n);
  const uint32_t hs = b.U32LE();
  // The first field is the header's own size: 12 is the smallest accepted, and the header must fit
  // in the bytes given, so the later Seek offsets stay inside it.
  if (b.Failed() || hs < 12 || hs > n) return false;
  int bits = 0;
  uint32_t compression = 0, used = 0;
  // A 12-byte header keeps its bit count at offset 10 and has no compression or colours-used
  // fields. Larger headers keep the bit count at 14, compression at 16 and the colours-used count
  // at 32.
  if (hs == 12) {
    b.Seek(10);
    bits = b.U16LE();
  } else {
    if (hs < 40) return false;
    b.Seek(14);
    bits = b.U16LE();
    compression = b.U32LE();
    b.Seek(32);
    used = b.U32LE();
  }
  // The colour table has the colours-used count if that is non-zero, else 2^bits entries for 8
  // bits or fewer, else none. For example, 4 bits with a zero count gives 16 entries.
  size_t entries = used ? used : (bits <= 8 ? size_t(1) << bits : 0);
  // Up to 8 bits, a count above 256 is cut to 256: a used count of 300 with 8 bits gives 256
  // entries.
  if (entries > 256 && bits <= 8) entries = 256;
  if (entries > 65536) return false;
  // Entries are 2 bytes as palette indices, 3 bytes after a 12-byte header, else 4. Example: a
  // 40-byte header, 8 bits, count 0, not indices gives 40 + 256 * 4 = 1064 bytes before the bits.
  size_t part = hs + entries * (paletteIndices ? 2 : (hs == 12 ? 3 : 4));
  // Only a header of exactly 40 bytes with compression 3 or 6 gets extra bytes after the table: 12
  // for 3, 16 for 6.
  if (hs == 40 && (compression == 3 || compression == 6)) part += compression == 3 ? 12 : 16;
  // With part no larger than n, the bits start inside the buffer and the caller's n - part cannot
  // wrap.
  if (part > n) return false;
  headerPart = part;
  return true;
}

// The same paletteIndices flag sizes the table here and tells DibToImage how to read it; the bits
// are everything after the header part.
QImage WmfDib(const uint8_t* p, size_t n, bool paletteIndices, const std::vector<QRgb>& palette) {
  size_t part = 0;
  if (!DibHeaderPart(p, n, paletteIndices, part)) return QImage();
  return DibToImage(p, part, p + part, n - part, false, &palette, paletteIndices);
}

/// A device-dependent bitmap: its 10-byte header (type, width, height, bytes
/// per row, planes, bits per pixel) and top-down rows. Monochrome bits 0 take
/// the text colour and 1 the background colour, as on a colour device;
/// 4-bit pixels index the 16 standard colours, 8-bit pixels are read as
/// 3-3-2 bits of red, green and blue, 16-bit as 5-5-5. Null when malformed.
QImage Bitmap16(const uint8_t* header, size_t headerSize, const uint8_t* bits, size_t bitsSize, QColor text,
                QColor background) {
  // Fields are read in order: type (dropped), width, height, bytes per row, planes, bits per
  // pixel; the header is 10 bytes.
  TLXByteReader h(header, headerSize);
  h.I16LE();  // type
  const int w = h.I16LE(), ht = h.I16LE(), rowBytes = h.I16LE();
  const int planes = h.U8(), bpp = h.U8();
  // Non-positive sizes, more than one plane or a short header all give a null image.
  if (h.Failed() || w <= 0 || ht <= 0 || rowBytes <= 0 || planes != 1) return QImage();
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return QImage();
  // 64-bit products keep large 16-bit values from overflowing int. A row must hold w * bpp bits (w
  // = 10 at 4 bits needs at least 5 bytes), and all ht rows must fit in bitsSize.
  if (int64_t(rowBytes) * 8 < int64_t(w) * bpp || uint64_t(rowBytes) * uint64_t(ht) > bitsSize) return QImage();
  // Caps the pixel count at 2^26 before the image is allocated.
  if (int64_t(w) * ht > (int64_t(1) << 26)) return QImage();
  static const QRgb kStandard[16] = {
      qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),  qRgb(0, 0, 128),   qRgb(128, 0, 128),
      qRgb(0, 128, 128),   qRgb(192, 192, 192), qRgb(128, 128, 128), qRgb(255, 0, 0), qRgb(0, 255, 0),   qRgb(255, 255, 0),
      qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
  // Every pixel written below comes from qRgb, so the ARGB32 image is fully opaque.
  QImage img(w, ht, QImage::Format_ARGB32);
  if (img.isNull()) return img;
  // Monochrome bit 0 takes the text colour and bit 1 the background colour, from the arguments
  // given by the caller.
  const QRgb zero = text.rgb(), one = background.rgb();
  for (int y = 0; y < ht; ++y) {
    const uint8_t* s = bits + size_t(y) * size_t(rowBytes);
    QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      switch (bpp) {
        // Most significant bit first: x = 9 reads byte 1, shifted right by 7 - 1 = 6.
        case 1: d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1 ? one : zero; break;
        // Even x reads the high nibble, odd x the low nibble; the nibble indexes the 16-entry
        // table.
        case 4: d[x] = kStandard[(s[x >> 1] >> (x & 1 ? 0 : 4)) & 15]; break;
        case 8: {
          const int v = s[x];
          // Red is the top 3 bits, green the next 3, blue the low 2, each scaled so its largest
          // value gives 255. Example v = 182: red 5 gives 182, green 5 gives 182, blue 2 gives
          // 170.
          d[x] = qRgb((v >> 5) * 255 / 7, ((v >> 2) & 7) * 255 / 7, (v & 3) * 255 / 3);
          break;
        }
        case 16: {
          // Little-endian 16-bit pixel; only bits 0 to 14 are read, 5 per channel, with red
          // highest.
          const int v = s[2 * x] | s[2 * x + 1] << 8;
          d[x] = qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
          break;
        }
        // 24- and 32-bit pixels are stored blue, green, red; the fourth byte of a 32-bit pixel is
        // not read.
        case 24: d[x] = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]); break;
        default: d[x] = qRgb(s[4 * x + 2], s[4 * x + 1], s[4 * x]); break;
      }
    }
  }
  return img;
}

/// A region record: bounds and scans of (top, bottom) bands, each with pairs
/// of (left, right) edges.
bool ReadRegion(TLXByteReader& b, QPainterPath& out) {
  // The object count is 32 bits in the published layout, 16 bits in some
  // writers: the layout whose region size matches the record wins.
  const size_t size = b.Size();
  // The 16-bit value at offset 8 is compared with the reader's size; a match, or a reader shorter
  // than 12 bytes, picks the wide layout.
  b.Seek(8);
  const bool wide = b.U16LE() == size || b.Size() < 12;
  b.Seek(6);
  // Only when the wide test fails is offset 6 tried; if neither matches, the wide layout is used.
  const bool narrow = !wide && b.U16LE() == size;
  // The scan count sits 2 bytes earlier in the narrow layout.
  b.Seek(narrow ? 8 : 10);
  const int scans = b.U16LE();
  b.U16LE();  // largest scan
  // The bounds are read left, top, right, bottom, unlike the reversed order of the drawing
  // records.
  const int l = b.I16LE(), t = b.I16LE(), r = b.I16LE(), bt = b.I16LE();
  if (b.Failed()) return false;
  QPainterPath path;
  // A region with no scans is taken to be its bounding rectangle.
  if (scans == 0) {
    path.addRect(QRectF(QPointF(l, t), QPointF(r, bt)).normalized());
  }
  for (int i = 0; i < scans; ++i) {
    const int count = b.U16LE();
    const int top = b.I16LE(), bottom = b.I16LE();
    // The edge count must be even, and the bytes left must hold its edges plus the trailing count:
    // count 4 needs 4 * 2 + 2 = 10 bytes, for two rectangles.
    if (b.Failed() || count % 2 != 0 || size_t(count) * 2 + 2 > b.Remaining()) return false;
    for (int k = 0; k < count / 2; ++k) {
      const int left = b.I16LE(), right = b.I16LE();
      path.addRect(QRectF(QPointF(left, top), QPointF(right, bottom)).normalized());
    }
    b.U16LE();  // count again
  }
  if (b.Failed()) return false;
  // Winding fill keeps overlapping rectangles filled where odd-even filling would leave their
  // overlap empty.
  path.setFillRule(Qt::WindingFill);
  // out is assigned only on success, so a malformed region leaves the caller's path untouched.
  out = path;
  return true;
}

}  // namespace

// Each record type reads its parameters and calls the player's drawing or state methods. The
// result is false only when bad() is used or a called method returns false; unknown types are
// accepted.
bool Player::PlayWmf(const TLXMetafileRecord& r) {
  TLXByteReader b(r.Params, r.ParamSize);
  const size_t n = r.ParamSize;
  // bad() passes a message with the record's offset to Fail, and the record returns whatever Fail
  // returns.
  auto bad = [&](const char* what) {
    return Fail(std::string("Windows metafile: malformed ") + what + " record at offset " + std::to_string(r.Offset));
  };
  // need() checks the total parameter size, not the bytes left after what has been read, so each
  // check counts from the start of the parameters.
  auto need = [&](size_t bytes) { return n >= bytes; };
  // Reads the four 16-bit values in stored order (bottom, right, top, left) and advances the
  // reader by 8 bytes.
  auto rectLTRB = [&]() {  // bottom, right, top, left
    const int bottom = b.I16LE(), right = b.I16LE(), top = b.I16LE(), left = b.I16LE();
    return QRectF(QPointF(left, top), QPointF(right, bottom));
  };
  switch (r.Type) {
    case 0x0000: return true;
    case 0x001E: SaveDC(); return true;
    case 0x0127: return need(2) ? RestoreDC(b.I16LE()) : bad("RestoreDC");
    // These one-value setters quietly ignore a record that is too short and still return true.
    case 0x0102: if (need(2)) dc_.BkMode = b.U16LE(); return true;
    case 0x0103: if (need(2)) dc_.MapMode = b.U16LE(); return true;
    case 0x0104: if (need(2)) dc_.Rop2 = b.U16LE(); return true;
    case 0x0106: if (need(2)) dc_.PolyFill = b.U16LE(); return true;
    case 0x012E: if (need(2)) dc_.TextAlign = b.U16LE(); return true;
    case 0x0201: if (need(4)) dc_.BkColor = ColorRef(b.U32LE()); return true;
    case 0x0209: if (need(4)) dc_.TextColor = ColorRef(b.U32LE()); return true;
    case 0x020B: {  // window origin
      if (!need(4)) return bad("SetWindowOrg");
      const int y = b.I16LE(), x = b.I16LE();
      dc_.WindowOrg = QPointF(x, y);
      return true;
    }
    case 0x020C: {  // window extent
      if (!need(4)) return bad("SetWindowExt");
      const int y = b.I16LE(), x = b.I16LE();
      // A zero in either direction leaves the previous window extent in place.
      if (x != 0 && y != 0) dc_.WindowExt = QSizeF(x, y);
      return true;
    }
    case 0x020F: {  // offset window origin
      if (!need(4)) return bad("OffsetWindowOrg");
      const int y = b.I16LE(), x = b.I16LE();
      dc_.WindowOrg += QPointF(x, y);
      return true;
    }
    case 0x0410: {  // scale window extent
      if (!need(8)) return bad("ScaleWindowExt");
      const int yd = b.I16LE(), yn = b.I16LE(), xd = b.I16LE(), xn = b.I16LE();
      // The extent is multiplied by numerator over denominator in floating point: width 1000 with
      // xn 1 and xd 2 becomes 500. Any zero factor leaves the extent unchanged.
      if (xd != 0 && yd != 0 && xn != 0 && yn != 0)
        dc_.WindowExt = QSizeF(dc_.WindowExt.width() * xn / xd, dc_.WindowExt.height() * yn / yd);
      return true;
    }
    // Viewport records are accepted and have no effect.
    case 0x020D: case 0x020E: case 0x0211: case 0x0412:
      // The viewport is the raster the picture is played into.
      return true;
    case 0x0213: {
      if (!need(4)) return bad("LineTo");
      const int y = b.I16LE(), x = b.I16LE();
      LineTo(QPointF(x, y));
      return true;
    }
    case 0x0214: {
      if (!need(4)) return bad("MoveTo");
      const int y = b.I16LE(), x = b.I16LE();
      MoveTo(QPointF(x, y));
      return true;
    }
    case 0x0415: if (!need(8)) return bad("ExcludeClipRect"); ExcludeClipRect(rectLTRB()); return true;
    case 0x0416: if (!need(8)) return bad("IntersectClipRect"); IntersectClipRect(rectLTRB()); return true;
    case 0x0220: {
      if (!need(4)) return bad("OffsetClipRgn");
      const int y = b.I16LE(), x = b.I16LE();
      OffsetClip(QPointF(x, y));
      return true;
    }
    case 0x0817: case 0x081A: case 0x0830: {  // arc, pie, chord
      if (!need(16)) return bad("Arc");
      // The end point is stored before the start point, then the box. 0x0817 maps to kind 0,
      // 0x0830 to 1 and the other type to 2; only kind 0 passes false as Shape's second argument.
      const int ye = b.I16LE(), xe = b.I16LE(), ys = b.I16LE(), xs = b.I16LE();
      const QRectF box = rectLTRB();
      const int kind = r.Type == 0x0817 ? 0 : (r.Type == 0x0830 ? 1 : 2);
      Shape(ArcPath(box, QPointF(xs, ys), QPointF(xe, ye), kind), kind != 0, true);
      return true;
    }
    case 0x0418: {
      if (!need(8)) return bad("Ellipse");
      QPainterPath path;
      path.addEllipse(rectLTRB().normalized());
      Shape(path, true, true);
      return true;
    }
    case 0x041B: {
      if (!need(8)) return bad("Rectangle");
      QPainterPath path;
      path.addRect(rectLTRB().normalized());
      Shape(path, true, true);
      return true;
    }
    case 0x061C: {
      if (!need(12)) return bad("RoundRect");
      const int h = b.I16LE(), w = b.I16LE();
      QPainterPath path;
      // Corner radii are half the absolute width and height, so negative sizes give the same
      // rounding.
      path.addRoundedRect(rectLTRB().normalized(), std::abs(w) / 2.0, std::abs(h) / 2.0);
      Shape(path, true, true);
      return true;
    }
    case 0x061D: {  // pattern blit
      if (!need(12)) return bad("PatBlt");
      Blit bl;
      bl.Rop = b.U32LE();
      // The raster operation comes first, then height, width, y and x; with HasSource false,
      // DoBlit combines only the pattern and the destination.
      const int h = b.I16LE(), w = b.I16LE(), y = b.I16LE(), x = b.I16LE();
      bl.HasSource = false;
      bl.Dest = QRectF(x, y, w, h);
      DoBlit(bl);
      return true;
    }
    case 0x041F: {
      if (!need(8)) return bad("SetPixel");
      // The colour comes before the coordinates here.
      const QColor c = ColorRef(b.U32LE());
      const int y = b.I16LE(), x = b.I16LE();
      SetPixel(QPointF(x, y), c);
      return true;
    }
    case 0x0521: {  // text out
      if (!need(2)) return bad("TextOut");
      const int count = b.I16LE();
      // The text is padded to an even length, and 6 more bytes hold the count, y and x: count 5
      // needs 6 + 6 = 12 bytes.
      if (count < 0 || size_t((count + 1) & ~1) + 6 > n) return bad("TextOut");
      TextRun t;
      t.Text = Text8(b.Here(), size_t(count));
      b.Skip(size_t((count + 1) & ~1));
      const int y = b.I16LE(), x = b.I16LE();
      t.Ref = QPointF(x, y);
      Text(t);
      return true;
    }
    case 0x0A32: {  // ext text out
      if (!need(8)) return bad("ExtTextOut");
      // The fields are read y, x, count, options, then an optional rectangle as left, top, right,
      // bottom.
      const int y = b.I16LE(), x = b.I16LE(), count = b.I16LE();
      TextRun t;
      t.Ref = QPointF(x, y);
      t.Options = b.U16LE();
      if (count < 0) return bad("ExtTextOut");
      size_t need8 = 8 + size_t(count);
      // Either bit of 6 in the options means a clipping or opaquing rectangle follows the options.
      if (t.Options & 6) {
        if (!need(16)) return bad("ExtTextOut");
        const int l = b.I16LE(), tp = b.I16LE(), rt = b.I16LE(), bt = b.I16LE();
        t.Rect = QRectF(QPointF(l, tp), QPointF(rt, bt));
        t.HasRect = true;
        need8 += 8;
      }
      // need8 counts the text without its padding byte, so odd counts are accepted even when the
      // padding byte is missing.
      if (need8 > n) return bad("ExtTextOut");
      t.Text = Text8(b.Here(), size_t(count));
      b.Skip(size_t((count + 1) & ~1));
      // The advances are read only when the remaining bytes hold one 16-bit value per character;
      // otherwise Dx stays empty.
      if (count > 0 && b.Remaining() >= size_t(count) * 2) {
        for (int i = 0; i < count; ++i) t.Dx.push_back(b.I16LE());
      }
      Text(t);
      return true;
    }
    case 0x0324: case 0x0325: {  // polygon, polyline
      if (!need(2)) return bad("Poly");
      const int count = b.I16LE();
      // Each point is 4 bytes, x before y, after the 2-byte count.
      if (count < 0 || size_t(count) * 4 + 2 > n) return bad(r.Type == 0x0324 ? "Polygon" : "Polyline");
      QPolygonF pts;
      pts.reserve(count);
      for (int i = 0; i < count; ++i) {
        const int x = b.I16LE(), y = b.I16LE();
        pts.append(QPointF(x, y));
      }
      // A polyline with no points still reaches Polyline, while an empty polygon draws nothing.
      if (r.Type == 0x0325) {
        Polyline(pts, false);
      } else if (!pts.isEmpty()) {
        QPainterPath path;
        path.addPolygon(pts);
        path.closeSubpath();
        Shape(path, true, true);
      }
      return true;
    }
    case 0x0538: {  // poly-polygon
      if (!need(2)) return bad("PolyPolygon");
      const int polys = b.U16LE();
      // The per-polygon counts must fit after the 2-byte count.
      if (size_t(polys) * 2 + 2 > n) return bad("PolyPolygon");
      std::vector<int> counts(static_cast<size_t>(polys));
      size_t total = 0;
      for (int& c : counts) {
        c = b.U16LE();
        total += size_t(c);
      }
      // Each count is 16 bits, so total cannot overflow; all points must fit in the bytes left
      // after the counts.
      if (total * 4 > b.Remaining()) return bad("PolyPolygon");
      QPainterPath path;
      for (int c : counts) {
        QPolygonF pts;
        for (int i = 0; i < c; ++i) {
          const int x = b.I16LE(), y = b.I16LE();
          pts.append(QPointF(x, y));
        }
        // Empty polygons are skipped; each of the others is closed, and all go to a single Shape
        // call.
        if (!pts.isEmpty()) {
          path.addPolygon(pts);
          path.closeSubpath();
        }
      }
      Shape(path, true, true);
      return true;
    }
    case 0x012D: {  // select object
      if (!need(2)) return bad("SelectObject");
      const int i = b.U16LE();
      // Object indices are checked against the table before use; an index past the end fails the
      // record.
      if (size_t(i) >= objects_.size()) return bad("SelectObject");
      return SelectObject(objects_[size_t(i)]);
    }
    case 0x012C: {  // select clip region
      if (!need(2)) return bad("SelectClipRgn");
      const int i = b.U16LE();
      if (size_t(i) >= objects_.size()) return bad("SelectClipRgn");
      const Object& o = objects_[size_t(i)];
      // The region is mapped to device space through Full before it is combined with the clip
      // using mode 5. Selecting an empty slot removes the clip, and any other kind is ignored.
      if (o.Kind == Object::RegionObj) CombineClip(Full().map(o.Region), 5);
      else if (o.Kind == Object::Empty) {
        dc_.HasClip = false;
        ApplyClip();
      }
      return true;
    }
    case 0x0234: {  // select palette
      if (!need(2)) return bad("SelectPalette");
      const int i = b.U16LE();
      if (size_t(i) >= objects_.size()) return bad("SelectPalette");
      // Only a palette object replaces the current palette; other kinds leave it as it was.
      if (objects_[size_t(i)].Kind == Object::PaletteObj) dc_.Palette = objects_[size_t(i)].Palette;
      return true;
    }
    case 0x01F0: {
      if (!need(2)) return bad("DeleteObject");
      const int i = b.U16LE();
      if (size_t(i) >= objects_.size()) return bad("DeleteObject");
      return DeleteObject(i);
    }
    case 0x02FA: {  // create pen
      if (!need(10)) return bad("CreatePenIndirect");
      Object o;
      o.Kind = Object::PenObj;
      // The low 4 bits hold the line style, where 5 means no pen; bits 8 to 11 choose the cap and
      // bits 12 to 15 the join, with round as the default for both.
      const uint16_t style = b.U16LE();
      const int w = b.I16LE();
      // The 16-bit value after the width is read and dropped.
      b.I16LE();
      o.P.Color = ColorRef(b.U32LE());
      o.P.Style = style & 0x0F;
      o.P.Null = o.P.Style == 5;
      o.P.Width = std::abs(w);
      const int cap = style & 0x0F00, join = style & 0xF000;
      o.P.Cap = cap == 0x0100 ? Qt::SquareCap : (cap == 0x0200 ? Qt::FlatCap : Qt::RoundCap);
      o.P.Join = join == 0x1000 ? Qt::BevelJoin : (join == 0x2000 ? Qt::MiterJoin : Qt::RoundJoin);
      return AddObject(std::move(o));
    }
    case 0x02FC: {  // create brush
      if (!need(8)) return bad("CreateBrushIndirect");
      Object o;
      o.Kind = Object::BrushObj;
      const int style = b.U16LE();
      o.B.Color = ColorRef(b.U32LE());
      o.B.Hatch = b.U16LE();
      // Style 1 gives a null brush, 2 a hatched brush, and every other value a solid brush.
      o.B.Kind = style == 1 ? Brush::Null : (style == 2 ? Brush::Hatched : Brush::Solid);
      return AddObject(std::move(o));
    }
    case 0x02FB: {  // create font
      if (!need(18)) return bad("CreateFontIndirect");
      Object o;
      o.Kind = Object::FontObj;
      o.F.Height = b.I16LE();
      o.F.Width = b.I16LE();
      o.F.Escapement = b.I16LE();
      b.I16LE();  // orientation
      o.F.Weight = b.I16LE();
      o.F.Italic = b.U8() != 0;
      o.F.Underline = b.U8() != 0;
      o.F.StrikeOut = b.U8() != 0;
      o.F.Charset = b.U8();
      b.Skip(4);
      // The face name takes at most 32 bytes and ends at the first zero byte.
      const size_t len = std::min<size_t>(b.Remaining(), 32);
      const uint8_t* face = b.Here();
      size_t k = 0;
      while (k < len && face[k]) ++k;
      o.F.Face = Text8(face, k);
      return AddObject(std::move(o));
    }
    case 0x00F7: {  // create palette
      if (!need(4)) return bad("CreatePalette");
      Object o;
      o.Kind = Object::PaletteObj;
      b.U16LE();
      const int count = b.U16LE();
      // Each entry is 4 bytes: red, green and blue, then a byte that is skipped.
      if (size_t(count) * 4 + 4 > n) return bad("CreatePalette");
      for (int i = 0; i < count; ++i) {
        const int rr = b.U8(), gg = b.U8(), bb = b.U8();
        b.U8();
        o.Palette.push_back(qRgb(rr, gg, bb));
      }
      return AddObject(std::move(o));
    }
    case 0x06FF: {  // create region
      Object o;
      o.Kind = Object::RegionObj;
      // The region reader gets the whole parameter reader; the object is added only when the
      // region parses.
      if (!ReadRegion(b, o.Region)) return bad("CreateRegion");
      return AddObject(std::move(o));
    }
    case 0x0142: {  // DIB pattern brush
      if (!need(4)) return bad("DibCreatePatternBrush");
      Object o;
      o.Kind = Object::BrushObj;
      const int style = b.U16LE(), usage = b.U16LE();
      o.B.Kind = Brush::Pattern;
      o.B.Color = Qt::black;
      // A pattern style (3) carries a packed bitmap too, with its own colours.
      o.B.Image = WmfDib(b.Here(), b.Remaining(), usage == 1 && style != 3, dc_.Palette);
      if (o.B.Image.isNull()) o.B.Kind = Brush::Solid;
      return AddObject(std::move(o));
    }
    case 0x01F9: {  // pattern brush from a device-dependent bitmap
      if (!need(28)) return bad("CreatePatternBrush");
      Object o;
      o.Kind = Object::BrushObj;
      o.B.Color = Qt::black;
      // The first 10 bytes are the bitmap header and the bits start at byte 28. Byte 9 is the
      // header's bits-per-pixel field, so Mono is set only for 1-bit images.
      o.B.Image = Bitmap16(r.Params, 10, r.Params + 28, n - 28, Qt::black, Qt::white);
      o.B.Kind = o.B.Image.isNull() ? Brush::Solid : Brush::Pattern;
      // A monochrome one draws in the text and background colours of its use.
      o.B.Mono = !o.B.Image.isNull() && r.Params[9] == 1;
      return AddObject(std::move(o));
    }
    case 0x0419: case 0x0548: {  // flood fills
      const bool ext = r.Type == 0x0548;
      if (!need(ext ? 10 : 8)) return bad("FloodFill");
      // Only the extended record has a mode. Mode 1 fills the area whose colour equals c, and any
      // other mode fills up to a border of colour c.
      const int mode = ext ? b.U16LE() : 0;
      const QColor c = ColorRef(b.U32LE());
      const int y = b.I16LE(), x = b.I16LE();
      FloodFill(QPointF(x, y), c, mode == 1);
      return true;
    }
    case 0x0228: case 0x012B: case 0x0429: case 0x012A: {  // fill, paint, frame, invert region
      if (!need(2)) return bad("region");
      const int ri = b.U16LE();
      if (size_t(ri) >= objects_.size()) return bad("region");
      const Object& region = objects_[size_t(ri)];
      if (region.Kind != Object::RegionObj) return true;
      // Fill and frame also read a brush index. A slot that is not a region or a brush makes the
      // record succeed without drawing anything.
      if (r.Type == 0x0228 || r.Type == 0x0429) {
        if (!need(4)) return bad("region");
        const int bi = b.U16LE();
        if (size_t(bi) >= objects_.size()) return bad("region");
        const Object& brush = objects_[size_t(bi)];
        if (brush.Kind != Object::BrushObj) return true;
        if (r.Type == 0x0228) {
          FillWith(region.Region, brush.B);
        } else {
          // The frame size is read height first; a record shorter than 8 bytes uses 1. The stroke
          // is centred on the outline and cut to the region, so only its inner half shows: sizes 2
          // and 3 give a stroke 6 wide and a band 3 wide.
          const int h = need(8) ? b.I16LE() : 1, w = need(8) ? b.I16LE() : 1;
          QPainterPathStroker st;
          st.setWidth(std::max(1, std::max(std::abs(w), std::abs(h))) * 2);
          FillWith(st.createStroke(region.Region).intersected(region.Region), brush.B);
        }
      } else if (r.Type == 0x012B) {
        FillWith(region.Region, dc_.B);
      } else {
        // Inversion uses mix mode 6 on a black brush and then restores the mix mode.
        InvertRegion(region.Region);
      }
      return true;
    }
    case 0x0940: case 0x0B41: case 0x0F43: case 0x0D33: case 0x0922: case 0x0B23: {  // bitmaps
      Blit bl;
      int usage = 0;
      size_t fixed = 0;
      bool noBitmap = false;
      int sh = 0, sw = 0, sy = 0, sx = 0, dh = 0, dw = 0, dy = 0, dx = 0;
      const bool device = r.Type == 0x0922 || r.Type == 0x0B23;  // device-dependent bitmaps
      if (r.Type == 0x0940 || r.Type == 0x0922) {
        // A record of exactly 18 bytes carries no bitmap and has an extra 16-bit value before the
        // destination fields, which is dropped; with a bitmap, 16 fixed bytes come first.
        noBitmap = n == 18;
        fixed = noBitmap ? 18 : 16;
        if (!need(fixed)) return bad("DibBitBlt");
        bl.Rop = b.U32LE();
        sy = b.I16LE(); sx = b.I16LE();
        if (noBitmap) b.I16LE();
        dh = b.I16LE(); dw = b.I16LE(); dy = b.I16LE(); dx = b.I16LE();
        // The plain blit has no source size, so the source is as large as the destination.
        sh = dh; sw = dw;
      } else if (r.Type == 0x0B41 || r.Type == 0x0B23) {
        noBitmap = n == 22;
        fixed = noBitmap ? 22 : 20;
        if (!need(fixed)) return bad("DibStretchBlt");
        bl.Rop = b.U32LE();
        sh = b.I16LE(); sw = b.I16LE(); sy = b.I16LE(); sx = b.I16LE();
        if (noBitmap) b.I16LE();
        dh = b.I16LE(); dw = b.I16LE(); dy = b.I16LE(); dx = b.I16LE();
      } else if (r.Type == 0x0F43) {
        fixed = 22;
        if (!need(fixed)) return bad("StretchDib");
        bl.Rop = b.U32LE();
        usage = b.U16LE();
        sh = b.I16LE(); sw = b.I16LE(); sy = b.I16LE(); sx = b.I16LE();
        dh = b.I16LE(); dw = b.I16LE(); dy = b.I16LE(); dx = b.I16LE();
      } else {
        fixed = 18;
        if (!need(fixed)) return bad("SetDibToDev");
        usage = b.U16LE();
        b.U16LE();  // scan count
        b.U16LE();  // start scan
        sy = b.I16LE(); sx = b.I16LE();
        sh = b.I16LE(); sw = b.I16LE();
        dy = b.I16LE(); dx = b.I16LE();
        // SetDibToDev draws at the source size, without stretching.
        dh = sh; dw = sw;
      }
      bl.Dest = QRectF(dx, dy, dw, dh);
      // Without a bitmap, the blit uses only the pattern and the destination.
      if (noBitmap) {
        bl.HasSource = false;
        DoBlit(bl);
        return true;
      }
      if (device) {
        // A device-dependent bitmap has its 10-byte header right after the fixed fields, and its
        // bits follow.
        if (n < fixed + 10) return bad("BitBlt");
        bl.Source = Bitmap16(r.Params + fixed, 10, r.Params + fixed + 10, n - fixed - 10, dc_.TextColor, dc_.BkColor);
      } else {
        bl.Source = WmfDib(r.Params + fixed, n - fixed, usage == 1, dc_.Palette);
      }
      // An unreadable bitmap accepts the record without drawing.
      if (bl.Source.isNull()) return true;  // a bitmap we cannot read: nothing is drawn
      // Source rows count from the bottom for StretchDIBits-style records.
      const bool fromBottom = r.Type == 0x0F43 || r.Type == 0x0D33;
      // Bottom-up rows are flipped to a top-based rectangle: height 100, sy 10, sh 20 gives top
      // 70.
      const double top = fromBottom ? bl.Source.height() - sy - sh : sy;
      bl.Src = QRectF(sx, top, sw, sh);
      DoBlit(bl);
      return true;
    }
    default:
      // Escapes, flood fills, device-dependent bitmaps and the rest are skipped.
      return true;
  }
}

}  // namespace lx::mf
