// The single-instance rule against real processes: the probe program
// (tests/fixtures/instance) in several versions, copied into folders of
// their own under the name the rule looks for.
#include <windows.h>

#include <string>

#include "P2PKernel/InstanceControl.h"
#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/test_util.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ExeDirW;
using testing_support::ScopedTempDir;
using testing_support::WaitUntil;
using testing_support::Widen;

const DWORD kGoesOn = 11;     // probe exit code: the rule said true
const DWORD kGivesWay = 10;   // false

// A probe of one version copied as |name| into a folder of its own.
class Copy {
 public:
  Copy(const char* version, const std::string& name)
      : exe_(Widen(dir_.path() + name)), ready_(dir_.path() + "ready") {
    EXPECT_TRUE(testing_support::CopyFileTo(
        ExeDirW() + L"instance_probe_" + Widen(version) + L".exe", exe_));
  }
  // Starts it sleeping and waits until it runs.
  bool StartRunning(bool deny_terminate = false) {
    return process_.Start(exe_, deny_terminate ? L"sleep deny-terminate" : L"sleep") &&
           WaitUntil([&] { return testing_support::FileExists(ready_); });
  }
  // Runs it with |arguments| to its end; its exit code.
  DWORD Run(const std::wstring& arguments) {
    ChildProcess probe;
    if (!probe.Start(exe_, arguments)) return 0;
    return probe.Wait(30000);
  }
  ChildProcess& process() { return process_; }
  const std::wstring& exe() const { return exe_; }
  std::string dir() const { return dir_.path(); }

 private:
  ScopedTempDir dir_;
  const std::wstring exe_;
  const std::string ready_;
  ChildProcess process_;
};

TEST(InstanceNames, MatchWithoutRegardToLetterCase) {
  const std::string target = LowerAnsi("TesselClient.exe");
  EXPECT_EQ("tesselclient.exe", target);
  EXPECT_TRUE(IsSameProcessName("TesselClient.exe", target));
  EXPECT_TRUE(IsSameProcessName("TESSELCLIENT.EXE", target));
  EXPECT_TRUE(IsSameProcessName("tesselclient.exe", target));
  EXPECT_FALSE(IsSameProcessName("TesselClient.exe.bak", target));
  EXPECT_FALSE(IsSameProcessName("XTesselClient.exe", target));
  EXPECT_FALSE(IsSameProcessName("TesselClient", target));
  // UTF-8 bytes of other names never lower-case into the target.
  EXPECT_FALSE(IsSameProcessName("\xe9\xa2\x91\xe9\x81\x93.exe", target));
}

TEST(SingleInstance, AnOlderRunningCopyIsTerminatedOthersStay) {
  struct Case {
    const char* running;
    const char* own;
    const char* running_name;
    DWORD result;
  } cases[] = {
      {"10_0_0_5", "10_0_0_6", "TesselClient.exe", kGoesOn},
      {"10_0_0_6", "10_0_0_6", "TesselClient.exe", kGivesWay},
      {"10_0_0_7", "10_0_0_6", "TesselClient.exe", kGivesWay},
      // Another letter case is the same program.
      {"10_0_0_5", "10_0_0_6", "tESSELcLIENT.EXE", kGoesOn},
      // No version reads as 0.0.0.0: older than any versioned copy...
      {"none", "10_0_0_6", "TesselClient.exe", kGoesOn},
      // ...and an unversioned newcomer terminates nothing.
      {"10_0_0_5", "none", "TesselClient.exe", kGivesWay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.running) + " running as " + c.running_name + ", own " + c.own);
    Copy running(c.running, c.running_name);
    Copy own(c.own, "TesselClient.exe");
    ASSERT_TRUE(running.StartRunning());
    EXPECT_EQ(c.result, own.Run(L"check"));
    if (c.result == kGoesOn) {
      // Terminated with exit code 0.
      EXPECT_EQ(0u, running.process().Wait(10000));
    } else {
      EXPECT_TRUE(running.process().IsRunning());
    }
  }
}

TEST(SingleInstance, WithoutAnotherCopyTheNewcomerGivesWay) {
  Copy own("10_0_0_6", "TesselClient.exe");
  EXPECT_EQ(kGivesWay, own.Run(L"check"));
  // The newcomer, itself a "TesselClient.exe", does not find itself.
  ASSERT_EQ(0u, own.Run(L"find"));
  EXPECT_EQ("\n0", testing_support::ReadFileBytes(own.dir() + "found.txt"));
  // A running program of another name does not count.
  Copy other("10_0_0_5", "TesselClientX.exe");
  ASSERT_TRUE(other.StartRunning());
  EXPECT_EQ(kGivesWay, own.Run(L"check"));
  EXPECT_TRUE(other.process().IsRunning());
}

TEST(SingleInstance, FindsTheRunningCopysPathAndATerminateHandle) {
  for (bool deny_terminate : {false, true}) {
    SCOPED_TRACE(deny_terminate ? "terminate denied" : "terminate allowed");
    Copy running("10_0_0_5", "TesselClient.exe");
    Copy own("10_0_0_6", "TesselClient.exe");
    ASSERT_TRUE(running.StartRunning(deny_terminate));
    ASSERT_EQ(0u, own.Run(L"find"));
    const std::string found = testing_support::ReadFileBytes(own.dir() + "found.txt");
    const std::string expected_path = running.dir() + "TesselClient.exe";
    EXPECT_EQ(0, lstrcmpiA(expected_path.c_str(), found.substr(0, found.find('\n')).c_str()))
        << found;
    EXPECT_EQ(deny_terminate ? "0" : "1", found.substr(found.find('\n') + 1));
  }
}

TEST(SingleInstance, AnOlderCopyThatCannotBeTerminatedLeavesBothRunning) {
  Copy running("10_0_0_5", "TesselClient.exe");
  Copy own("10_0_0_6", "TesselClient.exe");
  ASSERT_TRUE(running.StartRunning(/*deny_terminate=*/true));
  EXPECT_EQ(kGoesOn, own.Run(L"check"));
  EXPECT_TRUE(running.process().IsRunning());
}

TEST(SingleInstance, TheRuleTakesAnyProgramNameAndComparisonFile) {
  // XoKernel's form: a running "XoKernel.exe" against a file elsewhere.
  Copy running("10_0_0_5", "XoKernel.exe");
  Copy newer_file("10_0_0_6", "XoKernel.exe");
  Copy checker("10_0_0_5", "checker.exe");
  ASSERT_TRUE(running.StartRunning());
  // A missing comparison file reads as 0.0.0.0: nothing is older.
  EXPECT_EQ(kGivesWay,
            checker.Run(L"check-as XoKernel.exe \"" + Widen(newer_file.dir()) + L"missing.exe\""));
  EXPECT_TRUE(running.process().IsRunning());
  // The checker's own version (10.0.0.5) plays no part.
  EXPECT_EQ(kGoesOn, checker.Run(L"check-as XoKernel.exe \"" + newer_file.exe() + L"\""));
  EXPECT_EQ(0u, running.process().Wait(10000));
}

}  // namespace
