// XoKernel's data folder, INI-path rule and update-check timing.
#include <windows.h>

#include <string>

#include "gtest/gtest.h"
#include "xokernel/DataFolder.h"
#include "xokernel/LumoCheckTask.h"

namespace {

TEST(XoDataFolder, FolderUnderTheUsersApplicationData) {
  EXPECT_EQ("D:\\Profiles\\AppData\\Korvane Video\\Marlo",
            DataFolderFor("D:\\Profiles\\AppData"));
  const std::string& folder = GetDataFolder();
  EXPECT_EQ(&folder, &GetDataFolder());  // one record per process
  char app_data[MAX_PATH] = {0};
  ASSERT_TRUE(::GetEnvironmentVariableA("APPDATA", app_data, MAX_PATH));
  EXPECT_EQ(std::string(app_data) + "\\Korvane Video\\Marlo", folder);

  char buffer[520 + 8];
  memset(buffer, 'X', sizeof(buffer));
  GetDataFolderBuffer(buffer);
  EXPECT_EQ(folder, std::string(buffer));
  for (size_t i = folder.size(); i < 520; ++i) ASSERT_EQ('\0', buffer[i]);
  EXPECT_EQ('X', buffer[520]);
  GetDataFolderBuffer(nullptr);  // does nothing
}

TEST(XoDataFolder, IniNamesByWindowsVersion) {
  const std::string folder = "D:\\Profiles\\AppData\\Korvane Video\\Marlo";
  struct Case {
    const char* name;
    bool vista;
    std::string expected;
  } cases[] = {
      {"lmnetwork.ini", true, folder + "\\lmnetwork.ini"},
      {"lmnetwork.ini", false, "lmnetwork.ini"},
      {"C:\\x\\p2pnetwork.ini", true, "C:\\x\\p2pnetwork.ini"},
      {"C:\\x\\p2pnetwork.ini", false, "C:\\x\\p2pnetwork.ini"},
      {"sub\\a.ini", true, "sub\\a.ini"},
      {"sub/a.ini", true, folder + "\\sub/a.ini"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, XoProfileFileName(c.name, c.vista, folder))
        << c.name << (c.vista ? " vista" : " xp");
  EXPECT_TRUE(IsVistaOrLater());  // Wine reports Windows 7 by default
}

TEST(XoUpdateCheck, RelaunchOnlyAfterMoreThanFiveMinutes) {
  struct Case {
    DWORD last, now;
    bool due;
  } cases[] = {
      {0, 5, true},                   // no attempt yet
      {1000, 301000, false},          // exactly 300000 ms
      {1000, 301001, true},           // 300001 ms
      {4294967000u, 299704, false},   // wrapped: 300000 ms
      {4294967000u, 299705, true},    // wrapped: 300001 ms
      {5000, 5000, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.due, lumokernel::IsUpdateLaunchDue(c.last, c.now)) << c.last << " " << c.now;
}

}  // namespace
