/*
 * Implements the three byte streams declared in core/stream.h and two helpers built on them. The
 * memory stream reads through Data() from either its owned vector or a wrapped block, and only the
 * owned vector can grow. The nul stream tracks a position and a size and stores nothing. The file
 * stream maps each call onto stdio and the descriptor beneath it. LXCopyBytes works only through
 * the base interface: it uses FileDescriptor and Position to hand file-to-file copies to the
 * kernel, and Read and Write for the rest.
 */
#include "core/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace lx {

// A null block leaves wrapped_ null, so the stream behaves as an empty owning stream that accepts
// writes; a negative size becomes 0.
TLXMemoryStream::TLXMemoryStream(const void* data, int64_t size)
    : wrapped_(static_cast<const uint8_t*>(data)), size_(data ? std::max<int64_t>(size, 0) : 0) {}

TLXMemoryStream::TLXMemoryStream(std::vector<uint8_t> bytes)
    : owned_(std::move(bytes)), size_(int64_t(owned_.size())) {}

int64_t TLXMemoryStream::Read(void* buf, int64_t count) {
  // Reading at or past the end answers 0, since Seek may leave pos_ beyond size_.
  if (count <= 0 || pos_ >= size_) return 0;
  int64_t n = std::min(count, size_ - pos_);
  std::memcpy(buf, Data() + pos_, size_t(n));
  pos_ += n;
  return n;
}

int64_t TLXMemoryStream::Write(const void* buf, int64_t count) {
  if (wrapped_ || count <= 0) return 0;
  int64_t end = pos_ + count;
  // Growth reserves at least double the old capacity, so repeated small writes stay amortised:
  // capacity 100 and end 130 reserve 200. resize zero-fills any gap left by a seek past the end.
  if (end > int64_t(owned_.size())) {
    size_t cap = owned_.capacity();
    if (size_t(end) > cap) owned_.reserve(std::max<size_t>(size_t(end), cap * 2));
    owned_.resize(size_t(end));
  }
  std::memcpy(owned_.data() + pos_, buf, size_t(count));
  pos_ = end;
  size_ = std::max(size_, end);
  return count;
}

int64_t TLXMemoryStream::Seek(int64_t offset, TLXSeekOrigin origin) {
  // Offsets before the start clamp to 0; positions past the end are kept, and a later Write fills
  // the gap.
  int64_t base = origin == TLXSeekOrigin::Begin ? 0 : origin == TLXSeekOrigin::Current ? pos_ : size_;
  int64_t p = base + offset;
  pos_ = p < 0 ? 0 : p;
  return pos_;
}

int64_t TLXNulStream::Read(void* buf, int64_t count) {
  // Past the end, size_ - pos_ is negative and the outer max turns it into 0, so nothing is read.
  const int64_t n = std::max<int64_t>(0, std::min(count, size_ - pos_));
  if (n > 0) std::memset(buf, 0, size_t(n));
  pos_ += n;
  return n;
}

int64_t TLXNulStream::Write(const void*, int64_t count) {
  if (count <= 0) return 0;
  pos_ += count;
  size_ = std::max(size_, pos_);
  return count;
}

int64_t TLXNulStream::Seek(int64_t offset, TLXSeekOrigin origin) {
  const int64_t base = origin == TLXSeekOrigin::Begin ? 0 : origin == TLXSeekOrigin::Current ? pos_ : size_;
  pos_ = std::max<int64_t>(0, base + offset);
  return pos_;
}

bool TLXNulStream::SetSize(int64_t size) {
  if (size < 0) return false;
  size_ = size;
  pos_ = std::min(pos_, size_);
  return true;
}

bool TLXMemoryStream::SetSize(int64_t size) {
  if (wrapped_ || size < 0) return false;
  owned_.resize(size_t(size));
  size_ = size;
  if (pos_ > size_) pos_ = size_;
  return true;
}

TLXFileStream::TLXFileStream(const std::string& name, Mode mode) : name_(name) {
  // Create maps to w+b, which empties or creates the file; OpenReadWrite maps to r+b, which needs
  // the file to exist.
  const char* m = mode == OpenRead ? "rb" : mode == OpenReadWrite ? "r+b" : "w+b";
  f_ = std::fopen(name.c_str(), m);
  if (!f_) throw std::system_error(errno, std::generic_category(), "Cannot open file \"" + name + "\"");
}

TLXFileStream::~TLXFileStream() {
  if (f_) std::fclose(f_);
}

int64_t TLXFileStream::Read(void* buf, int64_t count) {
  if (count <= 0) return 0;
  return int64_t(std::fread(buf, 1, size_t(count), f_));
}

int64_t TLXFileStream::Write(const void* buf, int64_t count) {
  if (count <= 0) return 0;
  return int64_t(std::fwrite(buf, 1, size_t(count), f_));
}

int64_t TLXFileStream::Seek(int64_t offset, TLXSeekOrigin origin) {
  int whence = origin == TLXSeekOrigin::Begin ? SEEK_SET : origin == TLXSeekOrigin::Current ? SEEK_CUR : SEEK_END;
  // Position() asks with offset 0 from Current, which skips fseeko, leaves stdio's buffer alone
  // and only asks ftello.
  if (!(origin == TLXSeekOrigin::Current && offset == 0)) {
    if (origin == TLXSeekOrigin::Begin && offset < 0) offset = 0;
    fseeko(f_, offset, whence);
  }
  return ftello(f_);
}

int64_t TLXFileStream::Size() {
  // Flushing first makes pending writes count in the size; the position is saved and restored
  // around the seek to the end.
  std::fflush(f_);
  off_t cur = ftello(f_);
  fseeko(f_, 0, SEEK_END);
  off_t end = ftello(f_);
  fseeko(f_, cur, SEEK_SET);
  return end;
}

bool TLXFileStream::SetSize(int64_t size) {
  std::fflush(f_);
  // Buffered bytes are flushed before the truncation, not written after it.
  return ftruncate(fileno(f_), size) == 0;
}

int TLXFileStream::FileDescriptor() {
  // A failed flush answers -1, which sends LXCopyBytes to its buffered path.
  return std::fflush(f_) == 0 ? fileno(f_) : -1;
}

int64_t LXCopyBytes(TLXStream& from, TLXStream& to, int64_t count) {
  int64_t done = 0;
  // The target's descriptor is asked for only when the source has one. copy_file_range advances
  // inPos and outPos rather than the descriptors' offsets, so both streams are seeked to them
  // afterwards. Chunks are at most 1 << 30 bytes, so 3 GiB takes at least three calls.
  const int in = from.FileDescriptor(), out = in >= 0 ? to.FileDescriptor() : -1;
  if (in >= 0 && out >= 0) {
    off_t inPos = from.Position(), outPos = to.Position();
    while (done < count) {
      const ssize_t n = copy_file_range(in, &inPos, out, &outPos, size_t(std::min<int64_t>(count - done, 1 << 30)), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the end of from, or no kernel copy here: the buffer takes the rest
      done += n;
    }
    from.Seek(inPos, TLXSeekOrigin::Begin);
    to.Seek(outPos, TLXSeekOrigin::Begin);
  }
  if (done < count) {
    // The buffer is never larger than what is left, at most 1 << 20 bytes. A read of 0 or a short
    // write ends the copy, and done counts only what reached to.
    std::vector<uint8_t> buf(size_t(std::min<int64_t>(count - done, 1 << 20)));
    while (done < count) {
      const int64_t got = from.Read(buf.data(), std::min<int64_t>(count - done, int64_t(buf.size())));
      if (got <= 0) break;
      const int64_t put = to.Write(buf.data(), got);
      done += put;
      if (put != got) break;
    }
  }
  return done;
}

std::vector<uint8_t> ReadWholeFile(const std::string& name) {
  TLXFileStream f(name, TLXFileStream::OpenRead);
  // The vector is sized from Size(), then cut to what Read delivered.
  std::vector<uint8_t> v(size_t(f.Size()));
  v.resize(size_t(f.Read(v.data(), int64_t(v.size()))));
  return v;
}

}  // namespace lx
