/*
 * Checks file output against real file system objects in a temporary home. A regular target is
 * replaced through a temporary file in its own folder, links are followed to their target, and
 * pipes and devices are written directly. The tests look at the file type as well as the content,
 * because a link or device replaced by a regular file could still hold the right text. An
 * output_file that is opened and written but not committed must leave the old file as it was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "common/temp_home.h"
#include "kova/core/atomic_file.h"
#include "kova/core/output_file.h"

using kova::core::output_file;
using kova::core::write_file_atomically;
using lmb_test::list_dir;
using lmb_test::read_text;

namespace {

// With follow set to false this describes the link itself, which tells a kept link from one
// replaced by a regular file. A failed call is reported as a test failure with the path, and the
// test goes on.
struct stat stat_of(const std::string& path, bool follow = true) {
  struct stat st {};
  EXPECT_EQ(follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st), 0) << path;
  return st;
}

}  // namespace

TEST(OutputFile, LinkStaysALinkAndItsTargetGetsTheContent) {
  lmb_test::TempHome home;
  const std::string dir = home.path();
  boost::filesystem::create_directories(dir + "/real");
  std::ofstream(dir + "/real/preset.lmb") << "old";
  // A new file under the common umask 022 would get 0644, so finding 0604 after the write shows
  // that the old file's mode was carried over.
  chmod((dir + "/real/preset.lmb").c_str(), 0604);
  // Link texts are relative to the folder holding the link, not to the working folder.
  ASSERT_EQ(symlink("real/preset.lmb", (dir + "/link.lmb").c_str()), 0);
  ASSERT_EQ(symlink("link.lmb", (dir + "/link2.lmb").c_str()), 0);  // a chain of links

  ASSERT_TRUE(write_file_atomically(dir + "/link2.lmb", "new"));
  EXPECT_TRUE(S_ISLNK(stat_of(dir + "/link2.lmb", false).st_mode));
  EXPECT_TRUE(S_ISLNK(stat_of(dir + "/link.lmb", false).st_mode));
  EXPECT_EQ(read_text(dir + "/real/preset.lmb"), "new");
  EXPECT_EQ(stat_of(dir + "/real/preset.lmb").st_mode & 07777, 0604u);
  // The temporary file was made beside the target, not beside the link, and is gone.
  EXPECT_EQ(list_dir(dir + "/real"), std::vector<std::string>{"preset.lmb"});

  // A dangling link: its target is created, the link stays.
  ASSERT_EQ(symlink("real/new.cube", (dir + "/dangling.cube").c_str()), 0);
  ASSERT_TRUE(write_file_atomically(dir + "/dangling.cube", "lut"));
  EXPECT_TRUE(S_ISLNK(stat_of(dir + "/dangling.cube", false).st_mode));
  EXPECT_EQ(read_text(dir + "/real/new.cube"), "lut");
}

TEST(OutputFile, FifoIsWrittenInPlace) {
  lmb_test::TempHome home;
  const std::string fifo = home.path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for writing waits for a reader, so the reader needs its own thread. A deferred
  // task would start only at get(), after the write that depends on it.
  auto reader = std::async(std::launch::async, [&] { return read_text(fifo); });
  std::string error;
  ASSERT_TRUE(write_file_atomically(fifo, "through the pipe", &error)) << error;
  EXPECT_EQ(reader.get(), "through the pipe");
  EXPECT_TRUE(S_ISFIFO(stat_of(fifo, false).st_mode));
  EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"pipe"});
}

TEST(OutputFile, CharacterDeviceIsWrittenInPlace) {
  lmb_test::TempHome home;
  const std::string null_dev = home.path() + "/null";
  // Device 1,3 is the null device on Linux. Using a node of its own keeps the system's /dev/null
  // out of the test.
  if (mknod(null_dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (needs root)";
  ASSERT_TRUE(write_file_atomically(null_dev, "gone"));
  const struct stat st = stat_of(null_dev, false);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 3));

  // /dev/full reports its failure instead of being replaced.
  std::string error;
  const std::string full_dev = home.path() + "/full";
  ASSERT_EQ(mknod(full_dev.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  EXPECT_FALSE(write_file_atomically(full_dev, "data", &error));
  // Each write to this device fails with ENOSPC, so the message must carry the path and the
  // system's error text.
  EXPECT_NE(error.find(full_dev + ": cannot write (No space left on device)"), std::string::npos) << error;
  EXPECT_TRUE(S_ISCHR(stat_of(full_dev, false).st_mode));
}

TEST(OutputFile, LongNamesAndNewFilesFollowTheUmask) {
  lmb_test::TempHome home;
  // Common Linux file systems allow 255 bytes in a name, which leaves five here. A temporary name
  // made by adding a longer suffix to this one would be refused.
  const std::string name(250, 'p');  // the temporary name must fit wherever this one does
  std::string error;
  ASSERT_TRUE(write_file_atomically(home.path() + "/" + name, "x", &error)) << error;
  const mode_t old = umask(027);
  ASSERT_TRUE(write_file_atomically(home.path() + "/masked", "x"));
  umask(old);
  // 0666 without the bits of 027 is 0640, not the 0600 that mkstemp gives a temporary file.
  EXPECT_EQ(stat_of(home.path() + "/masked").st_mode & 0777, 0640u);
}

TEST(OutputFile, AbandonedAndInterruptedWritesLeaveTheOldFile) {
  lmb_test::TempHome home;
  const std::string file = home.path() + "/frame.raw";
  std::ofstream(file) << "original";
  {
    output_file out;
    ASSERT_TRUE(out.open(file));
    ASSERT_TRUE(out.write("partial", 7));
    EXPECT_EQ(list_dir(home.path()).size(), 2u);  // the temporary file beside it
    // The output_file is still open here, so its destructor later runs with the temporary file
    // already gone.
    kova::core::remove_pending_temp_files();       // what a signal handler does
    EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"frame.raw"});
  }
  {
    output_file out;
    ASSERT_TRUE(out.open(file));
    ASSERT_TRUE(out.write("partial", 7));
  }  // never committed
  EXPECT_EQ(read_text(file), "original");
  EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"frame.raw"});
}

TEST(OutputFile, SameFileSeesThroughLinksAndDots) {
  lmb_test::TempHome home;
  const std::string a = home.path() + "/a.png";
  std::ofstream(a) << "a";
  std::ofstream(home.path() + "/b.png") << "b";
  ASSERT_EQ(symlink("a.png", (home.path() + "/link.png").c_str()), 0);
  EXPECT_TRUE(kova::core::same_file(a, home.path() + "/./link.png"));
  // Leaves the home folder and enters it again by its own name, so the two strings differ while
  // the file is the same.
  EXPECT_TRUE(kova::core::same_file(a, home.path() + "/../" + boost::filesystem::path(home.path()).filename().string() + "/a.png"));
  EXPECT_FALSE(kova::core::same_file(a, home.path() + "/b.png"));
  // A missing file equals nothing, and the call returns false rather than throwing.
  EXPECT_FALSE(kova::core::same_file(a, home.path() + "/missing.png"));
}
