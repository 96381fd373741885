// One text of an annotation mark, as the core hands it to the text painter
// the widget layer installs (AnnotationTextPainter in the global settings).
#pragma once

#include <cstdint>
#include <string>

#include "core/lx_types.h"

namespace lx {

struct TLXAnnotTextRun {
  std::string Text;      ///< UTF-8; lines break at '\n' and wrap at the box's width
  std::string FontName;  ///< face name; empty: the default face
  int FontHeight = 12;   ///< pixel height of the characters
  int FontWeight = 400;  ///< 100-900, 400 normal, 700 bold
  bool Italic = false;
  bool Underline = false;
  TColor Color = 0;
  /// The text box in raster coordinates; it may reach past the raster, which
  /// clips it.
  int BoxLeft = 0, BoxTop = 0, BoxWidth = 0, BoxHeight = 0;
  bool Antialias = true;
};

}  // namespace lx
