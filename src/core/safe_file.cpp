#include "core/safe_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
  std::string tmpl = FolderOf(target) + "/." + base + ".lxtmp-XXXXXX";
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
  std::string base = name.size() > 200 ? name.substr(0, 200) : name;
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string tmp = "." + base + ".lxtmp-";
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

int64_t TLXSafeFileStream::Read(void* buf, int64_t count) {
  if (!f_ || count <= 0) return 0;
  return int64_t(std::fread(buf, 1, size_t(count), f_));
}

int64_t TLXSafeFileStream::Write(const void* buf, int64_t count) {
  if (!f_ || count <= 0) return 0;
  int failAfter = gFailAfter.load();
  if (failAfter > 0 && ++gWrites >= failAfter) {
    writeFailed_ = true;
    return 0;
  }
  int64_t n = int64_t(std::fwrite(buf, 1, size_t(count), f_));
  if (n != count) writeFailed_ = true;
  return n;
}

int64_t TLXSafeFileStream::Seek(int64_t offset, TLXSeekOrigin origin) {
  if (!f_) return 0;
  int whence = origin == TLXSeekOrigin::Begin ? SEEK_SET : origin == TLXSeekOrigin::Current ? SEEK_CUR : SEEK_END;
  if (!(origin == TLXSeekOrigin::Current && offset == 0)) {
    if (origin == TLXSeekOrigin::Begin && offset < 0) offset = 0;
    fseeko(f_, offset, whence);
  }
  return ftello(f_);
}

int64_t TLXSafeFileStream::Size() {
  if (!f_) return 0;
  if (std::fflush(f_) != 0) writeFailed_ = true;
  off_t cur = ftello(f_);
  fseeko(f_, 0, SEEK_END);
  off_t end = ftello(f_);
  fseeko(f_, cur, SEEK_SET);
  return end;
}

bool TLXSafeFileStream::SetSize(int64_t size) {
  if (!f_) return false;
  if (std::fflush(f_) != 0) writeFailed_ = true;
  return ftruncate(fileno(f_), size) == 0;
}

int TLXSafeFileStream::FileDescriptor() {
  if (!f_) return -1;
  if (std::fflush(f_) != 0) {
    writeFailed_ = true;
    return -1;
  }
  return fileno(f_);
}

bool TLXSafeFileStream::Commit() {
  if (!f_ || committed_) return committed_;
  bool ok = !writeFailed_;
  ok = std::fflush(f_) == 0 && ok;
  ok = fsync(fileno(f_)) == 0 && ok;
  ok = std::fclose(f_) == 0 && ok;
  f_ = nullptr;
  if (ok)
    ok = dirFd_ >= 0 ? ::renameat(dirFd_, temp_.c_str(), dirFd_, target_.c_str()) == 0
                     : std::rename(temp_.c_str(), target_.c_str()) == 0;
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
