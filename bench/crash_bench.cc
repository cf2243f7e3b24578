// TesselClient's crash path under Wine: from the fault (the test module's
// journal line just before it faults on the kernel thread) to the end of the
// process with all crash files written, and the report's size; beside the
// time to write a minidump alone (of the same program, running, from
// outside).
//
//   crash_bench [--rounds N]
#include <windows.h>
#include <dbghelp.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "baseclass/DataDirs.h"
#include "support/child_process.h"
#include "support/test_util.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ExeDir;
using testing_support::NowMs;
using testing_support::ReadFileBytes;
using testing_support::ScopedEnvironment;
using testing_support::ScopedTempDir;
using testing_support::Widen;

void Print(const char* what, std::vector<double> values, const char* unit) {
  std::sort(values.begin(), values.end());
  printf("%-44s min %9.1f  median %9.1f  max %9.1f %s\n", what, values.front(),
         values[values.size() / 2], values.back(), unit);
}

void MakeConfigDir() {
  std::string path = GetPublicDataRoot();
  for (const char* part : {"Korvane", "KorvaneTessel", "Config"}) {
    path += std::string(part) + "\\";
    ::CreateDirectoryA(path.c_str(), nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = atoi(argv[2]);
  MakeConfigDir();
  ScopedTempDir temp;
  const std::string folder = temp.path() + "host";
  ::CreateDirectoryA(folder.c_str(), nullptr);
  ::CopyFileA((ExeDir() + "TesselClient.exe").c_str(), (folder + "\\TesselClient.exe").c_str(),
              FALSE);
  ::CopyFileA((ExeDir() + "netmod_demo.dll").c_str(),
              (folder + "\\TesselClientNet.dll").c_str(), FALSE);
  const std::string journal = folder + "\\TesselClientNet.dll.journal";
  const std::string report = GetConfigDir() + "kernelerr.dat";

  std::vector<double> crash_ms, dump_ms, report_bytes, dump_bytes;
  for (int round = 0; round < rounds; ++round) {
    // The crash path, from the fault to the end of the process.
    ::DeleteFileA(journal.c_str());
    {
      ScopedEnvironment environment;
      environment.Set(L"TESSEL_MODULE_SCRIPT", L"StartModule=av-write");
      ChildProcess host;
      if (!host.Start(Widen(folder + "\\TesselClient.exe"), L"x")) return 1;
      while (ReadFileBytes(journal).find(" fault ") == std::string::npos) ::Sleep(0);
      const double faulted = NowMs();
      if (host.Wait(120000) != 0xC0000005) {
        fprintf(stderr, "round %d: the crash did not end the process as expected\n", round);
        return 1;
      }
      crash_ms.push_back(NowMs() - faulted);
      report_bytes.push_back(static_cast<double>(ReadFileBytes(report).size()));
    }
    // A minidump alone, of the same program while it runs.
    ::DeleteFileA(journal.c_str());
    ChildProcess host;
    if (!host.Start(Widen(folder + "\\TesselClient.exe"), L"x")) return 1;
    while (ReadFileBytes(journal).find("StartModule") == std::string::npos) ::Sleep(1);
    HANDLE process = ::OpenProcess(PROCESS_ALL_ACCESS, FALSE, host.id());
    const std::string dump_path = temp.path() + "alone.dmp";
    HANDLE file = ::CreateFileA(dump_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    const double began = NowMs();
    ::MiniDumpWriteDump(process, host.id(), file, MiniDumpNormal, nullptr, nullptr, nullptr);
    dump_ms.push_back(NowMs() - began);
    ::CloseHandle(file);
    ::CloseHandle(process);
    dump_bytes.push_back(static_cast<double>(ReadFileBytes(dump_path).size()));
    host.Terminate();
  }
  printf("%d rounds\n", rounds);
  Print("fault to end of process, all files written", crash_ms, "ms");
  Print("minidump alone", dump_ms, "ms");
  Print("kernelerr.dat (gzip member)", report_bytes, "bytes");
  Print("minidump size", dump_bytes, "bytes");
  return 0;
}
