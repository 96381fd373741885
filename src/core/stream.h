// Byte streams: the abstraction every codec reads from and writes to, with a
// memory stream (owning or wrapping a caller's block) and a file stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace lx {

enum class TLXSeekOrigin { Begin, Current, End };

/// Abstract random-access byte stream. Read and Write answer the number of
/// bytes actually transferred; they never throw for a short transfer.
class TLXStream {
 public:
  virtual ~TLXStream() = default;
  virtual int64_t Read(void* buf, int64_t count) = 0;
  virtual int64_t Write(const void* buf, int64_t count) = 0;
  /// Answers the new position.
  virtual int64_t Seek(int64_t offset, TLXSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  /// Grows or truncates; answers false when the stream cannot be resized.
  virtual bool SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TLXSeekOrigin::Current); }
  void SetPosition(int64_t pos) { Seek(pos, TLXSeekOrigin::Begin); }
  int64_t Remaining() {
    int64_t p = Position(), s = Size();
    return s > p ? s - p : 0;
  }
  /// Reads exactly count bytes; answers false on a short read.
  bool ReadExact(void* buf, int64_t count) { return count <= 0 || Read(buf, count) == count; }
  /// Writes exactly count bytes; answers false on a short write.
  bool WriteExact(const void* buf, int64_t count) { return count <= 0 || Write(buf, count) == count; }
  /// For a stream over a file: writes out what is buffered and answers the
  /// file's descriptor, whose bytes are then the stream's (at Position()).
  /// Other streams answer -1.
  virtual int FileDescriptor() { return -1; }
};

/// Growable memory stream; either owns its bytes or wraps a caller's block
/// read-only (writes to a wrapped block fail).
class TLXMemoryStream : public TLXStream {
 public:
  TLXMemoryStream() = default;
  /// Wraps a block without copying it; the stream is read-only.
  TLXMemoryStream(const void* data, int64_t size);
  explicit TLXMemoryStream(std::vector<uint8_t> bytes);

  int64_t Read(void* buf, int64_t count) override;
  int64_t Write(const void* buf, int64_t count) override;
  int64_t Seek(int64_t offset, TLXSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  bool SetSize(int64_t size) override;

  const uint8_t* Data() const { return wrapped_ ? wrapped_ : owned_.data(); }
  /// Makes room for n bytes in all (an owning stream only), so a stream of
  /// known length grows without copies.
  void Reserve(int64_t n) {
    if (!wrapped_ && n > 0) owned_.reserve(size_t(n));
  }
  /// Copy of the stream's bytes.
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(Data(), Data() + size_); }

 private:
  std::vector<uint8_t> owned_;
  const uint8_t* wrapped_ = nullptr;
  int64_t size_ = 0;
  int64_t pos_ = 0;
};

/// File stream over stdio. Opening failures throw std::system_error with the
/// platform's message (as the component expects for files it cannot open).
/// Create empties the file at once: to save a named file, use
/// TLXSafeFileStream (core/safe_file.h), which keeps the old file until the
/// new one is whole.
class TLXFileStream : public TLXStream {
 public:
  enum Mode { OpenRead, OpenReadWrite, Create };
  TLXFileStream(const std::string& name, Mode mode);
  ~TLXFileStream() override;
  TLXFileStream(const TLXFileStream&) = delete;
  TLXFileStream& operator=(const TLXFileStream&) = delete;

  int64_t Read(void* buf, int64_t count) override;
  int64_t Write(const void* buf, int64_t count) override;
  int64_t Seek(int64_t offset, TLXSeekOrigin origin) override;
  int64_t Size() override;
  bool SetSize(int64_t size) override;
  int FileDescriptor() override;
  const std::string& FileName() const { return name_; }

 private:
  std::FILE* f_ = nullptr;
  std::string name_;
};

/// A stream that stores nothing: reads and writes of n bytes move the
/// position by n (reads deliver zeros), and the size is the largest position
/// reached. Writers encode into it to learn the size of their output.
class TLXNulStream : public TLXStream {
 public:
  int64_t Read(void* buf, int64_t count) override;
  int64_t Write(const void* buf, int64_t count) override;
  int64_t Seek(int64_t offset, TLXSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  bool SetSize(int64_t size) override;

 private:
  int64_t pos_ = 0, size_ = 0;
};

/// Copies count bytes from the position of from to the position of to and
/// moves both on by what was copied, which it answers (less than count when
/// from ends or to is full). Between two files the kernel moves the bytes
/// without a trip through this process's memory; otherwise they go through a
/// buffer of 1 MB.
int64_t LXCopyBytes(TLXStream& from, TLXStream& to, int64_t count);

/// Reads a whole file into memory; throws like TLXFileStream on failure.
std::vector<uint8_t> ReadWholeFile(const std::string& name);

}  // namespace lx
