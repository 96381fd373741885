// A table of the TIOParams fields by name, with text conversion both ways.
// The command-line tool uses it to set options ("JpegQuality=90") and to
// print what a reader filled. A parameter group adds its fields with one
// line each in param_fields.cpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lx {

class TIOParams;

struct TLXParamField {
  enum TKind : char { Number = 'n', Boolean = 'b', Text = 's' };
  std::string Name;
  TKind Kind = Number;
  /// The value as text (numbers in decimal, booleans as true/false).
  std::function<std::string(const TIOParams&)> Get;
  /// Sets the value from text; answers false when the text does not fit the field.
  std::function<bool(TIOParams&, const std::string&)> Set;
};

/// Every known field, in a stable order.
const std::vector<TLXParamField>& LXParamFields();
/// The field of a name (case-insensitive), or nullptr.
const TLXParamField* LXFindParamField(const std::string& name);

}  // namespace lx
