#include "base/wake_signal.h"

namespace base {

WakeSignal::WakeSignal(Mechanism mechanism)
    : wait_on_address_(nullptr), wake_by_address_(nullptr), signalled_(0) {
  // Looked up at run time so that the programs still start on Windows XP.
  HMODULE kernelbase = mechanism == kBestAvailable
                           ? ::GetModuleHandleW(L"kernelbase.dll")
                           : nullptr;
  if (kernelbase) {
    wait_on_address_ = reinterpret_cast<WaitOnAddressFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernelbase, "WaitOnAddress")));
    wake_by_address_ = reinterpret_cast<WakeByAddressFn>(reinterpret_cast<void*>(
        ::GetProcAddress(kernelbase, "WakeByAddressSingle")));
  }
  if (!wait_on_address_ || !wake_by_address_) {
    wait_on_address_ = nullptr;
    wake_by_address_ = nullptr;
    event_.Set(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  }
}

void WakeSignal::Signal() {
  if (!wake_by_address_) {
    ::SetEvent(event_.Get());
    return;
  }
  ::InterlockedExchange(&signalled_, 1);
  wake_by_address_(const_cast<LONG*>(&signalled_));
}

void WakeSignal::Wait(DWORD timeout_ms) {
  if (!wait_on_address_) {
    ::WaitForSingleObject(event_.Get(), timeout_ms);
    return;
  }
  // Returns at once when the word is already 1: no signal is lost.
  LONG unsignalled = 0;
  if (signalled_ == 0)
    wait_on_address_(&signalled_, &unsignalled, sizeof(unsignalled), timeout_ms);
  ::InterlockedExchange(&signalled_, 0);
}

}  // namespace base
