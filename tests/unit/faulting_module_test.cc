// The faulting-module lines: module line, COFF file, function and line,
// the address, the INI values, and module files that are damaged or gone.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "baseclass/DataDirs.h"
#include "baseclass/ProfileFiles.h"
#include "crashreport/FaultingModule.h"
#include "crashreport/ReportBuffer.h"
#include "gtest/gtest.h"
#include "pe/PeImageBuilder.h"
#include "support/config_dir.h"
#include "support/test_util.h"

namespace {

using fixtures::BuildTypicalImage;
using fixtures::PeImageBuilder;
using testing_support::ScopedTempDir;

const DWORD_PTR kBase = 0x10000000;

std::string Address(DWORD_PTR address) {
  char text[32];
  snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(address));
  return text;
}

class FaultingModuleTest : public testing_support::ConfigDirTest {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    MakeConfigDir();
    ResetFaultingModuleStateForTesting();
    ASSERT_TRUE(g_report_buffer.AllocateFirstBlock());
  }
  void TearDown() override {
    ResetFaultingModuleStateForTesting();  // unmaps the module files
    ConfigDirTest::TearDown();
  }

  std::string WriteImage(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_.path() + name;
    EXPECT_TRUE(testing_support::WriteFileBytes(path, std::string(bytes.begin(), bytes.end())));
    return path;
  }
  // The lines one report appends.
  static std::string Report(const std::string& path, DWORD_PTR offset) {
    g_report_buffer.Empty();
    ReportFaultingModuleFile(path.c_str(), kBase, kBase + offset);
    return g_report_buffer.text();
  }
  static std::string Ini(const char* file, const char* section, const char* key) {
    char value[1024] = {};
    ReadConfigString(file, section, key, "", value, sizeof(value));
    return value;
  }

  ScopedTempDir dir_;
};

TEST_F(FaultingModuleTest, NamesFileFunctionAndLineOfTheCoffTables) {
  const std::string path = WriteImage("coff_module.dll", BuildTypicalImage().bytes);
  EXPECT_EQ("Module: " + path + " [ 0x10000000 0.0.0.0]\r\n"
            "  file: first.c\r\n"
            "    function: function_100  line: 11\r\n"
            "        address: " + Address(kBase + 150) + "\r\n",
            Report(path, 150));
  // The same module again, the same source file: no module or file line.
  EXPECT_EQ("    function: function_200  line: 20\r\n"
            "        address: " + Address(kBase + 260) + "\r\n",
            Report(path, 260));
  // A path that differs only in case is the same module.
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ("    function: function_100  line: 10\r\n"
            "        address: " + Address(kBase + 100) + "\r\n",
            Report(upper, 100));
  // Below every function and line; then an offset without a file, which
  // makes the next known file print again.
  EXPECT_EQ("    function: <unknown>  line: <unknown>\r\n"
            "        address: " + Address(kBase + 99) + "\r\n",
            Report(path, 99));
  EXPECT_EQ("  file: unknown\r\n"
            "    function: " + std::string(fixtures::kLongFunctionName, 63) + "  line: 30\r\n"
            "        address: " + Address(kBase + 5000) + "\r\n",
            Report(path, 5000));
  EXPECT_EQ("  file: first.c\r\n"
            "    function: function_200  line: 20\r\n"
            "        address: " + Address(kBase + 200) + "\r\n",
            Report(path, 200));
}

TEST_F(FaultingModuleTest, DebugDirectoryInRdataAndModulesWithoutLines) {
  PeImageBuilder in_rdata;
  in_rdata.AddSection(".text", 0x1000, 0x800, 0x800);
  in_rdata.AddSection(".rdata", 0x2000, 0x100, 0x200);
  in_rdata.SetDebugDirectory(fixtures::DebugPlace::kRdataSection, {2, 4, 1});
  in_rdata.AddFile("r.c");
  in_rdata.AddSectionSymbol(".text", 0, 500);
  in_rdata.AddFunction("rdata_fn", 10);
  in_rdata.AddLine(10, 77);
  const std::string rdata = WriteImage("rdata.dll", in_rdata.Build().bytes);
  EXPECT_EQ("Module: " + rdata + " [ 0x10000000 0.0.0.0]\r\n"
            "  file: r.c\r\n    function: rdata_fn  line: 77\r\n"
            "        address: " + Address(kBase + 20) + "\r\n",
            Report(rdata, 20));

  // COFF symbols without a COFF debug entry: the function text and the
  // address share a line.
  PeImageBuilder no_lines;
  no_lines.AddSection(".text", 0x1000, 0x800, 0x800);
  no_lines.AddSection(".debug", 0x3000, 0x100, 0x200);
  no_lines.SetDebugDirectory(fixtures::DebugPlace::kDebugSection, {2, 4});
  no_lines.AddFile("n.c");
  no_lines.AddSectionSymbol(".text", 0, 500);
  no_lines.AddFunction("plain_fn", 10);
  const std::string plain = WriteImage("no_lines.dll", no_lines.Build().bytes);
  EXPECT_EQ("Module: " + plain + " [ 0x10000000 0.0.0.0]\r\n"
            "  file: n.c\r\n    function: plain_fn        address: " + Address(kBase + 20) + "\r\n",
            Report(plain, 20));
}

TEST_F(FaultingModuleTest, FilesThatAreNoImagesOrCannotBeOpened) {
  const std::string text = dir_.path() + "text.dll";
  ASSERT_TRUE(testing_support::WriteFileBytes(text, "no image in here"));
  EXPECT_EQ("Module: " + text + " [ 0x10000000 0.0.0.0]\r\n"
            "        address: " + Address(kBase + 5) + "\r\n",
            Report(text, 5));

  const std::string missing = dir_.path() + "missing.dll";
  EXPECT_EQ("Module: " + missing + " [ 0x10000000 0.0.0.0]\r\n"
            "  module not accessible\r\n"
            "    address: " + Address(kBase + 5) + "\r\n",
            Report(missing, 5));

  // An image whose symbol count runs past the end of the file: the module
  // line, then nothing more for this module.
  std::vector<uint8_t> damaged = BuildTypicalImage().bytes;
  damaged[0x40 + 4 + 12 + 3] = 0x7F;  // NumberOfSymbols
  const std::string broken = WriteImage("broken.dll", damaged);
  EXPECT_EQ("Module: " + broken + " [ 0x10000000 0.0.0.0]\r\n", Report(broken, 150));
}

TEST_F(FaultingModuleTest, UnknownPathIsAModuleLineOnlyAfterAnotherModule) {
  EXPECT_EQ("  module not accessible\r\n    address: " + Address(kBase + 1) + "\r\n", Report("", 1));
  EXPECT_EQ("", Ini("lmnetwork.ini", "exceptstat", "exceptiondll"));
  Report(dir_.path() + "known.dll", 1);
  EXPECT_EQ("Module:  [ 0x10000000]\r\n  module not accessible\r\n"
            "    address: " + Address(kBase + 1) + "\r\n",
            Report("", 1));
  EXPECT_EQ("known.dll", Ini("lmnetwork.ini", "exceptstat", "exceptiondll"));
}

TEST_F(FaultingModuleTest, RecordsModuleNamesForTheFirstThreeChanges) {
  ASSERT_TRUE(WriteConfigString("lmnetwork.ini", "exceptstat", "exceptiondll", "a.dll"));
  const std::string image = WriteImage("b.dll", BuildTypicalImage().bytes);
  Report(image, 150);
  EXPECT_EQ("a.dllb.dll", Ini("lmnetwork.ini", "exceptstat", "exceptiondll"));
  EXPECT_EQ("a.dllb.dll", Ini("msgtn.ini", "msg", "tn1"));
  // The same module (in another case) records nothing.
  std::string upper = dir_.path() + "B.DLL";
  Report(upper, 150);
  EXPECT_EQ("a.dllb.dll", Ini("lmnetwork.ini", "exceptstat", "exceptiondll"));

  // A stored value of more than 98 characters keeps its first 98.
  const std::string long_value(120, 'v');
  ASSERT_TRUE(WriteConfigString("lmnetwork.ini", "exceptstat", "exceptiondll", long_value.c_str()));
  Report(dir_.path() + "c.dll", 1);  // second change
  EXPECT_EQ(std::string(98, 'v') + "c.dll", Ini("lmnetwork.ini", "exceptstat", "exceptiondll"));
  EXPECT_EQ(std::string(98, 'v') + "c.dll", Ini("msgtn.ini", "msg", "tn1"));

  // A path without a backslash writes nothing but counts as a change.
  ASSERT_TRUE(WriteConfigString("lmnetwork.ini", "exceptstat", "exceptiondll", ""));
  EXPECT_EQ("Module: plain.dll [ 0x10000000 0.0.0.0]\r\n  module not accessible\r\n"
            "    address: " + Address(kBase + 1) + "\r\n",
            Report("plain.dll", 1));
  EXPECT_EQ("", Ini("lmnetwork.ini", "exceptstat", "exceptiondll"));

  // The fourth different module: its module line, no INI values.
  const std::string fourth = dir_.path() + "d.dll";
  EXPECT_EQ("Module: " + fourth + " [ 0x10000000 0.0.0.0]\r\n  module not accessible\r\n"
            "    address: " + Address(kBase + 1) + "\r\n",
            Report(fourth, 1));
  EXPECT_EQ("", Ini("lmnetwork.ini", "exceptstat", "exceptiondll"));
  EXPECT_EQ(std::string(98, 'v') + "c.dll", Ini("msgtn.ini", "msg", "tn1"));
}

TEST_F(FaultingModuleTest, LoadedModuleIsNamedWithItsBaseAndVersion) {
  HMODULE module = ::LoadLibraryA((testing_support::ExeDir() + "fixture_version_full.dll").c_str());
  ASSERT_TRUE(module);
  const DWORD_PTR base = reinterpret_cast<DWORD_PTR>(module);
  const DWORD_PTR address = reinterpret_cast<DWORD_PTR>(::GetProcAddress(module, "fixture_symbol"));
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(module, path, MAX_PATH);

  g_report_buffer.Empty();
  ReportFaultingModule(base, address);
  const std::string report = g_report_buffer.text();
  ::FreeLibrary(module);

  const std::string module_line = std::string("Module: ") + path + " [ " + Address(base) + " 11.0.0.105]\r\n";
  EXPECT_EQ(module_line, report.substr(0, module_line.size()));
  // mingw keeps a COFF symbol table but writes no COFF debug entry: the
  // function text and the address share the last line.
  EXPECT_NE(std::string::npos, report.find("\r\n    function: ")) << report;
  const std::string last = "        address: " + Address(address) + "\r\n";
  ASSERT_GE(report.size(), last.size());
  EXPECT_EQ(last, report.substr(report.size() - last.size()));
  EXPECT_EQ("fixture_version_full.dll", Ini("lmnetwork.ini", "exceptstat", "exceptiondll"));
}

}  // namespace
