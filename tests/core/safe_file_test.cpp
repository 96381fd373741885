/*
 * Checks that TLXSafeFileStream changes the target file only on a successful Commit. A dropped
 * stream or a failed write must leave the old bytes and no extra directory entry, and a Commit
 * must keep the replaced file's permissions. It also checks that the stream refuses folders and
 * missing parent folders. The image-limit test covers LXImageSizeAllowed under several
 * MaxImagePixels settings, restoring the setting afterwards, and the declared-data check of
 * LXDeclaredDataFits. Small helpers read a whole file, count directory entries and make a folder
 * under the shared temporary directory.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "core/limits.h"
#include "core/safe_file.h"
#include "core/settings.h"
#include "support/test_support.h"

namespace {

std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

int CountEntries(const std::string& dir) {
  int n = 0;
  // Every entry except . and .. is counted, so a temporary left beside the target raises the count
  // above 1.
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
  closedir(d);
  return n;
}

std::string FreshDir(const std::string& name) {
  std::string dir = lxtest::TempDir() + "/" + name;
  // The mkdir result is not checked, so a folder that already exists is reused as it is.
  mkdir(dir.c_str(), 0755);
  return dir;
}

TEST(SafeFile, CommitReplacesAndFailureKeepsTheOldBytes) {
  std::string dir = FreshDir("safe1");
  std::string target = dir + "/pic.bin";
  { std::ofstream(target, std::ios::binary) << "old contents"; }
  // The final mode check shows that a Commit keeps 0640 on the replaced file rather than giving it
  // new permissions.
  chmod(target.c_str(), 0640);

  {  // dropped without commit: the target is untouched, no temporary left
    lx::TLXSafeFileStream s(target);
    ASSERT_TRUE(s.WriteExact("partial", 7));
  }
  EXPECT_EQ(Slurp(target), "old contents");
  EXPECT_EQ(CountEntries(dir), 1);

  {  // an injected short write (a full disk) makes Commit fail
    // With 2, the test expects the first WriteExact to succeed and the second to fail; passing 0
    // afterwards turns the injection off again.
    lx::LXSafeFileInjectWriteFailure(2);
    lx::TLXSafeFileStream s(target);
    EXPECT_TRUE(s.WriteExact("abc", 3));
    EXPECT_FALSE(s.WriteExact("def", 3));
    EXPECT_FALSE(s.Commit());
    lx::LXSafeFileInjectWriteFailure(0);
  }
  EXPECT_EQ(Slurp(target), "old contents");
  EXPECT_EQ(CountEntries(dir), 1);

  {
    lx::TLXSafeFileStream s(target);
    ASSERT_TRUE(s.WriteExact("new", 3));
    EXPECT_TRUE(s.Commit());
  }
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_EQ(CountEntries(dir), 1);
  struct stat st {};
  stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions are kept
}

TEST(SafeFile, RefusesFoldersAndMissingFolders) {
  std::string dir = FreshDir("safe2");
  // Both a directory and a path whose parent folder is missing make the constructor throw
  // std::system_error.
  EXPECT_THROW(lx::TLXSafeFileStream s(dir), std::system_error);
  EXPECT_THROW(lx::TLXSafeFileStream s(dir + "/missing/x.bmp"), std::system_error);
}

TEST(ImageLimits, PixelLimitAndDeclaredData) {
  auto& s = lx::LXGlobalSettings();
  const int64_t saved = s.MaxImagePixels;
  std::string why;
  // 16384 x 16384 is 268435456 pixels and passes the default limit; 60000 x 60000 fails, and the
  // reason text names the size.
  EXPECT_TRUE(lx::LXImageSizeAllowed(16384, 16384, 24));
  EXPECT_FALSE(lx::LXImageSizeAllowed(60000, 60000, 24, &why));
  EXPECT_NE(why.find("60000 x 60000"), std::string::npos) << why;
  EXPECT_FALSE(lx::LXImageSizeAllowed(0, 10, 8));
  EXPECT_FALSE(lx::LXImageSizeAllowed(10, -1, 8));
  s.MaxImagePixels = 0;  // no pixel limit, but the address space still counts
  EXPECT_TRUE(lx::LXImageSizeAllowed(60000, 60000, 24));
  // 2^31 x 2^20 pixels at 32 bits is 2^50 bytes, which is rejected even with the pixel limit off.
  EXPECT_FALSE(lx::LXImageSizeAllowed(int64_t(1) << 31, int64_t(1) << 20, 32));
  // The limit is inclusive: 10 x 10 = 100 pixels passes and 10 x 11 = 110 fails.
  s.MaxImagePixels = 100;
  EXPECT_TRUE(lx::LXImageSizeAllowed(10, 10, 8));
  EXPECT_FALSE(lx::LXImageSizeAllowed(10, 11, 8));
  // Only EXPECT checks come before this line, so a failed check still reaches the restore.
  s.MaxImagePixels = saved;

  // Equal counts fit; one more than the second argument fails, with a reason mentioning
  // truncation.
  EXPECT_TRUE(lx::LXDeclaredDataFits(100, 100));
  EXPECT_FALSE(lx::LXDeclaredDataFits(101, 100, &why));
  EXPECT_NE(why.find("truncated"), std::string::npos);
}

}  // namespace
