// The logging front end: filtering, formatting limits, conversion.
#include <windows.h>

#include <string>
#include <vector>

#include "baseclass/logger/LumoLogger.h"
#include "gtest/gtest.h"
#include "support/capture_logger.h"

namespace {

using testing_support::CaptureLogger;
using zin::logger::log_level;

TEST(LogFront, NothingIsLoggedWithoutALogger) {
  ASSERT_EQ(nullptr, g_logger);
  EXPECT_FALSE(is_log_open());
  // Without g_logger, even a fatal line is refused.
  EXPECT_FALSE(log_print("lumokernel", zin::logger::LOG_FATAL, "x\r\n"));
  EXPECT_FALSE(log_print_debug("lumokernel", "x\r\n"));
}

TEST(LogFront, ClosedLoggerFormatsNothing) {
  CaptureLogger logger(/*open=*/false);
  EXPECT_FALSE(is_log_open());
  // A bad pointer behind %s would fault if the text were formatted.
  const char* bad = reinterpret_cast<const char*>(16);
  // Address 16 faults if read, so a false result with no crash and no print call shows the closed
  // check happens before any formatting.
  EXPECT_FALSE(log_print("lumokernel", zin::logger::LOG_FATAL, "%s", bad));
  EXPECT_FALSE(log_print_debug("lumokernel", "%s", bad));
  EXPECT_EQ(0, logger.print_calls());
}

TEST(LogFront, LevelsBelowTheMinimumAreDropped) {
  struct Case {
    log_level minimum;
    int level;
    bool handed_on;
  } cases[] = {
      {zin::logger::LOG_WARN, 1, false}, {zin::logger::LOG_WARN, 2, true},
      {zin::logger::LOG_WARN, 3, true},  {zin::logger::LOG_WARN, 4, true},
      {zin::logger::LOG_DEBUG, 0, false}, {zin::logger::LOG_DEBUG, -1, false},
      {zin::logger::LOG_DEBUG, 1, true},  {zin::logger::LOG_DEBUG, 5, true},
  };
  for (const Case& c : cases) {
    CaptureLogger logger(true, c.minimum);
    EXPECT_EQ(c.handed_on,
              log_print("lumokernel", static_cast<log_level>(c.level), "m\r\n"))
        << "minimum " << c.minimum << " level " << c.level;
    EXPECT_EQ(c.handed_on ? 1 : 0, logger.print_calls());
  }
  CaptureLogger warn_minimum(true, zin::logger::LOG_WARN);
  // The debug shortcut logs at the debug level, which is below a WARN minimum, so it is refused.
  EXPECT_FALSE(log_print_debug("lumokernel", "m\r\n"));
}

TEST(LogFront, EmptyModuleOrFormatIsRefused) {
  CaptureLogger logger;
  EXPECT_FALSE(log_print("", zin::logger::LOG_DEBUG, "x"));
  EXPECT_FALSE(log_print(nullptr, zin::logger::LOG_DEBUG, "x"));
  const char* empty = "";
  EXPECT_FALSE(log_print_debug("lumokernel", empty));
  EXPECT_FALSE(log_print_debug("lumokernel", nullptr));
  // Every refused call in this test stops before the logger is reached.
  EXPECT_EQ(0, logger.print_calls());
}

TEST(LogFront, FormatsAndHandsOnTheLine) {
  CaptureLogger logger;
  EXPECT_TRUE(log_print("lumokernel", zin::logger::LOG_ERROR,
                        "Execute @ %s.%d\r\n", "a::b", 42));
  EXPECT_TRUE(log_print_debug("lumokernel", "%u-%s\n", 7u, "z"));
  // A conversion met after others starts the run time's formatter from the
  // first value again.
  const char* volatile none = nullptr;
  EXPECT_TRUE(log_print_debug("lumokernel", "%d %5d %s %-3s|%c %I64d %s", 1, 2, "x", "y", 'c',
                              static_cast<long long>(1) << 40, none));
  const std::vector<CaptureLogger::Line> lines = logger.lines();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("lumokernel", lines[0].module);
  EXPECT_EQ(zin::logger::LOG_ERROR, lines[0].level);
  EXPECT_EQ("Execute @ a::b.42\r\n", lines[0].text);
  EXPECT_EQ(zin::logger::LOG_DEBUG, lines[1].level);
  EXPECT_EQ("7-z\n", lines[1].text);
  // Each conversion takes the next value in order: "1", then 2 padded to five, "x", "y" padded to
  // three, 'c', 1 shifted left 40 bits is 1099511627776, and the null string prints as "(null)".
  EXPECT_EQ("1     2 x y  |c 1099511627776 (null)", lines[2].text);
}

TEST(LogFront, TextUpTo32767BytesFitsTheBuffer) {
  CaptureLogger logger;
  const std::string fits(32767, 'x');
  const std::string too_long(32768, 'x');
  EXPECT_TRUE(log_print("lumokernel", zin::logger::LOG_DEBUG, "%s", fits.c_str()));
  EXPECT_TRUE(log_print_debug("lumokernel", "%s", fits.c_str()));
  // Refused texts are not handed on at all, so only the two fitting texts reach the logger.
  EXPECT_FALSE(log_print("lumokernel", zin::logger::LOG_DEBUG, "%s", too_long.c_str()));
  EXPECT_FALSE(log_print_debug("lumokernel", "%s", too_long.c_str()));
  const std::vector<std::string> texts = logger.texts();
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ(fits, texts[0]);
  EXPECT_EQ(fits, texts[1]);
  // Short or long, the values come out whole and in order.
  for (size_t size : {1u, 1021u, 1022u, 1023u, 1024u, 5000u, 32766u}) {
    const std::string body(size, 'y');
    EXPECT_TRUE(log_print("lumokernel", zin::logger::LOG_DEBUG, "%s%d", body.c_str(), 7));
    EXPECT_TRUE(log_print_debug("lumokernel", "%d%s", 8, body.c_str()));
    const std::vector<std::string> now = logger.texts();
    ASSERT_LE(2u, now.size());
    EXPECT_EQ(body + "7", now[now.size() - 2]) << size;
    EXPECT_EQ("8" + body, now.back()) << size;
  }
}

TEST(LogFront, Utf8MessagesReachTheLoggerInTheAnsiCodePage) {
  CaptureLogger logger;
  // "是否显示窗口:%d\n"
  EXPECT_TRUE(log_print_debug(
      "lumokernel",
      "\xE6\x98\xAF\xE5\x90\xA6\xE6\x98\xBE\xE7\xA4\xBA\xE7\xAA\x97\xE5\x8F\xA3:%d\n", 0));
  const std::string expected =
      ::GetACP() == 936 ? "\xCA\xC7\xB7\xF1\xCF\xD4\xCA\xBE\xB4\xB0\xBF\xDA:0\n"
                        : "??????:0\n";
  ASSERT_EQ(1u, logger.texts().size());
  EXPECT_EQ(expected, logger.texts()[0]);
}

TEST(LogParam, FirstByteOfTheThresholdDecidesValidity) {
  struct Case {
    int32_t control_type, threshold, value_size;
    bool valid;
  } cases[] = {
      {1, 1, 4, true},    {1, 127, 4, true},  {2, 257, 4, true},
      {1, 300, 4, true},  {1, 0, 4, false},   {1, 128, 4, false},
      {1, 200, 4, false}, {1, 256, 4, false}, {1, 512, 4, false},
      {0, 1, 4, false},   {-1, 1, 4, false},  {1, 1, 0, false},
      {1, -255, 4, true},
  };
  for (const Case& c : cases) {
    zin::logger::log_param param = {};
    param.size = sizeof(param);
    param.control_type = c.control_type;
    const uint32_t t = static_cast<uint32_t>(c.threshold);
    // The threshold is stored least significant byte first, one byte per element.
    for (int i = 0; i < 4; ++i) param.control_value[i] = (t >> (8 * i)) & 0xFF;
    param.control_value_size = c.value_size;
    EXPECT_EQ(c.valid, zin::logger::is_valid_param(param)) << c.threshold;
    // control_threshold reads back the whole 32-bit value, valid or not, so -255 comes back as
    // -255.
    EXPECT_EQ(c.threshold, zin::logger::control_threshold(param));
  }
}

}  // namespace
