// Pixel storage helpers of the container: the memory-block allocator and the
// temporary-file store (TLXFileBuffer) that holds images too large for memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lx {

/// How an image block is obtained (TLXBitmap::AllocKind).
enum : uint8_t { lxakHeap = 0, lxakGlobal = 1, lxakAuto = 2 };

/// Obtains n bytes, zero-filled. Blocks of 1 MiB and more (or when forceGlobal)
/// come from page-mapped global memory, smaller ones from the heap with a
/// fallback to global memory. kind: lxakHeap allows the heap only. A hidden
/// header records the allocator so LXFreeBlock releases with the same one.
/// Answers nullptr on failure.
uint8_t* LXAllocBlock(int64_t n, uint8_t kind = lxakAuto);
void LXFreeBlock(uint8_t* block);

/// Largest block LXAllocBlock may hand out (0: no limit). Lets tests and
/// callers simulate a fragmented or exhausted address space.
void LXSetAllocLimit(int64_t bytes);
int64_t LXAllocLimit();

/// Temporary-file store. The file is created in the settings' TempDirectory
/// (else the system temporary folder) and unlinked at once, so it vanishes
/// when the handle closes. Rows are reached through memory windows.
class TLXFileBuffer {
 public:
  TLXFileBuffer() = default;
  ~TLXFileBuffer();
  TLXFileBuffer(const TLXFileBuffer&) = delete;
  TLXFileBuffer& operator=(const TLXFileBuffer&) = delete;

  /// Creates the file with the given name prefix and sets its size at once,
  /// reserving the disk space where the file system can. Answers false when
  /// it cannot be created, sized or the space is not there.
  bool Create(const std::string& prefix, int64_t size);
  /// Releases every window and closes (and so deletes) the file.
  void Free();
  bool IsOpen() const { return fd_ >= 0; }
  int64_t Size() const { return size_; }
  const std::string& FileName() const { return name_; }

  /// Access bits of a window: read the bytes on taking it, write them back on release.
  enum : uint8_t { amRead = 1, amWrite = 2 };
  /// A memory copy of length bytes at offset; valid until ReleaseWindow.
  uint8_t* TakeWindow(int64_t offset, int64_t length, uint8_t access);
  void ReleaseWindow(uint8_t* window);
  void ReleaseAll();
  int WindowCount() const { return int(windows_.size()); }
  /// True once a window could not be read from or written back to the file
  /// (a full or failing disk): rows were lost. Cleared by Create and Free.
  bool Failed() const { return failed_; }

  /// Raw byte access to the file (all windows must be released first).
  bool ReadAt(int64_t offset, void* dst, int64_t n) const;
  bool WriteAt(int64_t offset, const void* src, int64_t n);
  /// Copies the whole content of src (same size) in 1 MiB chunks.
  bool CopyFrom(const TLXFileBuffer& src);

 private:
  struct Window {
    int64_t offset, length;
    uint8_t* block;
    uint8_t access;
  };
  int fd_ = -1;
  int64_t size_ = 0;
  std::string name_;
  std::vector<Window> windows_;
  uint8_t* spare_ = nullptr;  // one released block kept for the next window of the same length
  int64_t spareLen_ = 0;
  bool failed_ = false;
};

}  // namespace lx
