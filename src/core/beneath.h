// Opening a path inside a folder and nowhere else: the path is resolved once,
// beneath the folder's descriptor, and any symbolic link on the way (or at
// its end) is refused, so that what was checked is what opens.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/stream.h"

namespace lx {

/// Splits a relative path into its components; answers false for an empty
/// or absolute path and for "." or ".." components (clean the text first).
bool LXSplitRelative(const std::string& relative, std::string& parent, std::string& leaf);

/// Opens relative (plain components separated by '/') beneath the folder
/// dirFd with the open flags and mode. Uses openat2 with RESOLVE_BENEATH and
/// RESOLVE_NO_SYMLINKS where the kernel has it, else walks the components
/// with O_NOFOLLOW. Answers the descriptor, or -1 with errno set (ELOOP for
/// a symbolic link, EXDEV or EINVAL for a path that leaves the folder).
int LXOpenBeneath(int dirFd, const std::string& relative, int flags, mode_t mode = 0);

/// A read-only stream over a descriptor it owns (closed with the stream).
class TLXDescriptorStream : public TLXStream {
 public:
  explicit TLXDescriptorStream(int fd) : fd_(fd) {}
  ~TLXDescriptorStream() override;
  TLXDescriptorStream(const TLXDescriptorStream&) = delete;
  TLXDescriptorStream& operator=(const TLXDescriptorStream&) = delete;

  int64_t Read(void* buf, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TLXSeekOrigin origin) override;
  int64_t Size() override;
  bool SetSize(int64_t) override { return false; }
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace lx
