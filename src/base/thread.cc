#include "base/thread.h"

#include <process.h>

#include <string>

#include "base/sys_string_conversions.h"

namespace base {

struct Thread::StartParams {
  MessageLoop* loop;
  std::string name;
};

Thread::Thread(const std::string& name)
    : name_(name), message_loop_(nullptr), thread_id_(0) {}

Thread::~Thread() { Stop(); }

bool Thread::Start() {
  if (message_loop_) return false;
  MessageLoop* loop = new MessageLoop();
  if (!loop->can_wait()) {
    delete loop;
    return false;
  }
  StartParams* params = new StartParams{loop, name_};
  unsigned id = 0;
  // _beginthreadex, not CreateThread: the static run time sets up its
  // per-thread data this way.
  HANDLE handle = reinterpret_cast<HANDLE>(
      ::_beginthreadex(nullptr, 0, &Thread::ThreadMain, params, 0, &id));
  if (!handle) {
    delete params;
    delete loop;
    return false;
  }
  thread_.Set(handle);
  thread_id_ = id;
  message_loop_ = loop;
  return true;
}

void Thread::Stop() {
  if (!message_loop_) return;
  MessageLoop* loop = message_loop_;
  loop->PostTask(Location("base::Thread::Stop", __FILE__),
                 MakeClosure([loop] { loop->QuitWhenIdle(); }));
  ::WaitForSingleObject(thread_.Get(), INFINITE);
  thread_.Close();
  message_loop_ = nullptr;
  thread_id_ = 0;
  delete loop;
}

unsigned __stdcall Thread::ThreadMain(void* raw) {
  StartParams* params = static_cast<StartParams*>(raw);
  MessageLoop* loop = params->loop;
  SetCurrentThreadName(params->name.c_str());
  delete params;
  loop->Run();
  return 0;
}

namespace {

// The debugger convention for thread names (older than SetThreadDescription).
const DWORD kSetThreadNameException = 0x406D1388;

#pragma pack(push, 8)
struct ThreadNameInfo {
  DWORD type;  // 0x1000
  LPCSTR name;
  DWORD thread_id;  // -1: the calling thread
  DWORD flags;
};
#pragma pack(pop)

LONG CALLBACK SwallowThreadNameException(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == kSetThreadNameException)
    return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

typedef HRESULT(WINAPI* SetThreadDescriptionFn)(HANDLE, PCWSTR);

}  // namespace

void SetCurrentThreadName(const char* name) {
  // Windows 10 and later keep the name with the thread; looked up at run
  // time so the program still starts on Windows XP.
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  SetThreadDescriptionFn set_description =
      kernel32 ? reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
                     ::GetProcAddress(kernel32, "SetThreadDescription")))
               : nullptr;
  if (set_description)
    set_description(::GetCurrentThread(), SysMultiByteToWide(name, CP_UTF8).c_str());

  // An attached debugger reads the name from this exception. Without one
  // nothing would catch it, so it is raised only under a debugger, with a
  // handler that resumes should the debugger pass it back.
  if (!::IsDebuggerPresent()) return;
  ThreadNameInfo info = {0x1000, name, static_cast<DWORD>(-1), 0};
  PVOID handler = ::AddVectoredExceptionHandler(1, &SwallowThreadNameException);
  ::RaiseException(kSetThreadNameException, 0, sizeof(info) / sizeof(ULONG_PTR),
                   reinterpret_cast<const ULONG_PTR*>(&info));
  if (handler) ::RemoveVectoredExceptionHandler(handler);
}

}  // namespace base
