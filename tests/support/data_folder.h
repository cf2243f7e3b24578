#ifndef TESTS_SUPPORT_DATA_FOLDER_H_
#define TESTS_SUPPORT_DATA_FOLDER_H_

#include <string>

#include "gtest/gtest.h"

namespace testing_support {

// XoKernel's data folder: the user's application-data folder, then
// "\Korvane Video\Marlo" (no trailing backslash), found here independently
// of the product code.
std::string XoDataFolder();

// How many times the stand-in update helper "LumoUpd.exe" (the argument
// recorder) ran in the data folder: each run appends its command line,
// which names it.
int CountHelperRuns();

// Cases on this fixture hold ctest's "data_folder" resource lock; they
// start without the data folder and leave it removed.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Creates the data folder and its parent.
  static void MakeDataFolder();
  // Writes |bytes| to the data folder's file |name|.
  static void WriteDataFile(const std::string& name, const std::string& bytes);
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_DATA_FOLDER_H_
