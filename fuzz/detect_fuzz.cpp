// Content detection on arbitrary bytes: never crashes, never raises, and
// always puts the stream back where it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/stream.h"
#include "io/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lx::TLXMemoryStream s(data, int64_t(size));
  // Detect from the start and from a position inside the data.
  for (int64_t start : {int64_t(0), int64_t(size / 3)}) {
    s.SetPosition(start);
    const int32_t type = lx::FindStreamFormat(s);
    if (s.Position() != start || type < 0) std::abort();
  }
  return 0;
}
