// Free key/value metadata with a JSON text form.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace lx {

class TLXDictionary;

/// A dictionary value: string, integer, double, boolean, list or nested dictionary.
struct TLXDictValue {
  using List = std::vector<TLXDictValue>;
  std::variant<std::string, int64_t, double, bool, List, std::shared_ptr<TLXDictionary>> v;
};

class TLXDictionary {
 public:
  void Clear() { items_.clear(); }
  bool Empty() const { return items_.empty(); }
  int Count() const { return int(items_.size()); }
  void Insert(const std::string& key, TLXDictValue value) { items_[key] = std::move(value); }
  bool Contains(const std::string& key) const { return items_.count(key) != 0; }
  const TLXDictValue* Get(const std::string& key) const {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : &it->second;
  }
  void Remove(const std::string& key) { items_.erase(key); }
  const std::map<std::string, TLXDictValue>& Items() const { return items_; }
  /// JSON text of the dictionary (UTF-8). Doubles always carry a fraction
  /// or an exponent so that they read back as doubles; non-finite doubles are
  /// written as NaN, Infinity and -Infinity.
  std::string Dump() const;
  /// Replaces the content with the JSON object in json. Answers false (and
  /// leaves the dictionary unchanged) on malformed text.
  bool Parse(const std::string& json);

 private:
  std::map<std::string, TLXDictValue> items_;
};

/// Parses an XMP packet (XML) into a dictionary: an element with attributes
/// or child elements becomes a nested dictionary (attributes as strings,
/// repeated children as lists, rdf:Seq/Bag/Alt items as lists), an element
/// with text only becomes a string. Namespace declarations are left out.
/// Answers false when nothing could be parsed.
bool LXParseXmp(const std::string& xmp, TLXDictionary& out);

}  // namespace lx
