// Error, source and destination managers for the IJG JPEG library.
#include "codecs/jpeg/jpeg_lib.h"

#include <cstring>

#include <jerror.h>

#include "core/stream.h"

namespace lx {

namespace {

// Both the source and the destination manager move data in blocks of this size.
constexpr size_t kBufferSize = 65536;
constexpr int kTooFewScanlines = 67;  // "Application transferred too few scanlines": the library may go on

// The library's message for code with every printf placeholder written "?".
void FormatMessage(j_common_ptr cinfo, char* out, size_t outSize) {
  const jpeg_error_mgr* e = cinfo->err;
  const int code = e->msg_code;
  const char* text = nullptr;
  if (code == 73 || code == 74) {
    out[0] = 0;
    return;
  }
  // A code outside 1..last_jpeg_message, or one with no table entry, falls back to "Corrupted".
  if (code > 0 && code <= e->last_jpeg_message && e->jpeg_message_table) text = e->jpeg_message_table[code];
  if (!text) text = "Corrupted";
  size_t n = 0;
  // One byte is always kept for the terminating zero, so long text is cut at outSize - 1
  // characters.
  for (const char* p = text; *p && n + 1 < outSize; ++p) {
    if (*p != '%') {
      out[n++] = *p;
      continue;
    }
    if (p[1] == '%') {
      out[n++] = '%';
      ++p;
      continue;
    }
    // Skip flags, width, precision and length up to the conversion letter.
    ++p;
    while (*p && std::strchr("-+ #0123456789.lhz", *p)) ++p;
    // A whole conversion becomes one '?', e.g. "%-3d items" gives "? items", while "%%" gives "%";
    // a string ending inside a conversion stops here.
    out[n++] = '?';
    if (!*p) break;
  }
  out[n] = 0;
}

// The abort flag and the message are set before deciding; every error other than too few scanlines
// jumps back to the setjmp in LXJpegGuard, which then answers false.
void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<LXJpegErrorMgr*>(cinfo->err);
  if (err->abortFlag) *err->abortFlag = true;
  FormatMessage(cinfo, err->message, sizeof(err->message));
  if (cinfo->err->msg_code == kTooFewScanlines) return;
  longjmp(err->jump, 1);
}

// Only level -1 (a warning) is counted; trace levels are dropped and nothing is printed.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level == -1) cinfo->err->num_warnings++;
}

// These two hooks silence all library text output.
void OutputMessage(j_common_ptr) {}
void FormatMessageHook(j_common_ptr, char* buffer) { buffer[0] = 0; }

// Clears the warning count and last code between images.
void ResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

// Source manager

LXJpegSource* Src(j_decompress_ptr cinfo) { return reinterpret_cast<LXJpegSource*>(cinfo->src); }

void InitSource(j_decompress_ptr cinfo) { Src(cinfo)->startOfFile = true; }

// Stream exceptions count as end of data. At the end a fake FF D9 (EOI) is fed so the library
// finishes instead of waiting; only the first insertion records the scan and block row where data
// ran out.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  LXJpegSource* src = Src(cinfo);
  int64_t n = 0;
  try {
    n = src->stream->Read(src->buffer.data(), int64_t(src->buffer.size()));
  } catch (...) {
    n = 0;
  }
  if (n <= 0) {
    // The abort flag is raised only when not one byte was read.
    if (src->startOfFile && src->abortFlag) *src->abortFlag = true;
    if (!src->insertedEoi) {
      src->eoiScan = cinfo->input_scan_number;
      src->eoiBlockRow = cinfo->input_iMCU_row;
    }
    src->insertedEoi = true;
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer.data();
  src->pub.bytes_in_buffer = size_t(n);
  src->startOfFile = false;
  return TRUE;
}

// Skipping past the end refills with inserted EOI markers, two bytes at a time, until count is
// used up.
void SkipInputData(j_decompress_ptr cinfo, long count) {
  LXJpegSource* src = Src(cinfo);
  if (count <= 0) return;
  while (count > long(src->pub.bytes_in_buffer)) {
    count -= long(src->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

// Destination manager

LXJpegDest* Dst(j_compress_ptr cinfo) { return reinterpret_cast<LXJpegDest*>(cinfo->dest); }

// A short write or an exception sets the abort flag and answers false.
bool WriteAll(LXJpegDest* d, size_t n) {
  int64_t w = 0;
  try {
    w = d->stream->Write(d->buffer.data(), int64_t(n));
  } catch (...) {
    w = 0;
  }
  if (w != int64_t(n)) {
    if (d->abortFlag) *d->abortFlag = true;
    return false;
  }
  return true;
}

void InitDestination(j_compress_ptr cinfo) {
  LXJpegDest* d = Dst(cinfo);
  d->buffer.resize(kBufferSize);
  d->pub.next_output_byte = d->buffer.data();
  d->pub.free_in_buffer = d->buffer.size();
}

// The library calls this only with a full buffer, so the whole buffer is written; TRUE means no
// suspension.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  LXJpegDest* d = Dst(cinfo);
  WriteAll(d, d->buffer.size());
  d->pub.next_output_byte = d->buffer.data();
  d->pub.free_in_buffer = d->buffer.size();
  return TRUE;
}

// Writes only the filled part of the buffer.
void TermDestination(j_compress_ptr cinfo) {
  LXJpegDest* d = Dst(cinfo);
  const size_t n = d->buffer.size() - d->pub.free_in_buffer;
  if (n > 0) WriteAll(d, n);
}

}  // namespace

// Compressors pass through. Beyond kLXJpegMaxScans scans it sets tooManyScans and raises
// JERR_NOTIMPL through error_exit, which leaves the guarded call; the flag lets the caller tell
// this apart from other errors.
void LXJpegScanLimitMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number <= kLXJpegMaxScans) return;
  reinterpret_cast<LXJpegScanMonitor*>(cinfo->progress)->tooManyScans = true;
  cinfo->err->msg_code = JERR_NOTIMPL;
  cinfo->err->error_exit(cinfo);
}

jpeg_error_mgr* LXJpegInitError(LXJpegErrorMgr& err, bool* abortFlag) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.pub.format_message = FormatMessageHook;
  err.pub.reset_error_mgr = ResetErrorMgr;
  err.abortFlag = abortFlag;
  err.message[0] = 0;
  return &err.pub;
}

// Per-datastream state is reset so a re-attach starts fresh; bytes_in_buffer 0 makes the first
// read call FillInputBuffer.
void LXJpegAttachSource(j_decompress_ptr cinfo, LXJpegSource& src, TLXStream& stream, bool* abortFlag) {
  src.stream = &stream;
  src.abortFlag = abortFlag;
  src.startOfFile = true;
  src.insertedEoi = false;
  src.eoiScan = 0;
  src.eoiBlockRow = 0;
  if (src.buffer.size() != kBufferSize) src.buffer.resize(kBufferSize);
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  src.pub.bytes_in_buffer = 0;
  src.pub.next_input_byte = nullptr;
  cinfo->src = &src.pub;
}

// The buffer is sized later, in InitDestination.
void LXJpegAttachDest(j_compress_ptr cinfo, LXJpegDest& dst, TLXStream& stream, bool* abortFlag) {
  dst.stream = &stream;
  dst.abortFlag = abortFlag;
  dst.pub.init_destination = InitDestination;
  dst.pub.empty_output_buffer = EmptyOutputBuffer;
  dst.pub.term_destination = TermDestination;
  cinfo->dest = &dst.pub;
}

}  // namespace lx
