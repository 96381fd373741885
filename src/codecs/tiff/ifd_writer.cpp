/*
 * Builds classic TIFF directories in memory and serialises them. Each setter encodes its value
 * into an entry's bytes in the writer's byte order and stores it in a map keyed by tag, so a later
 * call for the same tag replaces the earlier entry. Build writes the entry count, the entry table
 * in ascending tag order and the next-directory link. It then appends, in tag order, each value
 * longer than four bytes, each generated value and each child directory, at even positions.
 * Positions are absolute, so Build must be told where its first byte will land, and child
 * directories are built recursively at the spot reached.
 */
#include "codecs/tiff/ifd_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lx {

void TiffRational(double v, bool isSigned, uint32_t& num, uint32_t& den) {
  num = 0;
  den = 1;
  // Infinite and NaN inputs, and negatives for an unsigned rational, give 0/1.
  if (!std::isfinite(v)) return;
  const bool neg = v < 0;
  if (neg && !isSigned) return;
  double a = std::fabs(v);
  const double limit = isSigned ? 2147483647.0 : 4294967295.0;
  // Values at or above the largest numerator are clamped to limit/1.
  if (a >= limit) {
    num = uint32_t(limit);
  } else {
    // Continued fraction convergents until the value is met within 5e-9.
    double h0 = 0, h1 = 1, k0 = 1, k1 = 0, x = a;
    // Example 0.5: the first term 0 gives 0/1, then x = 2 gives 1/2, which equals a, so num = 1
    // and den = 2; at most 40 terms are tried.
    for (int i = 0; i < 40; ++i) {
      const double ai = std::floor(x);
      const double h2 = ai * h1 + h0, k2 = ai * k1 + k0;
      // A convergent whose numerator or denominator would not fit keeps the previous, coarser one.
      if (h2 > limit || k2 > limit) break;
      h0 = h1; h1 = h2; k0 = k1; k1 = k2;
      // At least the 5e-9 asked of a rational; finer when the terms allow,
      // so a value read from a rational is written back as that rational.
      if (std::fabs(a - h1 / k1) <= 1e-13 * std::max(1.0, a)) break;
      const double f = x - ai;
      // An exact remainder leaves no fraction to invert, so the expansion ends.
      if (f < 1e-15) break;
      x = 1 / f;
    }
    num = uint32_t(h1);
    den = uint32_t(k1 > 0 ? k1 : 1);
  }
  // A negative signed value is stored as the two's complement of its magnitude in the 32-bit
  // numerator.
  if (neg) num = uint32_t(-int32_t(num));
}

void TLXIfdWriter::Put16(std::vector<uint8_t>& b, uint16_t v) const {
  if (le_) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
  else { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
}

void TLXIfdWriter::Put32(std::vector<uint8_t>& b, uint32_t v) const {
  if (le_) for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  else for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

void TLXIfdWriter::Shorts(uint16_t tag, const std::vector<uint16_t>& v) {
  Entry e;
  e.Type = 3;
  e.Count = uint32_t(v.size());
  for (uint16_t x : v) Put16(e.Data, x);
  entries_[tag] = std::move(e);
}

void TLXIfdWriter::Longs(uint16_t tag, const std::vector<uint32_t>& v) {
  Entry e;
  e.Type = 4;
  e.Count = uint32_t(v.size());
  e.Data.reserve(v.size() * 4);
  for (uint32_t x : v) Put32(e.Data, x);
  entries_[tag] = std::move(e);
}

void TLXIfdWriter::Rationals(uint16_t tag, const double* v, int n, bool isSigned) {
  Entry e;
  e.Type = isSigned ? 10 : 5;
  e.Count = uint32_t(n);
  for (int i = 0; i < n; ++i) {
    uint32_t num, den;
    TiffRational(v[i], isSigned, num, den);
    Put32(e.Data, num);
    Put32(e.Data, den);
  }
  entries_[tag] = std::move(e);
}

void TLXIfdWriter::Ascii(uint16_t tag, const std::string& s) {
  Entry e;
  e.Type = 2;
  // Text stops at the first embedded zero; find gives npos when there is none, so min keeps the
  // whole string.
  const size_t n = std::min(s.find('\0'), s.size());
  e.Data.assign(s.begin(), s.begin() + long(n));
  e.Data.push_back(0);
  e.Count = uint32_t(e.Data.size());
  entries_[tag] = std::move(e);
}

void TLXIfdWriter::Bytes(uint16_t tag, uint16_t type, const uint8_t* p, size_t n) {
  Entry e;
  e.Type = type;
  e.Count = uint32_t(n);
  if (n) e.Data.assign(p, p + n);
  entries_[tag] = std::move(e);
}

void TLXIfdWriter::Ucs2(uint16_t tag, const std::string& s) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    uint32_t cp = c;
    int len = 1;
    // A lead byte starts a 4, 3 or 2 byte sequence only when enough bytes follow; otherwise the
    // byte stands for itself, and continuation bytes are masked without being checked.
    if (c >= 0xF0 && i + 3 < s.size()) { cp = ((c & 7u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu); len = 4; }
    else if (c >= 0xE0 && i + 2 < s.size()) { cp = ((c & 15u) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu); len = 3; }
    else if (c >= 0xC0 && i + 1 < s.size()) { cp = ((c & 31u) << 6) | (s[i + 1] & 0x3Fu); len = 2; }
    i += size_t(len);
    // Code points above the 16-bit range cannot be one UCS-2 unit and become '?'.
    if (cp > 0xFFFF) cp = '?';
    // The low byte goes first whatever the writer's byte order.
    b.push_back(uint8_t(cp));
    b.push_back(uint8_t(cp >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  Bytes(tag, 1, b);
}

void TLXIfdWriter::Child(uint16_t tag, std::unique_ptr<TLXIfdWriter> ifd) {
  Entry e;
  e.Type = 4;
  e.Count = 1;
  e.ChildIfd = std::move(ifd);
  entries_[tag] = std::move(e);
}

void TLXIfdWriter::Generated(uint16_t tag, uint16_t type, uint32_t count, Generator gen) {
  Entry e;
  e.Type = type;
  e.Count = count;
  e.Gen = std::move(gen);
  entries_[tag] = std::move(e);
}

void TLXIfdWriter::Empty(uint16_t tag, uint16_t type) {
  Entry e;
  e.Type = type;
  // With no data, Build writes count 0 and a zero value field.
  entries_[tag] = std::move(e);
}

bool TLXIfdWriter::Build(uint64_t pos, uint32_t next, std::vector<uint8_t>& out) const {
  const size_t start = out.size();
  const size_t n = entries_.size();
  // The table is reserved zero-filled so each entry can be copied into its slot after its
  // out-of-line data has been appended.
  Put16(out, uint16_t(n));
  out.resize(out.size() + 12 * n);
  Put32(out, next);
  // here is the absolute position of the next appended byte; pad keeps every appended block at an
  // even offset, given that pos is even.
  const auto here = [&] { return pos + (out.size() - start); };
  const auto pad = [&] { if (here() & 1) out.push_back(0); };
  size_t i = 0;
  for (const auto& [tag, e] : entries_) {
    const size_t at = start + 2 + 12 * i++;
    std::vector<uint8_t> entry;
    Put16(entry, tag);
    Put16(entry, e.Type);
    uint32_t count = e.Count;
    uint8_t value[4] = {};
    if (e.ChildIfd) {
      pad();
      const uint64_t childPos = here();
      if (childPos > 0xFFFFFFFFull) return false;
      // The child directory goes right after what has been appended so far, with no next link, and
      // the entry holds its offset.
      if (!e.ChildIfd->Build(childPos, 0, out)) return false;
      std::vector<uint8_t> v;
      Put32(v, uint32_t(childPos));
      std::memcpy(value, v.data(), 4);
    } else {
      const std::vector<uint8_t>* data = &e.Data;
      std::vector<uint8_t> generated;
      if (e.Gen) {
        pad();
        // The generator is told the absolute position its bytes would take; the count becomes the
        // byte length it returns, so an empty result leaves count 0.
        generated = e.Gen(uint32_t(here()));
        data = &generated;
        count = uint32_t(generated.size());
      }
      // Up to four bytes sit left-justified in the value field; longer data is appended and the
      // field holds its offset.
      if (data->size() <= 4) {
        if (!data->empty()) std::memcpy(value, data->data(), data->size());
      } else {
        pad();
        const uint64_t at2 = here();
        if (at2 + data->size() > 0xFFFFFFFFull) return false;
        out.insert(out.end(), data->begin(), data->end());
        std::vector<uint8_t> v;
        Put32(v, uint32_t(at2));
        std::memcpy(value, v.data(), 4);
      }
    }
    Put32(entry, count);
    entry.insert(entry.end(), value, value + 4);
    std::memcpy(out.data() + at, entry.data(), 12);
  }
  // On failure the bytes appended so far stay in out.
  return pos + (out.size() - start) <= 0xFFFFFFFFull;
}

}  // namespace lx
