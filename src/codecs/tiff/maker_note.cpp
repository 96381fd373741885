/*
 * Parses and rewrites the maker-note block of an EXIF directory. MatchMakerNote picks a row of
 * signature prefixes that says where the note's entry table starts, what its value offsets count
 * from and which byte order it uses. TLXTagsHandler::Read uses that row to copy the note and
 * decode its entries with their out-of-line values, and Rebuild lays them out again for a new
 * position. AddMakerNote, driven by the global maker-note mode, writes the raw bytes, a rebuilt
 * note made once the writer knows its position, or nothing.
 */
#include "codecs/tiff/maker_note.h"

#include <cstring>
#include <string>

#include "codecs/tiff/ifd_reader.h"
#include "codecs/tiff/ifd_writer.h"
#include "core/settings.h"
#include "io/params.h"

namespace lx {

namespace {

// Base 1: value offsets count from the note's own TIFF header, otherwise from the file start. Kind
// 1: a TIFF header follows the signature; Kind 2: a four-byte little-endian table offset follows
// it. Order 1: the header's order, 2: little-endian, 3: big-endian, 0: the file's order, or the
// header's for Kind 1.
struct MakerRow {
  const char* Sig;
  int SigLen;
  int Base, Kind, Order;
};

// The first row whose signature matches wins, so rows sharing a prefix must keep this order.
const MakerRow kMakers[] = {
    {"SONY CAM \0\0\0", 12, 0, 0, 0},
    {"SONY DSC \0\0\0", 12, 0, 0, 0},
    {"Nikon\0\x02\x10\0\0", 10, 1, 1, 1},
    {"QVC\0\0\0", 6, 0, 0, 3},
    {"EPSON\0\x01\0", 8, 0, 0, 0},
    {"Nikon\0\x01\0", 8, 0, 0, 0},
    {"Panasonic\0\0\0", 12, 0, 0, 0},
    {"FUJIFILM", 8, 1, 2, 2},
    {"LEICA\0\0\0", 8, 1, 0, 0},
    {"OLYMP\0\x02\0", 8, 2, 0, 0},
    {"Nikon\0\x02\x11\0\0", 10, 1, 1, 1},
    {"Nikon\0\x02\0\0\0", 10, 1, 1, 1},
};

uint32_t Get(const uint8_t* p, int n, bool le) {
  uint32_t v = 0;
  // le picks which end of p holds the low byte; n is at most 4.
  for (int i = 0; i < n; ++i) v |= uint32_t(p[le ? i : n - 1 - i]) << (8 * i);
  return v;
}

void PutN(std::vector<uint8_t>& b, uint32_t v, int n, bool le) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * (le ? i : n - 1 - i))));
}

/// Size of the elements a byte-order change swaps (rationals: their halves).
int SwapUnit(uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 5: case 10: case 11: case 13: return 4;
    case 12: return 8;
    default: return 1;
  }
}

void Swap(uint8_t* p, size_t n, int unit) {
  if (unit <= 1) return;
  // A trailing partial unit is left as it is.
  for (size_t i = 0; i + size_t(unit) <= n; i += size_t(unit))
    for (int a = 0, b = unit - 1; a < b; ++a, --b) std::swap(p[i + size_t(a)], p[i + size_t(b)]);
}

}  // namespace

TLXEXIFMakerNoteDeviceInfo MatchMakerNote(const uint8_t* note, size_t n) {
  TLXEXIFMakerNoteDeviceInfo info;
  for (const MakerRow& r : kMakers) {
    // A note shorter than a signature is compared over its own length only, so it matches the
    // first row it is a prefix of; with no match the default info is returned.
    const size_t k = std::min(n, size_t(r.SigLen));
    if (k == 0 || std::memcmp(note, r.Sig, k) != 0) continue;
    info.Signature.assign(r.Sig, r.Sig + r.SigLen);
    info.OffsetBase = r.Base;
    info.HeaderKind = r.Kind;
    info.ByteOrder = r.Order;
    return info;
  }
  return info;
}

void TLXTagsHandler::Clear() {
  raw_.clear();
  info_ = TLXEXIFMakerNoteDeviceInfo();
  entries_.clear();
  parsed_ = false;
  readLE_ = true;
}

void TLXTagsHandler::Read(const uint8_t* note, size_t n, uint32_t notePos, bool fileLE, int mode) {
  Clear();
  // Notes of one byte or none stay cleared.
  if (!note || n <= 1) return;
  raw_.assign(note, note + n);
  info_ = MatchMakerNote(note, n);
  size_t f = info_.Signature.size() + size_t(info_.Skip);
  int64_t b = 0;
  bool le = fileLE;
  bool ok = true;
  if (info_.HeaderKind == 1) {
    if (f + 8 > n) ok = false;
    else {
      std::memcpy(info_.TiffHeader, note + f, 8);
      b = int64_t(f);
      // The header's own byte mark decides how its table offset is read; that offset counts from
      // the header, so b, the header's position, is added.
      le = !(note[f] == 'M' && note[f + 1] == 'M');
      f = size_t(Get(note + f + 4, 4, le)) + size_t(b);
    }
  } else if (info_.HeaderKind == 2) {
    b = info_.Skip;
    if (f + 4 > n) ok = false;
    else f = size_t(Get(note + f, 4, true)) + size_t(info_.Skip);
  }
  switch (info_.ByteOrder) {
    case 1: le = !(info_.TiffHeader[0] == 'M' && info_.TiffHeader[1] == 'M'); break;
    case 2: le = true; break;
    case 3: le = false; break;
    default: if (info_.HeaderKind != 1) le = fileLE; break;
  }
  readLE_ = le;
  uint32_t count = 0;
  if (ok && f + 2 <= n) {
    count = Get(note + f, 2, le);
    // More than 256 entries, or a table running past the note, makes the note unparsable.
    if (count > 256 || f + 2 + 12 * size_t(count) > n) ok = false;
  } else {
    ok = false;
  }
  if (ok) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = note + f + 2 + 12 * i;
      Entry en;
      en.Tag = uint16_t(Get(e, 2, le));
      en.Type = uint16_t(Get(e + 2, 2, le));
      en.Count = Get(e + 4, 4, le);
      std::memcpy(en.Value, e + 8, 4);
      // TiffTypeSize gives 0 for unknown types, so such entries stay inline.
      const uint64_t size = uint64_t(TiffTypeSize(en.Type)) * en.Count;
      if (size > 4) {
        const uint32_t v = Get(e + 8, 4, le);
        // Otherwise offsets are absolute in the file: with notePos 1000, an offset of 1100 lands
        // 100 bytes into the note.
        const int64_t place = info_.OffsetBase == 1 ? int64_t(v) + b : int64_t(v) - int64_t(notePos);
        // A value outside the note is dropped, leaving count 0 and a zero field.
        if (place < 0 || uint64_t(place) + size > n) {
          en.Count = 0;
          std::memset(en.Value, 0, 4);
        } else {
          en.Data.assign(note + place, note + place + int64_t(size));
        }
      }
      entries_.push_back(std::move(en));
    }
    parsed_ = true;
  } else if (mode <= 1) {
    Clear();
  }
}

std::vector<uint8_t> TLXTagsHandler::Rebuild(uint32_t pos) const {
  if (!parsed_) return {};
  // Written little-endian but for a note with its own big-endian header or
  // a big-endian maker; a value read in the other order is swapped element
  // by element, so every offset and value is read back in one order.
  const bool ownHeaderBE = info_.HeaderKind == 1 && info_.TiffHeader[0] == 'M' && info_.TiffHeader[1] == 'M';
  const bool le = !(ownHeaderBE || info_.ByteOrder == 3);
  std::vector<uint8_t> out(info_.Signature);
  out.resize(out.size() + size_t(info_.Skip), 0);
  int64_t hdr = 0;  // where base-1 offsets count from
  if (info_.HeaderKind == 1) {
    hdr = int64_t(out.size());
    out.push_back(le ? 'I' : 'M');
    out.push_back(le ? 'I' : 'M');
    PutN(out, 42, 2, le);
    // Base-1 notes point to offset 8, right after the header; otherwise the link is the absolute
    // position of the entry table that follows the header.
    PutN(out, info_.OffsetBase == 1 ? 8u : uint32_t(pos + out.size() + 4), 4, le);
  } else if (info_.HeaderKind == 2) {
    PutN(out, uint32_t(info_.Signature.size() + 4), 4, true);
  }
  const size_t ifd = out.size();
  PutN(out, uint32_t(entries_.size()), 2, le);
  out.resize(out.size() + 12 * entries_.size() + 4, 0);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    std::vector<uint8_t> head;
    PutN(head, e.Tag, 2, le);
    PutN(head, e.Type, 2, le);
    PutN(head, e.Count, 4, le);
    uint8_t value[4];
    std::memcpy(value, e.Value, 4);
    if (!e.Data.empty()) {
      if ((pos + out.size()) & 1) out.push_back(0);
      const int64_t at = int64_t(out.size());
      out.insert(out.end(), e.Data.begin(), e.Data.end());
      // Values read in the other order are reversed unit by unit, rationals as two 4-byte halves.
      if (le != readLE_) Swap(out.data() + at, e.Data.size(), SwapUnit(e.Type));
      const uint32_t off = info_.OffsetBase == 1 ? uint32_t(at - hdr) : uint32_t(pos + uint64_t(at));
      std::vector<uint8_t> v;
      PutN(v, off, 4, le);
      std::memcpy(value, v.data(), 4);
    } else if (le != readLE_) {
      const uint64_t size = uint64_t(TiffTypeSize(e.Type)) * e.Count;
      Swap(value, size_t(std::min<uint64_t>(size, 4)), SwapUnit(e.Type));
    }
    std::memcpy(out.data() + ifd + 2 + 12 * i, head.data(), 8);
    std::memcpy(out.data() + ifd + 2 + 12 * i + 8, value, 4);
    // A note past 65000 bytes gives an empty result, which Build stores with count 0.
    if (out.size() > 65000) return {};
  }
  if (out.size() > 65000) return {};
  return out;
}

void AddMakerNote(TLXIfdWriter& e, TIOParams& p) {
  const int mode = LXGlobalSettings().MakerNoteMode;
  const TLXTagsHandler& h = p.EXIF_MakerNoteHandler;
  if (mode == 0) return;
  // Mode 3 writes the raw note as it was read; mode 2 does so only when parsing failed.
  if ((mode == 3 || (mode == 2 && !h.Parsed())) && !h.Raw().empty()) {
    e.Bytes(37500, 7, h.Raw());
  } else if (h.Parsed()) {
    TLXTagsHandler copy = h;
    // A copy is captured so the generator still holds the entries when Build runs it later.
    e.Generated(37500, 7, 0, [copy](uint32_t pos) { return copy.Rebuild(pos); });
  } else if (mode >= 2 && !p.EXIF_MakerNote.empty()) {
    e.Bytes(37500, 7, p.EXIF_MakerNote);
  }
}

}  // namespace lx
