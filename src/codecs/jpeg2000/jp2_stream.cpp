/*
 * Wraps a TLXStream in OpenJPEG callback streams, logs the codec's messages, and supplies a thread
 * count and a big-page hint. Each stream owns a heap TStreamData that is passed to every callback
 * and deleted by FreeFn when the stream is destroyed. Codec offsets are relative to where the
 * wrapped stream stood when it was created. No exception leaves a callback; each one becomes an
 * OpenJPEG failure value.
 */
#include "codecs/jpeg2000/jp2_stream.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "core/log.h"
#include "core/stream.h"

namespace lx {

namespace {

struct TStreamData {
  TLXStream* s;
  bool* failed;
  int64_t base;  ///< stream position of the codec's offset 0
};

// A read of zero bytes or fewer, or a thrown exception, returns (OPJ_SIZE_T)-1, which OpenJPEG
// takes as the end of the data.
OPJ_SIZE_T ReadFn(void* buf, OPJ_SIZE_T n, void* user) {
  auto* d = static_cast<TStreamData*>(user);
  try {
    const int64_t got = d->s->Read(buf, int64_t(n));
    return got > 0 ? OPJ_SIZE_T(got) : OPJ_SIZE_T(-1);
  } catch (...) {
    return OPJ_SIZE_T(-1);
  }
}

OPJ_SIZE_T WriteFn(void* buf, OPJ_SIZE_T n, void* user) {
  auto* d = static_cast<TStreamData*>(user);
  try {
    if (d->s->Write(buf, int64_t(n)) == int64_t(n)) return n;
  } catch (...) {
  }
  // Both short writes and exceptions reach this point; failed may be null, in which case nothing
  // is recorded.
  if (d->failed) *d->failed = true;
  return OPJ_SIZE_T(-1);
}

OPJ_OFF_T SkipFn(OPJ_OFF_T n, void* user) {
  auto* d = static_cast<TStreamData*>(user);
  try {
    const int64_t from = d->s->Position();
    const int64_t to = d->s->Seek(n, TLXSeekOrigin::Current);
    // Returns the distance actually moved, which can be less than n near the end of the stream.
    return to - from;
  } catch (...) {
    return -1;
  }
}

OPJ_BOOL SeekFn(OPJ_OFF_T pos, void* user) {
  auto* d = static_cast<TStreamData*>(user);
  try {
    // Example: for a stream wrapped at position 100, a codec seek to 20 goes to absolute 120 and
    // succeeds only if the stream lands exactly there.
    return d->s->Seek(d->base + pos, TLXSeekOrigin::Begin) == d->base + pos ? OPJ_TRUE : OPJ_FALSE;
  } catch (...) {
    return OPJ_FALSE;
  }
}

void FreeFn(void* user) { delete static_cast<TStreamData*>(user); }

void InfoFn(const char*, void*) {}

void WarningFn(const char* msg, void*) { LXDebugLog(std::string("JPEG 2000 warning: ") + msg); }

void ErrorFn(const char* msg, void* user) {
  std::string m = msg ? msg : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
  LXDebugLog("JPEG 2000 error: " + m);
  if (auto* last = static_cast<std::string*>(user)) *last = m;
}

}  // namespace

opj_stream_t* LXOpenJpegStream(TLXStream& s, bool input, bool* failed) {
  // The codec sees the data from the current position on: its offsets are
  // relative to that position.
  opj_stream_t* st = opj_stream_create(1 << 16, input ? OPJ_TRUE : OPJ_FALSE);
  if (!st) return nullptr;
  auto* d = new TStreamData{&s, failed, s.Position()};
  opj_stream_set_user_data(st, d, FreeFn);
  if (input) {
    opj_stream_set_read_function(st, ReadFn);
    opj_stream_set_user_data_length(st, OPJ_UINT64(std::max<int64_t>(s.Remaining(), 0)));
  } else {
    opj_stream_set_write_function(st, WriteFn);
  }
  opj_stream_set_skip_function(st, SkipFn);
  opj_stream_set_seek_function(st, SeekFn);
  return st;
}

void LXOpenJpegMessages(opj_codec_t* codec, std::string* lastError) {
  opj_set_info_handler(codec, InfoFn, nullptr);
  opj_set_warning_handler(codec, WarningFn, nullptr);
  opj_set_error_handler(codec, ErrorFn, lastError);
}

int LXOpenJpegThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1.
  return int(std::clamp(n, 1u, 8u));
}

void LXAdviseBigPages(void* p, size_t bytes) {
  constexpr uintptr_t kBig = uintptr_t(2) << 20;
  if (!p || bytes < kBig) return;
  // The start rounds up and the end rounds down to 2 MiB boundaries. For p at 1 MiB with 5 MiB of
  // bytes, a = 2 MiB and b = 6 MiB, so 4 MiB are advised.
  const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + kBig - 1) & ~(kBig - 1);
  const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kBig - 1);
  if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
}

}  // namespace lx
