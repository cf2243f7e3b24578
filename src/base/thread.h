#ifndef BASE_THREAD_H_
#define BASE_THREAD_H_

#include <windows.h>

#include <string>

#include "base/message_loop.h"
#include "base/scoped_handle.h"

namespace base {

// A named thread running a default message loop.
//
// Start() and Stop() are called by the thread that owns the object, never by
// the thread itself. message_loop() is null before Start() and after Stop().
// Stop() lets the thread run every task that is due, discards delayed tasks
// not yet due, and joins without a time limit; it returns at once for a
// thread that never started. Deleting a running thread object stops it.
class Thread {
 public:
  explicit Thread(const std::string& name);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Default options: default message loop, the system's default stack size.
  // False when the thread could not be created (or already runs).
  bool Start();
  void Stop();

  MessageLoop* message_loop() const { return message_loop_; }
  // 0 unless the thread runs.
  DWORD thread_id() const { return thread_id_; }
  bool IsRunning() const { return message_loop_ != nullptr; }
  const std::string& thread_name() const { return name_; }

 private:
  struct StartParams;
  static unsigned __stdcall ThreadMain(void* params);

  const std::string name_;
  MessageLoop* message_loop_;
  win::ScopedHandle thread_;
  DWORD thread_id_;
};

// Names the calling thread where debuggers and tools can see it.
void SetCurrentThreadName(const char* name);

}  // namespace base

#endif  // BASE_THREAD_H_
