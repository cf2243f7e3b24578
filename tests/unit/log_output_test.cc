// The output end of the logging library: controls, channels, printers, and
// the pure pieces of a line and of a log folder.
#include <limits.h>
#include <share.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/scoped_handle.h"
#include "base/thread.h"
#include "baseclass/logger/InLogger.h"
#include "baseclass/logger/LogChannels.h"
#include "baseclass/logger/LogLine.h"
#include "baseclass/logger/LogPrinter.h"
#include "baseclass/logger/PrintControl.h"
#include "baseclass/logger/PrintQueue.h"
#include "gtest/gtest.h"
#include "support/test_util.h"
#include "xokernel/logger/HeldLineList.h"

namespace {

using namespace zin::logger;
using testing_support::DirExists;
using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::ScopedTempDir;

// Keeps every text it is handed, one element per print.
class RecordingPrinter : public CLogPrinter {
 public:
  explicit RecordingPrinter(std::vector<std::string>* prints) : prints_(prints) {}
  void print(const char* text) override { prints_->push_back(text); }

 private:
  std::vector<std::string>* prints_;
};

const char kClose[] = "<close>";

// A channel of a control kind and threshold fed a series of writes
// (kClose: InLogger::close), and the prints its printer received after
// each step; the same for both ways of keeping the held lines (one string,
// and XoKernel's list).
TEST(LogChannel, ControlAndChannelTable) {
  struct Case {
    const char* what;
    int32_t kind, threshold;
    std::vector<std::string> steps;
    std::vector<std::vector<std::string>> prints_after;  // one per step
  };
  const std::string l40(38, 'a'), m40(38, 'b'), n40(38, 'c');
  const Case cases[] = {
      {"count 3 holds two lines and sends three in one print", 1, 3,
       {"1\n", "2\n", "3\n", "4\n"},
       {{}, {}, {"1\n2\n3\n"}, {"1\n2\n3\n"}}},
      {"size 100 sends when the total reaches 100 bytes", 2, 100,
       {l40 + "\r\n", m40 + "\r\n", n40 + "\r\n"},
       {{}, {}, {l40 + "\r\n" + m40 + "\r\n" + n40 + "\r\n"}}},
      {"size 100 sends at exactly 100 bytes", 2, 100,
       {std::string(60, 'x'), std::string(40, 'y')},
       {{}, {std::string(60, 'x') + std::string(40, 'y')}}},
      {"count 0 sends every line", 1, 0, {"a", "b"}, {{"a"}, {"a", "b"}}},
      {"size 0 sends every line", 2, 0, {"a", "b"}, {{"a"}, {"a", "b"}}},
      {"count 1 sends every line", 1, 1, {"a", "b"}, {{"a"}, {"a", "b"}}},
      {"negative size threshold holds until close", 2, -1,
       {std::string(5000, 'z'), "b", kClose, ""},
       {{}, {}, {}, {std::string(5000, 'z') + "b"}}},
      {"negative count threshold is a huge unsigned limit", 1, -1,
       {"a", "b", "c"}, {{}, {}, {}}},
      {"close then empty write sends the held lines once", 1, 10,
       {"a", "b", kClose, "", ""},
       {{}, {}, {}, {"ab"}, {"ab"}}},
      {"after close a line is not output, only what was held", 1, 10,
       {"a", "b", kClose, "x", "y"},
       {{}, {}, {}, {"ab"}, {"ab"}}},
      {"closing with nothing held prints nothing", 1, 10,
       {kClose, "x", ""}, {{}, {}, {}}},
      {"an empty line is not counted", 1, 2,
       {"", "a", "", "b"}, {{}, {}, {}, {"ab"}}},
      {"an empty line on a size control changes nothing", 2, 1,
       {"", "a"}, {{}, {"a"}}},
      {"control kind 3 outputs nothing", 3, 1, {"a", kClose, ""}, {{}, {}, {}}},
      {"control kind 0 outputs nothing", 0, 1, {"a"}, {{}}},
  };
  for (held_lines_factory make_held : {&new_held_text, &new_held_list})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) +
                 (make_held == &new_held_list ? " (list)" : " (string)"));
    ASSERT_EQ(c.steps.size(), c.prints_after.size());
    std::vector<std::string> prints;
    base::scoped_refptr<InLogger> channel(
        new InLogger(new RecordingPrinter(&prints),
                     new_print_control(c.kind, c.threshold, make_held)));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      if (c.steps[i] == kClose)
        channel->close();
      else
        channel->write(c.steps[i]);
      EXPECT_EQ(c.prints_after[i], prints) << "after step " << i;
    }
  }
}

TEST(LogChannel, WithoutAPrinterEveryWriteIsAccepted) {
  for (int32_t type : {0, 2, 3, 8, -1}) {
    EXPECT_EQ(nullptr, new_log_printer(type, "C:\\x", "m")) << type;
    base::scoped_refptr<InLogger> channel(
        new InLogger(type, CONTROL_KIND_COUNT, 1, "C:\\x", "m"));
    channel->write("line\n");
    channel->close();
    channel->write("");
  }
  base::scoped_refptr<InLogger> file(new InLogger(PRINTER_FILE, 1, 1, "D:\\l", "m"));
  ASSERT_NE(nullptr, dynamic_cast<CLogPrinterFile*>(file->printer()));
  EXPECT_EQ("D:\\l", file->printer()->dir());
  base::scoped_refptr<InLogger> debugger(
      new InLogger(PRINTER_DEBUGGER, 1, 1, "D:\\l", nullptr));
  EXPECT_NE(nullptr, dynamic_cast<CLogPrinterDebugTrace*>(debugger->printer()));
}

TEST(LogChannel, HeldTextIsJoinedWithoutSeparators) {
  for (held_lines_factory make_held : {&new_held_text, &new_held_list}) {
    CCountControl control(3, make_held);
    control.append("a\r\n");
    control.append("b");
    EXPECT_FALSE(control.is_full());
    control.append("");
    EXPECT_TRUE(control.is_full());
    EXPECT_EQ("a\r\nb", control.buffer());
    EXPECT_EQ("a\r\nb", control.buffer());  // asked again: the same text
    control.reset();
    EXPECT_EQ("", control.buffer());
    EXPECT_FALSE(control.is_full());
  }
  CSizeControl size(0xFFFFFFFFu);  // wider than 32 bits are summed in 64
  size.append(std::string(100, 'q'));
  EXPECT_FALSE(size.is_full());
}

// The file printer: shared append in text mode, a missing folder retried,
// an empty folder never opened.
class LogFileTest : public ::testing::Test {
 protected:
  std::string dir() const {
    return temp_.path().substr(0, temp_.path().size() - 1);
  }
  ScopedTempDir temp_;
};

TEST_F(LogFileTest, AppendsInTextModeWithoutAddingALineEnd) {
  const std::string path = temp_.path() + "lumokernel.log";
  ASSERT_TRUE(testing_support::WriteFileBytes(path, "old\r\n"));
  {
    CLogPrinterFile printer("lumokernel");
    printer.set_dir(dir());
    printer.print("one\r\n");
    printer.print("two\n");
    printer.print("three");
    // Written and flushed at once: readable while the printer holds it.
    EXPECT_EQ("old\r\none\r\r\ntwo\r\nthree", ReadFileBytes(path));
  }
  EXPECT_EQ("old\r\none\r\r\ntwo\r\nthree", ReadFileBytes(path));
}

TEST_F(LogFileTest, StoresWhatATextModeStreamStores) {
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += i % 7 ? "x\r" : "\n";
  const std::string texts[] = {"plain", "a\n", "\n\n", "a\r\nb\n", "\r", "\x1a\n\x1a",
                               "\xe9\xa2\x91\n", "end\n\n", long_text};
  const std::string expected_path = temp_.path() + "expected.log";
  const std::string path = temp_.path() + "printed.log";
  FILE* expected = ::_fsopen(expected_path.c_str(), "a", _SH_DENYNO);
  ASSERT_TRUE(expected);
  CLogPrinterFile printer("printed");
  printer.set_dir(dir());
  for (const std::string& text : texts) {
    ::fputs(text.c_str(), expected);
    ::fflush(expected);
    printer.print(text.c_str());
    EXPECT_EQ(ReadFileBytes(expected_path), ReadFileBytes(path)) << text.substr(0, 20);
  }
  ::fclose(expected);
  std::string out = "left over";
  EXPECT_EQ("\r\na\r\n", with_crlf("\na\n", &out));
  // A "\n" and the end at every place of a word, from every start.
  for (size_t start = 0; start < 8; ++start) {
    for (size_t length = 1; length <= 19; ++length) {
      for (size_t at = 0; at < length; ++at) {
        std::string text(start + length, 'x'), expected_text(length + 1, 'x');
        text[start + at] = '\n';
        expected_text[at] = '\r';
        expected_text[at + 1] = '\n';
        EXPECT_EQ(expected_text, with_crlf(text.c_str() + start, &out))
            << start << " " << length << " " << at;
      }
    }
  }
}

TEST_F(LogFileTest, OthersMayReadAndWriteTheOpenFile) {
  const std::string path = temp_.path() + "shared.log";
  CLogPrinterFile printer("shared");
  printer.set_dir(dir());
  printer.print("a\n");
  ASSERT_TRUE(printer.has_file());
  HANDLE other = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, other) << ::GetLastError();
  base::win::ScopedHandle hold(other);
  ::SetFilePointer(other, 0, nullptr, FILE_END);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(other, "X", 1, &written, nullptr));
  // The printer appends behind what the other opener wrote.
  printer.print("b\n");
  EXPECT_EQ("a\r\nXb\r\n", ReadFileBytes(path));
}

TEST_F(LogFileTest, MissingFolderDropsTextsAndRetriesEachPrint) {
  const std::string folder = temp_.path() + "later";
  CLogPrinterFile printer("m");
  printer.set_dir(folder);
  printer.print("lost 1\n");
  printer.print("lost 2\n");
  EXPECT_FALSE(printer.has_file());
  EXPECT_FALSE(DirExists(folder));
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  printer.print("kept\n");
  EXPECT_TRUE(printer.has_file());
  EXPECT_EQ("kept\r\n", ReadFileBytes(folder + "\\m.log"));
}

TEST_F(LogFileTest, EmptyFolderNeverOpensAFile) {
  CLogPrinterFile printer("nowhere");
  printer.print("x\n");
  printer.print(nullptr);
  EXPECT_FALSE(printer.has_file());
  EXPECT_FALSE(FileExists("nowhere.log"));
  EXPECT_FALSE(FileExists("\\nowhere.log"));
}

TEST_F(LogFileTest, ChannelWritesWholeLinesToItsFile) {
  base::scoped_refptr<InLogger> channel(
      new InLogger(PRINTER_FILE, CONTROL_KIND_COUNT, 2, dir(), "lumokernel"));
  const std::string path = temp_.path() + "lumokernel.log";
  channel->write("a\n");
  EXPECT_FALSE(FileExists(path));  // held, so nothing opened yet
  channel->write("b\n");
  EXPECT_EQ("a\r\nb\r\n", ReadFileBytes(path));
  channel->write("c\n");
  channel->close();
  channel->write("");
  EXPECT_EQ("a\r\nb\r\nc\r\n", ReadFileBytes(path));
}

// The channel table of a print task: default channels and settings.
TEST(LogChannels, DefaultChannelAndSettings) {
  CLogChannels table;
  EXPECT_FALSE(table.has_channel("m"));
  EXPECT_EQ(0, table.get_module_setting("m").output);
  EXPECT_EQ(1, table.get_module_setting("m").level);
  // A module configured for the debugger only is switched to its file by
  // the first line that makes its channel.
  table.set_module_setting("m", LOG_OUTPUT_DEBUGGER, 3);
  base::scoped_refptr<InLogger> channel = table.get_channel("m", "C:\\dir");
  ASSERT_TRUE(channel);
  EXPECT_EQ(1, table.get_module_setting("m").output);
  EXPECT_EQ(1, table.get_module_setting("m").level);
  EXPECT_EQ(channel.get(), table.get_channel("m", "C:\\other").get());
  EXPECT_EQ("C:\\dir", channel->printer()->dir());

  // An existing channel is kept; a setting made later is kept too.
  table.set_module_setting("m", LOG_OUTPUT_FILE, 4);
  table.add_file_channel(default_param("m"), "C:\\elsewhere");
  EXPECT_EQ(channel.get(), table.find_channel("m").get());
  EXPECT_EQ(channel.get(), table.get_channel("m", "").get());
  EXPECT_EQ(4, table.get_module_setting("m").level);

  EXPECT_EQ(channel.get(), table.remove_channel("m").get());
  EXPECT_FALSE(table.has_channel("m"));
  EXPECT_FALSE(table.remove_channel("m"));

  table.add_debug_channel(CONTROL_KIND_COUNT, "");
  InLogger* debugger = table.debug_channel();
  ASSERT_NE(nullptr, debugger);
  table.add_debug_channel(CONTROL_KIND_SIZE, "");
  EXPECT_EQ(debugger, table.debug_channel());

  table.get_channel("b", "");
  table.get_channel("a", "");
  const std::vector<base::scoped_refptr<InLogger>> all = table.all_channels();
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ(table.find_channel("a").get(), all[0].get());
  EXPECT_EQ(table.find_channel("b").get(), all[1].get());
  EXPECT_EQ(debugger, all[2].get());
}

// The print thread's work queue: records come back whole and in order,
// across blocks, and only the first push into an idle queue asks for a
// task that takes it.
TEST(PrintQueue, RecordsComeBackInOrderAcrossBlocks) {
  CPrintQueue queue;
  EXPECT_TRUE(queue.push(1, 2, "first", "a", "b"));
  EXPECT_FALSE(queue.push(3, -4, "", ""));
  const std::string huge(200 * 1024, 'h');  // bigger than a block
  std::vector<std::string> bodies;
  for (int n = 0; n < 3000; ++n) {
    bodies.push_back("line " + std::to_string(n) + std::string(n % 97, '.'));
    EXPECT_FALSE(queue.push(5, n, "tag", "prefix:", bodies.back()));
    if (n == 1000) {
      EXPECT_FALSE(queue.push(6, 0, "big", huge));
    }
  }

  CPrintQueue::batch batch;
  ASSERT_TRUE(queue.take(&batch));
  print_record r;
  ASSERT_TRUE(batch.next(&r));
  EXPECT_EQ(1, r.kind);
  EXPECT_EQ(2, r.level);
  EXPECT_EQ("first", r.tag);
  EXPECT_EQ("ab", r.body);
  ASSERT_TRUE(batch.next(&r));
  EXPECT_EQ(3, r.kind);
  EXPECT_EQ(-4, r.level);
  EXPECT_EQ("", r.tag);
  EXPECT_EQ("", r.body);
  for (int n = 0; n < 3000; ++n) {
    ASSERT_TRUE(batch.next(&r)) << n;
    EXPECT_EQ(5, r.kind);
    EXPECT_EQ(n, r.level);
    EXPECT_EQ("tag", r.tag);
    ASSERT_EQ("prefix:" + bodies[n], r.body);
    if (n == 1000) {
      ASSERT_TRUE(batch.next(&r));
      EXPECT_EQ("big", r.tag);
      EXPECT_TRUE(r.body == huge);
    }
  }
  EXPECT_FALSE(batch.next(&r));

  // Not idle while the taker works: a push then asks for no task. Idle
  // again once a take finds nothing; the blocks of the old batches are
  // reused.
  EXPECT_FALSE(queue.push(7, 0, "again", "x"));
  EXPECT_FALSE(queue.push(8, 0, "again", "y"));
  ASSERT_TRUE(queue.take(&batch));
  ASSERT_TRUE(batch.next(&r));
  EXPECT_EQ("x", r.body);
  ASSERT_TRUE(batch.next(&r));
  EXPECT_EQ("y", r.body);
  EXPECT_FALSE(batch.next(&r));
  EXPECT_FALSE(queue.take(&batch));
  EXPECT_FALSE(batch.next(&r));
  EXPECT_TRUE(queue.push(7, 0, "again", "z"));
  ASSERT_TRUE(queue.take(&batch));
  EXPECT_FALSE(queue.take(&batch));

  // A lingering take waits for the next record instead of going idle,
  // where another processor can run the pusher meanwhile.
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  ASSERT_GT(system.dwNumberOfProcessors, 1u) << "a lingering take needs a second processor";
  base::Thread pusher("pusher");
  ASSERT_TRUE(pusher.Start());
  pusher.message_loop()->PostTask(FROM_HERE, base::MakeClosure([&queue] {
    ::Sleep(20);
    queue.push(10, 0, "late", "w");
  }));
  ASSERT_TRUE(queue.take(&batch, 60 * 1000 * 1000));
  ASSERT_TRUE(batch.next(&r));
  EXPECT_EQ("late", r.tag);
  pusher.Stop();
  EXPECT_FALSE(queue.take(&batch, 1000));

  // A pusher whose posting failed makes it idle again for the next one.
  EXPECT_TRUE(queue.push(9, 0, "t", "z"));
  queue.mark_idle();
  EXPECT_TRUE(queue.push(9, 0, "t", "z"));
}

// Pushers copy their bytes after they took room in a block: a taker that
// takes meanwhile must get every record whole, each thread's in order.
TEST(PrintQueue, RecordsTakenWhilePushersCopyArriveWhole) {
  const int kThreads = 4, kRecords = 20000;
  // Now and then a record bigger than a block, which takes long to copy.
  const auto size_of = [](int thread, int n) -> size_t {
    return n % 50 == 49 ? 256 * 1024 : 1 + (n * 7 + thread) % 300;
  };
  const auto char_of = [](int thread, int n) { return static_cast<char>('a' + (n + thread) % 26); };
  const auto body_of = [&](int thread, int n) {
    return std::string(size_of(thread, n), char_of(thread, n));
  };
  CPrintQueue queue;
  std::vector<std::unique_ptr<base::Thread>> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back(new base::Thread("pusher"));
    ASSERT_TRUE(pushers.back()->Start());
    pushers.back()->message_loop()->PostTask(FROM_HERE, base::MakeClosure([&queue, &body_of, t] {
      for (int n = 0; n < kRecords; ++n) queue.push(t, n, "t", body_of(t, n));
    }));
  }
  std::vector<int> next(kThreads, 0);
  int taken = 0, bad = 0;
  CPrintQueue::batch batch;
  print_record r;
  const DWORD give_up = ::GetTickCount() + 60000;
  while (taken < kThreads * kRecords && ::GetTickCount() < give_up) {
    if (!queue.take(&batch, 1000)) continue;
    while (batch.next(&r)) {
      ++taken;
      // The last byte first: it is the last one copied.
      if (r.kind < 0 || r.kind >= kThreads || r.level != next[r.kind] || r.tag != "t" ||
          r.body.size() != size_of(r.kind, r.level) ||
          r.body.back() != char_of(r.kind, r.level) ||
          r.body.find_first_not_of(char_of(r.kind, r.level)) != std::string_view::npos) {
        ++bad;
        continue;
      }
      ++next[r.kind];
    }
  }
  for (auto& pusher : pushers) pusher->Stop();
  EXPECT_EQ(kThreads * kRecords, taken);
  EXPECT_EQ(0, bad);
  EXPECT_EQ(std::vector<int>(kThreads, kRecords), next);
}

// Threads push into shards of their own; a record pushed after another
// one, on whatever thread, comes back after it. Here threads take turns,
// each pushing the next number and passing the turn on, while the taker
// takes as they go.
TEST(PrintQueue, RecordsOfThreadsTakingTurnsComeBackInTurn) {
  const int kThreads = 5, kRecords = 20000;
  CPrintQueue queue;
  std::atomic<int> turn(0);
  std::vector<std::unique_ptr<base::Thread>> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back(new base::Thread("pusher"));
    ASSERT_TRUE(pushers.back()->Start());
    pushers.back()->message_loop()->PostTask(FROM_HERE, base::MakeClosure([&queue, &turn, t] {
      for (int n = t; n < kRecords; n += kThreads) {
        while (turn.load(std::memory_order_acquire) != n) YieldProcessor();
        queue.push(t, n, "t", std::string(1 + n % 200, 'x'));
        turn.store(n + 1, std::memory_order_release);
      }
    }));
  }
  std::vector<int> levels;
  CPrintQueue::batch batch;
  print_record r;
  const DWORD give_up = ::GetTickCount() + 60000;
  while (static_cast<int>(levels.size()) < kRecords && ::GetTickCount() < give_up) {
    if (!queue.take(&batch, 1000)) continue;
    while (batch.next(&r)) levels.push_back(r.level);
  }
  for (auto& pusher : pushers) pusher->Stop();
  std::vector<int> expected(kRecords);
  for (int n = 0; n < kRecords; ++n) expected[n] = n;
  EXPECT_EQ(expected, levels);
}

// Hand-overs are taken only between open and close; the first into an
// idle queue posts one taking task, and close hands back the loop for the
// owner's last records. A reopened queue posts again.
TEST(PrintQueue, HandOversOnlyWhileOpen) {
  base::MessageLoop loop;  // not run: postings only queue
  CPrintQueue queue;
  int takers = 0;
  const auto make_taker = [&takers] {
    ++takers;
    return base::MakeClosure([] {});
  };
  const auto hand_over = [&](const char* body) {
    return queue.hand_over(FROM_HERE, make_taker, 1, 0, "t", body);
  };
  EXPECT_FALSE(queue.is_open());
  EXPECT_FALSE(hand_over("before open"));
  EXPECT_EQ(nullptr, queue.close());

  queue.open(&loop);
  EXPECT_TRUE(queue.is_open());
  EXPECT_TRUE(hand_over("a"));
  EXPECT_TRUE(hand_over("b"));
  EXPECT_EQ(1, takers);
  EXPECT_EQ(&loop, queue.close());
  EXPECT_FALSE(hand_over("after close"));
  EXPECT_FALSE(queue.push(2, 0, "", "last"));  // the owner's, not idle yet

  queue.open(&loop);
  EXPECT_TRUE(hand_over("c"));
  EXPECT_EQ(2, takers) << "a reopened queue posts again";

  CPrintQueue::batch batch;
  ASSERT_TRUE(queue.take(&batch));
  std::string bodies;
  print_record r;
  while (batch.next(&r)) bodies += std::string(r.body) + ",";
  EXPECT_EQ("a,b,last,c,", bodies);
}

// Lines of plain ASCII skip the conversion; one byte of 0x80 or above
// anywhere, in a whole word or in the tail, needs it.
TEST(LogLine, AsciiTestFindsAHighByteAnywhere) {
  EXPECT_TRUE(is_ascii(""));
  for (size_t length = 1; length <= 19; ++length) {
    std::string text(length, '\x7f');
    EXPECT_TRUE(is_ascii(text)) << length;
    for (size_t at = 0; at < length; ++at) {
      for (char high : {'\x80', '\xff'}) {
        std::string marked = text;
        marked[at] = high;
        EXPECT_FALSE(is_ascii(marked)) << length << " " << at;
      }
    }
  }
  // Not past the end of the view.
  EXPECT_TRUE(is_ascii(std::string_view("abcdefgh\x80", 8)));
}

TEST(LogLine, LevelWordsAndPrefix) {
  const char* words[] = {"", "Debug", "Warn", "Error", "Fatal", ""};
  for (int level = 0; level <= 5; ++level)
    EXPECT_STREQ(words[level], level_name(static_cast<log_level>(level)));
  EXPECT_STREQ("", level_name(static_cast<log_level>(-1)));

  SYSTEMTIME t = {};
  t.wYear = 2015, t.wMonth = 2, t.wDay = 3, t.wHour = 4, t.wMinute = 5;
  t.wSecond = 6, t.wMilliseconds = 7;
  line_prefix prefix;
  format_line_prefix(&prefix, "Debug", t, "TesselClient.exe", 1234);
  EXPECT_EQ("Debug\t2015/02/03 04:05:06:007 \tTesselClient.exe\t1234\t",
            prefix.view());
  format_line_prefix(&prefix, "", t, "", 0);
  EXPECT_EQ("\t2015/02/03 04:05:06:007 \t0\t", prefix.view());
  // Widths are minimums, as in printf.
  t.wYear = 99, t.wMonth = 12, t.wDay = 31, t.wHour = 23, t.wMinute = 59;
  t.wSecond = 59, t.wMilliseconds = 999;
  format_line_prefix(&prefix, "Fatal", t, "a", 4294967295u);
  EXPECT_EQ("Fatal\t  99/12/31 23:59:59:999 \ta\t4294967295\t", prefix.view());
  t.wYear = 65535, t.wMilliseconds = 1000;
  format_line_prefix(&prefix, "", t, "", 7);
  EXPECT_EQ("\t65535/12/31 23:59:59:1000 \t7\t", prefix.view());
  // The longest executable name that a path can hold fits whole.
  const std::string longest(MAX_PATH, 'e');
  format_line_prefix(&prefix, "Debug", t, longest, 4294967295u);
  EXPECT_EQ("Debug\t65535/12/31 23:59:59:1000 \t" + longest + "\t4294967295\t",
            prefix.view());
  // Longer names are cut; with a level word that is not the system's,
  // the whole prefix is cut to its room.
  format_line_prefix(&prefix, "Warn", t, longest + "tail", 1);
  EXPECT_EQ("Warn\t65535/12/31 23:59:59:1000 \t" + longest + "\t1\t", prefix.view());
  for (size_t word_size : {64u, 65u, 300u, 400u}) {
    const std::string word(word_size, 'w');
    format_line_prefix(&prefix, word.c_str(), t, longest, 4294967295u);
    const std::string whole =
        word + "\t65535/12/31 23:59:59:1000 \t" + longest + "\t4294967295\t";
    EXPECT_EQ(whole.substr(0, sizeof(prefix.text)), prefix.view()) << word_size;
  }
}

// format_common in a buffer of |size| bytes, and the run time's formatter
// with the same count as the front end gives it.
struct Formatted {
  int result;
  std::string text;
};
Formatted Common(size_t size, const char* format, ...) {
  std::vector<char> buffer(size + 1, '#');
  va_list args;
  va_start(args, format);
  const int result = format_common(buffer.data(), size, format, args);
  va_end(args);
  return {result, result >= 0 ? std::string(buffer.data()) : std::string()};
}
Formatted RunTime(size_t size, const char* format, ...) {
  std::vector<char> buffer(size + 1, '#');
  va_list args;
  va_start(args, format);
  const int result = ::_vsnprintf(buffer.data(), size - 1, format, args);
  va_end(args);
  if (result >= 0) buffer[result] = '\0';
  return {result, result >= 0 ? std::string(buffer.data()) : std::string()};
}

// Both ways, at a size that takes the text and at sizes around its length:
// the same text, and "too long" exactly where the run time says so.
#define EXPECT_AS_RUN_TIME(format, ...)                                         \
  do {                                                                         \
    const Formatted roomy = RunTime(256, format, __VA_ARGS__);                 \
    ASSERT_LE(0, roomy.result) << format;                                      \
    const size_t length = roomy.text.size();                                   \
    for (size_t size : {size_t{256}, length + 2, length + 1, length, length - 1}) { \
      if (size == 0 || size > 256) continue;                                   \
      const Formatted mine = Common(size, format, __VA_ARGS__);                \
      const Formatted theirs = RunTime(size, format, __VA_ARGS__);             \
      EXPECT_EQ(theirs.result, mine.result) << format << " in " << size;       \
      EXPECT_EQ(theirs.text, mine.text) << format << " in " << size;           \
    }                                                                          \
  } while (0)

TEST(LogLine, CommonConversionsAsTheRunTimeWritesThem) {
  EXPECT_AS_RUN_TIME("plain\r\n", 0);
  EXPECT_AS_RUN_TIME("", 0);
  EXPECT_AS_RUN_TIME("Execute @ lumokernel::CKernelEngine::DoUpdateTask.%d pass %d\r\n", 12,
                     -3);
  EXPECT_AS_RUN_TIME("%d|%i|%d|%i|%d", 0, -1, INT_MIN, INT_MAX, 7);
  EXPECT_AS_RUN_TIME("%u|%u|%lu|%ld|%li", 0u, 4294967295u, 3000000000ul, -5l, 12l);
  EXPECT_AS_RUN_TIME("%x|%X|%lx|%lX|%x", 0xdeadbeefu, 0xabc0u, 0x7fffffffu, 0u, 9u);
  EXPECT_AS_RUN_TIME("[%s][%s]%s", "", "a::b", "\xCA\xC7\xB7\xF1");
  EXPECT_AS_RUN_TIME("100%% of %s%%", "it");
  EXPECT_AS_RUN_TIME("%s%d%s", "head ", 42, " tail");
}

TEST(LogLine, OtherConversionsAreLeftToTheRunTime) {
  char buffer[64];
  const char* left[] = {"%5d",  "%-d", "%05d", "%+d", "% d", "%.3s", "%c",  "%ls",
                        "%I64d", "%lld", "%hd", "%p",  "%f",  "%l%", "%*d", "x%"};
  for (const char* format : left) {
    EXPECT_EQ(kLeftToRunTime, Common(sizeof(buffer), format, 1, 2, 3).result) << format;
  }
  EXPECT_EQ(kLeftToRunTime, Common(64, "%d %s", 1, static_cast<const char*>(nullptr)).result);
  // A text already too long stays too long, whatever follows it.
  EXPECT_EQ(kTextTooLong, Common(4, "abcd%5d", 1).result);
  EXPECT_EQ(kTextTooLong, Common(0, "", 0).result);
}

TEST(LogLine, FolderPieces) {
  SYSTEMTIME t = {};
  t.wYear = 2015, t.wMonth = 2, t.wDay = 3, t.wHour = 4, t.wMinute = 5;
  t.wSecond = 6;
  EXPECT_EQ("2015-02-03-04-05-06_1234", format_folder_stamp(t, 1234));

  struct Case {
    const char* path;
    const char* file;
    const char* base;
  } cases[] = {
      {"C:\\p\\TesselClient.exe", "TesselClient.exe", "TesselClient"},
      {"C:\\p\\a.b.exe", "a.b.exe", "a.b"},
      {"C:\\p\\noext", "noext", "noext"},
      {"C:\\p.d\\noext", "noext", "noext"},
      {"C:\\p\\", "", ""},
      {"TesselClient.exe", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.file, file_name_part(c.path)) << c.path;
    EXPECT_EQ(c.base, module_base_name(c.path)) << c.path;
  }

  EXPECT_EQ("D:\\logs\\", log_base_dir("D:\\logs", "C:\\data\\"));
  EXPECT_EQ("D:\\logs\\", log_base_dir("D:\\logs\\", "C:\\data\\"));
  EXPECT_EQ("D:/logs/x\\", log_base_dir("D:/logs/x", "C:\\data\\"));
  EXPECT_EQ("C:\\data\\", log_base_dir("", "C:\\data\\"));

  EXPECT_EQ("D:\\a\\b", normalize_dir_path("D:/a/b/"));
  EXPECT_EQ("D:\\a\\b", normalize_dir_path("D:\\a\\b\\"));
  EXPECT_EQ("D:\\a\\b\\", normalize_dir_path("D:\\a\\b\\\\"));  // one only
  EXPECT_EQ("D:\\a", parent_dir("D:\\a\\b"));
  EXPECT_EQ("", parent_dir("b"));
}

TEST(LogLine, ModuleTagsAndRecords) {
  EXPECT_TRUE(is_valid_module_tag("lumokernel"));
  EXPECT_TRUE(is_valid_module_tag(std::string(63, 't').c_str()));
  EXPECT_FALSE(is_valid_module_tag(std::string(64, 't').c_str()));
  EXPECT_FALSE(is_valid_module_tag(std::string(300, 't').c_str()));
  EXPECT_FALSE(is_valid_module_tag(""));
  EXPECT_FALSE(is_valid_module_tag(nullptr));

  const log_param param = default_param(std::string(63, 'm'));
  EXPECT_EQ(408, param.size);
  EXPECT_EQ(std::string(63, 'm'), param_module(param));
  EXPECT_EQ(std::string(63, 'm'), param_name(param));
  EXPECT_EQ(1, param.level);
  EXPECT_EQ(1, param.output);
  EXPECT_EQ(1, param.control_type);
  EXPECT_EQ(1, control_threshold(param));
  EXPECT_EQ(4, param.control_value_size);
  EXPECT_TRUE(is_valid_param(param));

  // Fields without a terminator are read no further than themselves.
  log_param full = {};
  memset(full.module, 'x', sizeof(full.module));
  memset(full.name, 'y', sizeof(full.name));
  full.control_type = 5;
  EXPECT_EQ(std::string(260, 'x'), param_module(full));
  EXPECT_EQ(std::string(64, 'y'), param_name(full));
}

TEST(LogLine, MakesMissingParentsTopDown) {
  ScopedTempDir temp;
  const std::string deep = temp.path() + "a/b\\c/";
  create_directories(deep);
  EXPECT_TRUE(DirExists(temp.path() + "a\\b\\c"));
  create_directories(deep);  // already there: nothing changes
  EXPECT_TRUE(DirExists(temp.path() + "a\\b\\c"));

  // Nothing is made below a file.
  ASSERT_TRUE(testing_support::WriteFileBytes(temp.path() + "file", "x"));
  create_directories(temp.path() + "file\\sub\\deeper");
  EXPECT_FALSE(DirExists(temp.path() + "file\\sub"));
  create_directories("");
}

}  // namespace
