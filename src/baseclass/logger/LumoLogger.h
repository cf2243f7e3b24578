#ifndef BASECLASS_LOGGER_LUMOLOGGER_H_
#define BASECLASS_LOGGER_LUMOLOGGER_H_

#include <stddef.h>
#include <stdint.h>

namespace zin {
namespace logger {

// Higher is more severe; a level passes a minimum when it is at least that
// minimum (signed comparison). Other values are allowed and print no word.
enum log_level : int32_t {
  LOG_DEBUG = 1,
  LOG_WARN = 2,
  LOG_ERROR = 3,
  LOG_FATAL = 4,
};

enum log_output : int32_t {
  LOG_OUTPUT_FILE = 1,
  LOG_OUTPUT_DEBUGGER = 4,
};

enum log_control : int32_t {
  CONTROL_COUNT = 1,
  CONTROL_SIZE = 2,
};

// The configuration of one module tag: a flat record without pointers, so
// it is copied whole into the work posted to the print thread.
struct log_param {
  int32_t size;                     // 408
  char module[260];                 // the module tag
  int32_t level;                    // a log_level
  int32_t output;                   // log_output bits
  char name[64];                    // channel name; file output needs one
  int32_t control_type;             // a log_control
  unsigned char control_value[64];  // the threshold: int32, little-endian
  int32_t control_value_size;       // 4
};

static_assert(sizeof(log_param) == 408, "log_param is a fixed 408-byte record");
static_assert(offsetof(log_param, module) == 4, "log_param layout");
static_assert(offsetof(log_param, level) == 264, "log_param layout");
static_assert(offsetof(log_param, output) == 268, "log_param layout");
static_assert(offsetof(log_param, name) == 272, "log_param layout");
static_assert(offsetof(log_param, control_type) == 336, "log_param layout");
static_assert(offsetof(log_param, control_value) == 340, "log_param layout");
static_assert(offsetof(log_param, control_value_size) == 404, "log_param layout");

// The threshold held in the first four bytes of control_value.
int32_t control_threshold(const log_param& param);
// A record is accepted only when control_type, the FIRST BYTE of the
// threshold (as a signed 8-bit number) and control_value_size are all
// positive; thresholds such as 128 to 256 are therefore refused.
bool is_valid_param(const log_param& param);

// The logger behind g_logger, as both editions have it. TesselClient's
// logger object adds a close of one module's output after these (its
// CLumoLoggerImpl::close); XoKernel's has none, and nothing calls it
// through this interface.
class ILumoLogger {
 public:
  virtual ~ILumoLogger() {}
  virtual bool start() = 0;
  virtual bool stop() = 0;
  virtual bool configure(const log_param& param) = 0;
  // |text| is zero-terminated text in the ANSI code page.
  virtual bool print(const char* module, log_level level, const char* text) = 0;
  virtual bool is_open() = 0;
  virtual log_level get_level() = 0;
};

// The number of bytes log_print formats into (the text and its terminating
// zero); each edition of the host links its own value.
extern const size_t kLogPrintBufferSize;
// log_print_debug's buffer, the same in every edition.
const size_t kLogPrintDebugBufferSize = 32768;

}  // namespace logger
}  // namespace zin

// The logger in use, or null. Set and cleared on the main thread while no
// other thread logs; read without a lock.
extern zin::logger::ILumoLogger* g_logger;

// The front end: filter on the calling thread, format (printf conventions of
// the system's run time), convert UTF-8 to the ANSI code page and hand the
// text to g_logger. False when nothing was handed on. Formats carry their
// own line end.
bool is_log_open();
bool log_print(const char* module, zin::logger::log_level level,
               const char* format, ...) __attribute__((format(ms_printf, 3, 4)));
bool log_print_debug(const char* module, const char* format, ...)
    __attribute__((format(ms_printf, 2, 3)));

#endif  // BASECLASS_LOGGER_LUMOLOGGER_H_
