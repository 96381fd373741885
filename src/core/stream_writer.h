// Checked little/big-endian writers. A short write raises the abort flag of
// the progress record it was given (the codecs' checked-write convention).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "core/progress.h"
#include "core/stream.h"

namespace lx {

class TLXStreamWriter {
 public:
  /// abortFlag may be null; then failures are only visible through Ok().
  TLXStreamWriter(TLXStream& s, bool* abortFlag = nullptr) : s_(s), abort_(abortFlag) {}
  explicit TLXStreamWriter(TLXStream& s, TLXProgressRecord& pr) : s_(s), abort_(pr.AbortFlag) {}
  bool Ok() const { return !err_; }
  TLXStream& Stream() { return s_; }

  bool Bytes(const void* p, int64_t n) {
    if (n <= 0) return true;
    if (s_.Write(p, n) != n) {
      err_ = true;
      if (abort_) *abort_ = true;
      return false;
    }
    return true;
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16LE(uint16_t v) { uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)}; Bytes(b, 2); }
  void U16BE(uint16_t v) { uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)}; Bytes(b, 2); }
  void U32LE(uint32_t v) { uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; Bytes(b, 4); }
  void U32BE(uint32_t v) { uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; Bytes(b, 4); }
  void I32LE(int32_t v) { U32LE(uint32_t(v)); }
  void I64LE(int64_t v) { for (int i = 0; i < 8; ++i) U8(uint8_t(uint64_t(v) >> (8 * i))); }
  void F64LE(double d) { int64_t v; std::memcpy(&v, &d, 8); I64LE(v); }
  void Str(const std::string& s) { Bytes(s.data(), int64_t(s.size())); }

 private:
  TLXStream& s_;
  bool* abort_;
  bool err_ = false;
};

}  // namespace lx
