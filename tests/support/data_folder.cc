/*
 * Finds and manages the data folder that tests prepare for the product, under the user's roaming
 * application-data folder. DataFolderTest removes the folder in SetUp and again in TearDown, so
 * each case starts and ends without it; a case that needs the folder calls MakeDataFolder before
 * WriteDataFile. CountHelperRuns reads the argument file that the helper appends to in that
 * folder.
 */
#include "support/data_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "support/test_util.h"

namespace testing_support {

namespace {

std::string AppData() {
  char path[MAX_PATH] = {0};
  ::SHGetSpecialFolderPathA(nullptr, path, CSIDL_APPDATA, FALSE);
  return path;
}

void RemoveDataFolder() {
  RemoveTree(XoDataFolder());
  // The parent goes too when nothing else lies in it.
  ::RemoveDirectoryA((AppData() + "\\Korvane Video").c_str());
}

}  // namespace

std::string XoDataFolder() { return AppData() + "\\Korvane Video\\Marlo"; }

int CountHelperRuns() {
  const std::string bytes = ReadFileBytes(XoDataFolder() + "\\LumoUpd.exe.args");
  // The file is read as UTF-16 text, and an odd last byte is ignored.
  const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()),
                          bytes.size() / sizeof(wchar_t));
  int runs = 0;
  // The next search starts at at + 1, so a command line that names the helper twice counts as two
  // runs.
  for (size_t at = text.find(L"LumoUpd.exe"); at != std::wstring::npos;
       at = text.find(L"LumoUpd.exe", at + 1))
    ++runs;
  return runs;
}

void DataFolderTest::SetUp() {
  RemoveDataFolder();
  ASSERT_FALSE(DirExists(XoDataFolder()));
}

void DataFolderTest::TearDown() { RemoveDataFolder(); }

void DataFolderTest::MakeDataFolder() {
  ::CreateDirectoryA((AppData() + "\\Korvane Video").c_str(), nullptr);
  ::CreateDirectoryA(XoDataFolder().c_str(), nullptr);
  ASSERT_TRUE(DirExists(XoDataFolder()));
}

void DataFolderTest::WriteDataFile(const std::string& name, const std::string& bytes) {
  ASSERT_TRUE(WriteFileBytes(XoDataFolder() + "\\" + name, bytes));
}

}  // namespace testing_support
