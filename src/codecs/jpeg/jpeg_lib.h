// Private glue between the JPEG codec and the IJG library: the error
// manager (warnings counted, errors turned into a jump back to the guarded
// call), and the source and destination managers over TLXStream.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace lx {

class TLXStream;

/// Error manager: the library record followed by the bound abort flag.
struct LXJpegErrorMgr {
  jpeg_error_mgr pub;
  bool* abortFlag = nullptr;
  jmp_buf jump;
  char message[256] = {};
};

/// Installs the glue's operations on err (jpeg_std_error plus our hooks).
jpeg_error_mgr* LXJpegInitError(LXJpegErrorMgr& err, bool* abortFlag);

/// Runs f (calls into the library) and answers false when the library
/// raised an error. f must not own objects with destructors: an error jumps
/// straight back here.
template <class F>
__attribute__((noinline)) bool LXJpegGuard(LXJpegErrorMgr& err, F&& f) {
  if (setjmp(err.jump)) return false;
  f();
  return true;
}

/// Scans a decompression may read before it is refused: progressive files
/// have about ten; repeated scans only cost time.
constexpr int kLXJpegMaxScans = 100;

/// Progress monitor that ends a decompression (through the error manager)
/// once it reaches more than kLXJpegMaxScans scans.
struct LXJpegScanMonitor {
  jpeg_progress_mgr pub{};
  bool tooManyScans = false;
};

/// The monitor's routine (cinfo->progress must point at an LXJpegScanMonitor).
void LXJpegScanLimitMonitor(j_common_ptr cinfo);

/// Source manager over a stream, 65,536-byte buffer.
struct LXJpegSource {
  jpeg_source_mgr pub;
  TLXStream* stream = nullptr;
  bool startOfFile = true;
  bool insertedEoi = false;  ///< the data ended before the datastream did
  /// Where the data ended: the scan being read and the row of blocks
  /// reached in it (set with insertedEoi).
  int eoiScan = 0;
  unsigned eoiBlockRow = 0;
  bool* abortFlag = nullptr;
  std::vector<JOCTET> buffer;
};

/// Attaches (or re-attaches) src reading from stream to cinfo.
void LXJpegAttachSource(j_decompress_ptr cinfo, LXJpegSource& src, TLXStream& stream, bool* abortFlag);

/// Destination manager over a stream, 65,536-byte buffer.
struct LXJpegDest {
  jpeg_destination_mgr pub;
  TLXStream* stream = nullptr;
  bool* abortFlag = nullptr;
  std::vector<JOCTET> buffer;
};

void LXJpegAttachDest(j_compress_ptr cinfo, LXJpegDest& dst, TLXStream& stream, bool* abortFlag);

}  // namespace lx
