// Writer of classic TIFF image file directories (TIFF 6.0 section 2): a
// list of entries kept in memory, serialised at a known position with the
// out-of-line values after the entry table, each at an even offset, and the
// child directories (EXIF, GPS, interoperability) after those.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lx {

/// A numerator and denominator for v (precision 5e-9); negative values only
/// for signed rationals.
void TiffRational(double v, bool isSigned, uint32_t& num, uint32_t& den);

class TLXIfdWriter {
 public:
  /// Produces the bytes of a value that depends on where it lands (a maker
  /// note with offsets counted from the file start): pos is the absolute
  /// position of its first byte, le the byte order of the file.
  using Generator = std::function<std::vector<uint8_t>(uint32_t pos)>;

  explicit TLXIfdWriter(bool littleEndian = true) : le_(littleEndian) {}

  void Short(uint16_t tag, uint16_t v) { Shorts(tag, {v}); }
  void Long(uint16_t tag, uint32_t v) { Longs(tag, {v}); }
  void Shorts(uint16_t tag, const std::vector<uint16_t>& v);
  void Longs(uint16_t tag, const std::vector<uint32_t>& v);
  void Rational(uint16_t tag, double v) { Rationals(tag, &v, 1); }
  void Rationals(uint16_t tag, const double* v, int n, bool isSigned = false);
  /// ASCII text: the count includes the terminating zero (a 3-character
  /// text has count 4 and fits in the entry).
  void Ascii(uint16_t tag, const std::string& s);
  /// Raw bytes of type BYTE (1) or UNDEFINED (7).
  void Bytes(uint16_t tag, uint16_t type, const uint8_t* p, size_t n);
  void Bytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& v) { Bytes(tag, type, v.data(), v.size()); }
  /// UTF-8 text as UCS-2 little-endian code units plus a zero unit (type BYTE).
  void Ucs2(uint16_t tag, const std::string& utf8);
  /// A child directory whose offset the entry (LONG) holds.
  void Child(uint16_t tag, std::unique_ptr<TLXIfdWriter> ifd);
  /// A value of type/count whose bytes are made when its place is known.
  void Generated(uint16_t tag, uint16_t type, uint32_t count, Generator gen);
  /// An entry with count 0 (a value that could not be written).
  void Empty(uint16_t tag, uint16_t type);

  bool Has(uint16_t tag) const { return entries_.count(tag) != 0; }
  void Remove(uint16_t tag) { entries_.erase(tag); }
  size_t EntryCount() const { return entries_.size(); }
  bool LittleEndian() const { return le_; }

  /// Serialises the directory at absolute position pos (even): entry count,
  /// entries sorted by tag, the next-directory offset, then the values and
  /// the child directories. Answers false when a position would pass 4 GiB.
  bool Build(uint64_t pos, uint32_t next, std::vector<uint8_t>& out) const;
  /// Offset of the next-directory link inside the built bytes.
  size_t NextLinkOffset() const { return 2 + 12 * entries_.size(); }

 private:
  struct Entry {
    uint16_t Type = 0;
    uint32_t Count = 0;
    std::vector<uint8_t> Data;  ///< the values in the file's byte order
    std::unique_ptr<TLXIfdWriter> ChildIfd;
    Generator Gen;
  };
  void Put16(std::vector<uint8_t>& b, uint16_t v) const;
  void Put32(std::vector<uint8_t>& b, uint32_t v) const;

  bool le_;
  std::map<uint16_t, Entry> entries_;
};

}  // namespace lx
