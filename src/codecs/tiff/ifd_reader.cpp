// TIFF directory reader (TIFF 6.0 and BigTIFF structure) and the EXIF block
// reader built on it (EXIF 2.2 tags, GPS and interoperability IFDs). Parses
// untrusted data: offsets, counts and sizes are checked before any read.
#include "codecs/tiff/ifd_reader.h"

#include <cstring>
#include <unordered_set>

#include "codecs/jpeg/jpeg_codec.h"
#include "core/progress.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"

namespace lx {

// Returns the byte size of one value of a TIFF field type, or 0 for an unknown type; callers treat
// 0 as unreadable and fall back to their defaults.
int TiffTypeSize(uint16_t type) {
  switch (type) {
    case lxtByte: case lxtAscii: case lxtSByte: case lxtUndefined: return 1;
    case lxtShort: case lxtSShort: return 2;
    case lxtLong: case lxtSLong: case lxtFloat: case lxtIfd: return 4;
    case lxtRational: case lxtSRational: case lxtDouble: case lxtLong8: case lxtSLong8: case lxtIfd8: return 8;
    default: return 0;
  }
}

// Assembles an n-byte unsigned value. For example, the bytes 0x34 0x12 give 0x1234 in
// little-endian order and 0x3412 in big-endian order.
static uint64_t GetUnsigned(const uint8_t* p, int n, bool le) {
  uint64_t v = 0;
  if (le)
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  else
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Fails without moving the stream when pos or n is negative or the range runs past the end.
// Comparing n with size - pos avoids overflow in pos + n.
static bool ReadAt(TLXStream& s, int64_t pos, void* buf, int64_t n) {
  if (pos < 0 || n < 0) return false;
  int64_t size = s.Size();
  if (pos > size || n > size - pos) return false;
  s.SetPosition(pos);
  return s.ReadExact(buf, n);
}

// Reads the classic 8-byte header, or 16 bytes for BigTIFF, at base. Version 42 has a 4-byte first
// IFD offset. Version 43 requires an offset size of 8 and a zero reserved word, followed by an
// 8-byte offset.
bool ReadTiffHeader(TLXStream& s, int64_t base, TLXTiffHeader& h) {
  uint8_t b[16];
  if (!ReadAt(s, base, b, 8)) return false;
  if (b[0] == 'I' && b[1] == 'I') h.LittleEndian = true;
  else if (b[0] == 'M' && b[1] == 'M') h.LittleEndian = false;
  else return false;
  const uint64_t version = GetUnsigned(b + 2, 2, h.LittleEndian);
  if (version == 42) {
    h.BigTiff = false;
    h.FirstIfd = GetUnsigned(b + 4, 4, h.LittleEndian);
  } else if (version == 43) {
    if (GetUnsigned(b + 4, 2, h.LittleEndian) != 8 || GetUnsigned(b + 6, 2, h.LittleEndian) != 0) return false;
    if (!ReadAt(s, base + 8, b + 8, 8)) return false;
    h.BigTiff = true;
    h.FirstIfd = GetUnsigned(b + 8, 8, h.LittleEndian);
  } else {
    return false;
  }
  const int64_t size = s.Size();
  // A zero first offset, or one at or past the data after base, is refused; the first test also
  // keeps the int64_t cast non-negative.
  return h.FirstIfd != 0 && h.FirstIfd < uint64_t(size) && int64_t(h.FirstIfd) < size - base;
}

uint64_t TLXIfdReader::Get(const uint8_t* p, int n) const { return GetUnsigned(p, n, le_); }

// Parses one IFD at base_+offset into entries_. All state is reset first, so a failed read leaves
// nothing loaded. Classic IFDs use a 2-byte count, 12-byte entries and 4-byte inline values;
// BigTIFF uses 8, 20 and 8.
bool TLXIfdReader::ReadIfd(uint64_t offset) {
  entries_.clear();
  next_ = 0;
  declared_ = 0;
  loaded_ = false;
  // The cap keeps base_ + offset from overflowing int64.
  if (offset > uint64_t(INT64_MAX / 2)) return false;
  const int64_t pos = base_ + int64_t(offset);
  uint8_t b[20];
  const int countSize = big_ ? 8 : 2, entrySize = big_ ? 20 : 12, inl = big_ ? 8 : 4;
  if (!ReadAt(*s_, pos, b, countSize)) return false;
  uint64_t n = Get(b, countSize);
  declared_ = n;
  const int64_t avail = s_->Size() - pos - countSize;
  // The count is cut to the entries that fit before the end of data, and then to 65535. For
  // example, 100 declared classic entries with 250 bytes left give 250/12 = 20 entries; declared_
  // still says 100.
  if (n > uint64_t(avail / entrySize)) n = uint64_t(avail / entrySize);  // entries cut by the end of data
  if (n > 65535) n = 65535;
  std::vector<uint8_t> raw(size_t(n) * size_t(entrySize));
  if (!ReadAt(*s_, pos + countSize, raw.data(), int64_t(raw.size()))) return false;
  entries_.reserve(size_t(n));
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* e = raw.data() + i * uint64_t(entrySize);
    Entry en;
    en.Tag = uint16_t(Get(e, 2));
    en.Type = uint16_t(Get(e + 2, 2));
    en.Count = big_ ? Get(e + 4, 8) : Get(e + 4, 4);
    // Value keeps the inline bytes as stored; the accessors decide from Type and Count whether
    // they hold the data or an offset.
    std::memcpy(en.Value, e + (big_ ? 12 : 8), size_t(inl));
    entries_.push_back(en);
  }
  ifdOffset_ = offset;
  // ifdEnd_ is the first byte after the entries, where the next-IFD offset sits.
  ifdEnd_ = pos + countSize + int64_t(raw.size());
  uint8_t nb[8];
  // A missing next offset is not an error: next_ stays 0, which ends a chain.
  if (ReadAt(*s_, ifdEnd_, nb, inl)) next_ = Get(nb, inl);
  loaded_ = true;
  return true;
}

bool TLXIfdReader::LoadAt(TLXStream& s, int64_t base, const TLXTiffHeader& h, uint64_t offset) {
  s_ = &s;
  base_ = base;
  le_ = h.LittleEndian;
  big_ = h.BigTiff;
  return ReadIfd(offset);
}

// Walks the chain from firstOffset, keeps the entries of the IFD at position index, and returns
// how many IFDs were read. Each ReadIfd overwrites entries_, so the wanted IFD is set aside and
// restored after the walk. If index is never reached, the reader ends empty and not loaded.
int TLXIfdReader::LoadChain(TLXStream& s, int64_t base, const TLXTiffHeader& h, uint64_t firstOffset, int index) {
  s_ = &s;
  base_ = base;
  le_ = h.LittleEndian;
  big_ = h.BigTiff;
  loaded_ = false;
  std::vector<Entry> wanted;
  uint64_t wantedNext = 0, wantedOffset = 0;
  int64_t wantedEnd = 0;
  bool found = false;
  std::unordered_set<uint64_t> seen;  // a chain that loops back ends at the repeat
  int count = 0;
  uint64_t off = firstOffset;
  const int64_t size = s.Size();
  while (off != 0 && count < 65536) {
    // The walk stops at offsets below 8, which fall inside the header, and at offsets at or past
    // the data; a huge offset turns negative in the cast and fails the first test.
    if (int64_t(off) < 8 || off >= uint64_t(size) || int64_t(off) >= size - base) break;
    if (!seen.insert(off).second) break;
    if (!ReadIfd(off)) break;
    if (count == index) {
      wanted = entries_;
      wantedNext = next_;
      wantedOffset = off;
      wantedEnd = ifdEnd_;
      found = true;
    }
    ++count;
    // An IFD that reaches the end of data has no room for a following one.
    if (ifdEnd_ >= size) break;
    if (next_ == off) break;
    off = next_;
  }
  entries_ = std::move(wanted);
  next_ = wantedNext;
  ifdOffset_ = wantedOffset;
  ifdEnd_ = wantedEnd;
  loaded_ = found;
  return count;
}

// Linear search; a tag repeated in the IFD yields its first occurrence.
const TLXIfdReader::Entry* TLXIfdReader::Find(uint16_t tag) const {
  for (const Entry& e : entries_)
    if (e.Tag == tag) return &e;
  return nullptr;
}

uint64_t TLXIfdReader::Count(uint16_t tag) const {
  const Entry* e = Find(tag);
  return e ? e->Count : 0;
}

// Reads the inline field at the layout's width: the value itself when it fits, otherwise an offset
// from base_.
uint64_t TLXIfdReader::ValueOrOffset(const Entry& e) const { return Get(e.Value, big_ ? 8 : 4); }

// Copies element i, of size bytes, into out. When all Count elements fit inline, they come from
// Value; otherwise they are read at base_ + offset + i*size. A classic SHORT field with 2 values
// is inline (2 <= 4/2); with 3 values it is read from the offset.
bool TLXIfdReader::ElementBytes(const Entry& e, uint64_t i, uint8_t* out, int size) const {
  if (i >= e.Count || size <= 0) return false;
  const uint64_t inl = big_ ? 8 : 4;
  if (e.Count <= inl / uint64_t(size)) {
    std::memcpy(out, e.Value + i * uint64_t(size), size_t(size));
    return true;
  }
  const uint64_t off = ValueOrOffset(e);
  // These bounds keep base_ + off + i*size within int64; ReadAt then rejects ranges past the data.
  if (off > uint64_t(INT64_MAX / 4) || i > uint64_t(INT64_MAX / 16)) return false;
  return ReadAt(*s_, base_ + int64_t(off) + int64_t(i) * size, out, size);
}

// Signed types are sign-extended from their width and unsigned types are returned as they are.
// Rational and floating types go through Float and are truncated toward zero. Any failure returns
// def.
int64_t TLXIfdReader::Integer(uint16_t tag, int i, int64_t def) const {
  const Entry* e = Find(tag);
  if (!e || i < 0) return def;
  const int size = TiffTypeSize(e->Type);
  uint8_t b[8];
  if (!size || !ElementBytes(*e, uint64_t(i), b, size)) return def;
  const uint64_t u = Get(b, size);
  switch (e->Type) {
    case lxtSByte: return int8_t(u);
    case lxtSShort: return int16_t(u);
    case lxtSLong: return int32_t(u);
    case lxtSLong8: return int64_t(u);
    case lxtRational: case lxtSRational: case lxtFloat: case lxtDouble: {
      double d = Float(tag, i, double(def));
      // Values outside the int64 range, and NaN, return def, since converting them is undefined.
      return d > -9.2e18 && d < 9.2e18 ? int64_t(d) : def;
    }
    default: return int64_t(u);
  }
}

// Integer types go through Integer, and Integer calls back here only for rational and floating
// types, so the pair never loops.
double TLXIfdReader::Float(uint16_t tag, int i, double def) const {
  const Entry* e = Find(tag);
  if (!e || i < 0) return def;
  const int size = TiffTypeSize(e->Type);
  uint8_t b[8];
  if (!size || !ElementBytes(*e, uint64_t(i), b, size)) return def;
  switch (e->Type) {
    case lxtRational: {
      uint64_t n = Get(b, 4), d = Get(b + 4, 4);
      // A RATIONAL of 1 over 250 gives 0.004; a zero denominator gives def.
      return d ? double(n) / double(d) : def;
    }
    case lxtSRational: {
      int32_t n = int32_t(Get(b, 4)), d = int32_t(Get(b + 4, 4));
      return d ? double(n) / double(d) : def;
    }
    case lxtFloat: {
      uint32_t u = uint32_t(Get(b, 4));
      float f;
      std::memcpy(&f, &u, 4);
      // FLOAT and DOUBLE reinterpret the bits after conversion from the file's byte order.
      return f;
    }
    case lxtDouble: {
      uint64_t u = Get(b, 8);
      double d;
      std::memcpy(&d, &u, 8);
      return d;
    }
    default: return double(Integer(tag, i, int64_t(def)));
  }
}

// The raw bytes are read once through Bytes. Rational and floating elements are fetched again one
// by one through Integer. An unknown type or unreadable data gives an empty vector.
std::vector<int64_t> TLXIfdReader::IntArray(uint16_t tag) const {
  std::vector<int64_t> v;
  const Entry* e = Find(tag);
  if (!e) return v;
  const int size = TiffTypeSize(e->Type);
  if (!size) return v;
  std::vector<uint8_t> raw = Bytes(tag);
  const uint64_t n = raw.size() / uint64_t(size);
  v.reserve(size_t(n));
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t u = Get(raw.data() + i * uint64_t(size), size);
    switch (e->Type) {
      case lxtSByte: v.push_back(int8_t(u)); break;
      case lxtSShort: v.push_back(int16_t(u)); break;
      case lxtSLong: v.push_back(int32_t(u)); break;
      case lxtRational: case lxtSRational: case lxtFloat: case lxtDouble: v.push_back(Integer(tag, int(i), 0)); break;
      default: v.push_back(int64_t(u));
    }
  }
  return v;
}

std::vector<uint8_t> TLXIfdReader::Bytes(uint16_t tag, uint64_t maxBytes) const {
  std::vector<uint8_t> out;
  const Entry* e = Find(tag);
  if (!e) return out;
  const int size = TiffTypeSize(e->Type);
  // Comparing Count with maxBytes/size avoids overflow in Count*size. With maxBytes 64 and SHORT
  // values, counts above 32 return empty.
  if (!size || e->Count > maxBytes / uint64_t(size)) return out;
  const uint64_t total = e->Count * uint64_t(size);
  const uint64_t inl = big_ ? 8 : 4;
  // Data that fits the inline field is copied straight from Value.
  if (total <= inl) return std::vector<uint8_t>(e->Value, e->Value + total);
  const uint64_t off = ValueOrOffset(*e);
  if (off > uint64_t(INT64_MAX / 4)) return out;
  // Only what the data holds is allocated: a count beyond its end is refused.
  const int64_t at = base_ + int64_t(off);
  const int64_t streamSize = s_->Size();
  if (at < 0 || at > streamSize || total > uint64_t(streamSize - at)) return out;
  out.resize(size_t(total));
  // A short read leaves an empty result, never partial data.
  if (!ReadAt(*s_, base_ + int64_t(off), out.data(), int64_t(total))) out.clear();
  return out;
}

// Reads at most 1 MiB and stops at the first NUL; data without a NUL is taken whole.
std::string TLXIfdReader::Ascii(uint16_t tag) const {
  std::vector<uint8_t> b = Bytes(tag, 1u << 20);
  size_t n = 0;
  while (n < b.size() && b[n]) ++n;
  return std::string(b.begin(), b.begin() + long(n));
}

// Stops at a zero unit or at the end, and ignores an odd trailing byte. A high surrogate followed
// by a low one forms one code point; a lone surrogate is encoded as it stands.
std::string Ucs2ToUtf8(const uint8_t* p, size_t bytes, bool littleEndian) {
  std::string s;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    uint32_t c = littleEndian ? (p[i] | p[i + 1] << 8) : (p[i] << 8 | p[i + 1]);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes) {
      uint32_t c2 = littleEndian ? (p[i + 2] | p[i + 3] << 8) : (p[i + 2] << 8 | p[i + 3]);
      if (c2 >= 0xDC00 && c2 < 0xE000) {
        // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes the four-byte
        // branch below.
        c = 0x10000 + ((c - 0xD800) << 10) + (c2 - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      s += char(c);
    } else if (c < 0x800) {
      s += char(0xC0 | c >> 6);
      s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += char(0xE0 | c >> 12);
      s += char(0x80 | (c >> 6 & 0x3F));
      s += char(0x80 | (c & 0x3F));
    } else {
      s += char(0xF0 | c >> 18);
      s += char(0x80 | (c >> 12 & 0x3F));
      s += char(0x80 | (c >> 6 & 0x3F));
      s += char(0x80 | (c & 0x3F));
    }
  }
  return s;
}

std::string TLXIfdReader::Ucs2(uint16_t tag) const {
  // The Windows "XP" tags are stored as bytes holding little-endian UCS-2
  // whatever the file's byte order.
  const Entry* e = Find(tag);
  if (!e) return {};
  std::vector<uint8_t> b = Bytes(tag, 1u << 20);
  const bool le = (e->Type == lxtByte || e->Type == lxtUndefined) ? true : le_;
  // SHORT values are decoded in the file's byte order, then laid out little-endian, so one
  // conversion path serves both cases.
  if (e->Type == lxtShort) {
    std::string out;
    std::vector<uint8_t> units;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
      uint16_t u = uint16_t(Get(b.data() + i, 2));
      units.push_back(uint8_t(u));
      units.push_back(uint8_t(u >> 8));
    }
    return Ucs2ToUtf8(units.data(), units.size(), true);
  }
  return Ucs2ToUtf8(b.data(), b.size(), le);
}

namespace {

// Each element keeps its previous value when unreadable, because that value is passed as the
// default; an absent tag leaves the whole array unchanged.
void ReadArray(const TLXIfdReader& r, uint16_t tag, double* dst, int n) {
  if (!r.Has(tag)) return;
  for (int i = 0; i < n; ++i) dst[i] = r.Float(tag, i, dst[i]);
}

// UserComment starts with an 8-byte code, which is kept with trailing NULs and spaces removed.
// UNICODE text is decoded in the file's byte order; any other code takes bytes up to the first
// NUL. Data shorter than 8 bytes leaves both fields as they were.
void ReadUserComment(const TLXIfdReader& r, TIOParams& p) {
  std::vector<uint8_t> b = r.Bytes(37510, 1u << 20);
  if (b.size() < 8) return;
  std::string code(b.begin(), b.begin() + 8);
  while (!code.empty() && (code.back() == 0 || code.back() == ' ')) code.pop_back();
  p.EXIF_UserCommentCode = code;
  if (code == "UNICODE") {
    p.EXIF_UserComment = Ucs2ToUtf8(b.data() + 8, b.size() - 8, r.LittleEndian());
  } else {
    size_t n = 8;
    while (n < b.size() && b[n]) ++n;
    p.EXIF_UserComment.assign(b.begin() + 8, b.begin() + long(n));
  }
  while (!p.EXIF_UserComment.empty() && p.EXIF_UserComment.back() == ' ') p.EXIF_UserComment.pop_back();
}

}  // namespace

void ReadExifIfdFields(const TLXIfdReader& r, TIOParams& p) {
  // Scalar fields are overwritten, and receive the group default when the tag is absent, so values
  // from an earlier read do not survive.
  p.EXIF_ExposureTime = r.Float(33434, 0, -1);
  p.EXIF_FNumber = r.Float(33437, 0, -1);
  p.EXIF_ExposureProgram = int32_t(r.Integer(34850, 0, -1));
  // ISO speed takes the first two elements; a missing second element gives 0.
  p.EXIF_ISOSpeedRatings[0] = double(r.Integer(34855, 0, 0));
  p.EXIF_ISOSpeedRatings[1] = double(r.Integer(34855, 1, 0));
  p.EXIF_ExifVersion = r.Ascii(36864);
  p.EXIF_DateTimeOriginal = r.Ascii(36867);
  p.EXIF_DateTimeDigitized = r.Ascii(36868);
  p.EXIF_CompressedBitsPerPixel = r.Float(37122, 0, 0);
  p.EXIF_ShutterSpeedValue = r.Float(37377, 0, -1);
  p.EXIF_ApertureValue = r.Float(37378, 0, -1);
  p.EXIF_BrightnessValue = r.Float(37379, 0, -1000);
  p.EXIF_ExposureBiasValue = r.Float(37380, 0, -1000);
  p.EXIF_MaxApertureValue = r.Float(37381, 0, -1);
  p.EXIF_SubjectDistance = r.Float(37382, 0, -1);
  p.EXIF_MeteringMode = int32_t(r.Integer(37383, 0, -1));
  p.EXIF_LightSource = int32_t(r.Integer(37384, 0, -1));
  p.EXIF_Flash = int32_t(r.Integer(37385, 0, -1));
  p.EXIF_FocalLength = r.Float(37386, 0, -1);
  ReadUserComment(r, p);
  // Clearing first means that a zero mode or an absent tag leaves no maker note from an earlier
  // read.
  p.EXIF_MakerNoteHandler.Clear();
  p.EXIF_MakerNote.clear();
  if (const int mode = LXGlobalSettings().MakerNoteMode; mode != 0) {
    // The raw note is capped at 16 MiB; the handler also receives the offset stored in the entry,
    // the byte order and the mode.
    p.EXIF_MakerNote = r.Bytes(37500, 1u << 24);
    if (const TLXIfdReader::Entry* e = r.Find(37500); e && !p.EXIF_MakerNote.empty()) {
      p.EXIF_MakerNoteHandler.Read(p.EXIF_MakerNote.data(), p.EXIF_MakerNote.size(), uint32_t(r.ValueOrOffset(*e)),
                                   r.LittleEndian(), mode);
    }
  }
  p.EXIF_SubsecTime = r.Ascii(37520);
  p.EXIF_SubsecTimeOriginal = r.Ascii(37521);
  p.EXIF_SubsecTimeDigitized = r.Ascii(37522);
  p.EXIF_FlashPixVersion = r.Ascii(40960);
  p.EXIF_ColorSpace = int32_t(r.Integer(40961, 0, -1));
  p.EXIF_ExifImageWidth = int32_t(r.Integer(40962, 0, 0));
  p.EXIF_ExifImageHeight = int32_t(r.Integer(40963, 0, 0));
  p.EXIF_RelatedSoundFile = r.Ascii(40964);
  p.EXIF_FocalPlaneXResolution = r.Float(41486, 0, -1);
  p.EXIF_FocalPlaneYResolution = r.Float(41487, 0, -1);
  p.EXIF_FocalPlaneResolutionUnit = int32_t(r.Integer(41488, 0, -1));
  ReadArray(r, 41492, p.EXIF_SubjectLocation, 2);
  p.EXIF_ExposureIndex = r.Float(41493, 0, -1);
  p.EXIF_SensingMethod = int32_t(r.Integer(41495, 0, -1));
  p.EXIF_FileSource = int32_t(r.Integer(41728, 0, -1));
  p.EXIF_SceneType = int32_t(r.Integer(41729, 0, -1));
  p.EXIF_ExposureMode = int32_t(r.Integer(41986, 0, -1));
  p.EXIF_WhiteBalance = int32_t(r.Integer(41987, 0, -1));
  p.EXIF_DigitalZoomRatio = r.Float(41988, 0, -1);
  p.EXIF_FocalLengthIn35mmFilm = int32_t(r.Integer(41989, 0, -1));
  p.EXIF_SceneCaptureType = int32_t(r.Integer(41990, 0, -1));
  p.EXIF_GainControl = int32_t(r.Integer(41991, 0, -1));
  p.EXIF_Contrast = int32_t(r.Integer(41992, 0, -1));
  p.EXIF_Saturation = int32_t(r.Integer(41993, 0, -1));
  p.EXIF_Sharpness = int32_t(r.Integer(41994, 0, -1));
  p.EXIF_SubjectDistanceRange = int32_t(r.Integer(41996, 0, -1));
  p.EXIF_ImageUniqueID = r.Ascii(42016);
  p.EXIF_CameraOwnerName = r.Ascii(42032);
  p.EXIF_BodySerialNumber = r.Ascii(42033);
  p.EXIF_LensMake = r.Ascii(42035);
  p.EXIF_LensModel = r.Ascii(42036);
  p.EXIF_LensSerialNumber = r.Ascii(42037);
  p.EXIF_Gamma = r.Float(42240, 0, -1);
}

void ReadGpsIfdFields(const TLXIfdReader& r, TIOParams& p) {
  // An empty GPS IFD leaves p unchanged.
  if (r.EntryCount() == 0) return;
  if (r.Has(0)) {
    std::vector<uint8_t> v = r.Bytes(0, 64);
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "." : "") + std::to_string(v[i]);
    p.EXIF_GPSVersionID = s;
  } else {
    p.EXIF_GPSVersionID = "2.2.0.0";
  }
  p.EXIF_GPSLatitudeRef = r.Ascii(1);
  ReadArray(r, 2, p.EXIF_GPSLatitude, 3);
  p.EXIF_GPSLongitudeRef = r.Ascii(3);
  ReadArray(r, 4, p.EXIF_GPSLongitude, 3);
  // The altitude reference is kept as decimal text and is set only when present.
  if (r.Has(5)) p.EXIF_GPSAltitudeRef = std::to_string(r.Integer(5, 0, 0));
  p.EXIF_GPSAltitude = r.Float(6, 0, -1);
  ReadArray(r, 7, p.EXIF_GPSTimeStamp, 3);
  p.EXIF_GPSSatellites = r.Ascii(8);
  p.EXIF_GPSStatus = r.Ascii(9);
  p.EXIF_GPSMeasureMode = r.Ascii(10);
  p.EXIF_GPSDOP = r.Float(11, 0, -1);
  p.EXIF_GPSSpeedRef = r.Ascii(12);
  p.EXIF_GPSSpeed = r.Float(13, 0, -1);
  p.EXIF_GPSTrackRef = r.Ascii(14);
  p.EXIF_GPSTrack = r.Float(15, 0, -1);
  p.EXIF_GPSImgDirectionRef = r.Ascii(16);
  p.EXIF_GPSImgDirection = r.Float(17, 0, -1);
  p.EXIF_GPSMapDatum = r.Ascii(18);
  p.EXIF_GPSDestLatitudeRef = r.Ascii(19);
  ReadArray(r, 20, p.EXIF_GPSDestLatitude, 3);
  p.EXIF_GPSDestLongitudeRef = r.Ascii(21);
  ReadArray(r, 22, p.EXIF_GPSDestLongitude, 3);
  p.EXIF_GPSDestBearingRef = r.Ascii(23);
  p.EXIF_GPSDestBearing = r.Float(24, 0, -1);
  p.EXIF_GPSDestDistanceRef = r.Ascii(25);
  p.EXIF_GPSDestDistance = r.Float(26, 0, -1);
  p.EXIF_GPSDateStamp = r.Ascii(29);
}

namespace {

// The JPEG thumbnail of IFD1 (compression 6 with tags 513/514).
void ReadThumbnail(TLXStream& s, const TLXIfdReader& ifd1, TIOParams& p) {
  // Both the offset and the length must be positive; the offset is relative to the header at Base.
  const int64_t off = ifd1.Integer(513, 0, -1), len = ifd1.Integer(514, 0, -1);
  if (off <= 0 || len <= 0) return;
  const int64_t start = ifd1.Base() + off;
  // The thumbnail must lie wholly inside the data; testing len against a difference avoids
  // overflow.
  if (start >= s.Size() || len > s.Size() - start) return;
  std::vector<uint8_t> data(static_cast<size_t>(len));
  s.SetPosition(start);
  if (!s.ReadExact(data.data(), len)) return;
  TLXMemoryStream ms(data.data(), len);
  auto thumb = std::make_unique<TLXBitmap>();
  TIOParams tp;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  // Decoding uses its own parameters and a silent progress record, so thumbnail errors only set
  // abort. Only a successful, non-empty decode replaces EXIF_Bitmap.
  ReadJpegStream(ms, nullptr, thumb.get(), false, -1, false, false, false, false, false, false, pr, tp);
  if (!abort && !thumb->IsEmpty()) p.EXIF_Bitmap = std::move(thumb);
}

}  // namespace

void ReadDescriptionFields(const TLXIfdReader& r, TIOParams& p) {
  p.EXIF_ImageDescription = r.Ascii(270);
  p.EXIF_Make = r.Ascii(271);
  p.EXIF_Model = r.Ascii(272);
  // Orientation defaults to 1 when the tag is absent.
  p.EXIF_Orientation = int(r.Integer(274, 0, 1));
  p.EXIF_Software = r.Ascii(305);
  p.EXIF_DateTime = r.Ascii(306);
  p.EXIF_Artist = r.Ascii(315);
  ReadArray(r, 318, p.EXIF_WhitePoint, 2);
  ReadArray(r, 319, p.EXIF_PrimaryChromaticities, 6);
  ReadArray(r, 529, p.EXIF_YCbCrCoefficients, 3);
  p.EXIF_YCbCrPositioning = int32_t(r.Integer(531, 0, -1));
  ReadArray(r, 532, p.EXIF_ReferenceBlackWhite, 6);
  p.EXIF_Copyright = r.Ascii(33432);
  p.EXIF_XPRating = int32_t(r.Integer(18246, 0, -1));
  p.EXIF_XPTitle = r.Ucs2(40091);
  p.EXIF_XPComment = r.Ucs2(40092);
  p.EXIF_XPAuthor = r.Ucs2(40093);
  p.EXIF_XPKeywords = r.Ucs2(40094);
  p.EXIF_XPSubject = r.Ucs2(40095);
  ReadArray(r, 37396, p.EXIF_SubjectArea, 4);

  // Resolution in dots per inch; the unit says whether the values were per centimetre.
  const int unit = int(r.Integer(296, 0, 2));
  // Unit 3 means per centimetre, so 72 becomes 182.88 per inch; any other unit, including the
  // default 2, keeps the values.
  const double f = unit == 3 ? 2.54 : 1.0;
  p.EXIF_ResolutionUnit = unit;
  const double xr = r.Float(282, 0, 0), yr = r.Float(283, 0, 0);
  p.EXIF_XResolution = xr * f;
  p.EXIF_YResolution = yr * f;
}

void ReadInteropIfdFields(const TLXIfdReader& r, TIOParams& p) {
  p.EXIF_InteropIndex = r.Ascii(1);
  // At most 16 raw bytes are kept, with trailing NULs dropped.
  std::vector<uint8_t> v = r.Bytes(2, 16);
  p.EXIF_InteropVersion.assign(v.begin(), v.end());
  while (!p.EXIF_InteropVersion.empty() && p.EXIF_InteropVersion.back() == 0) p.EXIF_InteropVersion.pop_back();
}

// Parses a TIFF-structured EXIF block held in memory. It fails only when the header or IFD0 is
// unreadable; broken sub-IFDs are skipped. Offsets are relative to the block start, hence base 0.
bool ReadExifBlock(const uint8_t* data, size_t size, TIOParams& p, bool decodeThumbnail) {
  TLXMemoryStream s(data, int64_t(size));
  TLXTiffHeader h;
  if (!ReadTiffHeader(s, 0, h)) return false;
  TLXIfdReader ifd0;
  ifd0.LoadChain(s, 0, h, h.FirstIfd, 0);
  if (!ifd0.Loaded()) return false;

  // The flag is set as soon as IFD0 is readable, before any field is read.
  p.EXIF_HasEXIFData = true;
  ReadDescriptionFields(ifd0, p);

  if (ifd0.Has(34665)) {
    TLXIfdReader exif;
    // Tag 34665 holds the EXIF sub-IFD offset, and 40965 inside it the interoperability IFD
    // offset.
    if (exif.LoadAt(s, 0, h, uint64_t(ifd0.Integer(34665, 0, 0)))) {
      ReadExifIfdFields(exif, p);
      if (exif.Has(40965)) {
        TLXIfdReader interop;
        if (interop.LoadAt(s, 0, h, uint64_t(exif.Integer(40965, 0, 0)))) {
          ReadInteropIfdFields(interop, p);
        }
      }
    }
  }
  // Tag 34853 holds the GPS IFD offset.
  if (ifd0.Has(34853)) {
    TLXIfdReader gps;
    if (gps.LoadAt(s, 0, h, uint64_t(ifd0.Integer(34853, 0, 0)))) ReadGpsIfdFields(gps, p);
  }
  // IFD1, the thumbnail directory, is followed only on request and only when IFD0's next offset
  // lies inside the block.
  if (decodeThumbnail && ifd0.NextOffset() != 0 && ifd0.NextOffset() < size) {
    TLXIfdReader ifd1;
    if (ifd1.LoadAt(s, 0, h, ifd0.NextOffset())) ReadThumbnail(s, ifd1, p);
  }
  return true;
}

}  // namespace lx
