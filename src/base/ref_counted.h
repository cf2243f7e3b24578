#ifndef BASE_REF_COUNTED_H_
#define BASE_REF_COUNTED_H_

#include <windows.h>

#include <utility>

namespace base {

// Thread-safe intrusive reference count. A derived class makes its destructor
// private and befriends RefCountedThreadSafe<T> so only Release() deletes it.
template <class T>
class RefCountedThreadSafe {
 public:
  void AddRef() const { ::InterlockedIncrement(&ref_count_); }
  void Release() const {
    if (::InterlockedDecrement(&ref_count_) == 0)
      delete static_cast<const T*>(this);
  }
  bool HasOneRef() const {
    return ::InterlockedCompareExchange(&ref_count_, 0, 0) == 1;
  }

 protected:
  RefCountedThreadSafe() : ref_count_(0) {}
  ~RefCountedThreadSafe() {}

 private:
  RefCountedThreadSafe(const RefCountedThreadSafe&) = delete;
  RefCountedThreadSafe& operator=(const RefCountedThreadSafe&) = delete;

  mutable volatile LONG ref_count_;
};

// Holds one counted reference to a RefCountedThreadSafe object.
template <class T>
class scoped_refptr {
 public:
  scoped_refptr() : ptr_(nullptr) {}
  scoped_refptr(T* p) : ptr_(p) {  // NOLINT: implicit like a pointer
    if (ptr_) ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr& other) : scoped_refptr(other.ptr_) {}
  template <class U>
  scoped_refptr(const scoped_refptr<U>& other) : scoped_refptr(other.get()) {}
  scoped_refptr(scoped_refptr&& other) noexcept : ptr_(other.ptr_) {
    other.ptr_ = nullptr;
  }
  ~scoped_refptr() {
    if (ptr_) ptr_->Release();
  }

  scoped_refptr& operator=(scoped_refptr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_;
};

}  // namespace base

#endif  // BASE_REF_COUNTED_H_
