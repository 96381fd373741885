// Saving a named file without destroying the one it replaces: the bytes go to
// a temporary file in the target's folder, and only a committed, fully
// written and synced file is renamed over the target. Every path of the
// library that writes a named file goes through this stream.
#pragma once

#include <cstdio>
#include <string>

#include "core/stream.h"

namespace lx {

class TLXSafeFileStream : public TLXStream {
 public:
  /// Creates the temporary file beside target. Throws std::system_error (like
  /// TLXFileStream) when the folder cannot take it. The target is untouched
  /// until Commit.
  explicit TLXSafeFileStream(const std::string& target);
  /// The same beside the entry name (one path component) of the folder open
  /// as dirFd (duplicated and kept until the stream goes): the temporary file
  /// is created there with O_NOFOLLOW, and Commit renames it within that
  /// folder, so no symbolic link is ever followed. An entry name that is a
  /// symbolic link or a folder is refused (std::system_error).
  TLXSafeFileStream(int dirFd, const std::string& name);
  /// Removes the temporary file unless Commit succeeded.
  ~TLXSafeFileStream() override;
  TLXSafeFileStream(const TLXSafeFileStream&) = delete;
  TLXSafeFileStream& operator=(const TLXSafeFileStream&) = delete;

  int64_t Read(void* buf, int64_t count) override;
  int64_t Write(const void* buf, int64_t count) override;
  int64_t Seek(int64_t offset, TLXSeekOrigin origin) override;
  int64_t Size() override;
  bool SetSize(int64_t size) override;
  int FileDescriptor() override;

  /// Flushes, syncs and closes the temporary file, then renames it over the
  /// target. Answers false (and removes the temporary file, leaving the target
  /// as it was) when any write failed or any of those steps fails.
  bool Commit();
  /// Drops the temporary file; the target stays as it was.
  void Discard();
  /// True once a write came up short (or a flush, seek, sync or close failed).
  bool WriteFailed() const { return writeFailed_; }
  /// The system's text for the first failure ("No space left on device"),
  /// empty while nothing failed.
  std::string ErrorText() const;
  /// For code that wrote through FileDescriptor() itself: records its failure
  /// so that Commit refuses.
  void NoteDescriptorWriteFailed(int err);
  bool Committed() const { return committed_; }
  const std::string& Target() const { return target_; }
  const std::string& TempName() const { return temp_; }

 private:
  std::FILE* f_ = nullptr;
  int dirFd_ = -1;  ///< the folder of the entry-name form, else -1
  std::string target_, temp_;
  bool writeFailed_ = false;
  int error_ = 0;
  void Fail(int err);
  bool Check(bool ok);
  bool committed_ = false;
};

/// Test hook: when set to n > 0, the n-th and every later Write of a safe file
/// stream in this process fails (as on a full disk). 0 turns it off.
void LXSafeFileInjectWriteFailure(int n);

}  // namespace lx
