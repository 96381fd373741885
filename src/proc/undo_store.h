// TLXUndoStore: the saved states of the processing component. Two parallel
// lists, index 0 the oldest: the saved objects (an image copy, or a memory
// stream for the sources whose data is a serialised stream) and one
// TLXUndoStoreInfo per entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lx {

class TLXBitmap;
class TLXMemoryStream;

/// What an undo entry holds. Only lxuImage is produced by the image
/// operations; the other values name the data of the selection, vector-object
/// and layer systems.
enum TLXUndoSource : uint8_t {
  lxuUnknown, lxuImage, lxuSelection, lxuObject, lxuLayer, lxuFullLayer, lxuObjectsAndLayers,
};

struct TLXUndoStoreInfo {
  std::string Caption;
  TLXUndoSource Source = lxuUnknown;
  int Tag = 0;
  int Index = 0;   ///< the value passed when saving
  int Layer = -1;
};

/// One saved object: an image copy (lxuImage) or a stream (other sources).
struct TLXUndoObject {
  std::unique_ptr<TLXBitmap> Bitmap;
  std::unique_ptr<TLXMemoryStream> Stream;
  TLXUndoObject();
  TLXUndoObject(TLXUndoObject&&) noexcept;
  TLXUndoObject& operator=(TLXUndoObject&&) noexcept;
  ~TLXUndoObject();
  bool Empty() const { return !Bitmap && !Stream; }
  /// Bytes held in memory and in temporary files (pixels, alpha, palette, stream).
  int64_t MemoryBytes() const;
  int64_t DiskBytes() const;
};

class TLXUndoStore {
 public:
  TLXUndoStore();
  ~TLXUndoStore();
  TLXUndoStore(const TLXUndoStore&) = delete;
  TLXUndoStore& operator=(const TLXUndoStore&) = delete;

  int Count() const { return int(objects_.size()); }
  /// Appends an entry (index 0 stays the oldest); the caption starts empty.
  void Append(TLXUndoObject object, TLXUndoSource source, int index, int tag);
  /// Appends an entry with the given info.
  void Append(TLXUndoObject object, const TLXUndoStoreInfo& info);
  /// Removes entry i; with freeObject false the object is handed back instead
  /// of being freed (an empty object for an index out of range).
  TLXUndoObject Delete(int i, bool freeObject = true);
  /// Removes every entry and frees every object.
  void Clear();

  /// The object of entry i (nullptr out of range).
  TLXUndoObject* Object(int i);
  /// Info of entry i; an out-of-range index gives the defaults below.
  TLXUndoStoreInfo Info(int i) const;

  // Getters answer "" / lxuUnknown (0) / 0 / -1 / -1 out of range; setters ignore it.
  std::string Caption(int i) const;
  void SetCaption(int i, const std::string& caption);
  TLXUndoSource Source(int i) const;
  void SetSource(int i, TLXUndoSource s);
  int Tag(int i) const;
  void SetTag(int i, int tag);
  int Index(int i) const;
  void SetIndex(int i, int index);
  int Layer(int i) const;
  void SetLayer(int i, int layer);

  /// Bytes held by all entries in memory and in temporary files.
  int64_t MemoryBytes() const;
  int64_t DiskBytes() const;

 private:
  bool InRange(int i) const { return i >= 0 && i < Count(); }
  std::vector<TLXUndoObject> objects_;
  std::vector<TLXUndoStoreInfo> infos_;
};

}  // namespace lx
