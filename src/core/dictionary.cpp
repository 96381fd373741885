#include "core/dictionary.h"

namespace lx {

// Placeholder text form until the JSON writer and parser land.
std::string TLXDictionary::Dump() const { return "{}"; }
bool TLXDictionary::Parse(const std::string& json) { return json == "{}"; }

}  // namespace lx
