// Clipboard data from other processes: the first byte picks the form (raw,
// PNG, BMP or bare DIB), the rest is the block handed to its decoder.
#include <cstddef>
#include <cstdint>

#include "proc/clipboard_link.h"
#include "image/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* p = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 3) {
    case 0: lx::LXDecodeClipboardRaw(p, n); break;
    case 1: lx::LXDecodeClipboardPng(p, n); break;
    default: lx::LXDecodeClipboardBmp(p, n); break;
  }
  return 0;
}
