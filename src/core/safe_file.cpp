#include "core/safe_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lx {

namespace {
std::atomic<int> gFailAfter{0};
std::atomic<int> gWrites{0};

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The part of a temporary file's name that follows the target's: the
/// writer's process id, so that a later save can tell a file whose writer
/// is gone (killed during a save) from one being written right now.
std::string TempTag() { return ".lxtmp-" + std::to_string(getpid()) + "-"; }

/// Removes the temporary files of ours in the folder open as dirFd whose
/// writing process no longer exists. Only names of our exact form
/// (".NAME.lxtmp-PID-XXXXXX", six characters at the end) that are regular
/// files of this user are touched.
void RemoveStaleTemporaries(int dirFd) {
  const int fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  const pid_t self = getpid();
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 16 || name[0] != '.') continue;
    const size_t at = name.rfind(".lxtmp-");
    if (at == std::string::npos || at == 0) continue;
    size_t p = at + 7, digits = 0;
    long long pid = 0;
    while (p < name.size() && name[p] >= '0' && name[p] <= '9' && digits < 10) pid = pid * 10 + (name[p++] - '0'), ++digits;
    if (digits == 0 || p >= name.size() || name[p] != '-' || name.size() - p - 1 != 6 || pid <= 0) continue;
    if (pid_t(pid) == self) continue;
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to ask: kept
    struct stat st {};
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    (void)unlinkat(dirfd(d), name.c_str(), 0);
  }
  closedir(d);
}

void RemoveStaleTemporariesIn(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  RemoveStaleTemporaries(fd);
  ::close(fd);
}
}  // namespace

void LXSafeFileInjectWriteFailure(int n) {
  gWrites = 0;
  gFailAfter = n;
}

TLXSafeFileStream::TLXSafeFileStream(const std::string& target) : target_(target) {
  if (target.empty() || target.back() == '/')
    throw std::system_error(EISDIR, std::generic_category(), "Cannot create file \"" + target + "\"");
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw std::system_error(EISDIR, std::generic_category(), "Cannot create file \"" + target + "\"");
  std::string base = BaseOf(target);
  if (base.size() > 200) base.resize(200);
  RemoveStaleTemporariesIn(FolderOf(target));
  std::string tmpl = FolderOf(target) + "/." + base + TempTag() + "XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot create file \"" + target + "\"");
  temp_ = tmpl;
  // Keep the permissions of the file being replaced; a new file gets the
  // usual 0666 less the umask instead of mkstemp's 0600.
  mode_t mode;
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  (void)fchmod(fd, mode);
  f_ = fdopen(fd, "w+b");
  if (!f_) {
    int e = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    throw std::system_error(e, std::generic_category(), "Cannot create file \"" + target + "\"");
  }
}

TLXSafeFileStream::TLXSafeFileStream(int dirFd, const std::string& name) : target_(name) {
  auto fail = [&](int e) {
    if (dirFd_ >= 0) ::close(dirFd_);
    dirFd_ = -1;
    throw std::system_error(e, std::generic_category(), "Cannot create file \"" + name + "\"");
  };
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) fail(EINVAL);
  dirFd_ = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dirFd_ < 0) fail(errno);
  struct stat st {};
  mode_t mode;
  if (fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) fail(ELOOP);
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  RemoveStaleTemporaries(dirFd_);
  std::string base = name.size() > 200 ? name.substr(0, 200) : name;
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string tmp = "." + base + TempTag();
    unsigned v = unsigned(std::rand()) ^ unsigned(getpid() * 2654435761u) ^ unsigned(attempt * 40503u);
    for (int i = 0; i < 6; ++i, v /= 62) tmp += kChars[v % 62];
    fd = openat(dirFd_, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) temp_ = tmp;
    else if (errno != EEXIST) fail(errno);
  }
  if (fd < 0) fail(EEXIST);
  (void)fchmod(fd, mode);
  f_ = fdopen(fd, "w+b");
  if (!f_) {
    const int e = errno;
    ::close(fd);
    ::unlinkat(dirFd_, temp_.c_str(), 0);
    temp_.clear();
    fail(e);
  }
}

TLXSafeFileStream::~TLXSafeFileStream() {
  Discard();
  if (dirFd_ >= 0) ::close(dirFd_);
}

void TLXSafeFileStream::Discard() {
  if (f_) {
    std::fclose(f_);
    f_ = nullptr;
  }
  if (!committed_ && !temp_.empty()) {
    if (dirFd_ >= 0) ::unlinkat(dirFd_, temp_.c_str(), 0);
    else ::unlink(temp_.c_str());
    temp_.clear();
  }
}

void TLXSafeFileStream::Fail(int err) {
  if (!writeFailed_) error_ = err ? err : EIO;
  writeFailed_ = true;
}

bool TLXSafeFileStream::Check(bool ok) {
  // stdio keeps a failed flush in the stream's error flag; a seek or read
  // that flushes buffered bytes can fail that way as well as a write.
  if (!ok || std::ferror(f_)) Fail(errno);
  return ok && !writeFailed_;
}

std::string TLXSafeFileStream::ErrorText() const {
  return writeFailed_ ? std::string(std::strerror(error_)) : std::string();
}

int64_t TLXSafeFileStream::Read(void* buf, int64_t count) {
  if (!f_ || count <= 0) return 0;
  errno = 0;
  const int64_t n = int64_t(std::fread(buf, 1, size_t(count), f_));
  if (std::ferror(f_)) Fail(errno);
  return n;
}

int64_t TLXSafeFileStream::Write(const void* buf, int64_t count) {
  if (!f_ || count <= 0) return 0;
  int failAfter = gFailAfter.load();
  if (failAfter > 0 && ++gWrites >= failAfter) {
    Fail(ENOSPC);
    return 0;
  }
  if (writeFailed_) return 0;  // bytes after a lost write would leave a hole
  errno = 0;
  const int64_t n = int64_t(std::fwrite(buf, 1, size_t(count), f_));
  Check(n == count);
  return writeFailed_ ? 0 : n;
}

int64_t TLXSafeFileStream::Seek(int64_t offset, TLXSeekOrigin origin) {
  if (!f_) return 0;
  int whence = origin == TLXSeekOrigin::Begin ? SEEK_SET : origin == TLXSeekOrigin::Current ? SEEK_CUR : SEEK_END;
  if (!(origin == TLXSeekOrigin::Current && offset == 0)) {
    if (origin == TLXSeekOrigin::Begin && offset < 0) offset = 0;
    errno = 0;
    // A seek flushes what is buffered: a flush that failed there (the
    // stream's error flag) is a lost write; a position refused is not.
    if (fseeko(f_, offset, whence) != 0 && std::ferror(f_)) Fail(errno);
  }
  return ftello(f_);
}

int64_t TLXSafeFileStream::Size() {
  if (!f_) return 0;
  errno = 0;
  Check(std::fflush(f_) == 0);
  struct stat st {};
  return fstat(fileno(f_), &st) == 0 ? int64_t(st.st_size) : 0;
}

bool TLXSafeFileStream::SetSize(int64_t size) {
  if (!f_) return false;
  errno = 0;
  if (!Check(std::fflush(f_) == 0)) return false;
  if (ftruncate(fileno(f_), size) == 0) return true;
  Fail(errno);
  return false;
}

int TLXSafeFileStream::FileDescriptor() {
  if (!f_) return -1;
  errno = 0;
  return Check(std::fflush(f_) == 0) ? fileno(f_) : -1;
}

void TLXSafeFileStream::NoteDescriptorWriteFailed(int err) {
  if (f_) Fail(err);
}

bool TLXSafeFileStream::Commit() {
  if (!f_ || committed_) return committed_;
  // Every step is checked: the stream's error flag (a flush that failed
  // inside a seek or a read), the last flush, the sync that reports what
  // the kernel could not store, and the close.
  errno = 0;
  bool ok = !writeFailed_ && !std::ferror(f_);
  if (!ok) Fail(errno);
  if (ok && std::fflush(f_) != 0) ok = false, Fail(errno);
  if (ok && fsync(fileno(f_)) != 0) ok = false, Fail(errno);
  if (std::fclose(f_) != 0 && ok) ok = false, Fail(errno);
  f_ = nullptr;
  if (ok) {
    ok = dirFd_ >= 0 ? ::renameat(dirFd_, temp_.c_str(), dirFd_, target_.c_str()) == 0
                     : std::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok) Fail(errno);
  }
  if (!ok) {
    Discard();
    return false;
  }
  committed_ = true;
  // Make the rename itself durable.
  if (dirFd_ >= 0) {
    (void)fsync(dirFd_);
    return true;
  }
  int dfd = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace lx
