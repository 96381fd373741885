/*
 * Keeps two in-memory lists of image metadata blocks: JPEG markers, each a code byte with up to
 * 65,535 data bytes, and IPTC records, each a record number, dataset number and data. Both are
 * plain vectors that callers fill through the add, set and load methods. Both persist to a
 * TLXStream as a leading placeholder value, an int32 count and length-prefixed entries, read back
 * through the bounded ReadLength helper. The marker list can be put in write order by Sort. The
 * IPTC list converts to and from the binary record layout, optionally inside a Photoshop 3.0
 * wrapper.
 */
#include "io/markers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/byte_reader.h"
#include "core/stream.h"
#include "core/stream_writer.h"

namespace lx {

// Linear scan that answers the first match, so with duplicate codes the later entries are never
// found here.
int TLXMarkerList::IndexOf(uint8_t code) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Code == code) return int(i);
  return -1;
}

int TLXMarkerList::AddMarker(uint8_t code, const void* data, int64_t length) {
  SetMarker(-1, code, data, length);
  return int(items_.size()) - 1;
}

void TLXMarkerList::SetMarker(int i, uint8_t code, const void* data, int64_t length) {
  Entry e;
  e.Code = code;
  // Lengths wrap rather than clamp: 70,000 keeps the first 70,000 - 65,536 = 4,464 bytes, and
  // exactly 65,536 keeps none.
  int64_t n = length % 65536;
  if (n < 0) n = 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // A null pointer or zero length still stores the code, with empty data.
  if (p && n) e.Data.assign(p, p + n);
  // A nonnegative index replaces in place through at(), which throws std::out_of_range past the
  // end.
  if (i < 0) items_.push_back(std::move(e));
  else items_.at(size_t(i)) = std::move(e);
}

void TLXMarkerList::DeleteMarker(int i) {
  if (i >= 0 && i < int(items_.size())) items_.erase(items_.begin() + i);
}

void TLXMarkerList::DeleteMarkerInstances(uint8_t code) {
  items_.erase(std::remove_if(items_.begin(), items_.end(), [code](const Entry& e) { return e.Code == code; }),
               items_.end());
}

void TLXMarkerList::KeepMarkers(const std::vector<uint8_t>& codes) {
  // An empty codes list removes every entry.
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [&](const Entry& e) { return std::find(codes.begin(), codes.end(), e.Code) == codes.end(); }),
               items_.end());
}

namespace {

constexpr uint8_t kApp1 = 225, kApp2 = 226;

bool StartsWith(const std::vector<uint8_t>& d, const char* sig, size_t n) {
  return d.size() >= n && std::memcmp(d.data(), sig, n) == 0;
}

bool IsIccChunk(const TLXMarkerList::Entry& e) {
  // Requiring more than 13 bytes guarantees that Data[12], the sequence byte compared in Before,
  // exists.
  return e.Code == kApp2 && e.Data.size() > 13 && StartsWith(e.Data, "ICC_PROFILE", 11);
}

bool IsExif(const TLXMarkerList::Entry& e) { return e.Code == kApp1 && StartsWith(e.Data, "Exif", 4); }

/// Marker order: ascending code; ICC profile chunks by their sequence number
/// (the byte after the 12-byte signature and its terminator).
bool Before(const TLXMarkerList::Entry& a, const TLXMarkerList::Entry& b) {
  // Entries of one code that are not both ICC chunks compare equal, so the stable sort keeps their
  // relative order.
  if (a.Code != b.Code) return a.Code < b.Code;
  if (IsIccChunk(a) && IsIccChunk(b)) return a.Data[12] < b.Data[12];
  return false;
}

/// Stream reads for the lists below; a failed read raises the reader's error.
bool ReadLength(TLXStreamReader& r, int64_t& n, int64_t max) {
  // Checking the value against the bytes still left stops a corrupt count or size from forcing a
  // huge allocation before any read fails.
  n = r.I32LE();
  if (r.Failed() || n < 0 || n > max || n > r.Stream().Remaining()) {
    r.SetFailed();
    return false;
  }
  return true;
}

}  // namespace

void TLXMarkerList::Sort() {
  // Insertion sort: stable, and well defined although ICC chunks compare
  // among themselves while other APP2 entries tie with them.
  for (size_t i = 1; i < items_.size(); ++i) {
    // Entry i is lifted out and larger predecessors shift right; because ties answer false, equal
    // entries never pass each other.
    Entry e = std::move(items_[i]);
    size_t j = i;
    while (j > 0 && Before(e, items_[j - 1])) {
      items_[j] = std::move(items_[j - 1]);
      --j;
    }
    items_[j] = std::move(e);
  }
  // The EXIF block goes first among the APP1 entries.
  int firstApp1 = IndexOf(kApp1);
  // firstApp1 is taken after sorting, so no Exif entry lies before it; an Exif block at 5 with the
  // first APP1 at 3 moves to 3, and entries 3 and 4 shift up. With no APP1 entry, IsExif never
  // matches.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!IsExif(items_[i])) continue;
    if (int(i) != firstApp1) {
      Entry e = std::move(items_[i]);
      items_.erase(items_.begin() + int(i));
      items_.insert(items_.begin() + firstApp1, std::move(e));
    }
    // Only the first Exif block is moved; any later one keeps its sorted place.
    break;
  }
}

void TLXMarkerList::SaveToStream(TLXStream& s) const {
  TLXStreamWriter w(s);
  w.U8(0);
  w.I32LE(int32_t(items_.size()));
  for (const Entry& e : items_) {
    w.U8(e.Code);
    w.I32LE(int32_t(e.Data.size()));
    w.Bytes(e.Data.data(), int64_t(e.Data.size()));
  }
}

bool TLXMarkerList::LoadFromStream(TLXStream& s) {
  TLXStreamReader r(s);
  // Cleared first, so a failed load keeps the entries read before the failure and none of the
  // earlier ones.
  items_.clear();
  r.U8();
  int64_t count;
  if (!ReadLength(r, count, INT32_MAX)) return false;
  for (int64_t i = 0; i < count; ++i) {
    Entry e;
    e.Code = r.U8();
    int64_t n;
    if (!ReadLength(r, n, 65535)) return false;
    e.Data.resize(size_t(n));
    if (!r.Bytes(e.Data.data(), n)) return false;
    items_.push_back(std::move(e));
  }
  return r.Ok();
}

int TLXIPTCInfoList::Add(int recordNumber, int dataSet, const void* data, int64_t length) {
  Record r;
  r.RecordNumber = recordNumber;
  r.DataSet = dataSet;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p && length > 0) r.Data.assign(p, p + length);
  items_.push_back(std::move(r));
  // Add and Clear mark the list as user-changed, while LoadFromBuffer clears that flag.
  userChanged_ = true;
  return int(items_.size()) - 1;
}

void TLXIPTCInfoList::Clear() {
  items_.clear();
  userChanged_ = true;
}

std::vector<uint8_t> TLXIPTCInfoList::SaveToBuffer(bool photoshopWrapper) const {
  std::vector<uint8_t> records;
  for (const Record& r : items_) {
    // Record 2:0 is skipped because the unwrapped form writes its own 2:0 record first; empty
    // records are never written.
    if ((r.RecordNumber == 2 && r.DataSet == 0) || r.Data.empty()) continue;
    records.push_back(28);
    records.push_back(uint8_t(r.RecordNumber));
    records.push_back(uint8_t(r.DataSet));
    const size_t n = r.Data.size();
    // Under 32,768 the length fits two big-endian bytes with the high bit clear, so 300 gives 0x01
    // 0x2C. 40,000 gives 0x80 0x04 and then 0x00 0x00 0x9C 0x40.
    if (n < 32768) {
      records.push_back(uint8_t(n >> 8));
      records.push_back(uint8_t(n));
    } else {
      // Extended dataset: the high bit marks a length held in the next 4 bytes.
      records.push_back(0x80);
      records.push_back(4);
      for (int shift = 24; shift >= 0; shift -= 8) records.push_back(uint8_t(n >> shift));
    }
    records.insert(records.end(), r.Data.begin(), r.Data.end());
  }
  std::vector<uint8_t> out;
  if (photoshopWrapper) {
    static const char kHead[] = "Photoshop 3.0";
    out.assign(kHead, kHead + 14);  // with its terminating zero
    for (char c : {'8', 'B', 'I', 'M'}) out.push_back(uint8_t(c));
    // The records' size follows as four big-endian bytes and excludes the padding byte added
    // below.
    for (uint8_t b : {4, 4, 0, 0}) out.push_back(b);
    const size_t n = records.size();
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(n >> shift));
  } else {
    out = {28, 2, 0, 0, 2, 0, 2};
  }
  out.insert(out.end(), records.begin(), records.end());
  // The result always has an even length.
  if (out.size() & 1) out.push_back(0);
  return out;
}

bool TLXIPTCInfoList::LoadFromBuffer(const uint8_t* data, int64_t length) {
  items_.clear();
  userChanged_ = false;
  // The list is emptied and the flag cleared even when the input is rejected.
  if (!data || length <= 0) return false;
  const size_t n = size_t(length);
  size_t pos = 0;
  static const char kHead[] = "Photoshop 3.0";
  // With the Photoshop signature, the first "8BIM" followed by 4, 4 puts the scan start 11 bytes
  // past it; otherwise scanning starts at offset 0.
  if (n >= 13 && std::memcmp(data, kHead, 13) == 0) {
    for (size_t i = 0; i + 6 <= n; ++i)
      if (std::memcmp(data + i, "8BIM", 4) == 0 && data[i + 4] == 4 && data[i + 5] == 4) {
        pos = i + 11;
        break;
      }
  }
  while (pos < n && data[pos] != 28) ++pos;
  while (pos + 1 < n && data[pos + 1] == 28) ++pos;
  // The scan has moved to the first byte 28 and then to the last one of a run, so 28 28 2 starts
  // parsing at the second byte.
  bool any = false;
  while (pos + 5 <= n && data[pos] == 28) {
    const int rec = data[pos + 1], ds = data[pos + 2];
    size_t header = 5;
    int64_t len;
    // A set high bit means a nine-byte header with the length in the four bytes after the fifth;
    // the absolute value of that signed 32-bit reading is used.
    if (data[pos + 3] & 0x80) {
      header = 9;
      if (pos + 9 > n) break;
      int32_t v = int32_t(uint32_t(data[pos + 5]) << 24 | uint32_t(data[pos + 6]) << 16 |
                          uint32_t(data[pos + 7]) << 8 | data[pos + 8]);
      len = std::abs(int64_t(v));
    } else {
      len = int64_t(data[pos + 3]) << 8 | data[pos + 4];
    }
    if (int64_t(n - pos - header) < len) break;
    Record r;
    r.RecordNumber = rec;
    r.DataSet = ds;
    r.Data.assign(data + pos + header, data + pos + header + len);
    items_.push_back(std::move(r));
    any = true;
    pos += header + size_t(len);
  }
  // True once any record was stored, even if a truncated one stopped parsing later.
  return any;
}

void TLXIPTCInfoList::SaveToStream(TLXStream& s) const {
  TLXStreamWriter w(s);
  w.I32LE(0);
  w.I32LE(int32_t(items_.size()));
  for (const Record& r : items_) {
    w.I32LE(r.RecordNumber);
    w.I32LE(r.DataSet);
    w.I32LE(int32_t(r.Data.size()));
    w.Bytes(r.Data.data(), int64_t(r.Data.size()));
  }
}

bool TLXIPTCInfoList::LoadFromStream(TLXStream& s) {
  TLXStreamReader r(s);
  items_.clear();
  r.I32LE();
  int64_t count;
  if (!ReadLength(r, count, INT32_MAX)) return false;
  for (int64_t i = 0; i < count; ++i) {
    Record rec;
    rec.RecordNumber = r.I32LE();
    rec.DataSet = r.I32LE();
    int64_t n;
    if (!ReadLength(r, n, INT32_MAX)) return false;
    rec.Data.resize(size_t(n));
    if (!r.Bytes(rec.Data.data(), n)) return false;
    items_.push_back(std::move(rec));
  }
  // Reached only after every record loads; an early false keeps the records read so far and leaves
  // the flag as it was.
  userChanged_ = true;
  return r.Ok();
}

}  // namespace lx
