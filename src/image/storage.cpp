/*
 * Supplies zero-filled pixel memory and a disk-backed store for images. LXAllocBlock puts a
 * 64-byte header before every block, recording its size and whether calloc or mmap produced it,
 * and LXFreeBlock reads that header back to release the block the same way. TLXFileBuffer creates
 * an unlinked temporary file and lends out memory copies of byte ranges as windows. TakeWindow can
 * read a range in, and ReleaseWindow can write it back and keeps one block for reuse. Read or
 * write failures set a flag that stays set instead of failing the call.
 */
#include "image/storage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

#include "core/exception.h"
#include "core/settings.h"

namespace lx {

namespace {

// Under lxakAuto, n = 1,048,576 goes straight to mmap, while n = 1,048,575 tries calloc first.
constexpr int64_t kGlobalThreshold = 1 << 20;
constexpr int64_t kHeader = 64;  // keeps the block 64-byte aligned after the header
// 0 means no limit. The value is read atomically on each allocation, so another thread may change
// it.
std::atomic<int64_t> gAllocLimit{0};

enum : uint8_t { fromHeap = 1, fromGlobal = 2 };

// Stored in the first kHeader bytes. The caller's pointer lies 64 bytes past it, and LXFreeBlock
// steps back by that amount.
struct BlockHeader {
  int64_t total;
  uint8_t source;
};

// Anonymous mappings arrive zero-filled, which matches calloc in FromHeap.
uint8_t* FromGlobal(int64_t total) {
  constexpr size_t kHuge = size_t(2) << 20;
  if (total < int64_t(kHuge)) {
    void* p = mmap(nullptr, size_t(total), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  // Large pixel blocks are walked row after row: big pages spare nearly all
  // page faults and most of the cost of clearing fresh memory. Only whole,
  // aligned 2 MB ranges can be big pages, so the block starts on such a
  // boundary (the slack around it is returned at once).
  const size_t len = (size_t(total) + 4095) & ~size_t(4095);
  // Example: total 3,000,000 rounds to len 3,002,368. Mapping len plus 2 MiB always contains a 2
  // MiB boundary followed by len bytes. The check keeps len + kHuge from wrapping.
  if (len > SIZE_MAX - kHuge) return nullptr;
  void* raw = mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHuge - 1) & ~uintptr_t(kHuge - 1);
  // Trims the part before the boundary and then the tail past aligned + len, so exactly len bytes
  // stay mapped.
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + len + kHuge;
  if (end > aligned + len) munmap(reinterpret_cast<void*>(aligned + len), end - (aligned + len));
  // A hint only. Its result is ignored, and the block works with ordinary pages if it is refused.
  madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

uint8_t* FromHeap(int64_t total) { return static_cast<uint8_t*>(std::calloc(1, size_t(total))); }

}  // namespace

void LXSetAllocLimit(int64_t bytes) { gAllocLimit = bytes; }
int64_t LXAllocLimit() { return gAllocLimit; }

// Negative, over-limit or overflowing sizes answer nullptr before any memory is requested.
uint8_t* LXAllocBlock(int64_t n, uint8_t kind) {
  if (n < 0 || n > INT64_MAX - kHeader) return nullptr;
  int64_t limit = gAllocLimit;
  if (limit > 0 && n > limit) return nullptr;
  if (uint64_t(n) + kHeader > SIZE_MAX) return nullptr;
  int64_t total = n + kHeader;
  uint8_t* p = nullptr;
  uint8_t source = 0;
  bool global = kind == lxakGlobal || (kind == lxakAuto && n >= kGlobalThreshold);
  if (global) {
    p = FromGlobal(total);
    source = fromGlobal;
  } else {
    p = FromHeap(total);
    source = fromHeap;
    // lxakHeap stays on the heap. lxakAuto falls back to mmap when calloc fails.
    if (!p && kind != lxakHeap) {
      p = FromGlobal(total);
      source = fromGlobal;
    }
  }
  if (!p) return nullptr;
  auto* h = reinterpret_cast<BlockHeader*>(p);
  h->total = total;
  h->source = source;
  return p + kHeader;
}

// Null is ignored. Any other pointer must come from LXAllocBlock, because the header is read 64
// bytes before it.
void LXFreeBlock(uint8_t* block) {
  if (!block) return;
  uint8_t* p = block - kHeader;
  auto* h = reinterpret_cast<BlockHeader*>(p);
  if (h->source == fromGlobal)
    munmap(p, size_t(h->total));
  else
    std::free(p);
}

TLXFileBuffer::~TLXFileBuffer() { Free(); }

// Every failure inside throws ELXException, which is caught at the end and turned into false. Free
// runs first, so a second Create drops the previous file and its windows.
bool TLXFileBuffer::Create(const std::string& prefix, int64_t size) {
  Free();
  try {
    std::string dir = LXGlobalSettings().TempDirectory;
    if (dir.empty()) {
      const char* t = std::getenv("TMPDIR");
      dir = t && *t ? t : "/tmp";
    }
    if (dir.back() != '/') dir += '/';
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int32_t> dist(0, 2147483646);
    std::string name;
    int fd = -1;
    // O_EXCL turns a name collision into EEXIST, which retries with a new random suffix up to 100
    // times. Any other error stops at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08X", unsigned(dist(gen)));
      name = dir + prefix + "-" + hex + ".tmp";
      fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw ELXException("Unable to create " + name);
    // The name is dropped at once: the file lives exactly as long as the handle.
    unlink(name.c_str());
    if (ftruncate(fd, off_t(size)) != 0) {
      close(fd);
      throw ELXException("Unable to create " + name);
    }
    // Reserve the blocks now, so that a disk too small refuses the image
    // here instead of losing rows when they are written back.
    if (size > 0) {
      const int e = posix_fallocate(fd, 0, off_t(size));
      // Only these errors refuse the file. Other results, such as no fallocate support, leave the
      // file sized but unreserved.
      if (e == ENOSPC || e == EFBIG || e == EIO) {
        close(fd);
        throw ELXException("Unable to create " + name);
      }
    }
    fd_ = fd;
    size_ = size;
    name_ = name;
    return true;
  } catch (const ELXException&) {
    return false;
  }
}

// Windows are released before the descriptor closes, so written windows still reach the file.
void TLXFileBuffer::Free() {
  ReleaseAll();
  if (spare_) LXFreeBlock(spare_);
  spare_ = nullptr;
  spareLen_ = 0;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_ = 0;
  name_.clear();
  failed_ = false;
}

// Loops over short transfers and retries EINTR. End of file (r == 0) or an error answers false.
bool TLXFileBuffer::ReadAt(int64_t offset, void* dst, int64_t n) const {
  auto* d = static_cast<uint8_t*>(dst);
  while (n > 0) {
    ssize_t r = pread(fd_, d, size_t(n), off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    d += r;
    offset += r;
    n -= r;
  }
  return true;
}

bool TLXFileBuffer::WriteAt(int64_t offset, const void* src, int64_t n) {
  auto* s = static_cast<const uint8_t*>(src);
  while (n > 0) {
    ssize_t r = pwrite(fd_, s, size_t(n), off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    s += r;
    offset += r;
    n -= r;
  }
  return true;
}

// A reused spare holds stale bytes, so it is cleared when nothing will be read into it. Fresh
// blocks are already zero.
uint8_t* TLXFileBuffer::TakeWindow(int64_t offset, int64_t length, uint8_t access) {
  if (fd_ < 0 || offset < 0 || length <= 0 || offset + length > size_) return nullptr;
  uint8_t* block;
  if (spare_ && spareLen_ == length) {
    block = spare_;
    spare_ = nullptr;
    if (!(access & amRead)) std::memset(block, 0, size_t(length));
  } else {
    block = LXAllocBlock(length);
    if (!block) return nullptr;
  }
  if (access & amRead) {
    // A failed read still hands out the window, zeroed, and records the loss in failed_.
    if (!ReadAt(offset, block, length)) {
      std::memset(block, 0, size_t(length));
      failed_ = true;
    }
  }
  windows_.push_back(Window{offset, length, block, access});
  return block;
}

// Pointers not taken from TakeWindow are ignored. The block becomes the spare if none is held, and
// is freed otherwise.
void TLXFileBuffer::ReleaseWindow(uint8_t* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.block == window; });
  if (it == windows_.end()) return;
  if ((it->access & amWrite) && !WriteAt(it->offset, it->block, it->length)) failed_ = true;
  if (!spare_) {
    spare_ = it->block;
    spareLen_ = it->length;
  } else {
    LXFreeBlock(it->block);
  }
  windows_.erase(it);
}

void TLXFileBuffer::ReleaseAll() {
  while (!windows_.empty()) ReleaseWindow(windows_.back().block);
}

// Copies the smaller of the two sizes. The buffer holds at most 1 MiB and at least one byte, so it
// stays valid for an empty source.
bool TLXFileBuffer::CopyFrom(const TLXFileBuffer& src) {
  if (fd_ < 0 || src.fd_ < 0) return false;
  const int64_t chunk = 1 << 20;
  std::vector<uint8_t> buf(size_t(std::min(chunk, std::max<int64_t>(src.size_, 1))));
  int64_t n = std::min(size_, src.size_);
  for (int64_t off = 0; off < n; off += chunk) {
    int64_t len = std::min(chunk, n - off);
    if (!src.ReadAt(off, buf.data(), len) || !WriteAt(off, buf.data(), len)) return false;
  }
  return true;
}

}  // namespace lx
