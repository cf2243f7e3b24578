// The print task and the logger object with real files in real folders:
// "lumolog.ini" in the configuration directory, per-run log folders, lines,
// routing, flushing, threads, the debugger channel.
#include <process.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/lock.h"
#include "base/scoped_handle.h"
#include "base/thread.h"
#include "baseclass/DataDirs.h"
#include "baseclass/ProfileFiles.h"
#include "baseclass/logger/LogLine.h"
#include "baseclass/logger/LumoLoggerImpl.h"
#include "baseclass/logger/windows/LogPrintTask.h"
#include "gtest/gtest.h"
#include "support/config_dir.h"
#include "support/debug_output.h"
#include "support/log_test_util.h"
#include "support/test_util.h"

namespace {

using namespace zin::logger;
using testing_support::DebugOutputMonitor;
using testing_support::DirExists;
using testing_support::LocalStamp;
using testing_support::LogParam;
using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::RemoveTree;
using testing_support::ScopedTempDir;
using testing_support::WaitUntil;

const char kExeBase[] = "logger_task_tests";

// Each case starts without a configuration directory, writes the
// "lumolog.ini" it needs and points "save_path" at a folder of its own.
class LogTaskTest : public testing_support::ConfigDirTest {
 protected:
  // The base fixture leaves no configuration directory, so it is made here first. Without it,
  // every SetIni call below would fail its assertion before a task could read "lumolog.ini".
  void SetUp() override {
    ConfigDirTest::SetUp();
    MakeConfigDir();
  }
  // Folders made when save_path is empty sit in the data directory, outside base_, so they must be
  // removed here. Otherwise each run would leave a run folder behind.
  void TearDown() override {
    for (const std::string& dir : made_in_data_dir_) RemoveTree(dir);
    ConfigDirTest::TearDown();
  }

  // A failing ASSERT inside this helper only returns from the helper, because gtest's fatal
  // assertions end the current function; the calling test keeps running after a failed write.
  static void SetIni(const char* key, const std::string& value) {
    ASSERT_TRUE(WriteConfigString("lumolog.ini", "log", key, value.c_str()));
  }
  // The base folder without its trailing backslash.
  std::string Base() const { return base_.path().substr(0, base_.path().size() - 1); }

  // A started print task that logs into Base()\lumolog\...
  base::scoped_refptr<CLogPrintTask> Started() {
    // The ini is written before the task is created and started, so the run folder lands under
    // Base()\lumolog. EXPECT is used because gtest's ASSERT cannot appear in a function that
    // returns a value.
    SetIni("save_path", Base());
    base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
    EXPECT_TRUE(task->start());
    return task;
  }

  // The host's way: logging on, create_logger into g_logger, one start.
  // Returns the run's log folder ("" when the start failed).
  std::string StartHostLogger() {
    // open=1 is required; the switch table below shows that a missing open key leaves logging off.
    SetIni("open", "1");
    SetIni("save_path", Base());
    // The front-end calls (log_print, log_print_debug) go through g_logger, so the logger is
    // stored there. The cast on the return line assumes create_logger hands back a
    // CLumoLoggerImpl.
    g_logger = create_logger();
    if (!g_logger->start()) return std::string();
    return static_cast<CLumoLoggerImpl*>(g_logger)->task()->log_dir();
  }

  static std::string Log(CLogPrintTask* task, const std::string& module) {
    return testing_support::ReadModuleLog(task->log_dir(), module);
  }
  // Used where a test checks files while the task keeps running; the checks that follow rely on
  // earlier prints having been handled by the print thread.
  static void Sync(CLogPrintTask* task) { testing_support::SyncPrintThread(task); }

  // Every save_path except the empty one points inside this temporary folder.
  ScopedTempDir base_;
  std::vector<std::string> made_in_data_dir_;
};

TEST_F(LogTaskTest, RunFolderIsNamedAfterTheProgramTimeAndProcess) {
  const std::string pid = std::to_string(::GetCurrentProcessId());
  // expected_base shows that a trailing backslash is added only when missing and that "/" stays as
  // written; an empty save_path falls back to GetDataDir(), which is expected to end with a
  // separator already.
  struct Case {
    std::string save_path;
    std::string expected_base;  // as stored: separators as written
  } cases[] = {
      {Base(), Base() + "\\"},
      {Base() + "\\", Base() + "\\"},
      {Base() + "\\new\\deeper", Base() + "\\new\\deeper\\"},
      // Made all the same: "/" is read as "\".
      {Base() + "/with/slashes", Base() + "/with/slashes\\"},
      {"", GetDataDir()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("save_path " + c.save_path);
    SetIni("save_path", c.save_path);
    base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
    // The bracketing stamps bound the folder's stamp. String comparison works because the fields
    // are fixed-width and ordered from year to second. The first 19 characters are
    // 4+1+2+1+2+1+2+1+2+1+2, the year through the seconds with separators.
    const std::string before = LocalStamp();
    ASSERT_TRUE(task->start());
    const std::string after = LocalStamp();
    const std::string dir = task->log_dir();
    // Only the empty-save_path case creates its folder outside base_, so only that case is
    // recorded for TearDown.
    if (c.save_path.empty()) made_in_data_dir_.push_back(dir);
    // With Base() as "C:\T\x", the expected prefix is "C:\T\x\lumolog\logger_task_tests_", and the
    // rest of the folder name must be the stamp and process id.
    const std::string prefix = c.expected_base + "lumolog\\" + kExeBase + "_";
    ASSERT_EQ(prefix, dir.substr(0, prefix.size()));
    const std::string stamp = dir.substr(prefix.size());
    ASSERT_TRUE(std::regex_match(
        stamp, std::regex("\\d{4}(-\\d\\d){5}_" + pid)))
        << stamp;
    EXPECT_LE(before, stamp.substr(0, 19));
    EXPECT_GE(after, stamp.substr(0, 19));
    // The stored folder can keep "/" as written, so it is normalized before its existence is
    // checked.
    EXPECT_TRUE(DirExists(normalize_dir_path(dir)));
    EXPECT_EQ(std::string(kExeBase) + ".exe", task->exe_name());

    // The text already ends in "\r\n", and the file shows "\r\r\n": the "\n" is written as "\r\n"
    // after the text's own "\r".
    EXPECT_TRUE(task->print("lumokernel", "in the folder\r\n", LOG_DEBUG));
    // stop comes before the read, so every accepted line has reached the file.
    task->stop();
    EXPECT_NE(std::string::npos,
              Log(task.get(), "lumokernel").find("in the folder\r\r\n"));
  }
}

TEST_F(LogTaskTest, LineCarriesLevelTimeProgramThreadAndText) {
  base::scoped_refptr<CLogPrintTask> task = Started();
  const std::string before = LocalStamp();
  // Six prints for levels 0 to 5; level 0 falls below the default minimum, so five lines are
  // expected.
  for (int level = 0; level <= 5; ++level)
    EXPECT_TRUE(task->print("lumokernel", "level " + std::to_string(level) + "\r\n",
                            static_cast<log_level>(level)));
  task->stop();
  const std::string after = LocalStamp();

  const std::string log = Log(task.get(), "lumokernel");
  const std::string tid = std::to_string(::GetCurrentThreadId());
  // Groups 2 to 7 are the date and time; the milliseconds are matched but not captured; group 8 is
  // the level digit in the text. The thread field is this test's thread, because print is called
  // from it.
  const std::regex line("([A-Za-z]*)\t(\\d{4})/(\\d\\d)/(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d):\\d{3} \t" +
                        std::string(kExeBase) + "\\.exe\t" + tid + "\tlevel (\\d)\r\r\n");
  // Index 0 is never used because level 0 is not written. Level 5 is expected with an empty word.
  const char* words[] = {"", "Debug", "Warn", "Error", "Fatal", ""};
  int seen = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it, ++seen) {
    const std::smatch& m = *it;
    // Level 0 is below the default minimum of 1; 1 to 5 pass, in order.
    const int level = std::stoi(m[8]);
    EXPECT_EQ(seen + 1, level);
    EXPECT_EQ(words[level], m[1].str());
    // The captured fields are rebuilt in LocalStamp's dash format so that before and after can be
    // compared as strings.
    const std::string stamp = m[2].str() + "-" + m[3].str() + "-" + m[4].str() + "-" +
                              m[5].str() + "-" + m[6].str() + "-" + m[7].str();
    EXPECT_LE(before, stamp);
    EXPECT_GE(after, stamp);
  }
  EXPECT_EQ(5, seen) << log;
  // Position 0 means the file has no header ahead of the first line.
  EXPECT_EQ(0u, log.find("Debug\t")) << "nothing before the first line";
}

TEST_F(LogTaskTest, LinesOfEachThreadInOrderAndAllPresent) {
  base::scoped_refptr<CLogPrintTask> task = Started();
  const int kThreads = 4, kLines = 400;
  // Each of the four threads prints 400 lines, so 1600 lines are expected, both in per-thread
  // order and as a raw newline count. The newline count also rules out extra lines.
  const std::vector<DWORD> ids =
      testing_support::PrintFromThreads(task.get(), "lumokernel", kThreads, kLines);
  ASSERT_EQ(static_cast<size_t>(kThreads), ids.size());
  task->stop();

  const std::string log = Log(task.get(), "lumokernel");
  EXPECT_EQ(kThreads * kLines, testing_support::CountOrderedThreadLines(log, ids));
  EXPECT_EQ(kThreads * kLines,
            static_cast<int>(std::count(log.begin(), log.end(), '\n')));
}

// A stop does not wait for other threads to stop logging, loses no line it
// accepted, and leaves the queue usable for the next start.
TEST_F(LogTaskTest, StopsRacingLoggersLoseNothingAndRestartsWork) {
  SetIni("save_path", Base());
  base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
  // The same task object serves both helpers, so the second relies on the first leaving the task
  // restartable.
  testing_support::ExpectStopsRacingALoggerLoseNothing(task.get(), 60);
  testing_support::ExpectStopReturnsWhileThreadsLog(task.get(), "nonstop");
}

TEST_F(LogTaskTest, HeldLinesAreWrittenByCloseAndByTheFinalFlush) {
  base::scoped_refptr<CLogPrintTask> task = Started();
  // A threshold of 10 with only three lines per module keeps both channels below it, so after Sync
  // neither file exists yet.
  ASSERT_TRUE(task->configure(LogParam("held", LOG_OUTPUT_FILE, 10)));
  ASSERT_TRUE(task->configure(LogParam("kept", LOG_OUTPUT_FILE, 10)));
  for (int n = 1; n <= 3; ++n) {
    task->print("held", "h" + std::to_string(n) + "\n", LOG_DEBUG);
    task->print("kept", "k" + std::to_string(n) + "\n", LOG_DEBUG);
  }
  Sync(task.get());
  EXPECT_FALSE(FileExists(task->log_dir() + "\\held.log"));
  EXPECT_FALSE(FileExists(task->log_dir() + "\\kept.log"));

  // close hands over what the channel held and forgets the module; its next
  // line makes a default channel that appends to the same file at once.
  EXPECT_TRUE(task->close("held"));
  Sync(task.get());
  const std::string closed = Log(task.get(), "held");
  EXPECT_NE(std::string::npos, closed.find("\th1\r\n")) << closed;
  EXPECT_NE(std::string::npos, closed.find("\th3\r\n")) << closed;
  EXPECT_TRUE(task->print("held", "h4\n", LOG_DEBUG));
  Sync(task.get());
  const std::string appended = Log(task.get(), "held");
  // The file is appended to, not rewritten: the text written by close is still the start of the
  // file.
  EXPECT_EQ(closed, appended.substr(0, closed.size()));
  // The search starts after the closed text, so h4 must be a new line at the end.
  EXPECT_NE(std::string::npos, appended.find("\th4\r\n", closed.size()));

  // stop writes what the other channel still held.
  task->stop();
  const std::string kept = Log(task.get(), "kept");
  // Each "kN\n" becomes exactly one line, so three newlines means every held line was written and
  // nothing was added.
  EXPECT_EQ(3, static_cast<int>(std::count(kept.begin(), kept.end(), '\n'))) << kept;
  // After stop, print, configure and close all report refusal.
  EXPECT_FALSE(task->print("kept", "after stop\n", LOG_DEBUG));
  EXPECT_FALSE(task->configure(LogParam("kept", LOG_OUTPUT_FILE, 1)));
  EXPECT_FALSE(task->close("kept"));
}

TEST_F(LogTaskTest, ConfigureValidityTable) {
  base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
  EXPECT_FALSE(task->configure(LogParam("m", LOG_OUTPUT_FILE, 1))) << "before start";
  // This replaces the unstarted task; scoped_refptr releases the first object.
  task = Started();
  struct Case {
    int32_t control_type, threshold, value_size;
    size_t module_length;
    // Per the table: control type 1 takes thresholds 1 to 127 and also 257, but refuses 0 and 128
    // to 256. Type 2 takes 300 but not 512. Types 0 and -1, a value size of 0 or below, and module
    // lengths of 64 or more are refused. Type 7 with a value size of 1 passes.
    bool accepted;
  } cases[] = {
      {1, 1, 4, 1, true},     {1, 127, 4, 1, true},  {2, 300, 4, 1, true},
      {1, 257, 4, 1, true},   {1, 0, 4, 1, false},   {1, 128, 4, 1, false},
      {1, 200, 4, 1, false},  {1, 256, 4, 1, false}, {2, 512, 4, 1, false},
      {0, 1, 4, 1, false},    {-1, 1, 4, 1, false},  {1, 1, 0, 1, false},
      {1, 1, -4, 1, false},   {1, 1, 4, 63, true},   {1, 1, 4, 64, false},
      {1, 1, 4, 259, false},  {7, 1, 1, 1, true},
  };
  for (const Case& c : cases) {
    log_param param = LogParam(std::string(c.module_length, 'v'), LOG_OUTPUT_FILE,
                            c.threshold, c.control_type);
    // The value size is set after LogParam so that each case can override what the helper filled
    // in.
    param.control_value_size = c.value_size;
    EXPECT_EQ(c.accepted, task->configure(param))
        << "type " << c.control_type << " threshold " << c.threshold << " size "
        << c.value_size << " module length " << c.module_length;
  }
  task->stop();
  EXPECT_FALSE(task->configure(LogParam("m", LOG_OUTPUT_FILE, 1))) << "after stop";
}

TEST_F(LogTaskTest, ConfiguredLevelsAndThresholdsApplyPerModule) {
  base::scoped_refptr<CLogPrintTask> task = Started();
  // Threshold 300 is accepted and means 300 lines.
  ASSERT_TRUE(task->configure(LogParam("many", LOG_OUTPUT_FILE, 300)));
  // CONTROL_COUNT with value 3 drops the LOG_WARN line and writes the LOG_ERROR one. Because the
  // threshold is 1, "three" reaches the file at the next Sync.
  ASSERT_TRUE(task->configure(LogParam("strict", LOG_OUTPUT_FILE, 1, CONTROL_COUNT, 3)));
  // 299 lines stay below the threshold of 300, so no file exists yet; the 300th print writes all
  // 300 lines at once.
  for (int n = 0; n < 299; ++n) task->print("many", "x\n", LOG_DEBUG);
  task->print("strict", "two\n", LOG_WARN);
  task->print("strict", "three\n", LOG_ERROR);
  Sync(task.get());
  EXPECT_FALSE(FileExists(task->log_dir() + "\\many.log"));
  task->print("many", "x\n", LOG_DEBUG);
  Sync(task.get());
  const std::string many = Log(task.get(), "many");
  EXPECT_EQ(300, static_cast<int>(std::count(many.begin(), many.end(), '\n')));
  const std::string strict = Log(task.get(), "strict");
  EXPECT_EQ(std::string::npos, strict.find("two"));
  EXPECT_NE(std::string::npos, strict.find("\tthree\r\n"));

  // configure of a module with a channel changes its setting but keeps the
  // channel's threshold.
  ASSERT_TRUE(task->configure(LogParam("strict", LOG_OUTPUT_FILE, 50, CONTROL_COUNT, 1)));
  // The threshold of 50 is ignored because the channel exists: "one", at LOG_DEBUG, passes the new
  // value 1 and appears after a single Sync, as with threshold 1.
  task->print("strict", "one\n", LOG_DEBUG);
  Sync(task.get());
  EXPECT_NE(std::string::npos, Log(task.get(), "strict").find("\tone\r\n"));
  task->stop();
}

TEST_F(LogTaskTest, DebuggerChannelGetsTheAnsiLineOnlyWhenTheFileIsNotChosen) {
  // The monitor must be set up before the task prints, or the debugger line could be missed.
  DebugOutputMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  base::scoped_refptr<CLogPrintTask> task = Started();
  // A module configured for the debugger before its first line: that line
  // makes its default file channel and goes to the file.
  ASSERT_TRUE(task->configure(LogParam("early", LOG_OUTPUT_DEBUGGER, 1)));
  task->print("early", "early one\n", LOG_DEBUG);
  // A module that has its channel, then chooses the debugger.
  task->print("late", "late file\n", LOG_DEBUG);
  ASSERT_TRUE(task->configure(LogParam("late", LOG_OUTPUT_DEBUGGER, 1)));
  task->print("late", "late \xC4\xE3 debugger\n", LOG_WARN);
  // Waiting for the debugger text before stop keeps stop from racing the print thread's debugger
  // output.
  ASSERT_TRUE(WaitUntil([&] { return !monitor.texts().empty(); }));
  task->stop();

  EXPECT_NE(std::string::npos, Log(task.get(), "early").find("\tearly one\r\n"));
  EXPECT_EQ(std::string::npos, Log(task.get(), "late").find("debugger"));
  const std::vector<std::string> texts = monitor.texts();
  // Exactly one text: the line from "early" went to its file, not to the debugger. The expected
  // text ends in "\n" alone, unlike the "\r\n" written to files.
  ASSERT_EQ(1u, texts.size());
  // The whole line, prefix included, unconverted.
  EXPECT_TRUE(std::regex_match(
      texts[0], std::regex("Warn\t.* \t" + std::string(kExeBase) + "\\.exe\t" +
                           std::to_string(::GetCurrentThreadId()) +
                           "\tlate \xC4\xE3 debugger\n")))
      << texts[0];
}

TEST_F(LogTaskTest, FileLinesAreUtf8OfTheAnsiText) {
  base::scoped_refptr<CLogPrintTask> task = Started();
  // "频道" in code page 936.
  task->print("lumokernel", "\xC6\xB5\xB5\xC0 1\n", LOG_DEBUG);
  task->stop();
  // The converted bytes depend on the system ANSI code page, so the expected file text is chosen
  // by GetACP.
  const std::string expected = ::GetACP() == 936
                                   ? "\xE9\xA2\x91\xE9\x81\x93 1\r\n"
                                   : "\xC3\x86\xC2\xB5\xC2\xB5\xC3\x80 1\r\n";
  const std::string log = Log(task.get(), "lumokernel");
  // A match at size minus expected size means the converted text ends the file.
  EXPECT_EQ(log.size() - expected.size(), log.find(expected)) << log;
}

TEST_F(LogTaskTest, LoggingOffMakesNoFolderButRunsTheThread) {
  SetIni("save_path", Base());
  base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
  // Base() + "\\" is the folder under which the helper expects nothing to be made.
  testing_support::ExpectLoggingOffRunsTheThreadOnly(task.get(), Base() + "\\");
}

TEST_F(LogTaskTest, MissingFolderDropsLinesUntilItCanBeOpened) {
  DebugOutputMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  // The folder cannot be made: a file stands where a parent should be.
  const std::string blocker = base_.path() + "blocker";
  ASSERT_TRUE(testing_support::WriteFileBytes(blocker, "x"));
  SetIni("save_path", blocker + "\\logs");
  base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
  // start still succeeds; it does not depend on the folder being made.
  ASSERT_TRUE(task->start());
  const std::string dir = task->log_dir();
  EXPECT_FALSE(DirExists(dir));
  // print returns true for a line that is later dropped: the result reports acceptance, not a
  // write.
  EXPECT_TRUE(task->print("lumokernel", "dropped\n", LOG_DEBUG));
  // The debugger line shows that the print thread is past the first line
  // (the marker's channel exists first, so configure can send it there).
  task->print("marker", "made\n", LOG_DEBUG);
  ASSERT_TRUE(task->configure(LogParam("marker", LOG_OUTPUT_DEBUGGER, 1)));
  task->print("marker", "past\n", LOG_DEBUG);
  ASSERT_TRUE(WaitUntil([&] { return !monitor.texts().empty(); }));

  // Once the folder can be made, the next line opens the file.
  ASSERT_TRUE(::DeleteFileA(blocker.c_str()));
  // The test makes the folder itself; the task only uses it from the next line on.
  create_directories(dir);
  ASSERT_TRUE(DirExists(dir));
  EXPECT_TRUE(task->print("lumokernel", "written\n", LOG_DEBUG));
  task->stop();
  const std::string log = Log(task.get(), "lumokernel");
  // The dropped line was not kept for later; only "written" reaches the file.
  EXPECT_EQ(std::string::npos, log.find("dropped"));
  EXPECT_NE(std::string::npos, log.find("\twritten\r\n"));
}

TEST_F(LogTaskTest, ModuleTagsOfMoreThan63CharactersAreRefused) {
  base::scoped_refptr<CLogPrintTask> task = Started();
  const std::string longest(63, 'm'), too_long(64, 'm');
  // 63 characters is the longest accepted tag; empty or null tags and empty text are refused as
  // well.
  EXPECT_TRUE(task->print(longest.c_str(), "kept\n", LOG_DEBUG));
  EXPECT_FALSE(task->print(too_long.c_str(), "refused\n", LOG_DEBUG));
  EXPECT_FALSE(task->print(std::string(1000, 'm').c_str(), "refused\n", LOG_DEBUG));
  EXPECT_FALSE(task->close(too_long.c_str()));
  EXPECT_FALSE(task->print("", "x\n", LOG_DEBUG));
  EXPECT_FALSE(task->print(nullptr, "x\n", LOG_DEBUG));
  EXPECT_FALSE(task->print("m", "", LOG_DEBUG));
  EXPECT_FALSE(task->close(nullptr));
  EXPECT_FALSE(task->close(""));
  task->stop();
  EXPECT_NE(std::string::npos, Log(task.get(), longest).find("\tkept\r\n"));
}

TEST_F(LogTaskTest, RestartMakesANewFolderAndOldChannelsStayClosed) {
  SetIni("save_path", Base());
  base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
  EXPECT_FALSE(task->print("old", "before start\n", LOG_DEBUG));
  EXPECT_FALSE(task->close("old"));
  ASSERT_TRUE(task->start());
  task->print("old", "first run\n", LOG_DEBUG);
  task->stop();
  const std::string first = task->log_dir();
  ::Sleep(1100);  // the folder's stamp counts seconds
  ASSERT_TRUE(task->start());
  const std::string second = task->log_dir();
  // The stamp moved by at least a second, so the second start makes a different folder.
  EXPECT_NE(first, second);
  task->print("old", "second run\n", LOG_DEBUG);
  task->print("new", "second run\n", LOG_DEBUG);
  task->stop();
  EXPECT_NE(std::string::npos, ReadFileBytes(first + "\\old.log").find("first run"));
  // In the second run, "old" reaches neither folder, while "new" gets a file there.
  EXPECT_EQ(std::string::npos, ReadFileBytes(first + "\\old.log").find("second run"));
  EXPECT_FALSE(FileExists(second + "\\old.log"));
  EXPECT_NE(std::string::npos, ReadFileBytes(second + "\\new.log").find("second run"));
}

// The logger object: "lumolog.ini" switches, start and stop counting, the
// process's one logger.
TEST_F(LogTaskTest, LumologIniSwitchTable) {
  struct Case {
    const char* open;   // null: no such key
    const char* level;  // null: no such key
    bool opened;
    log_level expected;
  } cases[] = {
      {"1", "debug", true, LOG_DEBUG},  {"1", "warm", true, LOG_WARN},
      {"1", "warn", true, LOG_DEBUG},   {"1", "error", true, LOG_ERROR},
      {"1", "fatal", true, LOG_FATAL},  {"1", "Debug", true, LOG_DEBUG},
      {"1", "ERROR", true, LOG_DEBUG},  {"1", "Warm", true, LOG_DEBUG},
      {"1", "er ror", true, LOG_DEBUG}, {"1", "fatal.", true, LOG_DEBUG},
      {"1", "", true, LOG_DEBUG},       {"1", nullptr, true, LOG_DEBUG},
      // The system strips the blanks around a value before the word is read.
      {"1", "  error  ", true, LOG_ERROR},
      {"0", "fatal", false, LOG_FATAL}, {nullptr, nullptr, false, LOG_DEBUG},
      {"7", nullptr, true, LOG_DEBUG},  {"abc", nullptr, false, LOG_DEBUG},
  };
  const std::string ini = GetConfigDir() + "lumolog.ini";
  for (const Case& c : cases) {
    // The file is rewritten whole for each case, so no key carries over from the previous case.
    std::string text = "[log]\r\n";
    if (c.open) text += std::string("open=") + c.open + "\r\n";
    if (c.level) text += std::string("level=") + c.level + "\r\n";
    ASSERT_TRUE(testing_support::WriteFileBytes(ini, text));
    // The ini is read by the time the constructor returns; is_open and get_level are checked
    // without a start.
    CLumoLoggerImpl logger;
    EXPECT_EQ(c.opened, logger.is_open()) << text;
    EXPECT_EQ(c.expected, logger.get_level()) << text;
  }
  // No file at all: off, level 1, and the front end hands nothing on.
  ASSERT_TRUE(::DeleteFileA(ini.c_str()));
  CLumoLoggerImpl logger;
  EXPECT_FALSE(logger.is_open());
  EXPECT_EQ(LOG_DEBUG, logger.get_level());
  // g_logger is pointed at the logger so the front-end calls reach it; a LOG_FATAL line is still
  // refused because logging is off.
  g_logger = &logger;
  EXPECT_TRUE(logger.start());
  EXPECT_FALSE(log_print("lumokernel", LOG_FATAL, "x\r\n"));
  EXPECT_FALSE(log_print_debug("lumokernel", "x\r\n"));
  g_logger = nullptr;
  EXPECT_TRUE(logger.stop());
}

TEST_F(LogTaskTest, StartsAndStopsAreCounted) {
  CLumoLoggerImpl logger;  // no "lumolog.ini": logging off, thread all the same
  EXPECT_FALSE(logger.print("m", LOG_DEBUG, "not started\n"));
  EXPECT_TRUE(logger.start());
  EXPECT_TRUE(logger.print("m", LOG_DEBUG, "running\n"));
  EXPECT_TRUE(logger.start());
  // Two starts need two stops: the first stop returns false while one start remains, and prints
  // keep working.
  EXPECT_FALSE(logger.stop());
  EXPECT_TRUE(logger.print("m", LOG_DEBUG, "still running\n"));
  EXPECT_TRUE(logger.stop());
  EXPECT_FALSE(logger.print("m", LOG_DEBUG, "stopped\n"));
  EXPECT_FALSE(logger.close("m"));
  // A stop with no start outstanding leaves nothing running and counts nothing.
  EXPECT_TRUE(logger.stop());
  EXPECT_TRUE(logger.start());
  EXPECT_TRUE(logger.print("m", LOG_DEBUG, "again\n"));
  EXPECT_TRUE(logger.close("m"));
  EXPECT_TRUE(logger.stop());
  EXPECT_FALSE(logger.print(nullptr, LOG_DEBUG, "x\n"));
  EXPECT_FALSE(logger.print("m", LOG_DEBUG, nullptr));
}

TEST_F(LogTaskTest, CreateOnceAndDestroyTwice) {
  ASSERT_EQ(nullptr, g_logger);
  ASSERT_EQ(nullptr, g_logger_instance);
  g_logger = create_logger();
  ASSERT_NE(nullptr, g_logger);
  // A second create_logger returns the same object while one exists.
  EXPECT_EQ(g_logger, create_logger());
  EXPECT_EQ(g_logger, g_logger_instance);
  g_logger->start();
  g_logger->start();
  // Each destroy_logger undoes one start; after the second, both globals are null, and a third
  // destroy changes nothing.
  destroy_logger();  // not the last stop: everything stays
  EXPECT_EQ(g_logger_instance, g_logger);
  ASSERT_NE(nullptr, g_logger);
  destroy_logger();
  EXPECT_EQ(nullptr, g_logger);
  EXPECT_EQ(nullptr, g_logger_instance);
  destroy_logger();
  EXPECT_EQ(nullptr, g_logger);

  // A new one after that is a new object.
  g_logger = create_logger();
  ASSERT_NE(nullptr, g_logger);
  g_logger->start();
  destroy_logger();
  EXPECT_EQ(nullptr, g_logger_instance);
}

TEST_F(LogTaskTest, FrontEndUtf8TextReachesTheFileAsUtf8) {
  const std::string dir = StartHostLogger();
  ASSERT_NE("", dir);
  // "频道%d\r\n" and "[LUMOAP成功退出]\r\n"
  EXPECT_TRUE(log_print_debug("lumokernel", "\xE9\xA2\x91\xE9\x81\x93%d\r\n", 1));
  EXPECT_TRUE(log_print_debug(
      "lumokernel", "[LUMOAP\xE6\x88\x90\xE5\x8A\x9F\xE9\x80\x80\xE5\x87\xBA]\r\n"));
  // This destroy is the only stop for the one start, so lines are written and g_logger is cleared
  // before the file is read.
  destroy_logger();
  ASSERT_EQ(nullptr, g_logger);

  const bool chinese = ::GetACP() == 936;
  const std::string log = ReadFileBytes(dir + "\\lumokernel.log");
  // "\r\r\n" appears because each text ends in "\r\n".
  const std::regex line("Debug\t[^\t]+ \t" + std::string(kExeBase) + "\\.exe\t\\d+\t([^\r]*)\r\r\n");
  std::vector<std::string> texts;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    texts.push_back((*it)[1]);
  ASSERT_EQ(2u, texts.size()) << log;
  // The text passes through the ANSI code page. Under 936 the bytes come back unchanged; otherwise
  // the non-ASCII characters come out as "?".
  EXPECT_EQ(chinese ? "\xE9\xA2\x91\xE9\x81\x93\x31" : "??1", texts[0]);
  EXPECT_EQ(chinese ? "[LUMOAP\xE6\x88\x90\xE5\x8A\x9F\xE9\x80\x80\xE5\x87\xBA]"
                    : "[LUMOAP????]",
            texts[1]);
}

TEST_F(LogTaskTest, LongestTextReachesTheFileWhole) {
  const std::string dir = StartHostLogger();
  ASSERT_NE("", dir);
  // 32767 characters is the longest text accepted. One character more refuses the whole line, so
  // no "y" reaches the file.
  const std::string longest(32767, 'x');
  EXPECT_TRUE(log_print_debug("lumokernel", "%s", longest.c_str()));
  EXPECT_FALSE(log_print_debug("lumokernel", "%s", (longest + "y").c_str()));
  EXPECT_TRUE(log_print_debug("lumokernel", "after\n"));
  destroy_logger();
  const std::string log = ReadFileBytes(dir + "\\lumokernel.log");
  const size_t at = log.find(longest);
  ASSERT_NE(std::string::npos, at);
  EXPECT_EQ(std::string::npos, log.find("y"));
  // The long text is followed directly by the next line's prefix.
  EXPECT_EQ("Debug\t", log.substr(at + longest.size(), 6));
}

}  // namespace
