// JPEG datastream helpers: start search, length measurement, ICC profile
// chunks in APP2 markers (ICC.1 annex B), and the marker refresh before
// saving. Parses untrusted data through bounded reads.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <lcms2.h>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/tiff/tiff_writer.h"
#include "core/stream.h"
#include "io/params.h"

namespace lx {

namespace {

const char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // 28 characters and the zero: 29 bytes
const char kIccSignature[] = "ICC_PROFILE";                    // 11 characters and the zero: 12 bytes

// Byte reader over a stream through a 65,536-byte buffer.
class TBufferedBytes {
 public:
  explicit TBufferedBytes(TLXStream& s) : s_(s), buf_(65536) {}
  /// Next byte, or -1 at the end of data.
  int Next() {
    if (pos_ == len_) {
      pos_ = 0;
      len_ = s_.Read(buf_.data(), int64_t(buf_.size()));
      if (len_ <= 0) {
        len_ = 0;
        return -1;
      }
    }
    ++consumed_;
    return buf_[size_t(pos_++)];
  }
  /// Skips n bytes; answers false at the end of data.
  bool Skip(int64_t n) {
    while (n > 0) {
      const int64_t have = len_ - pos_;
      if (have >= n) {
        pos_ += n;
        consumed_ += n;
        return true;
      }
      n -= have;
      consumed_ += have;
      pos_ = len_;
      if (Next() < 0) return false;
      --n;
    }
    return true;
  }
  int BigEndian16() {
    const int a = Next(), b = Next();
    return a < 0 || b < 0 ? -1 : a << 8 | b;
  }
  int64_t Consumed() const { return consumed_; }

 private:
  TLXStream& s_;
  std::vector<uint8_t> buf_;
  int64_t pos_ = 0, len_ = 0, consumed_ = 0;
};

}  // namespace

int64_t FindJpegStart(TLXStream& s, bool scan) {
  const int64_t start = s.Position();
  uint8_t b[152] = {};
  const int64_t n = s.Read(b, scan ? 152 : 3);
  s.SetPosition(start);
  const int64_t tries = scan ? 150 : 1;
  for (int64_t i = 0; i < tries && i + 2 < n; ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return scan ? start + i : 0;
  return -1;
}

int64_t MeasureJpegStream(TLXStream& s) {
  const int64_t start = s.Position();
  TBufferedBytes r(s);
  for (;;) {
    int c = r.Next();
    if (c < 0) break;
    if (c != 0xFF) continue;
    int m = r.Next();
    if (m < 0) break;
    if (m == 0xD9) break;
    if ((m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE)) {
      const int len = r.BigEndian16();
      if (len < 0 || !r.Skip(len - 2)) break;
    }
  }
  const int64_t len = r.Consumed();
  s.SetPosition(start);
  return len;
}

void ReadJpegIccProfile(TLXStream& s, TIOParams& params) {
  const int64_t start = s.Position();
  TBufferedBytes r(s);
  std::map<int, std::vector<uint8_t>> chunks;
  int expected = 0;
  for (;;) {
    int c = r.Next();
    if (c < 0) break;
    if (c != 0xFF) continue;
    const int m = r.Next();
    if (m < 0) break;
    if (m <= 0xBF || (m >= 0xD0 && m <= 0xD8) || m == 0xFF) continue;
    if (m == 0xC4 || m == 0xC8 || m == 0xCC || (m >= 0xDA && m <= 0xE1) || (m >= 0xE3 && m <= 0xFE)) {
      const int len = r.BigEndian16();
      if (len < 0 || !r.Skip(len - 2)) break;
      continue;
    }
    if (m != 0xE2) break;  // a frame header or EOI ends the search
    const int len = r.BigEndian16();
    if (len < 2) break;
    std::vector<uint8_t> seg(size_t(len - 2));
    bool ok = true;
    for (auto& b : seg) {
      const int v = r.Next();
      if (v < 0) { ok = false; break; }
      b = uint8_t(v);
    }
    if (!ok) break;
    if (seg.size() < 14 || std::memcmp(seg.data(), kIccSignature, 12) != 0) continue;
    chunks[seg[12]] = std::vector<uint8_t>(seg.begin() + 14, seg.end());
    expected = seg[13];
    if (int(chunks.size()) >= expected) break;
  }
  s.SetPosition(start);
  if (chunks.empty()) return;
  std::vector<uint8_t> profile;
  for (auto& [seq, data] : chunks) profile.insert(profile.end(), data.begin(), data.end());
  if (!profile.empty()) params.InputICCProfile().LoadFromBuffer(profile.data(), int64_t(profile.size()));
}

void BuildIccMarkers(TIOParams& params) {
  params.JpegMarkers.DeleteMarkerInstances(0xE2);
  if (!params.HasInputICCProfile()) return;
  const std::vector<uint8_t>& p = params.InputICCProfile().Raw();
  if (p.empty()) return;
  constexpr size_t kChunk = 32000;
  const size_t count = (p.size() + kChunk - 1) / kChunk;
  if (count > 255) return;  // not representable in the chunk count byte
  std::vector<uint8_t> m;
  for (size_t i = 0; i < count; ++i) {
    const size_t off = i * kChunk, n = std::min(kChunk, p.size() - off);
    m.assign(kIccSignature, kIccSignature + 12);
    m.push_back(uint8_t(i + 1));
    m.push_back(uint8_t(count));
    m.insert(m.end(), p.begin() + long(off), p.begin() + long(off + n));
    params.JpegMarkers.AddMarker(0xE2, m.data(), int64_t(m.size()));
  }
}

bool IsExifMarker(const uint8_t* d, size_t n) { return n >= 4 && std::memcmp(d, "Exif", 4) == 0; }

bool IsXmpMarker(const uint8_t* d, size_t n) { return n >= 30 && std::memcmp(d, kXmpSignature, 24) == 0; }

bool IsAnnotationMarker(const uint8_t* d, size_t n) {
  return n >= 12 && (std::memcmp(d, "LUMIREXANNOT", 12) == 0 || std::memcmp(d, "LXNVIEWANNOT", 12) == 0);
}

namespace {

int FirstApp1(const TLXMarkerList& l, bool (*pred)(const uint8_t*, size_t)) {
  for (int i = 0; i < l.Count(); ++i)
    if (l.MarkerCode(i) == 0xE1 && pred(l.MarkerData(i).data(), l.MarkerData(i).size())) return i;
  return -1;
}

/// Sets the orientation tag (274) of IFD0 in an EXIF APP1 block ("Exif\0\0"
/// then a TIFF header) to value. Answers false when the block has no such
/// tag in a form it can patch in place; every offset is checked.
bool PatchExifOrientation(std::vector<uint8_t>& d, int value) {
  const size_t base = 6;
  if (d.size() < base + 8) return false;
  const bool le = d[base] == 'I' && d[base + 1] == 'I';
  if (!le && !(d[base] == 'M' && d[base + 1] == 'M')) return false;
  auto u16 = [&](size_t at) { return le ? unsigned(d[at] | d[at + 1] << 8) : unsigned(d[at] << 8 | d[at + 1]); };
  auto u32 = [&](size_t at) {
    return le ? uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24
              : uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | uint32_t(d[at + 3]);
  };
  const uint64_t ifd = base + uint64_t(u32(base + 4));
  if (ifd + 2 > d.size()) return false;
  const unsigned count = u16(size_t(ifd));
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t e = ifd + 2 + uint64_t(i) * 12;
    if (e + 12 > d.size()) return false;
    if (u16(size_t(e)) != 274) continue;
    // SHORT, one value, held in the entry itself.
    if (u16(size_t(e) + 2) != 3 || u32(size_t(e) + 4) != 1) return false;
    const size_t v = size_t(e) + 8;
    d[v] = uint8_t(le ? value : value >> 8);
    d[v + 1] = uint8_t(le ? value >> 8 : value);
    return true;
  }
  return false;
}

}  // namespace

void JpegRefreshMarkers(TIOParams& params) {
  TLXMarkerList& l = params.JpegMarkers;
  // IPTC
  if (params.IPTC_Info.UserChanged() || (params.IPTC_Info.Count() > 0 && l.Count() == 0)) {
    std::vector<uint8_t> block = params.IPTC_Info.SaveToBuffer(true);
    const int i = l.IndexOf(0xED);
    if (!block.empty()) {
      if (i >= 0) l.SetMarker(i, 0xED, block.data(), int64_t(block.size()));
      else l.AddMarker(0xED, block.data(), int64_t(block.size()));
    } else if (i >= 0) {
      l.DeleteMarker(i);
    }
  }
  // EXIF: the block is built again from the parameters, so that it tells
  // the truth about the pixels it goes with (an image turned upright on
  // loading says orientation 1, a changed resolution shows); maker notes are
  // moved with their offsets made valid for their new place.
  std::vector<uint8_t> exif;
  if (params.EXIF_HasEXIFData) exif = BuildExifBlock(params);
  if (!exif.empty() && exif.size() <= 65533) {
    if (int i = FirstApp1(l, IsExifMarker); i >= 0) l.SetMarker(i, 0xE1, exif.data(), int64_t(exif.size()));
    else l.AddMarker(0xE1, exif.data(), int64_t(exif.size()));
  } else if (params.EXIF_Orientation >= 1 && params.EXIF_Orientation <= 8) {
    // A block too large for one marker: the one read stays, with the orientation set.
    if (int i = FirstApp1(l, IsExifMarker); i >= 0) {
      std::vector<uint8_t> d = l.MarkerData(i);
      if (PatchExifOrientation(d, params.EXIF_Orientation) && d != l.MarkerData(i))
        l.SetMarker(i, 0xE1, d.data(), int64_t(d.size()));
    }
  }
  // XMP
  if (int i = FirstApp1(l, IsXmpMarker); i >= 0) l.DeleteMarker(i);
  const std::string xmp = params.XMP_Info();
  if (!xmp.empty()) {
    std::vector<uint8_t> m(kXmpSignature, kXmpSignature + kJpegXmpSignatureSize);
    m.insert(m.end(), xmp.begin(), xmp.end());
    if (m.size() <= kJpegMarkerDataMax) l.AddMarker(0xE1, m.data(), int64_t(m.size()));
  }
  // Annotations
  if (int i = FirstApp1(l, IsAnnotationMarker); i >= 0) l.DeleteMarker(i);
  if (!params.LumirexAnnot.empty() && params.LumirexAnnot.size() <= 65533)
    l.AddMarker(0xE1, params.LumirexAnnot.data(), int64_t(params.LumirexAnnot.size()));
}

const std::string& AdobeRgbProfile() {
  static std::once_flag once;
  static std::string bytes;
  std::call_once(once, [] {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(g);
    if (!h) return;
    cmsMLU* desc = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(desc, "en", "US", "Adobe RGB (1998) compatible");
    cmsWriteTag(h, cmsSigProfileDescriptionTag, desc);
    cmsMLUfree(desc);
    cmsUInt32Number n = 0;
    if (cmsSaveProfileToMem(h, nullptr, &n) && n > 0) {
      bytes.resize(n);
      if (!cmsSaveProfileToMem(h, bytes.data(), &n)) bytes.clear();
    }
    cmsCloseProfile(h);
  });
  return bytes;
}

}  // namespace lx
