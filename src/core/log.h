// Debug log: one line per call when the global setting DebugLogFile names a file.
#pragma once

#include <string>

namespace lx {

void LXDebugLog(const std::string& message);

}  // namespace lx
