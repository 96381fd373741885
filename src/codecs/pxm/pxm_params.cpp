/*
 * Saves and loads the Pxm group's header comment lines: a 32-bit little-endian count, then each
 * line as a 32-bit length followed by its bytes.
 */
#include "codecs/pxm/pxm_params.h"

#include "core/byte_reader.h"
#include "core/stream_writer.h"

namespace lx {

void TLXPxmParams::ResetPxmGroup() { PxmCommentLines.clear(); }

void TLXPxmParams::SavePxmGroup(TLXStreamWriter& w) const {
  w.I32LE(int32_t(PxmCommentLines.size()));
  for (const std::string& s : PxmCommentLines) {
    w.I32LE(int32_t(s.size()));
    w.Str(s);
  }
}

void TLXPxmParams::LoadPxmGroup(TLXStreamReader& r, int version) {
  // Streams below version 80 hold no Pxm group, so the lines stay unchanged.
  if (version < 80) return;
  int32_t n = r.I32LE();
  PxmCommentLines.clear();
  for (int32_t i = 0; i < n && r.Ok(); ++i) {
    int32_t len = r.I32LE();
    // A negative length, or one beyond the remaining bytes, fails the read before anything is
    // allocated.
    if (len < 0 || len > r.Stream().Remaining()) { r.SetFailed(); break; }
    std::string s(size_t(len), '\0');
    r.Bytes(s.data(), len);
    PxmCommentLines.push_back(std::move(s));
  }
}

}  // namespace lx
