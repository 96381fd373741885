// The undo store: parallel lists of saved objects and their descriptions.
#include "proc/undo_store.h"

#include "core/stream.h"
#include "image/bitmap.h"

namespace lx {

namespace {

// Bytes of one container's pixel rows (and its alpha rows) at the given location.
int64_t BitmapBytes(const TLXBitmap* b, bool onDisk) {
  // A null or empty container counts as zero bytes, and so does its alpha channel, which is never
  // reached.
  if (!b || b->IsEmpty()) return 0;
  int64_t n = 0;
  // Pixel rows count toward disk when the container is located in a file and toward memory
  // otherwise, so each container's rows are counted in exactly one of the two totals.
  if ((b->Location() == lxFile) == onDisk) n += b->RowLen() * b->Height();
  // Palette entries count only toward memory, at three bytes each: a 256-entry palette adds 768.
  if (!onDisk) n += int64_t(b->Palette().size()) * 3;
  // The alpha channel is counted by the same rule as its owner's rows, using its own location.
  if (const TLXBitmap* a = b->AlphaChannelIfPresent()) n += BitmapBytes(a, onDisk);
  return n;
}

}  // namespace

TLXUndoObject::TLXUndoObject() = default;
TLXUndoObject::TLXUndoObject(TLXUndoObject&&) noexcept = default;
TLXUndoObject& TLXUndoObject::operator=(TLXUndoObject&&) noexcept = default;
TLXUndoObject::~TLXUndoObject() = default;

int64_t TLXUndoObject::MemoryBytes() const {
  // The stream, when present, adds its full size to memory; it never adds to the disk total.
  return BitmapBytes(Bitmap.get(), false) + (Stream ? Stream->Size() : 0);
}

int64_t TLXUndoObject::DiskBytes() const { return BitmapBytes(Bitmap.get(), true); }

TLXUndoStore::TLXUndoStore() = default;
TLXUndoStore::~TLXUndoStore() { Clear(); }

void TLXUndoStore::Append(TLXUndoObject object, TLXUndoSource source, int index, int tag) {
  TLXUndoStoreInfo info;
  info.Source = source;
  info.Index = index;
  info.Tag = tag;
  Append(std::move(object), info);
}

void TLXUndoStore::Append(TLXUndoObject object, const TLXUndoStoreInfo& info) {
  // Objects and descriptions are appended together, so entry i of each list describes the same
  // undo step.
  objects_.push_back(std::move(object));
  infos_.push_back(info);
}

// An index out of range leaves both lists untouched and returns an empty object. Otherwise later
// entries move down one place, and with freeObject the removed object is discarded instead of
// returned.
TLXUndoObject TLXUndoStore::Delete(int i, bool freeObject) {
  if (!InRange(i)) return {};
  TLXUndoObject o = std::move(objects_[size_t(i)]);
  objects_.erase(objects_.begin() + i);
  infos_.erase(infos_.begin() + i);
  if (freeObject) return {};
  return o;
}

void TLXUndoStore::Clear() {
  objects_.clear();
  infos_.clear();
}

TLXUndoObject* TLXUndoStore::Object(int i) { return InRange(i) ? &objects_[size_t(i)] : nullptr; }

// Out of range gives a default description whose Index is -1.
TLXUndoStoreInfo TLXUndoStore::Info(int i) const {
  if (InRange(i)) return infos_[size_t(i)];
  TLXUndoStoreInfo none;
  none.Index = -1;
  return none;
}

// These accessors ignore out-of-range indices; getters then return an empty caption, lxuUnknown, 0
// or -1.
std::string TLXUndoStore::Caption(int i) const { return InRange(i) ? infos_[size_t(i)].Caption : std::string(); }
void TLXUndoStore::SetCaption(int i, const std::string& c) { if (InRange(i)) infos_[size_t(i)].Caption = c; }
TLXUndoSource TLXUndoStore::Source(int i) const { return InRange(i) ? infos_[size_t(i)].Source : lxuUnknown; }
void TLXUndoStore::SetSource(int i, TLXUndoSource s) { if (InRange(i)) infos_[size_t(i)].Source = s; }
int TLXUndoStore::Tag(int i) const { return InRange(i) ? infos_[size_t(i)].Tag : 0; }
void TLXUndoStore::SetTag(int i, int tag) { if (InRange(i)) infos_[size_t(i)].Tag = tag; }
int TLXUndoStore::Index(int i) const { return InRange(i) ? infos_[size_t(i)].Index : -1; }
void TLXUndoStore::SetIndex(int i, int index) { if (InRange(i)) infos_[size_t(i)].Index = index; }
int TLXUndoStore::Layer(int i) const { return InRange(i) ? infos_[size_t(i)].Layer : -1; }
void TLXUndoStore::SetLayer(int i, int layer) { if (InRange(i)) infos_[size_t(i)].Layer = layer; }

int64_t TLXUndoStore::MemoryBytes() const {
  int64_t n = 0;
  for (const TLXUndoObject& o : objects_) n += o.MemoryBytes();
  return n;
}

int64_t TLXUndoStore::DiskBytes() const {
  int64_t n = 0;
  for (const TLXUndoObject& o : objects_) n += o.DiskBytes();
  return n;
}

}  // namespace lx
