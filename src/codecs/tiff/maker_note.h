// EXIF maker notes: the table of known maker layouts, parsing a note into a
// normalised directory, and rebuilding it at its new place in a written
// EXIF directory. Parses untrusted data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lx {

class TLXIfdWriter;
class TIOParams;

/// How one maker lays out its note.
struct TLXEXIFMakerNoteDeviceInfo {
  std::vector<uint8_t> Signature;
  int Skip = 0;        ///< bytes after the signature
  int OffsetBase = 0;  ///< 0, 2: offsets from the TIFF start; 1: from the note's TIFF header (or its start)
  int HeaderKind = 0;  ///< 0: IFD after the signature; 1: an 8-byte TIFF header; 2: a 32-bit offset to the IFD
  uint8_t TiffHeader[8] = {};
  int ByteOrder = 0;   ///< 0: the outer file's; 1: the note's TIFF header; 2: little-endian; 3: big-endian
};

/// The maker record whose signature the note starts with (compared over the
/// shorter of note and signature; the first match wins), else an empty one.
TLXEXIFMakerNoteDeviceInfo MatchMakerNote(const uint8_t* note, size_t n);

/// Carries the EXIF maker note (tag 37500) from reading to writing.
class TLXTagsHandler {
 public:
  struct Entry {
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0;
    uint8_t Value[4] = {};      ///< inline value, in the note's byte order
    std::vector<uint8_t> Data;  ///< out-of-line values as read
  };

  void Clear();
  /// Parses a note found at position notePos of a TIFF of byte order fileLE
  /// (mode: the MakerNoteMode setting, 1 to 3).
  void Read(const uint8_t* note, size_t n, uint32_t notePos, bool fileLE, int mode);
  /// The note rebuilt to start at position pos of a little-endian TIFF
  /// (empty when it would pass 65000 bytes).
  std::vector<uint8_t> Rebuild(uint32_t pos) const;

  bool Parsed() const { return parsed_; }
  const std::vector<uint8_t>& Raw() const { return raw_; }
  const TLXEXIFMakerNoteDeviceInfo& Info() const { return info_; }
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<uint8_t> raw_;
  TLXEXIFMakerNoteDeviceInfo info_;
  std::vector<Entry> entries_;
  bool parsed_ = false;
  bool readLE_ = true;  ///< byte order the note was read in
};

/// Adds tag 37500 to the EXIF directory being written, as the parameters'
/// maker note and the MakerNoteMode setting say (the bytes unchanged, or the
/// note rebuilt for its new place).
void AddMakerNote(TLXIfdWriter& exifIfd, TIOParams& params);

}  // namespace lx
