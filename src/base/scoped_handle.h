#ifndef BASE_SCOPED_HANDLE_H_
#define BASE_SCOPED_HANDLE_H_

#include <windows.h>

namespace base {
namespace win {

// Owns one kernel or file handle. Both NULL and INVALID_HANDLE_VALUE count
// as "no handle"; closing keeps the caller's last-error value.
class ScopedHandle {
 public:
  ScopedHandle() : handle_(nullptr) {}
  explicit ScopedHandle(HANDLE handle) : handle_(nullptr) { Set(handle); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Take()) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    Set(other.Take());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  bool IsValid() const { return IsValid(handle_); }
  HANDLE Get() const { return handle_; }

  void Set(HANDLE handle) {
    if (handle == handle_) return;
    Close();
    handle_ = IsValid(handle) ? handle : nullptr;
  }
  HANDLE Take() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void Close() {
    if (IsValid()) {
      DWORD last_error = ::GetLastError();
      ::CloseHandle(handle_);
      ::SetLastError(last_error);
    }
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

}  // namespace win
}  // namespace base

#endif  // BASE_SCOPED_HANDLE_H_
