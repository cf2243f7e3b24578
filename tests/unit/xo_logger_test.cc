// XoKernel's logger: its print task (routing on the calling thread, both
// outputs, configure at once, the run folder beside the program), its
// logger object ("lumolog.ini" beside the program) and its front end's
// larger format buffer. The cases write "lumolog.ini" and the run folders
// beside this test program and hold the "data_folder" lock for it; the
// cases that read the debugger output run alone.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "baseclass/logger/LogLine.h"
#include "gtest/gtest.h"
#include "support/capture_logger.h"
#include "support/data_folder.h"
#include "support/debug_output.h"
#include "support/log_test_util.h"
#include "support/test_util.h"
#include "xokernel/logger/LogPrintTask.h"
#include "xokernel/logger/LumoLoggerImpl.h"

namespace {

using namespace zin::logger;
using testing_support::CaptureLogger;
using testing_support::DebugOutputMonitor;
using testing_support::DirExists;
using testing_support::ExeDir;
using testing_support::FileExists;
using testing_support::LocalStamp;
using testing_support::LogParam;
using testing_support::RemoveTree;
using testing_support::ScopedTempDir;
using testing_support::WaitUntil;
using testing_support::WriteFileBytes;

const char kExeBase[] = "xo_logger_tests";

TEST(XoLogPieces, FolderStampDirectoryAndIniPath) {
  SYSTEMTIME t = {};
  t.wYear = 2014;
  t.wMonth = 12;
  t.wDay = 1;
  t.wHour = 10;
  t.wMinute = 20;
  t.wSecond = 30;
  EXPECT_EQ("1234_2014-12-01-10-20-30", format_folder_stamp_pid_first(t, 1234));
  t.wYear = 999;
  EXPECT_EQ("7_ 999-12-01-10-20-30", format_folder_stamp_pid_first(t, 7));

  struct Case {
    const char* exe;
    const char* directory;
    const char* ini;
  } cases[] = {
      {"C:\\Tools\\XoKernel.exe", "C:\\Tools\\", "C:\\Tools\\lumolog.ini"},
      {"\\\\server\\share\\x.exe", "\\\\server\\share\\", "\\\\server\\share\\lumolog.ini"},
      {"C:\\XoKernel.exe", "C:\\", "C:\\lumolog.ini"},
      // Started from a path without a backslash: nothing is read.
      {"XoKernel.exe", "", ""},
      {"C:/Tools/XoKernel.exe", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.directory, module_directory(c.exe)) << c.exe;
    EXPECT_EQ(c.ini, lumolog_ini_beside(c.exe)) << c.exe;
  }
}

// log_print formats into 64 KB in XoKernel; log_print_debug keeps 32 KB.
TEST(XoLogFront, FormatBuffersOf65536And32768Bytes) {
  CaptureLogger logger;
  const std::string longest(65535, 'x');
  EXPECT_TRUE(log_print("lumokernel", LOG_DEBUG, "%s", longest.c_str()));
  EXPECT_FALSE(log_print("lumokernel", LOG_DEBUG, "%s", (longest + "y").c_str()));
  const std::string debug_longest(32767, 'd');
  EXPECT_TRUE(log_print_debug("lumokernel", "%s", debug_longest.c_str()));
  EXPECT_FALSE(log_print_debug("lumokernel", "%s", (debug_longest + "e").c_str()));
  const std::vector<std::string> texts = logger.texts();
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ(longest, texts[0]);
  EXPECT_EQ(debug_longest, texts[1]);
}

// Each case starts without "lumolog.ini" and run folders beside this
// program and removes them again.
class XoLogTest : public testing_support::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    Clean();
  }
  void TearDown() override {
    Clean();
    DataFolderTest::TearDown();
  }
  static void Clean() {
    ::DeleteFileA(Ini().c_str());
    RemoveTree(ExeDir() + "lumolog");
  }

  static std::string Ini() { return ExeDir() + "lumolog.ini"; }
  static void SetIni(const char* key, const std::string& value) {
    ASSERT_TRUE(::WritePrivateProfileStringA("log", key, value.c_str(), Ini().c_str()));
  }
  std::string Base() const { return base_.path().substr(0, base_.path().size() - 1); }

  base::scoped_refptr<CLogPrintTask> Started() {
    SetIni("save_path", Base());
    base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
    EXPECT_TRUE(task->start());
    return task;
  }
  static std::string Log(CLogPrintTask* task, const std::string& module) {
    return testing_support::ReadModuleLog(task->log_dir(), module);
  }
  static void Sync(CLogPrintTask* task) { testing_support::SyncPrintThread(task); }

  ScopedTempDir base_;
};

TEST_F(XoLogTest, RunFolderLiesBesideTheProgramWithTheProcessIdFirst) {
  const std::string pid = std::to_string(::GetCurrentProcessId());
  struct Case {
    std::string save_path;
    std::string expected_base;
  } cases[] = {
      {"", ExeDir()},
      {Base(), Base() + "\\"},
      {Base() + "\\", Base() + "\\"},
      {Base() + "\\new\\deeper", Base() + "\\new\\deeper\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("save_path " + c.save_path);
    SetIni("save_path", c.save_path);
    base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
    const std::string before = LocalStamp();
    ASSERT_TRUE(task->start());
    const std::string after = LocalStamp();
    const std::string dir = task->log_dir();
    const std::string prefix = c.expected_base + "lumolog\\" + kExeBase + "_" + pid + "_";
    ASSERT_EQ(prefix, dir.substr(0, prefix.size()));
    const std::string stamp = dir.substr(prefix.size());
    ASSERT_TRUE(std::regex_match(stamp, std::regex("\\d{4}(-\\d\\d){5}"))) << stamp;
    EXPECT_LE(before, stamp);
    EXPECT_GE(after, stamp);
    EXPECT_TRUE(DirExists(dir));
    EXPECT_EQ(std::string(kExeBase) + ".exe", task->exe_name());
    EXPECT_TRUE(task->print("lumokernel", "in the folder\r\n", LOG_DEBUG));
    task->stop();
    EXPECT_NE(std::string::npos, Log(task.get(), "lumokernel").find("\tin the folder\r\r\n"));
  }
}

TEST_F(XoLogTest, LoggingOffMakesNoFolderButRunsTheThread) {
  base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
  testing_support::ExpectLoggingOffRunsTheThreadOnly(task.get(), ExeDir());
}

// The calling thread filters: print answers whether a write was handed on.
TEST_F(XoLogTest, PrintFiltersOnTheCallingThread) {
  base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
  // Before start the module's channel is looked up (and made) all the same.
  EXPECT_FALSE(task->print("early", "before start\n", LOG_DEBUG));
  ASSERT_TRUE(task->start());
  ASSERT_TRUE(task->configure(LogParam("strict", LOG_OUTPUT_FILE, 1, CONTROL_COUNT, LOG_ERROR)));
  struct Case {
    const char* module;
    int level;
    bool handed_on;
  } cases[] = {
      {"strict", LOG_WARN, false}, {"strict", LOG_ERROR, true},
      {"strict", LOG_FATAL, true}, {"default", 0, false},
      {"default", 1, true},        {"default", 5, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.handed_on, task->print(c.module, "level " + std::to_string(c.level) + "\n",
                                       static_cast<log_level>(c.level)))
        << c.module << " " << c.level;
  // A setting without either output bit: the line goes nowhere.
  task->print("silent", "made\n", LOG_DEBUG);
  EXPECT_FALSE(task->configure(LogParam("silent", 2)));
  EXPECT_FALSE(task->print("silent", "nowhere\n", LOG_FATAL));
  // Refused tags and texts.
  EXPECT_TRUE(task->print(std::string(63, 'm').c_str(), "kept\n", LOG_DEBUG));
  EXPECT_FALSE(task->print(std::string(64, 'm').c_str(), "x\n", LOG_DEBUG));
  EXPECT_FALSE(task->print("", "x\n", LOG_DEBUG));
  EXPECT_FALSE(task->print(nullptr, "x\n", LOG_DEBUG));
  EXPECT_FALSE(task->print("m", "", LOG_DEBUG));
  // The module of the line before start got a channel without a folder.
  EXPECT_TRUE(task->print("early", "after start\n", LOG_DEBUG));
  task->stop();
  EXPECT_FALSE(task->print("default", "after stop\n", LOG_FATAL));

  const std::string strict = Log(task.get(), "strict");
  EXPECT_EQ(std::string::npos, strict.find("level 2"));
  EXPECT_NE(std::string::npos, strict.find("\tlevel 3\r\n"));
  EXPECT_NE(std::string::npos, strict.find("\tlevel 4\r\n"));
  const std::string all = Log(task.get(), "default");
  EXPECT_EQ(std::string::npos, all.find("level 0"));
  EXPECT_EQ(0u, all.find("Debug\t"));
  EXPECT_NE(std::string::npos, all.find("\n\t")) << "level 5 prints no word";
  EXPECT_FALSE(FileExists(task->log_dir() + "\\early.log"));
  EXPECT_EQ(std::string::npos, Log(task.get(), "silent").find("nowhere"));
  EXPECT_NE(std::string::npos, Log(task.get(), std::string(63, 'm')).find("\tkept\r\n"));
}

TEST_F(XoLogTest, ConfigureTakesEffectAtOnceAndTellsWhetherAFileWasAsked) {
  base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
  // Before start: a channel without a folder, which the later folder does
  // not reach.
  EXPECT_TRUE(task->configure(LogParam("before", LOG_OUTPUT_FILE)));
  ASSERT_TRUE(task->start());
  struct Case {
    log_param param;
    bool result;
  } cases[] = {
      {LogParam("both", LOG_OUTPUT_FILE | LOG_OUTPUT_DEBUGGER), true},
      {LogParam("file", LOG_OUTPUT_FILE, 300), true},
      {LogParam("debugger", LOG_OUTPUT_DEBUGGER), false},
      {LogParam("none", 0), false},
      {LogParam("other bits", 2 | 8), false},
      {LogParam("threshold 128", LOG_OUTPUT_FILE, 128), false},
      {LogParam("threshold 256", LOG_OUTPUT_FILE, 256), false},
      {LogParam(std::string(64, 'l'), LOG_OUTPUT_FILE), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, task->configure(c.param)) << c.param.module;

  // A file request without a name is refused, but the module's setting is
  // stored: here its minimum level 3.
  EXPECT_TRUE(task->print("unnamed", "made\n", LOG_DEBUG));
  log_param unnamed = LogParam("unnamed", LOG_OUTPUT_FILE, 1, CONTROL_COUNT, LOG_ERROR);
  unnamed.name[0] = '\0';
  EXPECT_FALSE(task->configure(unnamed));
  EXPECT_FALSE(task->print("unnamed", "dropped\n", LOG_WARN));
  EXPECT_TRUE(task->print("unnamed", "kept\n", LOG_ERROR));
  log_param no_module = LogParam("", LOG_OUTPUT_FILE);
  ::strcpy(no_module.name, "name");
  EXPECT_FALSE(task->configure(no_module));

  // A module's threshold is its configured one: 300 lines are held.
  for (int n = 0; n < 299; ++n) task->print("file", "x\n", LOG_DEBUG);
  EXPECT_TRUE(task->print("before", "no folder\n", LOG_DEBUG));
  Sync(task.get());
  EXPECT_FALSE(FileExists(task->log_dir() + "\\file.log"));
  task->print("file", "x\n", LOG_DEBUG);
  Sync(task.get());
  const std::string file = Log(task.get(), "file");
  EXPECT_EQ(300, static_cast<int>(std::count(file.begin(), file.end(), '\n')));
  task->stop();
  // After stop configure still takes effect (and print hands on nothing).
  EXPECT_TRUE(task->configure(LogParam("later", LOG_OUTPUT_FILE)));
  EXPECT_FALSE(task->print("later", "x\n", LOG_DEBUG));

  const std::string log = Log(task.get(), "unnamed");
  EXPECT_EQ(std::string::npos, log.find("dropped"));
  EXPECT_NE(std::string::npos, log.find("\tkept\r\n"));
  EXPECT_FALSE(FileExists(task->log_dir() + "\\before.log"));
}

TEST_F(XoLogTest, HeldLinesAreWrittenAtStop) {
  base::scoped_refptr<CLogPrintTask> task = Started();
  ASSERT_TRUE(task->configure(LogParam("held", LOG_OUTPUT_FILE, 10)));
  ASSERT_TRUE(task->configure(LogParam("empty", LOG_OUTPUT_FILE, 10)));
  for (int n = 1; n <= 3; ++n) task->print("held", "h" + std::to_string(n) + "\n", LOG_DEBUG);
  Sync(task.get());
  EXPECT_FALSE(FileExists(task->log_dir() + "\\held.log"));
  task->stop();
  const std::string held = Log(task.get(), "held");
  EXPECT_EQ(3, static_cast<int>(std::count(held.begin(), held.end(), '\n'))) << held;
  EXPECT_NE(std::string::npos, held.find("\th1\r\n"));
  EXPECT_NE(std::string::npos, held.find("\th3\r\n"));
  // A channel that held nothing printed nothing, so it opened no file.
  EXPECT_FALSE(FileExists(task->log_dir() + "\\empty.log"));
}

// Several threads log the first lines of one module at once: one channel,
// every line, each thread's lines in order.
TEST_F(XoLogTest, ThreadsStartingOneModuleAtOnceShareItsChannel) {
  base::scoped_refptr<CLogPrintTask> task = Started();
  const int kThreads = 4, kLines = 300;
  const std::vector<DWORD> ids =
      testing_support::PrintFromThreads(task.get(), "shared", kThreads, kLines);
  ASSERT_EQ(static_cast<size_t>(kThreads), ids.size());
  task->stop();
  EXPECT_EQ(kThreads * kLines,
            testing_support::CountOrderedThreadLines(Log(task.get(), "shared"), ids));
}

// The first lines of a module, logged by several threads at once, are all
// taken: a thread that finds the channel another one just made also finds
// the module's setting. Many modules, so that the threads meet in that
// window more than once.
TEST_F(XoLogTest, FirstLinesOfNewModulesFromThreadsAtOnceAreAllTaken) {
  base::scoped_refptr<CLogPrintTask> task = Started();
  const int kThreads = 8, kModules = 200;
  std::vector<int> refused(kThreads, 0);
  testing_support::RunOnThreadsAtOnce(kThreads, [&task, &refused](int t) {
    for (int m = 0; m < kModules; ++m)
      if (!task->print(("m" + std::to_string(m)).c_str(), "first\n", LOG_DEBUG)) ++refused[t];
  });
  task->stop();
  EXPECT_EQ(std::vector<int>(kThreads, 0), refused);
}

// A stop does not wait for other threads to stop logging, loses no write
// it accepted, and leaves the queue usable for the next start.
TEST_F(XoLogTest, StopsRacingLoggersLoseNothingAndRestartsWork) {
  SetIni("save_path", Base());
  base::scoped_refptr<CLogPrintTask> task(new CLogPrintTask());
  testing_support::ExpectStopsRacingALoggerLoseNothing(task.get(), 60);
  testing_support::ExpectStopReturnsWhileThreadsLog(task.get(), "nonstop");
}

TEST_F(XoLogTest, FileLinesAreUtf8OfTheAnsiText) {
  base::scoped_refptr<CLogPrintTask> task = Started();
  task->print("lumokernel", "\xC6\xB5\xB5\xC0 1\n", LOG_DEBUG);  // "频道" in 936
  task->stop();
  const std::string expected = ::GetACP() == 936 ? "\xE9\xA2\x91\xE9\x81\x93 1\r\n"
                                                 : "\xC3\x86\xC2\xB5\xC2\xB5\xC3\x80 1\r\n";
  const std::string log = Log(task.get(), "lumokernel");
  EXPECT_EQ(log.size() - expected.size(), log.find(expected)) << log;
}

// Run alone: the debugger output buffer is one per Wine server.
TEST_F(XoLogTest, DebuggerGetsTheBareTextBesideTheFile) {
  DebugOutputMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  base::scoped_refptr<CLogPrintTask> task = Started();
  // Configured for the debugger before its first line: that line makes its
  // file channel and switches it to the file for good.
  EXPECT_FALSE(task->configure(LogParam("early", LOG_OUTPUT_DEBUGGER)));
  EXPECT_TRUE(task->print("early", "early one\n", LOG_DEBUG));
  EXPECT_TRUE(task->print("early", "early two\n", LOG_DEBUG));
  // Both outputs: the whole line to the file, the bare text to the debugger.
  ASSERT_TRUE(task->configure(LogParam("both", LOG_OUTPUT_FILE | LOG_OUTPUT_DEBUGGER)));
  EXPECT_TRUE(task->print("both", "both \xC4\xE3\n", LOG_WARN));
  // A module with its channel that then chooses the debugger alone.
  task->print("late", "late file\n", LOG_DEBUG);
  EXPECT_FALSE(task->configure(LogParam("late", LOG_OUTPUT_DEBUGGER)));
  EXPECT_TRUE(task->print("late", "late debugger\n", LOG_DEBUG));
  ASSERT_TRUE(WaitUntil([&] { return monitor.texts().size() >= 2; }));
  task->stop();

  EXPECT_EQ((std::vector<std::string>{"both \xC4\xE3\n", "late debugger\n"}), monitor.texts());
  const std::string early = Log(task.get(), "early");
  EXPECT_NE(std::string::npos, early.find("\tearly one\r\n"));
  EXPECT_NE(std::string::npos, early.find("\tearly two\r\n"));
  EXPECT_TRUE(std::regex_match(
      Log(task.get(), "both"),
      std::regex("Warn\t[^\t]+ \t" + std::string(kExeBase) + "\\.exe\t" +
                 std::to_string(::GetCurrentThreadId()) + "\t" +
                 ansi_to_utf8("both \xC4\xE3") + "\r\n")))
      << Log(task.get(), "both");
  EXPECT_EQ(std::string::npos, Log(task.get(), "late").find("debugger"));
}

// The logger object reads "lumolog.ini" beside the program only.
TEST_F(XoLogTest, SwitchesComeFromTheIniBesideTheProgram) {
  struct Case {
    const char* open;
    const char* level;
    bool opened;
    log_level expected;
  } cases[] = {
      {"1", "warm", true, LOG_WARN}, {"1", "warn", true, LOG_DEBUG},
      {"1", "fatal", true, LOG_FATAL}, {"1", "Error", true, LOG_DEBUG},
      {"0", "error", false, LOG_ERROR}, {nullptr, nullptr, false, LOG_DEBUG},
      {"2", nullptr, true, LOG_DEBUG},
  };
  for (const Case& c : cases) {
    std::string text = "[log]\r\n";
    if (c.open) text += std::string("open=") + c.open + "\r\n";
    if (c.level) text += std::string("level=") + c.level + "\r\n";
    ASSERT_TRUE(WriteFileBytes(Ini(), text));
    CLumoLoggerImpl logger;
    EXPECT_EQ(c.opened, logger.is_open()) << text;
    EXPECT_EQ(c.expected, logger.get_level()) << text;
  }

  // Not from the data folder or the working directory.
  ASSERT_TRUE(::DeleteFileA(Ini().c_str()));
  MakeDataFolder();
  WriteDataFile("lumolog.ini", "[log]\r\nopen=1\r\nlevel=fatal\r\n");
  char old_dir[MAX_PATH] = {0};
  ::GetCurrentDirectoryA(MAX_PATH, old_dir);
  ASSERT_TRUE(WriteFileBytes(base_.path() + "lumolog.ini", "[log]\r\nopen=1\r\n"));
  ASSERT_TRUE(::SetCurrentDirectoryA(base_.path().c_str()));
  {
    CLumoLoggerImpl logger;
    EXPECT_FALSE(logger.is_open());
    EXPECT_EQ(LOG_DEBUG, logger.get_level());
  }
  ::SetCurrentDirectoryA(old_dir);

  // create_logger makes the one object of the process.
  ASSERT_EQ(nullptr, g_logger_instance);
  ILumoLogger* logger = create_logger();
  EXPECT_EQ(logger, create_logger());
  g_logger = logger;
  logger->start();
  destroy_logger();
  EXPECT_EQ(nullptr, g_logger_instance);
}

}  // namespace
