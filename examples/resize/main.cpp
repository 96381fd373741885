// resize IN OUT WIDTH: loads any picture the library reads, resamples it to
// WIDTH pixels across (height in proportion) and saves it in the format of
// OUT's extension.
#include <lumirex/image/bitmap.h>
#include <lumirex/io/lumirex_io.h>
#include <lumirex/proc/lumirex_proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: resize IN OUT WIDTH\n");
    return 2;
  }
  const int width = std::atoi(argv[3]);
  if (width <= 0) {
    std::fprintf(stderr, "resize: WIDTH must be a positive number\n");
    return 2;
  }

  lx::TLXBitmap image;
  lx::TLumirexIO io(&image);
  if (!io.LoadFromFile(argv[1])) {
    std::fprintf(stderr, "resize: %s: %s\n", argv[1], io.LastError().c_str());
    return 1;
  }
  std::printf("%s: %d x %d\n", argv[1], image.Width(), image.Height());

  lx::TLumirexProc proc(&image);
  const int height = std::max(1, int((int64_t(image.Height()) * width + image.Width() / 2) / image.Width()));
  proc.ResizeImage(width, height, false, lx::rfLanczos3);

  io.SaveToFile(argv[2]);
  if (io.Aborting()) {
    std::fprintf(stderr, "resize: %s: %s\n", argv[2], io.LastError().c_str());
    return 1;
  }
  std::printf("%s: %d x %d\n", argv[2], image.Width(), image.Height());
  return 0;
}
