// Datastreams of old-style JPEG strips and tiles (TIFF 6.0 section 22; ITU-T
// T.81 for the marker segments built here). Parses untrusted bytes: marker
// segments are taken only when their whole length lies inside the buffer.
#include "codecs/tiff/tiff_ojpeg.h"

#include <algorithm>

namespace lx {

namespace {

struct Segment {
  uint8_t Marker = 0;
  size_t Pos = 0;  ///< of the FF before the marker
  size_t Len = 0;  ///< marker and contents
};

bool IsSof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

/// Marker segments from the start of p: stops after a start of scan (sos
/// becomes true), at an end of image, at a byte that starts no marker, or
/// at a segment that runs past the buffer.
std::vector<Segment> Walk(const uint8_t* p, size_t n, bool* sos) {
  std::vector<Segment> segs;
  *sos = false;
  size_t pos = 0;
  while (p && pos + 1 < n && p[pos] == 0xFF) {
    size_t q = pos + 1;
    while (q < n && p[q] == 0xFF) ++q;  // fill bytes
    if (q >= n) break;
    const uint8_t m = p[q];
    if (m == 0x00 || m == 0xD9) break;
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      segs.push_back({m, q - 1, 2});
      pos = q + 1;
      continue;
    }
    if (q + 2 >= n) break;
    const size_t len = size_t(p[q + 1]) << 8 | p[q + 2];
    if (len < 2 || len > n - q - 1) break;
    segs.push_back({m, q - 1, len + 2});
    pos = q + 1 + len;
    if (m == 0xDA) {
      *sos = true;
      break;
    }
  }
  return segs;
}

void Put16(std::vector<uint8_t>& o, size_t v) {
  o.push_back(uint8_t(v >> 8));
  o.push_back(uint8_t(v));
}

/// Table number of each component: equal tables share a number. Answers
/// the tables in number order; a component past the list reuses the last.
std::vector<const std::vector<uint8_t>*> Distinct(const std::vector<std::vector<uint8_t>>& tables, int components,
                                                  std::vector<int>& index) {
  std::vector<const std::vector<uint8_t>*> out;
  index.assign(size_t(components), 0);
  for (int c = 0; c < components && !tables.empty(); ++c) {
    const std::vector<uint8_t>& t = tables[std::min(size_t(c), tables.size() - 1)];
    size_t k = 0;
    while (k < out.size() && *out[k] != t) ++k;
    if (k == out.size()) out.push_back(&t);
    index[size_t(c)] = int(k);
  }
  return out;
}

/// Sum of the 16 code counts of a Huffman table, or -1 when it is malformed.
int HuffmanValues(const std::vector<uint8_t>& t) {
  if (t.size() < 16) return -1;
  int sum = 0;
  for (int i = 0; i < 16; ++i) sum += t[size_t(i)];
  return sum <= 256 && t.size() >= size_t(16 + sum) ? sum : -1;
}

}  // namespace

std::vector<uint8_t> OldJpegLeadSegments(const uint8_t* p, size_t n) {
  bool sos = false;
  const std::vector<Segment> segs = Walk(p, n, &sos);
  std::vector<uint8_t> out;
  if (!sos) return out;
  for (const Segment& s : segs)
    if (s.Marker != 0xD8) out.insert(out.end(), p + s.Pos, p + s.Pos + s.Len);
  return out;
}

bool OldJpegAssemble(const TLXOldJpegLayout& l, const uint8_t* data, size_t n, bool first, bool single,
                     int64_t cols, int64_t rows, bool setSize, std::vector<uint8_t>& out) {
  out.clear();
  if (cols <= 0 || rows <= 0 || cols > 65535 || rows > 65535) return false;
  const auto patchSize = [&] {
    if (!setSize) return;
    bool sos = false;
    for (const Segment& s : Walk(out.data(), out.size(), &sos))
      if (IsSof(s.Marker) && s.Len >= 9) {
        out[s.Pos + 5] = uint8_t(rows >> 8);
        out[s.Pos + 6] = uint8_t(rows);
        out[s.Pos + 7] = uint8_t(cols >> 8);
        out[s.Pos + 8] = uint8_t(cols);
        break;
      }
  };
  // A strip that is a datastream of its own.
  if (n >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    out.assign(data, data + n);
    patchSize();
    return true;
  }
  bool hdrSos = false, dataSos = false, leadSos = false;
  const std::vector<Segment> hs = Walk(l.Header.data(), l.Header.size(), &hdrSos);
  // The block holds the whole datastream of a one-strip page.
  if (single && hdrSos) {
    out = l.Header;
    return true;
  }
  // Later strips borrow the first one's leading segments (its start of scan).
  const std::vector<Segment> ds = Walk(data, n, &dataSos);
  const bool useLead = !first && !dataSos && ds.empty() && !l.FirstLead.empty();
  const std::vector<Segment> ls = useLead ? Walk(l.FirstLead.data(), l.FirstLead.size(), &leadSos)
                                          : std::vector<Segment>{};
  bool hasDqt = false, hasDht = false, hasDri = false, laterSof = false;
  const uint8_t* sof = nullptr;
  const auto note = [&](const std::vector<Segment>& segs, const uint8_t* p, bool later) {
    for (const Segment& s : segs) {
      hasDqt |= s.Marker == 0xDB;
      hasDht |= s.Marker == 0xC4;
      hasDri |= s.Marker == 0xDD;
      if (IsSof(s.Marker)) {
        if (later) laterSof = true;
        if (!sof || later) sof = p + s.Pos;
      }
    }
  };
  note(hs, l.Header.data(), false);
  note(ls, l.FirstLead.data(), true);
  note(ds, data, true);

  out = {0xFF, 0xD8};
  for (const Segment& s : hs) {
    if (s.Marker == 0xD8 || s.Marker == 0xDA) continue;
    if (IsSof(s.Marker) && laterSof) continue;  // the strip brings its own frame header
    out.insert(out.end(), l.Header.data() + s.Pos, l.Header.data() + s.Pos + s.Len);
  }
  const int nc = std::clamp(l.Components, 1, 4);
  std::vector<int> qi, dci, aci;
  const auto qt = Distinct(l.QTables, nc, qi);
  const auto dct = Distinct(l.DcTables, nc, dci);
  const auto act = Distinct(l.AcTables, nc, aci);
  if (qt.size() > 4 || dct.size() > 4 || act.size() > 4) return false;
  if (!hasDqt)
    for (size_t k = 0; k < qt.size(); ++k) {
      if (qt[k]->size() < 64) return false;
      out.insert(out.end(), {0xFF, 0xDB});
      Put16(out, 2 + 65);
      out.push_back(uint8_t(k));
      out.insert(out.end(), qt[k]->begin(), qt[k]->begin() + 64);
    }
  if (!hasDht)
    for (int cls = 0; cls < 2; ++cls) {
      const auto& tables = cls == 0 ? dct : act;
      for (size_t k = 0; k < tables.size(); ++k) {
        const int values = HuffmanValues(*tables[k]);
        if (values < 0) return false;
        out.insert(out.end(), {0xFF, 0xC4});
        Put16(out, size_t(2 + 1 + 16 + values));
        out.push_back(uint8_t(cls << 4 | int(k)));
        out.insert(out.end(), tables[k]->begin(), tables[k]->begin() + 16 + values);
      }
    }
  if (!hasDri && l.RestartInterval > 0 && l.RestartInterval <= 65535) {
    out.insert(out.end(), {0xFF, 0xDD, 0x00, 0x04});
    Put16(out, size_t(l.RestartInterval));
  }
  // Component identifiers: those of the frame header found, else 1..n.
  std::vector<uint8_t> ids;
  if (sof) {
    const size_t len = size_t(sof[2]) << 8 | sof[3];
    const int count = len >= 8 ? sof[9] : 0;
    for (int c = 0; c < count && size_t(10 + 3 * c) < len + 2; ++c) ids.push_back(sof[10 + 3 * c]);
  } else {
    const bool extended = dct.size() > 2 || act.size() > 2;
    out.insert(out.end(), {0xFF, uint8_t(extended ? 0xC1 : 0xC0)});
    Put16(out, size_t(8 + 3 * nc));
    out.push_back(8);
    Put16(out, size_t(rows));
    Put16(out, size_t(cols));
    out.push_back(uint8_t(nc));
    for (int c = 0; c < nc; ++c) {
      ids.push_back(uint8_t(c + 1));
      out.push_back(uint8_t(c + 1));
      const int h = c == 0 ? std::clamp(l.SubH, 1, 4) : 1, v = c == 0 ? std::clamp(l.SubV, 1, 4) : 1;
      out.push_back(uint8_t(h << 4 | v));
      out.push_back(uint8_t(qi[size_t(c)]));
    }
  }
  if (useLead) {
    out.insert(out.end(), l.FirstLead.begin(), l.FirstLead.end());
  } else if (!dataSos) {
    if (hdrSos) {
      const Segment& s = hs.back();
      out.insert(out.end(), l.Header.data() + s.Pos, l.Header.data() + s.Pos + s.Len);
    } else {
      if (ids.empty() || ids.size() > 4) return false;
      const size_t ns = ids.size();
      out.insert(out.end(), {0xFF, 0xDA});
      Put16(out, 6 + 2 * ns);
      out.push_back(uint8_t(ns));
      for (size_t c = 0; c < ns; ++c) {
        out.push_back(ids[c]);
        const size_t k = std::min(c, size_t(nc - 1));
        out.push_back(uint8_t(dci[k] << 4 | aci[k]));
      }
      out.insert(out.end(), {0x00, 0x3F, 0x00});
    }
  }
  out.insert(out.end(), data, data + n);
  out.insert(out.end(), {0xFF, 0xD9});
  patchSize();
  return true;
}

}  // namespace lx
