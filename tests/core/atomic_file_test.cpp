/*
 * Checks on real files in a private HOME that write_file_atomically either replaces the whole
 * content or returns false and leaves the target as it was. Listing the folder afterwards also
 * shows that no temporary file stays behind.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/temp_home.h"
#include "kova/core/atomic_file.h"

using lmb_test::list_dir;
using lmb_test::read_text;

TEST(AtomicFile, ReplacesWholeFileAndKeepsPermissions) {
  lmb_test::TempHome home;
  const std::string file = home.path() + "/config.ini";
  ASSERT_TRUE(kova::core::write_file_atomically(file, "first\n"));
  // A mode set by hand, which the second write must carry over to the replaced file.
  chmod(file.c_str(), 0640);
  ASSERT_TRUE(kova::core::write_file_atomically(file, "second"));
  EXPECT_EQ(read_text(file), "second");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"config.ini"});  // no temporary left
}

TEST(AtomicFile, FailureLeavesTargetIntactAndSaysWhy) {
  lmb_test::TempHome home;
  std::string error;
  // The parent folder does not exist, and the error text has to name the path.
  EXPECT_FALSE(kova::core::write_file_atomically(home.path() + "/missing/x.txt", "data", &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;

  // Writing over a folder fails at the rename; the folder and its content stay.
  const std::string dir = home.path() + "/taken";
  boost::filesystem::create_directories(dir + "/inner");
  EXPECT_FALSE(kova::core::write_file_atomically(dir, "data", &error));
  EXPECT_TRUE(boost::filesystem::is_directory(dir + "/inner"));
  EXPECT_EQ(list_dir(home.path()), std::vector<std::string>{"taken"});
}
