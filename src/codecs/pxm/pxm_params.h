// The Pxm group of TIOParams: reader and writer options of the portable
// bitmap, greymap and pixmap formats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lx_types.h"

namespace lx {

class TLXStreamWriter;
class TLXStreamReader;

struct TLXPxmParams {
  /// Header comments: filled by the reader (text after "#", trimmed), each
  /// entry written back as a comment line by the writer.
  std::vector<std::string> PxmCommentLines;

  /// Restores the group's defaults.
  void ResetPxmGroup();
  /// Persistence of the group inside the TIOParams stream.
  void SavePxmGroup(TLXStreamWriter& w) const;
  void LoadPxmGroup(TLXStreamReader& r, int version);
};

}  // namespace lx
