#ifndef TESTS_SUPPORT_CONFIG_DIR_H_
#define TESTS_SUPPORT_CONFIG_DIR_H_

#include "gtest/gtest.h"

namespace testing_support {

// The configuration directory is one folder shared by every test of a run.
// Cases built on this fixture must hold ctest's "config_dir" resource lock;
// they start without the folder and leave it removed.
class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Creates the configuration directory and its missing parents.
  static void MakeConfigDir();
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CONFIG_DIR_H_
