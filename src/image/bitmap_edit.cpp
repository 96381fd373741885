// Editing operations of TLXBitmap: fills, rectangle copies, crop and canvas
// changes, and the alpha-channel operations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/color_row.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "image/bitmap.h"

namespace lx {

namespace {

// The bytes of one pixel of value v in format f (per the Fill rules); answers
// the byte count (0 for lx1g, which is handled as bits).
int FillPattern(TLXPixelFormat f, double value, uint8_t* p, bool& full) {
  int64_t v = f == lx32f ? 0 : Round(value);
  TColor col = TColor(v);
  TRGB rgb = ColorToRGB(col);
  bool white = (col & 0xFFFFFF) == 0xFFFFFF;
  switch (f) {
    case lx8p:
    case lx8g: p[0] = uint8_t(v); full = uint8_t(v) == 255; return 1;
    case lx16g: { uint16_t w = uint16_t(v); std::memcpy(p, &w, 2); full = w == 65535; return 2; }
    case lx24RGB: std::memcpy(p, &rgb, 3); full = white; return 3;
    case lx32f: { float fv = float(value); std::memcpy(p, &fv, 4); full = value == 1.0; return 4; }
    case lxCMYK: LXRgbToCmykRow(&rgb.b, 3, p, 1); full = white; return 4;
    case lxRGB48: {
      uint16_t w[3] = {uint16_t(rgb.r * 257), uint16_t(rgb.g * 257), uint16_t(rgb.b * 257)};
      std::memcpy(p, w, 6);
      full = white;
      return 6;
    }
    case lxCIELab: LXRgbToLabRow(&rgb.b, 3, p, 1); full = white; return 3;
    case lx32RGB:
      p[0] = rgb.r;  // red and blue exchanged: B, G, R from the colour's low bytes
      p[1] = rgb.g;
      p[2] = rgb.b;
      // The fourth byte comes from bits 24 to 31 of the colour, while full still looks only at the
      // low 24 bits.
      p[3] = uint8_t(col >> 24);
      std::swap(p[0], p[2]);
      full = white;
      return 4;
    // lx1g and any unlisted format write nothing and answer 0; the caller sets bits instead, and
    // any non-zero value counts as full.
    default: full = v != 0; return 0;
  }
}

// Fills pixels x1 to x2 inclusive with the n-byte pattern. n 0 sets or clears one bit per pixel,
// most significant bit first; n 1 is a single memset.
void FillSpan(uint8_t* row, int x1, int x2, const uint8_t* pat, int n, bool bit) {
  if (n == 0) {
    for (int x = x1; x <= x2; ++x) {
      if (bit) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
    }
    return;
  }
  if (n == 1) {
    std::memset(row + x1, pat[0], size_t(x2 - x1 + 1));
    return;
  }
  uint8_t* p = row + int64_t(x1) * n;
  for (int x = x1; x <= x2; ++x, p += n) std::memcpy(p, pat, size_t(n));
}

}  // namespace

// lx1g rows are set whole, padding bits included, and every other format goes through FillSpan.
// full_ is set from the pattern, so filling with white marks the image full and any other value
// clears it.
void TLXBitmap::Fill(double value) {
  if (IsEmpty()) return;
  uint8_t pat[8] = {};
  bool full = false;
  int n = FillPattern(pixelFormat_, value, pat, full);
  bool bit = n == 0 && Round(value) != 0;
  uint8_t am = accessMode_;
  SetAccessModeInternal(2);
  for (int y = 0; y < height_; ++y) {
    uint8_t* r = Scanline(y);
    if (n == 0) std::memset(r, bit ? 0xFF : 0, size_t(rowLen_));
    else FillSpan(r, 0, width_ - 1, pat, n, bit);
  }
  SetAccessModeInternal(am);
  full_ = full;
  Changed();
}

// Corners may come in either order and are inclusive. The rectangle is clipped to the image, and
// nothing happens when it lies wholly outside. A partial fill can only clear full_, never set it.
void TLXBitmap::FillRect(int x1, int y1, int x2, int y2, double value) {
  if (IsEmpty()) return;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  if (x1 > x2 || y1 > y2) return;
  uint8_t pat[8] = {};
  bool full = false;
  int n = FillPattern(pixelFormat_, value, pat, full);
  bool bit = n == 0 && Round(value) != 0;
  for (int y = y1; y <= y2; ++y) FillSpan(Scanline(y), x1, x2, pat, n, bit);
  if (!full) full_ = false;
  Changed();
}

// The destination origin is clamped into dst. A negative dx or dy moves the source start right or
// down by the same amount and shortens the copy. Example with dx -3, sx 10 and width 20: the
// source starts at 13, the destination at 0, 17 columns wide, then cut to what both bitmaps hold.
// When copyAlpha is set and this is not itself an alpha channel, the alpha channel is copied
// first, with the unclipped arguments.
void TLXBitmap::CopyRectTo(TLXBitmap& dst, int sx, int sy, int dx, int dy, int width, int height, bool copyAlpha,
                           bool elliptical) {
  if (&dst == this || IsEmpty() || dst.IsEmpty()) return;
  const int W = width_, H = height_, DW = dst.width_, DH = dst.height_;
  int dx2 = std::clamp(dx, 0, DW - 1), dy2 = std::clamp(dy, 0, DH - 1);
  int sx2 = dx < 0 ? std::min(std::max(sx - dx, 0), W - 1) : std::min(std::max(sx, 0), W - 1);
  int sy2 = dy < 0 ? std::min(std::max(sy - dy, 0), H - 1) : std::min(std::max(sy, 0), H - 1);
  int w = dx < 0 ? width + dx : width, h = dy < 0 ? height + dy : height;
  w = std::min({w, W - sx2, DW - dx2});
  h = std::min({h, H - sy2, DH - dy2});
  if (copyAlpha && alpha_ && !isAlphaChannel_) {
    TLXBitmap* da = dst.AlphaChannel();
    if (da) {
      alpha_->CopyRectTo(*da, sx, sy, dx, dy, width, height, false, elliptical);
      da->full_ = da->full_ && alpha_->full_;
    }
  }
  if (w > 0 && h > 0) {
    const TLXPixelFormat sf = pixelFormat_, df = dst.pixelFormat_;
    // When a pixel callback is set and the target is lx24RGB, the callback produces every pixel.
    // Format pairs not handled below copy nothing.
    if (pixelCallback_ && df == lx24RGB) {
      for (int i = 0; i < h; ++i) {
        uint8_t* d = dst.Scanline(dy2 + i);
        for (int x = 0; x < w; ++x) pixelCallback_(this, sx2 + x, d + int64_t(dx2 + x) * 3, sy2 + i);
      }
    } else if (sf == lx1g && df == lx1g) {
      for (int i = 0; i < h; ++i) {
        std::vector<uint8_t> s(Scanline(sy2 + i), Scanline(sy2 + i) + rowLen_);
        uint8_t* d = dst.Scanline(dy2 + i);
        for (int x = 0; x < w; ++x) {
          int sxp = sx2 + x, dxp = dx2 + x;
          bool b = (s[size_t(sxp >> 3)] >> (7 - (sxp & 7))) & 1;
          if (b) d[dxp >> 3] |= uint8_t(0x80 >> (dxp & 7));
          else d[dxp >> 3] &= uint8_t(~(0x80 >> (dxp & 7)));
        }
      }
    } else if (sf == lx1g && df == lx24RGB) {
      for (int i = 0; i < h; ++i) {
        std::vector<uint8_t> s(Scanline(sy2 + i), Scanline(sy2 + i) + rowLen_);
        uint8_t* d = dst.Scanline(dy2 + i);
        for (int x = 0; x < w; ++x) {
          int sxp = sx2 + x;
          std::memset(d + int64_t(dx2 + x) * 3, ((s[size_t(sxp >> 3)] >> (7 - (sxp & 7))) & 1) ? 255 : 0, 3);
        }
      }
    } else if (sf == df && bitCount_ >= 8) {
      const int bpp = bitCount_ / 8;
      std::vector<uint8_t> buf(size_t(w) * bpp);
      for (int i = 0; i < h; ++i) {
        int off = 0, len = w;
        // Elliptical copies give each row the width of an ellipse inscribed in the rectangle,
        // centred. Example h 3, w 10: rows 0 and 2 have t -1 and 1, q 0.75, a = round(8.66) = 9
        // and offset 0; row 1 copies all 10.
        if (elliptical) {
          double t = i + 1 - (h + 1) / 2.0;
          double q = 1.0 - 4.0 * t * t / (double(h + 1) * (h + 1));
          int a = int(Round(std::sqrt(std::max(q, 0.0)) * w));
          off = (w - a) / 2;
          len = a;
        }
        if (len <= 0) continue;
        std::memcpy(buf.data(), PixelPointer(sy2 + i, sx2 + off, len), size_t(len) * bpp);
        std::memcpy(dst.PixelPointer(dy2 + i, dx2 + off, len), buf.data(), size_t(len) * bpp);
      }
    }
  }
  dst.Changed();
}

// Corners are inclusive, and cropping to the whole image does nothing. The kept part goes to a new
// bitmap of the same format, with its palette for lx8p. The alpha channel is cropped into an 8-bit
// copy that keeps its full_ flag, and the image then takes over the new rows.
void TLXBitmap::Crop(int x1, int y1, int x2, int y2) {
  if (IsEmpty() || x2 < x1 || y2 < y1) return;
  if (x1 == 0 && y1 == 0 && x2 == width_ - 1 && y2 == height_ - 1) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  if (x2 < x1 || y2 < y1) return;
  int w = x2 - x1 + 1, h = y2 - y1 + 1;
  TLXBitmap part;
  part.minFileSize_ = minFileSize_;
  if (!part.Allocate(w, h, pixelFormat_)) return;
  if (pixelFormat_ == lx8p) CopyPaletteTo(part);
  CopyRectTo(part, x1, y1, 0, 0, w, h);
  if (alpha_) {
    TLXBitmap a;
    a.minFileSize_ = minFileSize_;
    if (a.Allocate(w, h, lx8g)) {
      alpha_->CopyRectTo(a, x1, y1, 0, 0, w, h);
      bool full = alpha_->full_;
      alpha_->AssignImage(a);
      alpha_->full_ = full;
    }
  }
  AssignImage(part);
}

// A virtual image is just resized. Alignment 0 keeps the image at the left or top, 1 centres it,
// and 2 puts it at the right or bottom. Offsets go negative when the canvas shrinks, and
// CopyRectTo clips. Example, width 100 to 150: offset 0, 25 or 50; 100 to 80 centred gives -10,
// dropping 10 columns on each side.
void TLXBitmap::ResizeCanvas(int newWidth, int newHeight, int hAlign, int vAlign, int alphaFill, double fill) {
  if (IsVirtual()) {
    Resize(newWidth, newHeight);
    return;
  }
  if (newWidth <= 0 || newHeight <= 0 || IsEmpty()) return;
  auto offset = [](int align, int nw, int ow) { return align == 1 ? (nw - ow) / 2 : align == 2 ? nw - ow : 0; };
  int ox = offset(hAlign, newWidth, width_), oy = offset(vAlign, newHeight, height_);
  TLXBitmap old;
  // The old storage moves into old; when the new canvas cannot be allocated it moves back, and the
  // image is unchanged.
  MoveStorageRaw(old);
  CopyDisplayFieldsTo(old);
  needsAllocation_ = true;
  if (!Allocate(newWidth, newHeight, old.pixelFormat_)) {
    old.MoveStorageRaw(*this);
    return;
  }
  if (!old.palette_.empty()) old.CopyPaletteTo(*this);
  // The canvas is filled before the old rows are copied on top. The alpha channel likewise gets
  // alphaFill first, then the old alpha at the same offset.
  Fill(fill);
  old.CopyRectTo(*this, 0, 0, ox, oy, old.width_, old.height_);
  if (old.alpha_) {
    TLXBitmap* a = AlphaChannel();
    a->Fill(alphaFill);
    old.alpha_->CopyRectTo(*a, 0, 0, ox, oy, old.width_, old.height_);
    a->full_ = a->full_ && old.alpha_->full_;
  }
  isAlphaChannel_ = old.isAlphaChannel_;
  full_ = false;
  Changed();
}

// Margins may be negative, which removes rows or columns. When they remove the whole image, a
// fresh canvas is filled instead. Otherwise each side is one ResizeCanvas; the left and top ones
// anchor the image at the right or bottom, so the new space opens on that side. Example: left 10
// on width 100 resizes to 110 with offset 10.
void TLXBitmap::EnlargeBy(int left, int top, int right, int bottom, int alphaFill, double fill) {
  if (IsEmpty()) return;
  int nw = width_ + left + right, nh = height_ + top + bottom;
  if (nw <= 0 || nh <= 0) return;
  if (width_ + left <= 0 || width_ + right <= 0 || height_ + top <= 0 || height_ + bottom <= 0 ||
      left + width_ + std::min(right, 0) <= 0 || top + height_ + std::min(bottom, 0) <= 0) {
    // The margins remove the whole image: start over with a filled canvas.
    bool hadAlpha = alpha_ != nullptr;
    TLXPixelFormat f = pixelFormat_;
    std::vector<TRGB> pal = palette_;
    needsAllocation_ = true;
    if (!Allocate(nw, nh, f)) return;
    if (f == lx8p) palette_ = pal;
    Fill(fill);
    if (hadAlpha) AlphaChannel()->Fill(alphaFill);
    return;
  }
  if (left != 0) ResizeCanvas(width_ + left, height_, 2, 0, alphaFill, fill);
  if (top != 0) ResizeCanvas(width_, height_ + top, 0, 2, alphaFill, fill);
  if (right != 0) ResizeCanvas(width_ + right, height_, 0, 0, alphaFill, fill);
  if (bottom != 0) ResizeCanvas(width_, height_ + bottom, 0, 0, alphaFill, fill);
}

// Copies r (inclusive corners, in any order) with its alpha into tmp. It then optionally fills the
// old area, setting its alpha to 0, and pastes tmp with its top-left corner at dx, dy.
void TLXBitmap::MoveRegion(TRect r, int dx, int dy, bool fillOld, double fill) {
  if (IsEmpty()) return;
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  int w = r.Right - r.Left + 1, h = r.Bottom - r.Top + 1;
  TLXBitmap tmp;
  tmp.minFileSize_ = minFileSize_;
  if (!tmp.Allocate(w, h, pixelFormat_)) return;
  if (pixelFormat_ == lx8p) CopyPaletteTo(tmp);
  CopyRectTo(tmp, r.Left, r.Top, 0, 0, w, h, true);
  if (fillOld) {
    FillRect(r.Left, r.Top, r.Right, r.Bottom, fill);
    if (alpha_) alpha_->FillRect(r.Left, r.Top, r.Right, r.Bottom, 0);
  }
  tmp.CopyRectTo(*this, 0, 0, dx, dy, w, h, alpha_ != nullptr);
}

// ---------------------------------------------------------------------------
// Alpha

void TLXBitmap::UpdateFull() {
  // full_ becomes true only when every pixel byte of every row is 255; n is the row length at an
  // alignment of 8. lx1g rows whose width is not a multiple of 8 are checked bit by bit, so the
  // padding bits of the last byte do not count; width 10, for example, checks 10 bits of 2 bytes.
  // An empty image is never full.
  bool full = true;
  int64_t n = LXRowLen(width_, bitCount_, 8);
  uint8_t am = accessMode_;
  SetAccessModeInternal(1);
  for (int y = 0; y < height_ && full; ++y) {
    const uint8_t* r = Scanline(y);
    if (pixelFormat_ == lx1g && (width_ & 7)) {
      for (int x = 0; x < width_; ++x)
        if (!((r[x >> 3] >> (7 - (x & 7))) & 1)) { full = false; break; }
      continue;
    }
    for (int64_t i = 0; i < n; ++i)
      if (r[i] != 255) { full = false; break; }
  }
  SetAccessModeInternal(am);
  full_ = full && !IsEmpty();
}

// Runs the same scan as UpdateFull, looking for any non-zero pixel byte or bit.
bool TLXBitmap::IsAllZero() {
  int64_t n = LXRowLen(width_, bitCount_, 8);
  uint8_t am = accessMode_;
  SetAccessModeInternal(1);
  bool zero = true;
  for (int y = 0; y < height_ && zero; ++y) {
    const uint8_t* r = Scanline(y);
    if (pixelFormat_ == lx1g && (width_ & 7)) {
      for (int x = 0; x < width_; ++x)
        if ((r[x >> 3] >> (7 - (x & 7))) & 1) { zero = false; break; }
      continue;
    }
    for (int64_t i = 0; i < n; ++i)
      if (r[i] != 0) { zero = false; break; }
  }
  SetAccessModeInternal(am);
  return zero;
}

// Works on this bitmap when it is an alpha channel, otherwise on its alpha channel, and a null
// mask makes everything opaque. An lx1g target takes a bilevel mask byte for byte, since both pack
// the most significant bit first, and thresholds an 8-bit mask at 128. An 8-bit target gets 255 or
// 0 from a bilevel mask and the raw value otherwise. Only the area both share is written.
void TLXBitmap::AlphaFromMask(const TLXMask* mask) {
  TLXBitmap* a = isAlphaChannel_ ? this : AlphaChannel();
  if (!a) return;
  if (!mask) {
    a->Fill(255);
    return;
  }
  // The image's alpha channel stays 8-bit whatever the mask: a bilevel mask
  // gives 0 and 255.
  const bool bilevel = mask->BitsPerPixel() == 1;
  if (a != this) {
    a->Allocate(width_, height_, lx8g);
    if (a->IsEmpty()) return;
  }
  int w = std::min(a->width_, mask->Width()), h = std::min(a->height_, mask->Height());
  for (int y = 0; y < h; ++y) {
    uint8_t* d = a->Scanline(y);
    const uint8_t* s = mask->Scanline(y);
    if (!d) continue;
    if (a->pixelFormat_ == lx1g) {
      if (bilevel) std::memcpy(d, s, size_t(std::min(a->rowLen_, mask->RowLen())));
      else
        for (int x = 0; x < w; ++x)
          d[x >> 3] = uint8_t(mask->GetPixel(x, y) >= 128 ? d[x >> 3] | (0x80 >> (x & 7)) : d[x >> 3] & ~(0x80 >> (x & 7)));
    } else {
      for (int x = 0; x < w; ++x) d[x] = bilevel ? (mask->GetPixel(x, y) ? 255 : 0) : mask->GetPixel(x, y);
    }
  }
  a->UpdateFull();
}

// Only lx1g, lx8g and lx24RGB images give a mask: 1-bit for lx1g, 8-bit otherwise. A 24-bit pixel
// gives a quarter of its GreyOf value. Only non-zero values are written, so only they widen the
// mask's bounds.
std::unique_ptr<TLXMask> TLXBitmap::MaskFromImage() {
  if (pixelFormat_ != lx1g && pixelFormat_ != lx8g && pixelFormat_ != lx24RGB) return nullptr;
  auto m = std::make_unique<TLXMask>(width_, height_, pixelFormat_ == lx1g ? 1 : 8);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* s = Scanline(y);
    for (int x = 0; x < width_; ++x) {
      uint8_t v;
      if (pixelFormat_ == lx1g) v = ((s[x >> 3] >> (7 - (x & 7))) & 1) ? 1 : 0;
      else if (pixelFormat_ == lx8g) v = s[x];
      else v = uint8_t(GreyOf(s[3 * x + 2], s[3 * x + 1], s[3 * x]) / 4);
      if (v) m->SetPixel(x, y, v);
    }
  }
  return m;
}

// Blends the image onto a background colour by its alpha: out = bg + ((p - bg) * a * 1024 >> 18),
// that is (p - bg) * a / 256. Example p 200, bg 0, a 128: 200 * 131072 >> 18 = 100. An alpha
// channel of another format or size goes through ReplaceAlphaChannel first.
void TLXBitmap::MergeAlphaWithColor(uint32_t packedBackground) {
  if (pixelFormat_ != lx24RGB || !alpha_) return;
  if (alpha_->PixelFormat() != lx8g || alpha_->Width() != width_ || alpha_->Height() != height_)
    ReplaceAlphaChannel(std::move(alpha_));
  if (!alpha_) return;
  TRGB bg = UnpackRGB(packedBackground);
  for (int y = 0; y < height_; ++y) {
    std::vector<uint8_t> a(alpha_->Scanline(y), alpha_->Scanline(y) + width_);
    TRGB* p = reinterpret_cast<TRGB*>(Scanline(y));
    for (int x = 0; x < width_; ++x) {
      int64_t f = int64_t(a[size_t(x)]) * 1024;
      p[x].b = uint8_t(bg.b + ((int64_t(p[x].b) - bg.b) * f >> 18));
      p[x].g = uint8_t(bg.g + ((int64_t(p[x].g) - bg.g) * f >> 18));
      p[x].r = uint8_t(bg.r + ((int64_t(p[x].r) - bg.r) * f >> 18));
    }
  }
  Changed();
}

// Works on a copy of the alpha channel. With width above 0, four ramp passes limit each value to a
// ramp that starts at 0 at every edge, or at a lower value it meets, and climbs by 256 / width per
// pixel. Example with width 4 and a row of five 255s: the left pass gives 64, 128, 192, 255, 255;
// the right pass then gives 64, 128, 192, 128, 64.
void TLXBitmap::FeatherAlphaEdges(int width) {
  if (isAlphaChannel_ || !alpha_ || alpha_->IsEmpty()) return;
  TLXBitmap& A = *alpha_;
  const int w = A.width_, h = A.height_;
  // Work on a memory copy: the column ramps need every row at once.
  std::vector<uint8_t> a(size_t(w) * h);
  for (int y = 0; y < h; ++y) std::memcpy(&a[size_t(y) * w], A.Scanline(y), size_t(w));
  auto at = [&](int x, int y) -> uint8_t& { return a[size_t(y) * w + x]; };
  if (width > 0) {
    const int step = 256 / width;
    auto ramp = [&](uint8_t& s, int& r) {
      if (r < s) {
        r = std::min(r + step, 255);
        s = uint8_t(r);
      } else {
        r = s;
      }
    };
    for (int y = 0; y < h; ++y) {
      int r = 0;
      for (int x = 0; x < w; ++x) ramp(at(x, y), r);
      r = 0;
      for (int x = w - 1; x >= 0; --x) ramp(at(x, y), r);
    }
    for (int x = 0; x < w; ++x) {
      int r = 0;
      for (int y = 0; y < h; ++y) ramp(at(x, y), r);
      r = 0;
      for (int y = h - 1; y >= 0; --y) ramp(at(x, y), r);
    }
  }
  std::vector<uint8_t> c = a;
  auto cat = [&](int x, int y) -> int { return c[size_t(y) * w + x]; };
  // Each non-zero value then becomes the mean of its four neighbours in the snapshot c. Positions
  // past the left and right edges count as 0, while the top and bottom rows reuse their own value.
  // Zero values stay as they are.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!cat(x, y)) continue;
      int left = x > 0 ? cat(x - 1, y) : 0, right = x < w - 1 ? cat(x + 1, y) : 0;
      int above = cat(x, y > 0 ? y - 1 : y), below = cat(x, y < h - 1 ? y + 1 : y);
      at(x, y) = uint8_t((left + right + above + below) / 4);
    }
  for (int y = 0; y < h; ++y) std::memcpy(A.Scanline(y), &a[size_t(y) * w], size_t(w));
  A.full_ = false;
  Changed();
}

// Combines the source's alpha into this one's, one byte per pixel, over srcRect (inclusive)
// clipped as in CopyRectTo. Mode 0 takes the maximum and 1 the minimum. Mode 2 adds factor *
// source, capped at 255, and 3 subtracts it, floored at 0. Mode 4 replaces values where the source
// is non-zero, and other modes leave values as they are. Example: mode 2, factor 0.5, 200 and 100
// give 250.
void TLXBitmap::CombineAlpha(TLXBitmap& src, int dx, int dy, TRect srcRect, int mode, double factor) {
  TLXBitmap* d = isAlphaChannel_ ? this : AlphaChannel();
  TLXBitmap* s = src.isAlphaChannel_ ? &src : src.AlphaChannel();
  if (!d || !s || d->IsEmpty() || s->IsEmpty()) return;
  const int W = s->width_, H = s->height_, DW = d->width_, DH = d->height_;
  int sx = srcRect.Left, sy = srcRect.Top, width = srcRect.Right - srcRect.Left + 1,
      height = srcRect.Bottom - srcRect.Top + 1;
  int dx2 = std::clamp(dx, 0, DW - 1), dy2 = std::clamp(dy, 0, DH - 1);
  int sx2 = dx < 0 ? std::min(std::max(sx - dx, 0), W - 1) : std::min(std::max(sx, 0), W - 1);
  int sy2 = dy < 0 ? std::min(std::max(sy - dy, 0), H - 1) : std::min(std::max(sy, 0), H - 1);
  int w = std::min({dx < 0 ? width + dx : width, W - sx2, DW - dx2});
  int h = std::min({dy < 0 ? height + dy : height, H - sy2, DH - dy2});
  std::vector<uint8_t> srow(size_t(std::max(w, 0)));
  for (int i = 0; i < h; ++i) {
    std::memcpy(srow.data(), s->Scanline(sy2 + i) + sx2, size_t(w));
    uint8_t* dr = d->Scanline(dy2 + i) + dx2;
    for (int x = 0; x < w; ++x) {
      int sv = srow[size_t(x)], dv = dr[x];
      switch (mode) {
        case 0: dv = std::max(dv, sv); break;
        case 1: dv = std::min(dv, sv); break;
        case 2: dv = int(std::min<int64_t>(255, dv + Round(factor * sv))); break;
        case 3: dv = int(std::max<int64_t>(0, dv - Round(factor * sv))); break;
        case 4: if (sv != 0) dv = ClampByte(Round(factor * sv)); break;
        default: break;
      }
      dr[x] = uint8_t(dv);
    }
  }
  d->full_ = false;
  Changed();
}

// Acts only on lx32RGB images that are not themselves alpha channels. toAlpha copies each pixel's
// fourth byte into the alpha channel, noting whether all of them are 255, and with convert then
// turns the image into lx24RGB. Otherwise the alpha values are written back into the fourth bytes.
void TLXBitmap::AlphaToFourthByte(bool toAlpha, bool convert) {
  if (pixelFormat_ != lx32RGB || isAlphaChannel_) return;
  if (toAlpha) {
    TLXBitmap* a = AlphaChannel();
    bool full = true;
    for (int y = 0; y < height_; ++y) {
      std::vector<uint8_t> row(Scanline(y), Scanline(y) + rowLen_);
      uint8_t* d = a->Scanline(y);
      for (int x = 0; x < width_; ++x) {
        d[x] = row[size_t(x) * 4 + 3];
        full = full && d[x] == 255;
      }
    }
    a->full_ = full;
    if (convert) SetPixelFormat(lx24RGB);
  } else if (alpha_) {
    for (int y = 0; y < height_; ++y) {
      std::vector<uint8_t> arow(alpha_->Scanline(y), alpha_->Scanline(y) + width_);
      uint8_t* d = Scanline(y);
      for (int x = 0; x < width_; ++x) d[size_t(x) * 4 + 3] = arow[size_t(x)];
    }
  }
  Changed();
}

// ---------------------------------------------------------------------------
// TLXMask

void TLXMask::Allocate(int width, int height, int bitsPerPixel) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  bpp_ = bitsPerPixel == 1 ? 1 : 8;
  rowLen_ = LXRowLen(width_, bpp_, 32);
  bits_.assign(size_t(rowLen_ * height_), 0);
  x1_ = INT32_MAX;
  y1_ = x2_ = y2_ = 0;
  Full = false;
}

// Rows are stored bottom-up: with height 4, row 0 starts at 3 * rowLen_.
uint8_t* TLXMask::Scanline(int row) { return bits_.data() + int64_t(height_ - 1 - row) * rowLen_; }

uint8_t TLXMask::GetPixel(int x, int y) const {
  const uint8_t* r = Scanline(y);
  // A 1-bit pixel reads as 255 or 0.
  if (bpp_ == 1) return (r[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  return r[x];
}

// Setting a non-zero value grows the bounds, and the first such value starts them. Clearing a
// pixel never shrinks them; SyncBounds recomputes them.
void TLXMask::SetPixel(int x, int y, uint8_t v) {
  uint8_t* r = Scanline(y);
  if (bpp_ == 1) {
    if (v) r[x >> 3] |= uint8_t(0x80 >> (x & 7)); else r[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
  } else {
    r[x] = v;
  }
  if (v) {
    if (x1_ == INT32_MAX) { x1_ = x2_ = x; y1_ = y2_ = y; }
    x1_ = std::min(x1_, x); x2_ = std::max(x2_, x); y1_ = std::min(y1_, y); y2_ = std::max(y2_, y);
  }
}

void TLXMask::Empty() {
  std::fill(bits_.begin(), bits_.end(), 0);
  x1_ = INT32_MAX;
  y1_ = x2_ = y2_ = 0;
  Full = false;
}

// A 1-bit mask sets every bit for any non-zero v. Full holds for a 1-bit mask or v 255. The bounds
// cover the whole mask unless v is 0 or the mask is empty.
void TLXMask::Fill(uint8_t v) {
  if (bpp_ == 1) std::fill(bits_.begin(), bits_.end(), v ? 0xFF : 0);
  else std::fill(bits_.begin(), bits_.end(), v);
  if (v && width_ > 0 && height_ > 0) {
    x1_ = 0; y1_ = 0; x2_ = width_ - 1; y2_ = height_ - 1;
    Full = bpp_ == 1 || v == 255;
  } else {
    x1_ = INT32_MAX;
    Full = false;
  }
}

// Rebuilds the bounds from scratch by reading every pixel.
void TLXMask::SyncBounds() {
  x1_ = INT32_MAX;
  y1_ = x2_ = y2_ = 0;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      if (GetPixel(x, y)) {
        if (x1_ == INT32_MAX) { x1_ = x2_ = x; y1_ = y2_ = y; }
        x1_ = std::min(x1_, x); x2_ = std::max(x2_, x); y1_ = std::min(y1_, y); y2_ = std::max(y2_, y);
      }
}

}  // namespace lx
