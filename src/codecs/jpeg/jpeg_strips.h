// JPEG encoding for containers that keep one table block apart from many
// abbreviated datastreams (the strips or tiles of a TIFF page).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lx {

class TLXJpegStripEncoder {
 public:
  /// Samples handed to Encode: Grey one byte a pixel; Rgb and YCbCr R,G,B
  /// (YCbCr is converted and subsampled by the library); Cmyk four ink bytes.
  enum class Space { Grey, Rgb, YCbCr, Cmyk };

  /// quality 1..100; subH/subV the luma sampling of YCbCr (1 or 2 each).
  TLXJpegStripEncoder(Space space, int width, int quality, int subH = 2, int subV = 2);
  ~TLXJpegStripEncoder();
  TLXJpegStripEncoder(const TLXJpegStripEncoder&) = delete;
  TLXJpegStripEncoder& operator=(const TLXJpegStripEncoder&) = delete;

  /// The tables-only datastream (SOI, DQT, DHT, EOI) every strip refers to.
  bool Tables(std::vector<uint8_t>& out);
  /// One abbreviated datastream (no tables) of rows rows of packed samples.
  bool Encode(const uint8_t* rows, int64_t stride, int rows_count, std::vector<uint8_t>& out);
  /// Rows of one MCU: a strip height that is a multiple of it keeps the
  /// strips apart from each other.
  int McuRows() const;
  /// The library's message after a failure.
  const std::string& Error() const { return error_; }

 private:
  struct TState;
  std::unique_ptr<TState> st_;
  Space space_;
  int width_, subV_;
  std::string error_;
};

}  // namespace lx
