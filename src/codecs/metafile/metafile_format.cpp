// Metafile headers and record framing, after the published descriptions of
// the Windows metafile format (placeable header, 18-byte header, records of
// a 32-bit word count and a 16-bit function) and of the enhanced metafile
// format (records of a 32-bit type and a 32-bit byte size, the header record
// first). The data is untrusted: every size is checked against the data.
#include "codecs/metafile/metafile_format.h"

#include <algorithm>
#include <cmath>

#include "core/byte_reader.h"

namespace lx {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;
constexpr uint32_t kEmfSignature = 0x464D4520u;  // " EMF"
constexpr uint32_t kEmfPlusSignature = 0x2B464D45u;  // "EMF+"
constexpr uint32_t kEmrComment = 70;
constexpr uint32_t kEmrEof = 14;

bool Fail(std::string* why, const std::string& msg) {
  if (why) *why = msg;
  return false;
}

int64_t RoundPos(double v) { return v >= 1 ? int64_t(std::llround(v)) : (v > 0 ? 1 : 0); }

/// A plain WMF has no frame in its header: the first window origin and extent
/// give it; without them, the bounding box of the coordinates drawn.
void PlainWmfFrame(const uint8_t* data, TLXMetafileInfo& info) {
  TLXMetafileRecords records(data, info);
  TLXMetafileRecord r;
  bool haveOrg = false, haveExt = false;
  double ox = 0, oy = 0, ex = 0, ey = 0;
  int64_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  auto point = [&](int x, int y) {
    minX = std::min<int64_t>(minX, x); maxX = std::max<int64_t>(maxX, x);
    minY = std::min<int64_t>(minY, y); maxY = std::max<int64_t>(maxY, y);
  };
  while (records.Next(r)) {
    TLXByteReader b(r.Params, r.ParamSize);
    switch (r.Type) {
      case 0x020B:  // window origin: y, x
        if (!haveOrg && r.ParamSize >= 4) { oy = b.I16LE(); ox = b.I16LE(); haveOrg = true; }
        break;
      case 0x020C:  // window extent: y, x
        if (!haveExt && r.ParamSize >= 4) { ey = b.I16LE(); ex = b.I16LE(); haveExt = true; }
        break;
      case 0x0213: case 0x0214:  // line to, move to: y, x
        if (r.ParamSize >= 4) { int y = b.I16LE(); point(b.I16LE(), y); }
        break;
      case 0x041B: case 0x0418: case 0x061C: {  // rectangle, ellipse, round rect: ... bottom right top left
        if (r.ParamSize < 8) break;
        b.Skip(r.ParamSize - 8);
        int bottom = b.I16LE(), right = b.I16LE(), top = b.I16LE(), left = b.I16LE();
        point(left, top); point(right, bottom);
        break;
      }
      case 0x0324: case 0x0325: {  // polygon, polyline
        const int n = b.I16LE();
        for (int i = 0; i < n && b.Remaining() >= 4; ++i) { int x = b.I16LE(); point(x, b.I16LE()); }
        break;
      }
      case 0x0521: {  // text out: count, string, y, x
        const int n = b.I16LE();
        b.Skip(size_t((n + 1) & ~1));
        if (b.Remaining() >= 4) { int y = b.I16LE(); point(b.I16LE(), y); }
        break;
      }
      case 0x0A32:  // ext text out: y, x
        if (r.ParamSize >= 4) { int y = b.I16LE(); point(b.I16LE(), y); }
        break;
      default: break;
    }
  }
  if (haveExt && ex != 0 && ey != 0) {
    info.FrameLeft = ox; info.FrameTop = oy; info.FrameWidth = ex; info.FrameHeight = ey;
    // A plain file states no physical size. In the default mapping mode a
    // logical unit is a device pixel, and most small windows are meant that
    // way; a window of a million units or more is taken to be in twips (1440
    // per inch), the unit word processors write their drawings in.
    const double unit = std::fabs(ex) * std::fabs(ey) < 1024.0 * 1024.0 ? 1.0 : 96.0 / 1440;
    info.Width = RoundPos(std::fabs(ex) * unit);
    info.Height = RoundPos(std::fabs(ey) * unit);
  } else if (maxX > minX && maxY > minY) {
    // No window: the coordinates are device pixels.
    info.FrameLeft = 0; info.FrameTop = 0;
    info.FrameWidth = double(std::max<int64_t>(maxX, 1)); info.FrameHeight = double(std::max<int64_t>(maxY, 1));
    if (minX < 0 || minY < 0) {
      info.FrameLeft = double(std::min<int64_t>(minX, 0)); info.FrameTop = double(std::min<int64_t>(minY, 0));
      info.FrameWidth = double(maxX - int64_t(info.FrameLeft)); info.FrameHeight = double(maxY - int64_t(info.FrameTop));
    }
    info.Width = RoundPos(info.FrameWidth);
    info.Height = RoundPos(info.FrameHeight);
  }
}

bool ReadWmf(const uint8_t* data, size_t size, TLXMetafileInfo& info, std::string* why) {
  TLXByteReader b(data, size);
  size_t at = 0;
  const bool placeable = size >= 4 && b.U32LE() == kPlaceableKey;
  int bl = 0, bt = 0, br = 0, bb = 0, inch = 0;
  if (placeable) {
    if (size < 22 + 18) return Fail(why, "truncated Windows metafile header");
    b.Seek(6);
    bl = b.I16LE(); bt = b.I16LE(); br = b.I16LE(); bb = b.I16LE();
    inch = b.U16LE();
    at = 22;
  }
  if (size < at + 18) return Fail(why, "truncated Windows metafile header");
  b.Seek(at);
  const uint16_t type = b.U16LE(), headerWords = b.U16LE();
  b.U16LE();  // version
  b.U32LE();  // size in words
  const uint16_t objects = b.U16LE();
  b.U32LE();  // largest record
  const uint16_t params = b.U16LE();
  if ((type != 1 && type != 2) || headerWords != 9 || params != 0) return Fail(why, "not a Windows metafile");
  info.ObjectCount = objects;
  info.RecordsStart = at + 18;
  info.DataSize = size;
  if (placeable) {
    info.Type = lxmtWmfPlaceable;
    if (inch == 0) return Fail(why, "Windows metafile: zero units per inch in the placeable header");
    info.FrameLeft = bl; info.FrameTop = bt;
    info.FrameWidth = double(br) - bl; info.FrameHeight = double(bb) - bt;
    info.Width = RoundPos(std::fabs(info.FrameWidth) * 96 / inch);
    info.Height = RoundPos(std::fabs(info.FrameHeight) * 96 / inch);
  } else {
    info.Type = lxmtWmf;
    PlainWmfFrame(data, info);
  }
  return true;
}

bool ReadEmf(const uint8_t* data, size_t size, TLXMetafileInfo& info, std::string* why) {
  TLXByteReader b(data, size);
  if (size < 88) return Fail(why, "truncated enhanced metafile header");
  const uint32_t type = b.U32LE(), headerSize = b.U32LE();
  const int32_t bl = b.I32LE(), bt = b.I32LE(), br = b.I32LE(), bb = b.I32LE();
  const int32_t fl = b.I32LE(), ft = b.I32LE(), fr = b.I32LE(), fb = b.I32LE();
  const uint32_t signature = b.U32LE();
  b.U32LE();  // version
  const uint32_t bytes = b.U32LE();
  b.U32LE();  // records
  const uint16_t handles = b.U16LE();
  b.U16LE();
  const uint32_t nDescription = b.U32LE(), offDescription = b.U32LE();
  b.U32LE();  // palette entries
  const int32_t devX = b.I32LE(), devY = b.I32LE(), mmX = b.I32LE(), mmY = b.I32LE();
  if (type != 1 || signature != kEmfSignature) return Fail(why, "not an enhanced metafile");
  if (headerSize < 88 || headerSize % 4 != 0 || headerSize > size)
    return Fail(why, "enhanced metafile: bad header size " + std::to_string(headerSize));
  if (nDescription > 0 &&
      (offDescription < 88 || uint64_t(offDescription) + uint64_t(nDescription) * 2 > headerSize))
    return Fail(why, "enhanced metafile: the description lies outside the header");
  if (handles == 0) return Fail(why, "enhanced metafile: no object table");
  info.ObjectCount = handles;
  info.RecordsStart = headerSize;
  // The declared length is kept when it is shorter than the data.
  info.DataSize = bytes >= headerSize && bytes < size ? size_t(bytes) : size;
  if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0) {
    info.DevPerMMX = double(devX) / mmX;
    info.DevPerMMY = double(devY) / mmY;
    // The header's extensions (pixel format, then the device size in
    // micrometres) are there only where the description and the pixel format
    // descriptor, which may follow the 88 fixed bytes, leave room for them.
    size_t fixedEnd = headerSize;
    if (nDescription > 0) fixedEnd = std::min<size_t>(fixedEnd, offDescription);
    if (fixedEnd >= 100) {
      b.Seek(88);
      const uint32_t cbPixelFormat = b.U32LE(), offPixelFormat = b.U32LE();
      if (cbPixelFormat > 0 && offPixelFormat >= 88) fixedEnd = std::min<size_t>(fixedEnd, offPixelFormat);
    }
    if (fixedEnd >= 108) {  // the device size in micrometres is more precise
      b.Seek(100);
      const int32_t umX = b.I32LE(), umY = b.I32LE();
      if (umX > 0 && umY > 0) {
        info.DevPerMMX = double(devX) * 1000 / umX;
        info.DevPerMMY = double(devY) * 1000 / umY;
      }
    }
  }
  const int64_t frameW = int64_t(fr) - fl, frameH = int64_t(fb) - ft;
  if (frameW > 0 && frameH > 0) {
    info.FrameLeft = fl / 100.0 * info.DevPerMMX;
    info.FrameTop = ft / 100.0 * info.DevPerMMY;
    info.FrameWidth = double(frameW) / 100.0 * info.DevPerMMX;
    info.FrameHeight = double(frameH) / 100.0 * info.DevPerMMY;
    info.Width = RoundPos(double(frameW) * 96 / 2540);
    info.Height = RoundPos(double(frameH) * 96 / 2540);
  } else if (int64_t(br) - bl >= 0 && int64_t(bb) - bt >= 0) {
    info.FrameLeft = bl; info.FrameTop = bt;
    info.FrameWidth = double(int64_t(br) - bl + 1); info.FrameHeight = double(int64_t(bb) - bt + 1);
    info.Width = RoundPos(info.FrameWidth / info.DevPerMMX * 96 / 25.4);
    info.Height = RoundPos(info.FrameHeight / info.DevPerMMY * 96 / 25.4);
  }
  // EMF+ drawing announces itself in a comment right after the header.
  info.Type = lxmtEmf;
  if (size_t(headerSize) + 24 <= info.DataSize) {
    b.Seek(headerSize);
    const uint32_t rt = b.U32LE(), rs = b.U32LE();
    b.U32LE();  // comment data size
    const uint32_t ident = b.U32LE();
    b.U16LE();  // EMF+ record type
    const uint16_t flags = b.U16LE();
    if (rt == kEmrComment && rs >= 24 && ident == kEmfPlusSignature)
      info.Type = (flags & 1) ? lxmtEmfPlusDual : lxmtEmfPlusOnly;
  }
  return true;
}

}  // namespace

bool LXReadMetafileInfo(const uint8_t* data, size_t size, TLXMetafileInfo& info, std::string* why) {
  info = TLXMetafileInfo();
  if (!data || size < 4) return Fail(why, "not a metafile: too short");
  TLXByteReader b(data, size);
  const uint32_t first = b.U32LE();
  if (first == 1 && size >= 44) {
    b.Seek(40);
    if (b.U32LE() == kEmfSignature) return ReadEmf(data, size, info, why);
  }
  return ReadWmf(data, size, info, why);
}

TLXMetafileRecords::TLXMetafileRecords(const uint8_t* data, const TLXMetafileInfo& info)
    : data_(data), size_(info.DataSize), pos_(info.RecordsStart), wmf_(info.IsWmf()) {
  if (info.IsEmfFamily()) pos_ = info.RecordsStart;
}

bool TLXMetafileRecords::Next(TLXMetafileRecord& r) {
  if (done_ || !data_) return false;
  const size_t left = pos_ < size_ ? size_ - pos_ : 0;
  if (left == 0) {
    done_ = true;
    return false;
  }
  TLXByteReader b(data_ + pos_, left);
  if (wmf_) {
    if (left < 6) {
      // Some writers pad the end; anything but zeros is a cut record.
      if (std::any_of(data_ + pos_, data_ + size_, [](uint8_t v) { return v != 0; }))
        error_ = "truncated record at offset " + std::to_string(pos_);
      done_ = true;
      return false;
    }
    const uint32_t words = b.U32LE();
    const uint16_t function = b.U16LE();
    if (words < 3 || uint64_t(words) * 2 > left) {
      error_ = "Windows metafile record at offset " + std::to_string(pos_) + " has an impossible size";
      done_ = true;
      return false;
    }
    r.Type = function;
    r.Params = data_ + pos_ + 6;
    r.ParamSize = size_t(words) * 2 - 6;
    r.Offset = pos_;
    pos_ += size_t(words) * 2;
    if (function == 0) done_ = true;
    return true;
  }
  if (left < 8) {
    error_ = "truncated record at offset " + std::to_string(pos_);
    done_ = true;
    return false;
  }
  const uint32_t type = b.U32LE(), bytes = b.U32LE();
  if (bytes < 8 || bytes % 4 != 0 || bytes > left) {
    error_ = "enhanced metafile record " + std::to_string(type) + " at offset " + std::to_string(pos_) +
             " has an impossible size";
    done_ = true;
    return false;
  }
  r.Type = type;
  r.Params = data_ + pos_ + 8;
  r.ParamSize = bytes - 8;
  r.Offset = pos_;
  pos_ += bytes;
  if (type == kEmrEof) done_ = true;
  return true;
}

int TLXMetafileRecords::Percent() const { return size_ ? int(uint64_t(std::min(pos_, size_)) * 100 / size_) : 100; }

bool LXMetafileRasterSize(int64_t w0, int64_t h0, int w, int h, int64_t maxSize, int64_t& outW, int64_t& outH) {
  if (w0 <= 0 || h0 <= 0) return false;
  // 128-bit products: a natural side times a requested side can pass 2^63.
  __int128 W = w0, H = h0;
  if (w > 0 || h > 0) {
    if (w > 0 && h > 0) {
      W = w; H = h;
    } else if (w < 0) {
      W = __int128(w0) * h / h0; H = h;
    } else if (h < 0) {
      W = w; H = __int128(h0) * w / w0;
    }
  }
  if (maxSize > 0 && (W > maxSize || H > maxSize)) {
    if (W >= H) {
      H = __int128(maxSize) * H / W; W = maxSize;
    } else {
      W = __int128(maxSize) * W / H; H = maxSize;
    }
  }
  const __int128 cap = INT64_MAX;
  W = std::min(W, cap);
  H = std::min(H, cap);
  outW = std::max<int64_t>(int64_t(W), 1);
  outH = std::max<int64_t>(int64_t(H), 1);
  return true;
}

}  // namespace lx
