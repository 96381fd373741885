// Content detection. Parses untrusted data: every read is bounded by the
// stream size, a short read answers "no", and the stream position is put
// back after each test.
#include "io/detect.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/stream.h"
#include "io/filetypes.h"
#include "io/registry.h"

namespace lx {

namespace {

/// Puts the stream back where it was when the guard goes out of scope.
class PositionGuard {
 public:
  // Captures the position on construction. Every offset in a test is relative to it, and the
  // destructor puts it back even when a read raises.
  explicit PositionGuard(TLXStream& s) : s_(s), pos_(s.Position()) {}
  ~PositionGuard() { s_.SetPosition(pos_); }
  int64_t Start() const { return pos_; }

 private:
  TLXStream& s_;
  int64_t pos_;
};

/// Bytes available from the guard's start to the end of the stream.
int64_t Avail(TLXStream& s, const PositionGuard& g) {
  // A position past the end would give a negative count; clamping to 0 makes the size checks fail
  // instead.
  int64_t n = s.Size() - g.Start();
  return n > 0 ? n : 0;
}

/// Reads n bytes at offset (from the start position); false on a short read.
bool ReadAt(TLXStream& s, const PositionGuard& g, int64_t offset, void* buf, int64_t n) {
  if (offset < 0) return false;
  // Offsets count from the guard's start, not from the beginning of the stream.
  s.SetPosition(g.Start() + offset);
  return s.ReadExact(buf, n);
}

uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t BE16(const uint8_t* p) { return uint16_t(p[1] | p[0] << 8); }
uint32_t BE32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

/// The text of the first bytes: at most 5 characters, cut at the first zero.
std::string HeadText(TLXStream& s, const PositionGuard& g, int maxLen) {
  char buf[8] = {};
  // Callers pass 4 or 5, which the zeroed 8-byte buffer holds; a stream shorter than maxLen yields
  // the shorter text.
  int64_t n = std::min<int64_t>(maxLen, Avail(s, g));
  if (n <= 0 || !ReadAt(s, g, 0, buf, n)) return {};
  return std::string(buf, strnlen(buf, size_t(n)));
}

/// One entry of a TIFF-style directory.
struct DirEntry {
  uint16_t Tag = 0, Type = 0;
  uint32_t Count = 0;
  uint8_t Value[4] = {};
};

/// The first directory of a TIFF-structured stream.
struct TiffDir {
  bool BigEndian = false;
  std::vector<DirEntry> Entries;

  const DirEntry* Find(uint16_t tag) const {
    for (const DirEntry& e : Entries)
      if (e.Tag == tag) return &e;
    return nullptr;
  }
  uint32_t U16Value(const DirEntry& e) const { return BigEndian ? BE16(e.Value) : LE16(e.Value); }
  uint32_t U32Value(const DirEntry& e) const { return BigEndian ? BE32(e.Value) : LE32(e.Value); }
  /// A short or long scalar value.
  uint32_t Scalar(const DirEntry& e) const { return e.Type == 3 ? U16Value(e) : U32Value(e); }
};

uint64_t LE64(const uint8_t* p) { return uint64_t(LE32(p)) | uint64_t(LE32(p + 4)) << 32; }
uint64_t BE64(const uint8_t* p) { return uint64_t(BE32(p)) << 32 | uint64_t(BE32(p + 4)); }

/// Reads the first directory: byte order "II" or "MM", the magic (42, or 43
/// for BigTIFF with its 8-byte offsets) when magic >= 0, else any magic with
/// classic offsets; then the first directory offset and its entries.
bool ReadFirstDir(TLXStream& s, const PositionGuard& g, int magic, TiffDir& dir) {
  const int64_t n = Avail(s, g);
  uint8_t h[16];
  if (n < 8 || !ReadAt(s, g, 0, h, 8)) return false;
  if (h[0] == 'I' && h[1] == 'I') dir.BigEndian = false;
  else if (h[0] == 'M' && h[1] == 'M') dir.BigEndian = true;
  else return false;
  const bool be = dir.BigEndian;
  const uint16_t version = be ? BE16(h + 2) : LE16(h + 2);
  // BigTIFF is accepted only when a magic is asked for; with magic -1, every version word reads as
  // classic 4-byte offsets.
  const bool big = magic >= 0 && version == 43;
  if (magic >= 0 && version != magic && !big) return false;
  uint64_t off;
  if (big) {
    // BigTIFF: offset size 8, a zero word, then a 64-bit offset.
    if (n < 16 || !ReadAt(s, g, 0, h, 16)) return false;
    if ((be ? BE16(h + 4) : LE16(h + 4)) != 8 || (be ? BE16(h + 6) : LE16(h + 6)) != 0) return false;
    off = be ? BE64(h + 8) : LE64(h + 8);
  } else {
    off = be ? BE32(h + 4) : LE32(h + 4);
  }
  const int64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
  // The directory must start after the 8-byte header, and its count field must lie inside the
  // stream.
  if (off < 8 || off > uint64_t(n) || int64_t(off) + countSize > n) return false;
  uint8_t c[8];
  if (!ReadAt(s, g, int64_t(off), c, countSize)) return false;
  const uint64_t count = big ? (be ? BE64(c) : LE64(c)) : (be ? BE16(c) : LE16(c));
  // An empty directory, more than 65535 entries, or entries running past the end all answer no
  // before the buffer is sized.
  if (count == 0 || count > 65535 || int64_t(off) + countSize + int64_t(count) * entrySize > n) return false;
  std::vector<uint8_t> raw(size_t(count * uint64_t(entrySize)));
  if (!ReadAt(s, g, int64_t(off) + countSize, raw.data(), int64_t(raw.size()))) return false;
  dir.Entries.resize(size_t(count));
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + i * size_t(entrySize);
    DirEntry& e = dir.Entries[i];
    e.Tag = be ? BE16(p) : LE16(p);
    e.Type = be ? BE16(p + 2) : LE16(p + 2);
    if (big) {
      const uint64_t cnt = be ? BE64(p + 4) : LE64(p + 4);
      // BigTIFF counts above 32 bits are clamped to the largest 32-bit value rather than wrapped.
      e.Count = cnt > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cnt);
      // Small values sit at the start of the 8-byte field, as in classic files.
      std::memcpy(e.Value, p + 12, 4);
    } else {
      e.Count = be ? BE32(p + 4) : LE32(p + 4);
      std::memcpy(e.Value, p + 8, 4);
    }
  }
  return true;
}

bool TiffHasImageSize(const TiffDir& dir) { return dir.Find(256) && dir.Find(257); }

bool TiffIsRaw(const TiffDir& dir) {
  // These are the declared raw tests: tag 50706 as four bytes, photometric 262 with a raw value,
  // or tags 330 and 37398 with a first image narrower than 200.
  if (const DirEntry* e = dir.Find(50706); e && e->Type == 1 && e->Count == 4) return true;
  if (const DirEntry* e = dir.Find(262); e && e->Type == 3 && e->Count == 1) {
    uint32_t v = dir.U16Value(*e);
    if (v == 32803 || v == 34892) return true;
  }
  if (dir.Find(330) && dir.Find(37398)) {
    const DirEntry* w = dir.Find(256);
    if (w && dir.Scalar(*w) < 200) return true;
  }
  return false;
}

bool LayersAt(TLXStream& s, const PositionGuard& g, int64_t offset) {
  uint8_t b[17];
  if (!ReadAt(s, g, offset, b, 17)) return false;
  // The 13-byte name must be followed by a positive little-endian 32-bit count.
  return std::memcmp(b, "LUMIREXLAYERS", 13) == 0 && int32_t(LE32(b + 13)) > 0;
}

/// The current version byte of the vector-object stream.
constexpr char kObjectsVersionMax = 'W';

bool ObjectsAt(TLXStream& s, const PositionGuard& g, int64_t offset) {
  uint8_t b[4];
  if (!ReadAt(s, g, offset, b, 4)) return false;
  // Version bytes '1' through kObjectsVersionMax are accepted; a later version byte is not
  // recognised.
  return std::memcmp(b, "LXV", 3) == 0 && b[3] >= '1' && b[3] <= uint8_t(kObjectsVersionMax);
}

}  // namespace

bool IsStreamHeaderTag(TLXStream& s, const char* tag) {
  PositionGuard g(s);
  return HeadText(s, g, 5) == tag;
}

bool TryTGA(TLXStream& s) {
  PositionGuard g(s);
  uint8_t h[18];
  if (!ReadAt(s, g, 0, h, 18)) return false;
  // The 18-byte header holds the colour-map type at 1, the image type at 2, the width at 12, the
  // height at 14 and the depth at 16; a zero width or height fails.
  const uint8_t imageType = h[2], depth = h[16], mapType = h[1];
  const bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 || imageType == 10 ||
                      imageType == 11;
  const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return typeOk && depthOk && mapType < 2 && LE16(h + 12) != 0 && LE16(h + 14) != 0;
}

bool TryPXM(TLXStream& s) {
  PositionGuard g(s);
  // The header is text; a generous head is enough for 501 tokens of any sane file.
  const int64_t n = std::min<int64_t>(Avail(s, g), 64 * 1024);
  if (n < 2) return false;
  std::string head(size_t(n), '\0');
  if (!ReadAt(s, g, 0, head.data(), n)) return false;
  // Tokens as the PXM reader sees them: runs of letters and digits (other
  // characters separate them), or a comment from "#" to the end of its line.
  size_t i = 0;
  // Each call yields one token. A comment yields an empty token with comment set, and the caller
  // skips it.
  auto next = [&](std::string& tok, bool& comment) {
    tok.clear();
    while (i < head.size() && !std::isalnum(uint8_t(head[i])) && head[i] != '#') ++i;
    if (i >= head.size()) return false;
    comment = head[i] == '#';
    if (comment) {
      while (i < head.size() && head[i] != '\r' && head[i] != '\n') ++i;
      return true;
    }
    while (i < head.size() && std::isalnum(uint8_t(head[i]))) tok.push_back(head[i++]);
    // One separator after a token is consumed, but a '#' is left so that the next call sees the
    // comment.
    if (i < head.size() && head[i] != '#') ++i;  // a comment may follow a token directly
    return true;
  };
  // PAM: "P7" on its own line, then keyword lines up to ENDHDR.
  if (head.compare(0, 2, "P7") == 0 && n > 2 && std::isspace(uint8_t(head[2])))
    return head.find("\nENDHDR", 2) != std::string::npos && head.find("WIDTH") != std::string::npos;
  std::vector<std::string> fields;
  std::string tok;
  bool comment = false;
  // At most 501 tokens are read, comments included. For example, "P6 # note\n640 480" gives the
  // fields P6, 640 and 480, while a first field "X6" fails at once.
  for (int count = 0; count < 501 && fields.size() < 3 && next(tok, comment); ++count) {
    if (comment) continue;
    fields.push_back(tok);
    if (fields.size() == 1 && (tok.size() != 2 || tok[0] != 'P' || tok[1] < '1' || tok[1] > '6')) return false;
  }
  if (fields.size() < 3) return false;
  for (size_t k = 1; k <= 2; ++k) {
    const std::string& t = fields[k];
    // Allowing at most nine digits keeps std::stol within range, so the positivity test cannot
    // throw on a long number.
    if (t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(uint8_t(c)); }))
      return false;
    if (std::stol(t) <= 0) return false;
  }
  return true;
}

bool IsDcxStream(TLXStream& s) {
  PositionGuard g(s);
  const int64_t n = Avail(s, g);
  uint8_t b[4];
  if (!ReadAt(s, g, 0, b, 4) || LE32(b) != 0x3ADE68B1u) return false;
  // Up to 1024 page offsets, ended by a zero offset.
  for (int i = 0; i < 1024; ++i) {
    if (!s.ReadExact(b, 4)) return false;
    const uint32_t off = LE32(b);
    if (off == 0) return true;
    if (int64_t(off) >= n) return false;
  }
  return true;
}

bool TryICO(TLXStream& s, int directoryType) {
  PositionGuard g(s);
  const int64_t n = Avail(s, g);
  uint8_t h[6];
  // 23 bytes is 6 of header plus one 16-byte entry plus 1.
  if (n < 23 || !ReadAt(s, g, 0, h, 6)) return false;
  const uint16_t count = LE16(h + 4);
  if (LE16(h) != 0 || LE16(h + 2) != directoryType || count < 1) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[16];
    if (!s.ReadExact(e, 16)) return false;
    const int64_t after = 6 + int64_t(i + 1) * 16;
    // Byte 3 of each entry must be zero, the 32-bit field at 8 non-zero, and the offset at 12 past
    // the directory read so far: entry 0 needs at least 22, entry 1 at least 38.
    if (e[3] != 0 || LE32(e + 8) == 0 || int64_t(LE32(e + 12)) < after) return false;
  }
  return true;
}

bool IsTIFFStream(TLXStream& s) {
  PositionGuard g(s);
  TiffDir dir;
  return Avail(s, g) > 20 && ReadFirstDir(s, g, 42, dir) && TiffHasImageSize(dir);
}

bool IsRawTIFFStream(TLXStream& s) {
  PositionGuard g(s);
  TiffDir dir;
  return Avail(s, g) > 20 && ReadFirstDir(s, g, 42, dir) && TiffIsRaw(dir);
}

bool IsRawCameraSignature(TLXStream& s) {
  PositionGuard g(s);
  uint8_t b[16];
  // The 16 bytes must be present, and at least one more byte must follow them.
  if (Avail(s, g) <= 16 || !ReadAt(s, g, 0, b, 16)) return false;
  const bool order = (b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M');
  auto at = [&](int off, const char* text) { return std::memcmp(b + off, text, std::strlen(text)) == 0; };
  if (order && (at(2, "RO") || at(2, "OR") || at(2, "RS"))) return true;
  if (at(0, "FUJIFILM")) return true;
  if (at(1, "MRM")) return true;
  if (order && at(8, "CR")) return true;
  if (order && b[6] == 'H' && at(11, "CDR")) return true;
  return false;
}

bool IsHDPStream(TLXStream& s) {
  PositionGuard g(s);
  TiffDir dir;
  uint8_t b[2];
  if (!ReadAt(s, g, 0, b, 2) || b[0] != 'I' || b[1] != 'I') return false;
  // Magic -1 lets any version word through; only the byte order and the five tags decide.
  if (!ReadFirstDir(s, g, -1, dir)) return false;
  for (uint16_t tag : {48256, 48257, 48129, 48320, 48321})
    if (!dir.Find(tag)) return false;
  return true;
}

bool IsWMFStream(TLXStream& s) {
  PositionGuard g(s);
  uint8_t b[4];
  if (!ReadAt(s, g, 0, b, 4)) return false;
  // When the first 32-bit word is the placeable marker, the standard header starts 22 bytes in;
  // otherwise it starts at 0.
  const int64_t at = LE32(b) == 0x9AC6CDD7u ? 22 : 0;
  uint8_t h[18];
  if (!ReadAt(s, g, at, h, 18)) return false;
  return LE16(h) == 1 && LE16(h + 2) == 9 && LE16(h + 16) == 0;
}

bool IsEMFStream(TLXStream& s) {
  PositionGuard g(s);
  uint8_t h[44];
  if (!ReadAt(s, g, 0, h, 44)) return false;
  return LE32(h) == 1 && LE32(h + 40) == 0x464D4520u;
}

bool IsPSDStream(TLXStream& s) {
  PositionGuard g(s);
  uint8_t h[26];
  if (!ReadAt(s, g, 0, h, 26) || std::memcmp(h, "8BPS", 4) != 0) return false;
  const uint16_t version = BE16(h + 4), channels = BE16(h + 12), depth = BE16(h + 22), mode = BE16(h + 24);
  return (version == 1 || version == 2) && channels >= 1 && channels <= 24 && depth >= 1 && depth <= 16 && mode < 10;
}

bool IsJPEGStream(TLXStream& s) {
  PositionGuard g(s);
  uint8_t b[152];
  // The whole window is scanned, so the start sequence is found even after leading bytes.
  const int64_t n = std::min<int64_t>(Avail(s, g), 152);
  if (n < 3 || !ReadAt(s, g, 0, b, n)) return false;
  for (int64_t i = 0; i + 2 < n; ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return true;
  return false;
}

bool IsJP2Stream(TLXStream& s) {
  PositionGuard g(s);
  uint8_t h[12];
  return ReadAt(s, g, 0, h, 12) && BE32(h) == 12 && BE32(h + 4) == 0x6A502020u && BE32(h + 8) == 0x0D0A870Au;
}

bool IsJ2KStream(TLXStream& s) {
  PositionGuard g(s);
  uint8_t h[4];
  return ReadAt(s, g, 0, h, 4) && BE16(h) == 0xFF4F && BE16(h + 2) == 0xFF51;
}

bool IsObjectsStream(TLXStream& s) {
  PositionGuard g(s);
  return ObjectsAt(s, g, 0);
}

bool IsLayersStream(TLXStream& s) {
  PositionGuard g(s);
  return LayersAt(s, g, 0);
}

bool IsLayersAndObjectsStream(TLXStream& s) {
  PositionGuard g(s);
  uint8_t b[4];
  if (!ReadAt(s, g, 0, b, 4)) return false;
  const uint32_t off = LE32(b);
  // The first 32-bit word is the offset of the object stream, which must lie inside the stream;
  // the layer stream must start right after it, at 4.
  return int64_t(off) <= Avail(s, g) && LayersAt(s, g, 4) && ObjectsAt(s, g, off);
}

namespace {

int32_t Detect(TLXStream& s) {
  PositionGuard g(s);
  const int64_t n = Avail(s, g);
  uint8_t h[4] = {};
  const int64_t hn = std::min<int64_t>(n, 4);
  // For streams under 4 bytes, the missing bytes of h keep their zero fill.
  if (hn > 0 && !ReadAt(s, g, 0, h, hn)) return lxfUnknown;
  s.SetPosition(g.Start());

  // Order matters: header tags come first, HD Photo is tested before TIFF because both parse a
  // TIFF-style directory, and the loose JPEG scan runs last among the built-in tests.
  if (n > 12 && IsStreamHeaderTag(s, "JFIF")) return lxfJPEG;
  if (n > 13 && std::memcmp(h, "GIF", 3) == 0) return lxfGIF;
  if (n > 12 && IsStreamHeaderTag(s, "PCX2")) return lxfPCX;
  if (n > 4 && HeadText(s, g, 4) == "PCX") return lxfPCX;
  s.SetPosition(g.Start());
  if (n > 14 && LE16(h) == 19778) return lxfBMP;
  if (n > 128 && h[0] == 10 && h[1] <= 5) return lxfPCX;
  if (n > 12 && IsStreamHeaderTag(s, "TIFF")) return lxfTIFF;
  if (IsHDPStream(s)) return lxfHDP;
  // A TIFF with camera-raw directory features goes on to later tests; a plain TIFF that carries a
  // raw signature in its first 16 bytes is reported as raw.
  if (IsTIFFStream(s) && !IsRawTIFFStream(s)) return IsRawCameraSignature(s) ? lxfRAW : lxfTIFF;

  if (n > 8 && h[0] == 137 && h[1] == 80 && h[2] == 78 && h[3] == 71) return lxfPNG;
  uint8_t dicm[4];
  if (ReadAt(s, g, 128, dicm, 4) && std::memcmp(dicm, "DICM", 4) == 0) return lxfDICOM;
  s.SetPosition(g.Start());
  if (TryICO(s, 1)) return lxfICO;
  if (TryICO(s, 2)) return lxfCUR;
  if (TryTGA(s)) return lxfTGA;
  if (TryPXM(s)) return lxfPXM;
  if (IsJP2Stream(s)) return lxfJP2;
  if (IsJ2KStream(s)) return lxfJ2K;
  uint8_t riff[12];
  if (ReadAt(s, g, 0, riff, 12) && std::memcmp(riff, "RIFF", 4) == 0 && std::memcmp(riff + 8, "AVI ", 4) == 0)
    return lxfAVI;
  s.SetPosition(g.Start());
  if (IsDcxStream(s)) return lxfDCX;
  if (IsWMFStream(s)) return lxfWMF;
  if (IsEMFStream(s)) return lxfEMF;
  if (IsPSDStream(s)) return lxfPSD;
  if (IsObjectsStream(s)) return lxfObjects;
  if (IsLayersStream(s)) return lxfLayers;
  if (IsLayersAndObjectsStream(s)) return lxfLayersAndObjects;
  // The JPEG scan matches anywhere in the first bytes, so it runs late and is skipped when a raw
  // signature is present.
  if (!IsRawCameraSignature(s) && IsJPEGStream(s)) return lxfJPEG;
  // Registered formats are tried in registry order. Internal formats and entries without a test
  // are skipped, and the position is reset around each call so that one test cannot move the next.
  for (int i = 0, count = FileFormatCount(); i < count; ++i) {
    TLXFileFormatInfo* e = FileFormatAt(i);
    if (!e || e->InternalFormat || !e->TryFunction) continue;
    s.SetPosition(g.Start());
    const bool hit = e->TryFunction(s, e->FileType);
    s.SetPosition(g.Start());
    if (hit) return e->FileType;
  }
  return lxfUnknown;
}

}  // namespace

int32_t FindStreamFormat(TLXStream& s) {
  int64_t pos = 0;
  // Every stream call is wrapped: a failure to read the position or during detection answers
  // unknown, and a failed restore is ignored.
  try {
    pos = s.Position();
  } catch (...) {
    return lxfUnknown;
  }
  int32_t type = lxfUnknown;
  try {
    type = Detect(s);
  } catch (...) {
    type = lxfUnknown;
  }
  try {
    s.SetPosition(pos);
  } catch (...) {
  }
  return type;
}

}  // namespace lx
