// Reader of one image file directory (IFD) of a TIFF structure: classic
// TIFF (32-bit offsets) and BigTIFF (64-bit), either byte order. Serves the
// EXIF blocks of JPEG files and the TIFF reader. Parses untrusted data: every
// offset and count is checked against the stream size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lx {

class TLXStream;
struct TLXExifParams;
class TIOParams;

/// TIFF field types.
enum TLXTiffType : uint16_t {
  lxtByte = 1, lxtAscii = 2, lxtShort = 3, lxtLong = 4, lxtRational = 5, lxtSByte = 6, lxtUndefined = 7,
  lxtSShort = 8, lxtSLong = 9, lxtSRational = 10, lxtFloat = 11, lxtDouble = 12, lxtIfd = 13,
  lxtLong8 = 16, lxtSLong8 = 17, lxtIfd8 = 18
};

/// Size in bytes of one element of a field type (0 for unknown types).
int TiffTypeSize(uint16_t type);

/// The header of a TIFF structure.
struct TLXTiffHeader {
  bool LittleEndian = true;
  bool BigTiff = false;
  uint64_t FirstIfd = 0;
};

/// Reads the header at base (the stream offset every file offset is added
/// to). Answers false when it is not a TIFF header or the first offset is
/// invalid.
bool ReadTiffHeader(TLXStream& s, int64_t base, TLXTiffHeader& h);

class TLXIfdReader {
 public:
  struct Entry {
    uint16_t Tag = 0, Type = 0;
    uint64_t Count = 0;
    uint8_t Value[8] = {};  ///< value-or-offset bytes as stored
  };

  /// Loads IFD number index of the chain starting at firstOffset and counts
  /// the chain. Answers the number of IFDs in the chain; the reader holds
  /// IFD index when it exists (Loaded()). The walk stops at a zero offset,
  /// one that repeats the IFD just read, one below base + 8 or past the end,
  /// and after 65,536 IFDs.
  int LoadChain(TLXStream& s, int64_t base, const TLXTiffHeader& h, uint64_t firstOffset, int index);
  /// Loads the single IFD at offset (no chain walk). Answers success.
  bool LoadAt(TLXStream& s, int64_t base, const TLXTiffHeader& h, uint64_t offset);

  bool Loaded() const { return loaded_; }
  int EntryCount() const { return int(entries_.size()); }
  /// The entries the directory declares: more than EntryCount when the data
  /// ends inside the directory.
  uint64_t DeclaredEntryCount() const { return declared_; }
  const std::vector<Entry>& Entries() const { return entries_; }
  /// Offset of the next IFD as stored after this one.
  uint64_t NextOffset() const { return next_; }
  bool LittleEndian() const { return le_; }
  bool BigTiff() const { return big_; }
  int64_t Base() const { return base_; }

  const Entry* Find(uint16_t tag) const;
  bool Has(uint16_t tag) const { return Find(tag) != nullptr; }
  uint64_t Count(uint16_t tag) const;
  /// The value-or-offset field as an unsigned number.
  uint64_t ValueOrOffset(const Entry& e) const;

  /// Element i of the tag as an integer (any integer type) or def.
  int64_t Integer(uint16_t tag, int i = 0, int64_t def = -1) const;
  /// Element i as a floating value (rationals divided; a zero divisor gives
  /// def) or def.
  double Float(uint16_t tag, int i = 0, double def = -1) const;
  std::vector<int64_t> IntArray(uint16_t tag) const;
  /// The raw bytes of the tag's values (at most maxBytes), empty when absent
  /// or out of the stream.
  std::vector<uint8_t> Bytes(uint16_t tag, uint64_t maxBytes = 1u << 26) const;
  /// ASCII text up to the first zero.
  std::string Ascii(uint16_t tag) const;
  /// UCS-2 text (tags 40091-40095) converted to UTF-8.
  std::string Ucs2(uint16_t tag) const;

 private:
  bool ReadIfd(uint64_t offset);
  bool ElementBytes(const Entry& e, uint64_t i, uint8_t* out, int size) const;
  uint64_t Get(const uint8_t* p, int n) const;

  TLXStream* s_ = nullptr;
  int64_t base_ = 0;
  bool le_ = true, big_ = false, loaded_ = false;
  uint64_t declared_ = 0;
  std::vector<Entry> entries_;
  uint64_t next_ = 0;
  uint64_t ifdOffset_ = 0;
  int64_t ifdEnd_ = 0;
};

/// UCS-2 code units (in the given byte order) to UTF-8, ending at a zero unit.
std::string Ucs2ToUtf8(const uint8_t* p, size_t bytes, bool littleEndian);

/// The description, resolution and EXIF fields of a main IFD (IFD0 of an EXIF
/// block, a page of a TIFF file): tags 270-272, 274, 282/283/296, 305, 306,
/// 315, 318, 319, 529, 531, 532, 33432, 18246, 37396 and 40091-40095.
void ReadDescriptionFields(const TLXIfdReader& ifd, TIOParams& params);
/// The fields of an EXIF, GPS and interoperability IFD.
void ReadExifIfdFields(const TLXIfdReader& ifd, TIOParams& params);
void ReadGpsIfdFields(const TLXIfdReader& ifd, TIOParams& params);
void ReadInteropIfdFields(const TLXIfdReader& ifd, TIOParams& params);

/// Reads an EXIF block (the TIFF structure after the "Exif\0\0" signature)
/// into the EXIF group of params: IFD0 description fields, resolution and
/// orientation, the EXIF, GPS and interoperability IFDs and the JPEG
/// thumbnail of IFD1 (when decodeThumbnail). Answers whether the block was a
/// valid TIFF structure.
bool ReadExifBlock(const uint8_t* data, size_t size, TIOParams& params, bool decodeThumbnail);

}  // namespace lx
