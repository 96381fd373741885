// JPEG marker list and IPTC record list carried by TIOParams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lx {

class TLXStream;

/// Ordered list of JPEG markers (code + data of at most 65,535 bytes).
class TLXMarkerList {
 public:
  struct Entry {
    uint8_t Code = 0;
    std::vector<uint8_t> Data;
  };
  int Count() const { return int(items_.size()); }
  const std::vector<uint8_t>& MarkerData(int i) const { return items_.at(size_t(i)).Data; }
  uint8_t MarkerCode(int i) const { return items_.at(size_t(i)).Code; }
  int MarkerLength(int i) const { return int(items_.at(size_t(i)).Data.size()); }
  /// Index of the first entry with code, or -1.
  int IndexOf(uint8_t code) const;
  /// Adds an entry; the length is taken modulo 65,536. Answers its index.
  int AddMarker(uint8_t code, const void* data, int64_t length);
  void SetMarker(int i, uint8_t code, const void* data, int64_t length);
  void DeleteMarker(int i);
  void DeleteMarkerInstances(uint8_t code);
  /// Keeps only the entries whose code is in codes.
  void KeepMarkers(const std::vector<uint8_t>& codes);
  void Clear() { items_.clear(); }
  void Assign(const TLXMarkerList& src) { items_ = src.items_; }
  /// Ascending code; ICC chunks by sequence; the Exif APP1 first among APP1.
  void Sort();
  void SaveToStream(TLXStream& s) const;
  /// Answers false on a malformed stream.
  bool LoadFromStream(TLXStream& s);
  const std::vector<Entry>& Items() const { return items_; }

 private:
  std::vector<Entry> items_;
};

/// IPTC records (record number, dataset number, data).
class TLXIPTCInfoList {
 public:
  struct Record {
    int32_t RecordNumber = 0, DataSet = 0;
    std::vector<uint8_t> Data;
  };
  int Count() const { return int(items_.size()); }
  const Record& Item(int i) const { return items_.at(size_t(i)); }
  int Add(int recordNumber, int dataSet, const void* data, int64_t length);
  void Clear();
  void Assign(const TLXIPTCInfoList& src) { items_ = src.items_; userChanged_ = src.userChanged_; }
  bool UserChanged() const { return userChanged_; }
  void SetUserChanged(bool v) { userChanged_ = v; }
  /// Builds the binary IPTC buffer, optionally inside the Photoshop 3.0 wrapper.
  std::vector<uint8_t> SaveToBuffer(bool photoshopWrapper) const;
  /// Parses a buffer; answers whether at least one record was read.
  bool LoadFromBuffer(const uint8_t* data, int64_t length);
  void SaveToStream(TLXStream& s) const;
  bool LoadFromStream(TLXStream& s);
  const std::vector<Record>& Items() const { return items_; }

 private:
  std::vector<Record> items_;
  bool userChanged_ = false;
};

}  // namespace lx
