#ifndef BASECLASS_LOGGER_LOGGEROBJECT_H_
#define BASECLASS_LOGGER_LOGGEROBJECT_H_

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/lock.h"
#include "base/ref_counted.h"
#include "baseclass/logger/LumoLogger.h"

namespace zin {
namespace logger {

// The "level" word of "lumolog.ini", compared byte for byte: "debug" 1,
// "warm" 2 (sic: "warn" is not a level word), "error" 3, "fatal" 4; anything
// else, "Debug" and "" included, 1.
log_level level_from_word(const char* word);

// The logger object over an edition's print task: it holds the open switch
// and the minimum level that the front end applies on the callers' threads,
// counts starts and stops, and forwards the rest to the print task, which
// it creates and holds for its whole life.
//
// PrintTask: reference counted, with start(), stop(), configure(),
// print(module, text, level) and set_enabled(bool). An edition whose print
// task closes single modules adds that to its own logger object.
// start, stop and the destructor run on the owning thread; print, is_open,
// get_level and configure on any thread.
template <class PrintTask>
class CLumoLogger : public ILumoLogger {
 public:
  ~CLumoLogger() override {
    // A logger deleted while started stops its print thread first, so the
    // thread never outlives its object or ends up joining itself.
    base::AutoLock hold(lock_);
    if (open_count_ > 0) task_->stop();
  }

  // The first start starts the print task and reports it; later ones give
  // true. Every start counts, also a failed one, so it is not retried.
  bool start() override {
    base::AutoLock hold(lock_);
    const bool started = open_count_ == 0 ? task_->start() : true;
    ++open_count_;
    return started;
  }
  // True when this stop ended the last outstanding start and the print task
  // has stopped. A stop without any start outstanding changes nothing and
  // also gives true: nothing runs that could be left behind.
  bool stop() override {
    base::AutoLock hold(lock_);
    if (open_count_ > 0 && --open_count_ > 0) return false;
    task_->stop();
    return true;
  }
  bool configure(const log_param& param) override {
    return task_->configure(param);
  }
  bool print(const char* module, log_level level, const char* text) override {
    return text && task_->print(module, std::string_view(text, base::TextLength(text)), level);
  }
  bool is_open() override { return opened_; }
  log_level get_level() override { return level_; }

  PrintTask* task() const { return task_.get(); }

 protected:
  CLumoLogger()
      : open_count_(0), task_(new PrintTask()), opened_(false), level_(LOG_DEBUG) {}

  // The switches read by the edition; once, from its constructor.
  void set_switches(bool opened, log_level level) {
    opened_ = opened;
    level_ = level;
    task_->set_enabled(opened);
  }

 private:
  base::Lock lock_;  // guards open_count_ and the task's start and stop
  int open_count_;
  base::scoped_refptr<PrintTask> task_;
  // Fixed by the constructor, read on any thread afterwards.
  bool opened_;
  log_level level_;
};

}  // namespace logger
}  // namespace zin

// The one logger object of the process, owned here; null at load. Written
// only by create_logger and destroy_logger, on the main thread.
extern zin::logger::ILumoLogger* g_logger_instance;

// The edition's logger object, made on the first call; the same on every
// later call. No lock: main thread only.
zin::logger::ILumoLogger* create_logger();
// When g_logger is set and its stop is the last one: clears g_logger, then
// deletes the logger object. Otherwise nothing changes.
void destroy_logger();

#endif  // BASECLASS_LOGGER_LOGGEROBJECT_H_
