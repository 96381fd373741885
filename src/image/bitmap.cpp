#include "image/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/exception.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "io/params.h"

namespace lx {

int LXBitCountOf(TLXPixelFormat f) {
  static const int bits[kPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
  return f < kPixelFormatCount ? bits[f] : 0;
}

int LXChannelCountOf(TLXPixelFormat f) {
  static const int ch[kPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
  return f < kPixelFormatCount ? ch[f] : 0;
}

int64_t LXRowLen(int64_t width, int bitCount, int rowAlign) {
  if (rowAlign == 32) return ((width * bitCount + 31) / 32) * 4;
  if (rowAlign <= 0) rowAlign = 8;
  return ((width * bitCount + rowAlign - 1) / rowAlign) * (rowAlign / 8);
}

TLXBitmap::TLXBitmap() = default;

TLXBitmap::TLXBitmap(int width, int height, TLXPixelFormat format) { Allocate(width, height, format); }

TLXBitmap::~TLXBitmap() { FreeStorage(true); }

void TLXBitmap::FreeStorage(bool withAlpha) {
  if (withAlpha) alpha_.reset();
  palette_.clear();
  std::free(memBlock_);
  memBlock_ = memBase_ = nullptr;
  width_ = height_ = bitCount_ = channelCount_ = 0;
  rowLen_ = 0;
  full_ = false;
}

void TLXBitmap::FreeImage(bool withAlpha) {
  FreeStorage(withAlpha);
  pixelFormat_ = lxNone;
  needsAllocation_ = true;
}

bool TLXBitmap::BuildStorage() {
  if (width_ <= 0 || height_ <= 0 || pixelFormat_ == lxNone) return false;
  if (pixelFormat_ == lx8p) palette_.assign(256, TRGB{});
  bitCount_ = LXBitCountOf(pixelFormat_);
  channelCount_ = LXChannelCountOf(pixelFormat_);
  rowLen_ = LXRowLen(width_, bitCount_, rowAlign_);
  int64_t size = rowLen_ * int64_t(height_);
  location_ = lxMemory;
  memBlock_ = static_cast<uint8_t*>(std::malloc(size_t(size) + 128));
  if (!memBlock_) return false;
  memBase_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memBlock_) + 63) & ~uintptr_t(63));
  full_ = false;
  return true;
}

bool TLXBitmap::Allocate(int width, int height, TLXPixelFormat format) {
  if (!needsAllocation_ && width == width_ && height == height_ && format == pixelFormat_) return true;
  FreeStorage(true);
  width_ = width;
  height_ = height;
  pixelFormat_ = format;
  bool ok = BuildStorage();
  if (!ok) {
    width_ = height_ = 0;
    rowLen_ = 0;
  }
  needsAllocation_ = false;
  Changed();
  return ok;
}

bool TLXBitmap::AllocateFilled(int width, int height, int alpha, TColor colour) {
  if (!Allocate(width, height, lx24RGB)) return false;
  Fill(double(colour));
  if (alpha < 255) AlphaChannel()->Fill(alpha);
  return true;
}

uint8_t* TLXBitmap::Scanline(int row) {
  if (topDown_) row = height_ - 1 - row;
  return memBase_ + int64_t(height_ - 1 - row) * rowLen_;
}

uint8_t* TLXBitmap::PixelPointer(int row, int col, int count) {
  (void)count;
  return Scanline(row) + int64_t(col) * bitCount_ / 8;
}

TRGB TLXBitmap::GetPixelRGB(int x, int y) {
  switch (pixelFormat_) {
    case lx1g: { uint8_t v = Pixels1(x, y) ? 255 : 0; return TRGB{v, v, v}; }
    case lx8p: return GetPaletteEntry(Pixels8(x, y));
    case lx8g: { uint8_t v = Pixels8(x, y); return TRGB{v, v, v}; }
    case lx16g: { uint8_t v = uint8_t(Pixels16(x, y) >> 8); return TRGB{v, v, v}; }
    case lx24RGB: return Pixels24(x, y);
    case lx32f: { uint8_t v = ClampByte(Round(Pixels32f(x, y) * 255.0)); return TRGB{v, v, v}; }
    case lxRGB48: { TRGB48 p = Pixels48(x, y); return TRGB{uint8_t(p.b >> 8), uint8_t(p.g >> 8), uint8_t(p.r >> 8)}; }
    case lx32RGB: { const uint8_t* p = Pixels32(x, y); return TRGB{p[0], p[1], p[2]}; }
    case lxCMYK: {
      const uint8_t* p = Pixels32(x, y);
      return TRGB{uint8_t(p[2] * p[3] / 255), uint8_t(p[1] * p[3] / 255), uint8_t(p[0] * p[3] / 255)};
    }
    default: return TRGB{};
  }
}

void TLXBitmap::SetPixelRGB(int x, int y, uint32_t packed) {
  TRGB c = UnpackRGB(packed);
  switch (pixelFormat_) {
    case lx1g: SetPixels1(x, y, packed & 0xFFFFFF); break;
    case lx8g: Pixels8(x, y) = uint8_t(GreyOf(c.r, c.g, c.b)); break;
    case lx16g: Pixels16(x, y) = uint16_t(GreyOf(c.r, c.g, c.b) * 257); break;
    case lx32f: Pixels32f(x, y) = float(GreyOf(c.r, c.g, c.b) / 255.0); break;
    case lx24RGB: Pixels24(x, y) = c; break;
    case lxRGB48: Pixels48(x, y) = TRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)}; break;
    case lx32RGB: { uint8_t* p = Pixels32(x, y); p[0] = c.b; p[1] = c.g; p[2] = c.r; p[3] = 255; break; }
    case lxCMYK: {
      uint8_t* p = Pixels32(x, y);
      int k = std::max({c.r, c.g, c.b});
      if (k == 0) { p[0] = p[1] = p[2] = 255; p[3] = 0; }
      else { p[0] = uint8_t(c.r * 255 / k); p[1] = uint8_t(c.g * 255 / k); p[2] = uint8_t(c.b * 255 / k); p[3] = uint8_t(k); }
      break;
    }
    default: break;
  }
}

uint8_t TLXBitmap::GetAlpha(int x, int y) {
  if (isAlphaChannel_) return Pixels8(x, y);
  return alpha_ ? alpha_->Pixels8(x, y) : 255;
}

void TLXBitmap::SetAlpha(int x, int y, uint8_t a) {
  TLXBitmap* al = isAlphaChannel_ ? this : AlphaChannel();
  if (!al) return;
  al->Pixels8(x, y) = a;
  if (a != 255) al->full_ = false;
}

TRGB TLXBitmap::GetPaletteEntry(int index) const {
  if (index < 0 || index >= int(palette_.size())) return TRGB{};
  return palette_[size_t(index)];
}

void TLXBitmap::SetPaletteEntry(int index, TRGB c) {
  if (index < 0 || index >= int(palette_.size())) return;
  palette_[size_t(index)] = c;
}

void TLXBitmap::CopyPaletteTo(TLXBitmap& dst) const {
  dst.palette_ = palette_;
  dst.paletteUsed_ = paletteUsed_;
}

TLXBitmap* TLXBitmap::AlphaChannel() {
  if (isAlphaChannel_) return nullptr;
  if (!alpha_) {
    alpha_ = std::make_unique<TLXBitmap>();
    alpha_->isAlphaChannel_ = true;
    alpha_->Allocate(width_, height_, lx8g);
    alpha_->Fill(255);
  }
  return alpha_.get();
}

void TLXBitmap::RemoveAlphaChannel(bool merge, uint32_t packedBackground) {
  if (merge && alpha_ && pixelFormat_ == lx24RGB) {
    TRGB bg = UnpackRGB(packedBackground);
    for (int y = 0; y < height_; ++y) {
      TRGB* p = reinterpret_cast<TRGB*>(Scanline(y));
      const uint8_t* a = alpha_->Scanline(y);
      for (int x = 0; x < width_; ++x) {
        int64_t f = int64_t(a[x]) * 1024;
        p[x].b = uint8_t(bg.b + ((int64_t(p[x].b) - bg.b) * f >> 18));
        p[x].g = uint8_t(bg.g + ((int64_t(p[x].g) - bg.g) * f >> 18));
        p[x].r = uint8_t(bg.r + ((int64_t(p[x].r) - bg.r) * f >> 18));
      }
    }
  }
  alpha_.reset();
}

void TLXBitmap::ReplaceAlphaChannel(std::unique_ptr<TLXBitmap> alpha) {
  alpha_ = std::move(alpha);
  if (alpha_) alpha_->isAlphaChannel_ = true;
}

std::unique_ptr<TLXBitmap> TLXBitmap::DetachAlphaChannel(bool create) {
  if (create) AlphaChannel();
  return std::move(alpha_);
}

void TLXBitmap::UpdateFull() {
  bool full = true;
  int64_t n = LXRowLen(width_, bitCount_, 8);
  for (int y = 0; y < height_ && full; ++y) {
    const uint8_t* r = Scanline(y);
    for (int64_t i = 0; i < n; ++i)
      if (r[i] != 255) { full = false; break; }
  }
  full_ = full;
}

void TLXBitmap::AlphaFromMask(const TLXMask* mask) {
  TLXBitmap* a = AlphaChannel();
  if (!a) return;
  if (!mask) { a->Fill(255); return; }
  int w = std::min(width_, mask->Width()), h = std::min(height_, mask->Height());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) a->Pixels8(x, y) = mask->GetPixel(x, y);
  a->UpdateFull();
}

void TLXBitmap::SetPixelFormat(TLXPixelFormat format) {
  if (format == pixelFormat_) return;
  // Generic path over GetPixelRGB/SetPixelRGB; exact per-pair rules live in the converter.
  TLXBitmap tmp;
  tmp.Allocate(width_, height_, format);
  if (format == lx8p) throw ELXException("Conversion to lx8p needs the quantizer");
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) tmp.SetPixelRGB(x, y, PackRGB(GetPixelRGB(x, y)));
  auto alpha = std::move(alpha_);
  Assign(tmp);
  alpha_ = std::move(alpha);
}

void TLXBitmap::Assign(const TLXBitmap& src) {
  needsAllocation_ = true;
  FreeStorage(true);
  width_ = src.width_;
  height_ = src.height_;
  pixelFormat_ = src.pixelFormat_;
  rowAlign_ = src.rowAlign_;
  if (BuildStorage()) {
    int64_t n = std::min(rowLen_, src.rowLen_);
    for (int y = 0; y < height_; ++y) std::memcpy(Scanline(y), src.Scanline(y), size_t(n));
  } else {
    width_ = height_ = 0;
  }
  full_ = src.full_;
  needsAllocation_ = false;
  if (!isAlphaChannel_ && src.alpha_) {
    AlphaChannel()->Assign(*src.alpha_);
    alpha_->isAlphaChannel_ = true;
  }
  src.CopyPaletteTo(*this);
  bilevelMethod_ = src.bilevelMethod_;
  DisplayRangeMin = src.DisplayRangeMin;
  DisplayRangeMax = src.DisplayRangeMax;
  std::copy(src.ChannelOffsets, src.ChannelOffsets + 4, ChannelOffsets);
  DisplayFlag = src.DisplayFlag;
  Contrast = src.Contrast;
  if (params_ && src.params_) params_->Assign(*src.params_);
  Changed();
}

void TLXBitmap::Fill(double value) {
  if (IsEmpty()) return;
  int64_t v = pixelFormat_ == lx32f ? 0 : Round(value);
  for (int y = 0; y < height_; ++y) {
    uint8_t* r = Scanline(y);
    switch (pixelFormat_) {
      case lx1g: std::memset(r, v ? 0xFF : 0, size_t(rowLen_)); break;
      case lx8p:
      case lx8g: std::memset(r, int(uint8_t(v)), size_t(rowLen_)); break;
      case lx16g: std::fill_n(reinterpret_cast<uint16_t*>(r), width_, uint16_t(v)); break;
      case lx32f: std::fill_n(reinterpret_cast<float*>(r), width_, float(value)); break;
      case lx24RGB: std::fill_n(reinterpret_cast<TRGB*>(r), width_, ColorToRGB(TColor(v))); break;
      default:
        for (int x = 0; x < width_; ++x) SetPixelRGB(x, y, PackRGB(ColorToRGB(TColor(v))));
    }
  }
  switch (pixelFormat_) {
    case lx1g: full_ = v != 0; break;
    case lx8p: case lx8g: full_ = uint8_t(v) == 255; break;
    case lx16g: full_ = uint16_t(v) == 65535; break;
    case lx32f: full_ = value == 1.0; break;
    default: full_ = (TColor(v) & 0xFFFFFF) == 0xFFFFFF;
  }
  Changed();
}

void TLXBitmap::Changed() {
  modified_ = true;
  if (OnChanged) OnChanged(this);
}

void TLXBitmap::SetParamsEnabled(bool v) {
  if (v && !params_) params_ = std::make_unique<TIOParams>(this);
  if (!v) params_.reset();
}

void TLXMask::Allocate(int width, int height, int bitsPerPixel) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  bpp_ = bitsPerPixel == 1 ? 1 : 8;
  rowLen_ = LXRowLen(width_, bpp_, 32);
  bits_.assign(size_t(rowLen_ * height_), 0);
  x1_ = INT32_MAX;
  Full = false;
}

uint8_t* TLXMask::Scanline(int row) { return bits_.data() + int64_t(height_ - 1 - row) * rowLen_; }

uint8_t TLXMask::GetPixel(int x, int y) const {
  const uint8_t* r = Scanline(y);
  if (bpp_ == 1) return (r[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  return r[x];
}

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

}  // namespace lx
