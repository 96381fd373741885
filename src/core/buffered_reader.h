// A forward reader over a stream with its own block buffer, for codecs that
// take their input a few bytes or one row at a time. Reads past the end of
// the stream answer short counts; nothing is read outside the buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/stream.h"

namespace lx {

class TLXBufferedReader {
 public:
  explicit TLXBufferedReader(TLXStream& s, size_t blockSize = 8192)
      : s_(s), buf_(blockSize), base_(s.Position()) {}

  /// Next byte, or -1 at the end of the stream.
  int Get() {
    if (pos_ == len_ && !Fill()) return -1;
    return buf_[pos_++];
  }
  /// Next byte without consuming it, or -1.
  int Peek() {
    if (pos_ == len_ && !Fill()) return -1;
    return buf_[pos_];
  }
  /// Copies up to n bytes; answers the number copied (short at the end).
  int64_t Read(void* dst, int64_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    int64_t done = 0;
    while (done < n) {
      if (pos_ == len_) {
        // Large requests bypass the buffer.
        if (n - done >= int64_t(buf_.size())) {
          s_.SetPosition(base_ + int64_t(len_));
          int64_t got = s_.Read(d + done, n - done);
          if (got <= 0) break;
          base_ += int64_t(len_) + got;
          pos_ = len_ = 0;
          done += got;
          continue;
        }
        if (!Fill()) break;
      }
      size_t k = size_t(std::min<int64_t>(n - done, int64_t(len_ - pos_)));
      std::memcpy(d + done, buf_.data() + pos_, k);
      pos_ += k;
      done += int64_t(k);
    }
    return done;
  }
  /// The next n bytes in place (valid until the next call), consumed; nullptr
  /// when the stream ends first or n is larger than the block, and then
  /// nothing is consumed. Spares a copy to codecs that convert rows.
  const uint8_t* Take(size_t n) {
    if (len_ - pos_ < n) {
      if (n > buf_.size()) return nullptr;
      // Keep the unread tail at the front and fill the rest of the block.
      std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
      base_ += int64_t(pos_);
      len_ -= pos_;
      pos_ = 0;
      s_.SetPosition(base_ + int64_t(len_));
      while (len_ < n) {
        int64_t got = s_.Read(buf_.data() + len_, int64_t(buf_.size() - len_));
        if (got <= 0) return nullptr;
        len_ += size_t(got);
      }
    }
    const uint8_t* p = buf_.data() + pos_;
    pos_ += n;
    return p;
  }
  /// Skips n bytes; answers false when the stream ends first.
  bool Skip(int64_t n) {
    int64_t inBuf = int64_t(len_ - pos_);
    if (n <= inBuf) { pos_ += size_t(n); return true; }
    int64_t target = Position() + n;
    base_ = target;
    pos_ = len_ = 0;
    return target <= s_.Size();
  }
  /// Logical position in the stream.
  int64_t Position() const { return base_ + int64_t(pos_); }
  /// Puts the stream at the logical position (after the reader is done).
  void Sync() { s_.SetPosition(Position()); }

 private:
  bool Fill() {
    base_ += int64_t(len_);
    pos_ = len_ = 0;
    s_.SetPosition(base_);
    int64_t got = s_.Read(buf_.data(), int64_t(buf_.size()));
    if (got <= 0) return false;
    len_ = size_t(got);
    return true;
  }

  TLXStream& s_;
  std::vector<uint8_t> buf_;
  int64_t base_;  ///< stream position of buf_[0]
  size_t pos_ = 0, len_ = 0;
};

}  // namespace lx
