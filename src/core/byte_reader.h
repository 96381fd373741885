// Bounds-checked readers for untrusted bytes. Every read past the end sets a
// sticky error flag and yields zeros; nothing ever reads outside the buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "core/stream.h"

namespace lx {

/// Reader over a memory span.
class TLXByteReader {
 public:
  TLXByteReader(const uint8_t* data, size_t size) : p_(data), n_(data ? size : 0) {}

  bool Ok() const { return !err_; }
  bool Failed() const { return err_; }
  size_t Pos() const { return pos_; }
  size_t Size() const { return n_; }
  size_t Remaining() const { return n_ - pos_; }
  const uint8_t* Data() const { return p_; }
  const uint8_t* Here() const { return p_ + pos_; }

  void Seek(size_t pos) {
    if (pos > n_) { err_ = true; pos_ = n_; } else pos_ = pos;
  }
  void Skip(size_t n) {
    if (n > Remaining()) { err_ = true; pos_ = n_; } else pos_ += n;
  }
  bool Bytes(void* dst, size_t n) {
    if (n > Remaining()) {
      std::memset(dst, 0, n);
      err_ = true;
      pos_ = n_;
      return false;
    }
    std::memcpy(dst, p_ + pos_, n);
    pos_ += n;
    return true;
  }
  /// A pointer to the next n bytes, or nullptr (error set) when they do not fit.
  const uint8_t* Take(size_t n) {
    if (n > Remaining()) { err_ = true; pos_ = n_; return nullptr; }
    const uint8_t* r = p_ + pos_;
    pos_ += n;
    return r;
  }
  uint8_t U8() { uint8_t v = 0; Bytes(&v, 1); return v; }
  uint16_t U16LE() { uint8_t b[2]; Bytes(b, 2); return uint16_t(b[0] | b[1] << 8); }
  uint16_t U16BE() { uint8_t b[2]; Bytes(b, 2); return uint16_t(b[1] | b[0] << 8); }
  uint32_t U32LE() { uint8_t b[4]; Bytes(b, 4); return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }
  uint32_t U32BE() { uint8_t b[4]; Bytes(b, 4); return uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24; }
  int16_t I16LE() { return int16_t(U16LE()); }
  int32_t I32LE() { return int32_t(U32LE()); }
  int32_t I32BE() { return int32_t(U32BE()); }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool err_ = false;
};

/// Little helpers for reading integers from a stream with a sticky error.
class TLXStreamReader {
 public:
  explicit TLXStreamReader(TLXStream& s) : s_(s) {}
  bool Ok() const { return !err_; }
  bool Failed() const { return err_; }
  void SetFailed() { err_ = true; }
  TLXStream& Stream() { return s_; }
  bool Bytes(void* dst, int64_t n) {
    if (n <= 0) return true;
    if (s_.Read(dst, n) != n) { std::memset(dst, 0, size_t(n)); err_ = true; return false; }
    return true;
  }
  uint8_t U8() { uint8_t v = 0; Bytes(&v, 1); return v; }
  uint16_t U16LE() { uint8_t b[2]; Bytes(b, 2); return uint16_t(b[0] | b[1] << 8); }
  uint16_t U16BE() { uint8_t b[2]; Bytes(b, 2); return uint16_t(b[1] | b[0] << 8); }
  uint32_t U32LE() { uint8_t b[4]; Bytes(b, 4); return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }
  uint32_t U32BE() { uint8_t b[4]; Bytes(b, 4); return uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24; }
  int32_t I32LE() { return int32_t(U32LE()); }
  int64_t I64LE() { uint8_t b[8]; Bytes(b, 8); uint64_t v = 0; for (int i = 7; i >= 0; --i) v = v << 8 | b[i]; return int64_t(v); }
  double F64LE() { int64_t v = I64LE(); double d; std::memcpy(&d, &v, 8); return d; }

 private:
  TLXStream& s_;
  bool err_ = false;
};

/// Checked size arithmetic: answers nullopt on overflow or negative inputs.
inline std::optional<int64_t> CheckedMul(int64_t a, int64_t b) {
  if (a < 0 || b < 0) return std::nullopt;
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<int64_t> CheckedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

}  // namespace lx
