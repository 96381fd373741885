#include "io/markers.h"

#include <algorithm>

#include "core/stream.h"

namespace lx {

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
  int64_t n = length % 65536;
  if (n < 0) n = 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p && n) e.Data.assign(p, p + n);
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
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [&](const Entry& e) { return std::find(codes.begin(), codes.end(), e.Code) == codes.end(); }),
               items_.end());
}

void TLXMarkerList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [](const Entry& a, const Entry& b) { return a.Code < b.Code; });
}

void TLXMarkerList::SaveToStream(TLXStream&) const {}
bool TLXMarkerList::LoadFromStream(TLXStream&) { return false; }

int TLXIPTCInfoList::Add(int recordNumber, int dataSet, const void* data, int64_t length) {
  Record r;
  r.RecordNumber = recordNumber;
  r.DataSet = dataSet;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p && length > 0) r.Data.assign(p, p + length);
  items_.push_back(std::move(r));
  userChanged_ = true;
  return int(items_.size()) - 1;
}

void TLXIPTCInfoList::Clear() {
  items_.clear();
  userChanged_ = true;
}

std::vector<uint8_t> TLXIPTCInfoList::SaveToBuffer(bool) const { return {}; }
bool TLXIPTCInfoList::LoadFromBuffer(const uint8_t*, int64_t) { return false; }
void TLXIPTCInfoList::SaveToStream(TLXStream&) const {}
bool TLXIPTCInfoList::LoadFromStream(TLXStream&) { return false; }

}  // namespace lx
