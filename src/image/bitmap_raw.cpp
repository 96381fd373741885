// The container's raw layout ("TLXBITMAPRAW"): header fields, rows as
// Scanline gives them, and the optional alpha rows. Also used on the clipboard.
#include <cstring>
#include <vector>

#include "core/byte_reader.h"
#include "core/limits.h"
#include "core/stream.h"
#include "core/stream_writer.h"
#include "image/bitmap.h"

namespace lx {

namespace {
const char kRawMagic[12] = {'T', 'L', 'X', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
}

int64_t TLXBitmap::RawSize() {
  int64_t size = 76 + 3 * int64_t(palette_.size()) + rowLen_ * height_;
  if (alpha_) size += alpha_->rowLen_ * alpha_->height_ + 1;
  return size;
}

void TLXBitmap::SaveRawToStream(TLXStream& s, bool preallocate) {
  TLXStreamWriter w(s);
  w.Bytes(kRawMagic, 12);
  w.I32LE(0);
  w.I32LE(int32_t(palette_.size()));
  if (!palette_.empty()) w.Bytes(palette_.data(), int64_t(palette_.size()) * 3);
  w.I32LE(width_);
  w.I32LE(height_);
  w.U8(pixelFormat_);
  w.U8(full_ ? 1 : 0);
  w.I32LE(paletteUsed_);
  w.F64LE(DisplayRangeMin);
  w.F64LE(DisplayRangeMax);
  for (int32_t v : ChannelOffsets) w.I32LE(v);
  w.U8(DisplayFlag);
  w.I32LE(Contrast);
  w.I32LE(rowAlign_);
  // Growing the stream once spares piecewise extension; a failure is harmless.
  if (preallocate) s.SetSize(s.Position() + rowLen_ * height_);
  uint8_t am = accessMode_;
  SetAccessModeInternal(1);
  for (int y = 0; y < height_; ++y) w.Bytes(Scanline(y), rowLen_);
  SetAccessModeInternal(am);
  w.U8(alpha_ ? 1 : 0);
  if (alpha_) {
    TLXBitmap& a = *alpha_;
    if (preallocate) s.SetSize(s.Position() + a.rowLen_ * a.height_ + 1);
    uint8_t aam = a.accessMode_;
    a.SetAccessModeInternal(1);
    for (int y = 0; y < a.height_; ++y) w.Bytes(a.Scanline(y), a.rowLen_);
    a.SetAccessModeInternal(aam);
    w.U8(a.full_ ? 1 : 0);
  }
}

void TLXBitmap::SaveRawToBuffer(uint8_t* block) {
  TLXMemoryStream m;
  SaveRawToStream(m, true);
  std::memcpy(block, m.Data(), size_t(m.Size()));
}

namespace {
/// Set while LoadRawFromStream reads into its own fresh container.
thread_local bool gRawIntoFresh = false;
}  // namespace

bool TLXBitmap::LoadRawFromStream(TLXStream& s) {
  if (!gRawIntoFresh) {
    // The data may come from the clipboard: it is read into a container of its
    // own, and this one changes only when all of it was read.
    const int64_t start = s.Position();
    TLXBitmap tmp;
    tmp.rowAlign_ = rowAlign_;
    tmp.isAlphaChannel_ = isAlphaChannel_;
    bool ok = false;
    gRawIntoFresh = true;
    try {
      ok = tmp.LoadRawFromStream(s);
    } catch (...) {
      gRawIntoFresh = false;
      s.SetPosition(start);
      throw;
  }
  // Reading into the fresh container.
  gRawIntoFresh = false;
  if (!ok) {
    s.SetPosition(start);
    return false;
  }
  if (tmp.IsEmpty()) {
    FreeImage(true);
    palette_ = tmp.palette_;
    paletteUsed_ = tmp.paletteUsed_;
    tmp.CopyDisplayFieldsTo(*this);
    alpha_.reset();
  } else {
    Assign(tmp);
    if (isAlphaChannel_ || !tmp.alpha_) alpha_.reset();
  }
  full_ = tmp.full_;
  modified_ = false;
  return true;
  }

  int64_t start = s.Position();
  TLXStreamReader r(s);
  char magic[12];
  if (!r.Bytes(magic, 12) || std::memcmp(magic, kRawMagic, 12) != 0) {
    s.SetPosition(start);
    return false;
  }
  int32_t version = r.I32LE();
  int32_t n = r.I32LE();
  if (!r.Ok() || version < 0 || n < 0 || n > 65536) return false;
  std::vector<TRGB> pal(static_cast<size_t>(n));
  if (n) r.Bytes(pal.data(), int64_t(n) * 3);
  int32_t w = r.I32LE(), h = r.I32LE();
  uint8_t fmt = r.U8();
  bool full = r.U8() != 0;
  int32_t used = r.I32LE();
  double dmin = r.F64LE(), dmax = r.F64LE();
  int32_t offs[4];
  for (int32_t& o : offs) o = r.I32LE();
  uint8_t flag = r.U8();
  int32_t contrast = r.I32LE();
  int32_t align = r.I32LE();
  if (!r.Ok() || w < 0 || h < 0 || (fmt & 0x7F) >= kPixelFormatCount) return false;
  if (align != rowAlign_) {
    if (align == 8 || align == 16 || align == 32 || align == 64 || align == 128) rowAlign_ = align;
    else return false;
  }
  if (w > 0 && h > 0 && fmt != lxNone) {
    // The pixel limit, and pixel data that the stream really holds.
    const int bits = LXBitCountOf(TLXPixelFormat(fmt & 0x7F));
    if (!LXImageSizeAllowed(w, h, bits) || !LXDeclaredDataFits(LXRowLen(w, bits, align) * h, s.Remaining()))
      return false;
  }
  needsAllocation_ = true;
  if (w == 0 || h == 0 || fmt == lxNone) FreeImage(true);
  else if (!Allocate(w, h, TLXPixelFormat(fmt & 0x7F))) return false;
  if (n > 0) {
    // An indexed image always has its 256 entries; a shorter list is
    // completed with black.
    if ((fmt & 0x7F) == lx8p && pal.size() < 256) pal.resize(256, TRGB{});
    palette_ = pal;
  }
  paletteUsed_ = used;
  DisplayRangeMin = dmin;
  DisplayRangeMax = dmax;
  std::copy(offs, offs + 4, ChannelOffsets);
  DisplayFlag = flag;
  Contrast = contrast;
  PushPalette();
  uint8_t am = accessMode_;
  SetAccessModeInternal(2);
  for (int y = 0; y < height_ && r.Ok(); ++y) r.Bytes(Scanline(y), rowLen_);
  SetAccessModeInternal(am);
  full_ = full;
  bool hasAlpha = r.U8() == 1;
  if (hasAlpha && !isAlphaChannel_ && !IsEmpty()) {
    TLXBitmap* a = AlphaChannel();
    a->SetAccessModeInternal(2);
    for (int y = 0; y < a->height_ && r.Ok(); ++y) r.Bytes(a->Scanline(y), a->rowLen_);
    a->SetAccessModeInternal(am);
    a->full_ = r.U8() != 0;
  } else {
    alpha_.reset();
  }
  modified_ = false;
  return r.Ok();
}

bool TLXBitmap::LoadRawFromBuffer(const uint8_t* block, int64_t size) {
  TLXMemoryStream m(block, size);
  return LoadRawFromStream(m);
}

}  // namespace lx
