// Drawing imaging annotations into a 24-bit container: lines and boxes are
// rasterised here; texts go to the painter the widget layer installs.
//
// Marks come from files: their coordinates, widths and point counts are
// untrusted. Everything is clipped to the image, and the work of one call is
// bounded, so a block of millions of wide strokes ends with a reason instead
// of running for hours.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs/tiff_annot/annot_text.h"
#include "codecs/tiff_annot/imaging_annot.h"
#include "core/settings.h"
#include "image/bitmap.h"

namespace lx {

namespace {

constexpr int kHighlightAlpha = 127;

TRGB ToRGB(TColor c) { return TRGB{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}; }

std::string Latin1ToUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

class TPainter {
 public:
  TPainter(TLXBitmap& bmp) : bmp_(bmp), w_(bmp.Width()), h_(bmp.Height()) {
    budget_ = std::max<int64_t>(int64_t(1) << 24, int64_t(w_) * h_ * 32);
  }

  bool OverBudget() const { return budget_ < 0; }

  /// Blends colour over [x0, x1) of row y (already clipped).
  void Span(int y, int x0, int x1, TRGB c, int alpha) {
    if (x1 <= x0) return;
    budget_ -= x1 - x0;
    TRGB* row = reinterpret_cast<TRGB*>(bmp_.Scanline(y));
    if (alpha >= 255) {
      std::fill(row + x0, row + x1, c);
      return;
    }
    const int ia = 255 - alpha;
    for (int x = x0; x < x1; ++x) {
      TRGB& p = row[x];
      p.b = uint8_t((c.b * alpha + p.b * ia + 127) / 255);
      p.g = uint8_t((c.g * alpha + p.g * ia + 127) / 255);
      p.r = uint8_t((c.r * alpha + p.r * ia + 127) / 255);
    }
  }

  /// Fills the rectangle [l, r) x [t, b), clipped.
  void Rect(int64_t l, int64_t t, int64_t r, int64_t b, TRGB c, int alpha) {
    l = std::max<int64_t>(l, 0);
    t = std::max<int64_t>(t, 0);
    r = std::min<int64_t>(r, w_);
    b = std::min<int64_t>(b, h_);
    if (l >= r || t >= b) return;
    for (int64_t y = t; y < b && !OverBudget(); ++y) Span(int(y), int(l), int(r), c, alpha);
  }

  /// A box outline of the given width inside [l, r) x [t, b); the four bands
  /// do not overlap, so a half-opaque outline is even.
  void Frame(int64_t l, int64_t t, int64_t r, int64_t b, int64_t width, TRGB c, int alpha) {
    width = std::max<int64_t>(1, width);
    if (2 * width >= r - l || 2 * width >= b - t) return Rect(l, t, r, b, c, alpha);
    Rect(l, t, r, t + width, c, alpha);
    Rect(l, b - width, r, b, c, alpha);
    Rect(l, t + width, l + width, b - width, c, alpha);
    Rect(r - width, t + width, r, b - width, c, alpha);
  }

  /// A polyline of round-ended strokes of the given width through the points
  /// (image coordinates); overlapping strokes are blended once.
  bool Polyline(const std::vector<std::pair<double, double>>& pts, double width, TRGB c, int alpha) {
    if (pts.empty()) return true;
    const double r = std::max(0.5, std::min(width, double(w_) + h_) / 2);
    double minX = pts[0].first, maxX = minX, minY = pts[0].second, maxY = minY;
    for (const auto& p : pts) {
      minX = std::min(minX, p.first);
      maxX = std::max(maxX, p.first);
      minY = std::min(minY, p.second);
      maxY = std::max(maxY, p.second);
    }
    const int64_t x0 = std::max<int64_t>(0, int64_t(std::floor(minX - r)));
    const int64_t y0 = std::max<int64_t>(0, int64_t(std::floor(minY - r)));
    const int64_t x1 = std::min<int64_t>(w_, int64_t(std::ceil(maxX + r)) + 1);
    const int64_t y1 = std::min<int64_t>(h_, int64_t(std::ceil(maxY + r)) + 1);
    if (x0 >= x1 || y0 >= y1) return true;
    const int64_t mw = x1 - x0, mh = y1 - y0;
    std::vector<uint8_t> mask(size_t(mw * mh), 0);
    const size_t n = pts.size();
    for (size_t i = 0; i < n && !OverBudget(); ++i) {
      const auto a = pts[i];
      const auto b = n == 1 ? pts[0] : pts[std::min(i + 1, n - 1)];
      if (n > 1 && i + 1 == n) break;
      Stroke(a.first, a.second, b.first, b.second, r, x0, y0, x1, y1, mask.data(), mw);
    }
    for (int64_t y = y0; y < y1; ++y) {
      const uint8_t* m = mask.data() + (y - y0) * mw;
      int64_t x = 0;
      while (x < mw) {
        while (x < mw && !m[x]) ++x;
        const int64_t s = x;
        while (x < mw && m[x]) ++x;
        if (x > s) Span(int(y), int(x0 + s), int(x0 + x), c, alpha);
      }
    }
    return !OverBudget();
  }

 private:
  /// Marks the pixels whose centres lie within r of the segment a-b. The
  /// capsule is convex, so each row meets it in one interval: the hull of the
  /// intervals of its two end discs and of its middle band.
  void Stroke(double ax, double ay, double bx, double by, double r, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
              uint8_t* mask, int64_t mw) {
    const int64_t ty0 = std::max<int64_t>(y0, int64_t(std::floor(std::min(ay, by) - r)));
    const int64_t ty1 = std::min<int64_t>(y1, int64_t(std::ceil(std::max(ay, by) + r)) + 1);
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy, len = std::sqrt(len2);
    for (int64_t y = ty0; y < ty1; ++y) {
      budget_ -= 1;
      const double yc = double(y) + 0.5;
      double lo = INFINITY, hi = -INFINITY;
      auto disc = [&](double cx, double cy) {
        const double e = r * r - (yc - cy) * (yc - cy);
        if (e < 0) return;
        const double s = std::sqrt(e);
        lo = std::min(lo, cx - s);
        hi = std::max(hi, cx + s);
      };
      disc(ax, ay);
      disc(bx, by);
      if (len2 > 0) {
        // 0 <= (P - A).d <= |d|^2 and |(P - A) x d| <= r |d|, with P = (x, yc):
        // each is linear in x.
        double blo = -INFINITY, bhi = INFINITY;
        auto within = [&](double k, double c, double min, double max) {
          // min <= k x + c <= max
          if (k == 0) {
            if (c < min || c > max) { blo = INFINITY; bhi = -INFINITY; }
            return;
          }
          double u = (min - c) / k, v = (max - c) / k;
          if (u > v) std::swap(u, v);
          blo = std::max(blo, u);
          bhi = std::min(bhi, v);
        };
        within(dx, -ax * dx + (yc - ay) * dy, 0, len2);
        within(dy, -ax * dy - (yc - ay) * dx, -r * len, r * len);
        if (blo <= bhi) {
          lo = std::min(lo, blo);
          hi = std::max(hi, bhi);
        }
      }
      if (!(lo <= hi)) continue;
      const int64_t sx = std::max<int64_t>(x0, int64_t(std::ceil(lo - 0.5)));
      const int64_t ex = std::min<int64_t>(x1 - 1, int64_t(std::floor(hi - 0.5)));
      if (sx > ex) continue;
      budget_ -= ex - sx + 1;
      std::fill(mask + (y - y0) * mw + (sx - x0), mask + (y - y0) * mw + (ex - x0) + 1, uint8_t(1));
    }
  }

  TLXBitmap& bmp_;
  const int w_, h_;
  int64_t budget_;
};

/// Normalised bounds as 64-bit edges.
void Edges(const TLXImagingObject& m, int64_t& l, int64_t& t, int64_t& r, int64_t& b) {
  const TRect rc = m.Bounds();
  l = std::min(rc.Left, rc.Right);
  r = std::max(rc.Left, rc.Right);
  t = std::min(rc.Top, rc.Bottom);
  b = std::max(rc.Top, rc.Bottom);
}

/// Scales the mark's picture into its bounds (nearest sample), clipped.
bool DrawImage(TLXBitmap& dst, const TLXImagingObject& m, TPainter& painter) {
  int64_t l, t, r, b;
  Edges(m, l, t, r, b);
  if (r <= l || b <= t) return true;
  TLXBitmap src;
  if (!const_cast<TLXBitmap&>(*m.Image).ConvertTo(src, lx24RGB)) return false;
  TLXBitmap* alpha = m.Image->AlphaChannelIfPresent();
  const int64_t cl = std::max<int64_t>(l, 0), ct = std::max<int64_t>(t, 0);
  const int64_t cr = std::min<int64_t>(r, dst.Width()), cb = std::min<int64_t>(b, dst.Height());
  if (cl >= cr || ct >= cb) return true;
  std::vector<int> xs(size_t(cr - cl));
  for (int64_t x = cl; x < cr; ++x) xs[size_t(x - cl)] = int(((x - l) * src.Width()) / (r - l));
  for (int64_t y = ct; y < cb && !painter.OverBudget(); ++y) {
    const int sy = int(((y - t) * src.Height()) / (b - t));
    const TRGB* s = reinterpret_cast<const TRGB*>(src.Scanline(sy));
    std::vector<uint8_t> a;
    if (alpha) {
      const uint8_t* ar = alpha->Scanline(sy);
      a.assign(ar, ar + alpha->Width());
    }
    for (int64_t x = cl; x < cr; ++x) {
      const int sx = xs[size_t(x - cl)];
      painter.Span(int(y), int(x), int(x + 1), s[sx], a.empty() ? 255 : a[size_t(sx)]);
    }
  }
  return true;
}

/// Draws a text mark's text through the installed painter over a copy of the
/// visible part of its box. A note's paper is filled first.
bool DrawText(TLXBitmap& dst, const TLXImagingObject& m, TPainter& painter, bool antialias, std::string& why) {
  int64_t l, t, r, b;
  Edges(m, l, t, r, b);
  if (r <= l || b <= t) return true;
  if (m.MarkType() == lxmAttachANote) painter.Rect(l, t, r, b, ToRGB(m.Color1()), 255);
  if (m.Text.empty()) return true;
  const TLXLumirexGlobalSettings& g = LXGlobalSettings();
  if (!g.AnnotationTextPainter) {
    why = "no text painter is installed: texts are not drawn";
    return false;
  }
  const int64_t cl = std::max<int64_t>(l, 0), ct = std::max<int64_t>(t, 0);
  const int64_t cr = std::min<int64_t>(r, dst.Width()), cb = std::min<int64_t>(b, dst.Height());
  if (cl >= cr || ct >= cb) return true;
  const int w = int(cr - cl), h = int(cb - ct);
  const int64_t stride = (int64_t(w) * 3 + 3) & ~int64_t(3);
  std::vector<uint8_t> raster(size_t(stride * h));
  for (int y = 0; y < h; ++y)
    std::memcpy(raster.data() + stride * y, dst.Scanline(int(ct) + y) + cl * 3, size_t(w) * 3);
  TLXAnnotTextRun run;
  run.Text = g.AnnotationTextUtf8 ? m.Text : Latin1ToUtf8(m.Text);
  run.FontName = Latin1ToUtf8(m.FontName());
  const int64_t fh = std::llabs(int64_t(m.FontHeight()));
  run.FontHeight = int(fh == 0 ? 16 : std::min<int64_t>(fh, std::max(h, 1) * 4 + 16));
  run.FontWeight = m.FontWeight() > 0 && m.FontWeight() <= 1000 ? m.FontWeight() : 400;
  run.Italic = m.FontItalic();
  run.Underline = m.FontUnderline();
  run.Color = m.TextColor();
  run.BoxLeft = int(std::clamp<int64_t>(l - cl, INT32_MIN / 2, 0));
  run.BoxTop = int(std::clamp<int64_t>(t - ct, INT32_MIN / 2, 0));
  run.BoxWidth = int(std::min<int64_t>(r - l, INT32_MAX / 2));
  run.BoxHeight = int(std::min<int64_t>(b - t, INT32_MAX / 2));
  run.Antialias = antialias;
  const bool ok = g.AnnotationTextPainter(raster.data(), w, h, stride, run);
  for (int y = 0; y < h; ++y)
    std::memcpy(dst.Scanline(int(ct) + y) + cl * 3, raster.data() + stride * y, size_t(w) * 3);
  if (!ok) why = "a text could not be drawn";
  return ok;
}

}  // namespace

bool TLXImagingAnnot::DrawToBitmap(TLXBitmap& bitmap, bool antialias, std::string* why) const {
  std::string fault;
  auto fail = [&](const std::string& reason) {
    if (fault.empty()) fault = reason;
  };
  try {
    if (bitmap.IsEmpty()) {
      if (why) *why = "there is no image to draw on";
      return false;
    }
    if (objects_.empty()) return true;
    if (bitmap.PixelFormat() != lx24RGB) {
      bitmap.SetPixelFormat(lx24RGB);
      if (bitmap.PixelFormat() != lx24RGB || bitmap.IsEmpty()) {
        if (why) *why = "the image cannot be converted to 24-bit colour";
        return false;
      }
    }
    TPainter painter(bitmap);
    for (const auto& o : objects_) {
      if (painter.OverBudget()) break;
      const TLXImagingObject& m = *o;
      const TRGB c1 = ToRGB(m.Color1());
      const int alpha = m.Highlighting() ? kHighlightAlpha : 255;
      int64_t l, t, r, b;
      Edges(m, l, t, r, b);
      switch (m.MarkType()) {
        case lxmImageEmbedded:
          if (m.Image && !m.Image->IsEmpty() && !DrawImage(bitmap, m, painter)) fail("an embedded picture cannot be drawn");
          break;
        case lxmStraightLine:
        case lxmFreehandLine: {
          // A point names a pixel: the stroke runs through pixel centres.
          std::vector<std::pair<double, double>> pts;
          const TRect rc = m.Bounds();
          if (m.Points.empty()) {
            pts = {{rc.Left + 0.5, rc.Top + 0.5}, {rc.Right + 0.5, rc.Bottom + 0.5}};
          } else {
            const size_t n = m.MarkType() == lxmStraightLine ? std::min<size_t>(2, m.Points.size()) : m.Points.size();
            pts.reserve(n);
            for (size_t i = 0; i < n; ++i)
              pts.emplace_back(double(rc.Left) + m.Points[i].X + 0.5, double(rc.Top) + m.Points[i].Y + 0.5);
          }
          painter.Polyline(pts, std::max(1, m.LineSize()), c1, alpha);
          break;
        }
        case lxmHollowRectangle:
          painter.Frame(l, t, r, b, std::max(1, m.LineSize()), c1, alpha);
          break;
        case lxmFilledRectangle:
          painter.Rect(l, t, r, b, c1, alpha);
          break;
        case lxmTypedText:
        case lxmTextFromFile:
        case lxmTextStamp:
        case lxmAttachANote: {
          std::string reason;
          if (!DrawText(bitmap, m, painter, antialias, reason)) fail(reason);
          break;
        }
        default:  // image references (never opened), and types this system does not draw
          break;
      }
    }
    if (painter.OverBudget()) fail("the marks need more drawing than a picture of this size allows");
  } catch (const std::bad_alloc&) {
    fail("out of memory drawing the annotations");
  }
  bitmap.Changed();
  if (why) *why = fault;
  return fault.empty();
}

}  // namespace lx
