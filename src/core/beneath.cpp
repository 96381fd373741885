/*
 * Opens a relative path only beneath a directory descriptor, and wraps an owned descriptor as a
 * read-only stream. Components splits the text on '/', and PlainComponents must pass before
 * LXSplitRelative or LXOpenBeneath goes further. LXOpenBeneath tries openat2, when both the header
 * and the syscall number exist, and falls back to a walk that opens each component with
 * O_NOFOLLOW. TLXDescriptorStream closes its descriptor when it is destroyed.
 */
#include "core/beneath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define LX_HAVE_OPENAT2_HEADER 1
#endif

namespace lx {

namespace {

std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop runs while start <= size, so "", "/a" and "a/" each yield an empty component, which
  // PlainComponents then rejects; "a/b" yields "a" and "b".
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool PlainComponents(const std::vector<std::string>& parts) {
  if (parts.empty()) return false;
  for (const std::string& p : parts)
    if (p.empty() || p == "." || p == ".." || p.find('\0') != std::string::npos) return false;
  return true;
}

// The same resolution without openat2: one component at a time, none of
// them followed when it is a symbolic link.
int OpenByComponents(int dirFd, const std::vector<std::string>& parts, int flags, mode_t mode) {
  int cur = dirFd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = openat(cur, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved because close() may overwrite it. The caller's dirFd is never closed.
    const int err = errno;
    if (cur != dirFd) close(cur);
    if (next < 0) {
      errno = err;
      return -1;
    }
    cur = next;
  }
  const int fd = openat(cur, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int err = errno;
  if (cur != dirFd) close(cur);
  errno = err;
  return fd;
}

}  // namespace

bool LXSplitRelative(const std::string& relative, std::string& parent, std::string& leaf) {
  const std::vector<std::string> parts = Components(relative);
  if (!PlainComponents(parts)) return false;
  leaf = parts.back();
  parent.clear();
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent += (i ? "/" : "") + parts[i];
  return true;
}

int LXOpenBeneath(int dirFd, const std::string& relative, int flags, mode_t mode) {
  const std::vector<std::string> parts = Components(relative);
  if (!PlainComponents(parts)) {
    errno = EINVAL;
    return -1;
  }
#if defined(LX_HAVE_OPENAT2_HEADER) && defined(SYS_openat2)
  open_how how{};
  how.flags = uint64_t(flags | O_NOFOLLOW | O_CLOEXEC);
  // A mode is passed only with O_CREAT or O_TMPFILE, since openat2 refuses a nonzero mode
  // otherwise.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? uint64_t(mode) : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how);
  if (fd >= 0) return int(fd);
  // Kernels without openat2 (or a sandbox that refuses it): walk instead.
  if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
#endif
  // Reached on the fallback errors, or when openat2 cannot be built.
  return OpenByComponents(dirFd, parts, flags, mode);
}

TLXDescriptorStream::~TLXDescriptorStream() {
  if (fd_ >= 0) close(fd_);
}

int64_t TLXDescriptorStream::Read(void* buf, int64_t count) {
  // Errors end the loop early, so the count read so far is answered, and a failure before any byte
  // is read answers 0.
  if (fd_ < 0 || count <= 0) return 0;
  int64_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < count) {
    const ssize_t n = read(fd_, p + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TLXDescriptorStream::Seek(int64_t offset, TLXSeekOrigin origin) {
  if (fd_ < 0) return 0;
  const int whence = origin == TLXSeekOrigin::Begin ? SEEK_SET : origin == TLXSeekOrigin::Current ? SEEK_CUR : SEEK_END;
  if (origin == TLXSeekOrigin::Begin && offset < 0) offset = 0;
  const off_t r = lseek(fd_, off_t(offset), whence);
  // A failed seek answers the unchanged position; for example, Seek(-10, Current) at offset 4
  // answers 4.
  return r < 0 ? lseek(fd_, 0, SEEK_CUR) : int64_t(r);
}

int64_t TLXDescriptorStream::Size() {
  struct stat st {};
  return fd_ >= 0 && fstat(fd_, &st) == 0 ? int64_t(st.st_size) : 0;
}

}  // namespace lx
