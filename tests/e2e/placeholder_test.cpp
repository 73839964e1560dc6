/*
 * Checks that the build produced all three program files at their configured paths.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(Build, ProducesTheThreePrograms) {
  struct stat st {};
  EXPECT_EQ(stat(ZQSIM_PATH, &st), 0);
  EXPECT_EQ(stat(ZQUPDATE_PATH, &st), 0);
  EXPECT_EQ(stat(ZQINVENTORY_PATH, &st), 0);
}
