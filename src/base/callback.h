#ifndef BASE_CALLBACK_H_
#define BASE_CALLBACK_H_

#include <type_traits>
#include <utility>

#include "base/ref_counted.h"

namespace base {

// The shared state behind a Closure: what to call and the bound copies.
class BindStateBase : public RefCountedThreadSafe<BindStateBase> {
 public:
  virtual void Run() = 0;

 protected:
  friend class RefCountedThreadSafe<BindStateBase>;
  BindStateBase() {}
  virtual ~BindStateBase() {}
};

// A copyable handle to a bound call without arguments. Copies share one
// bind state; the bound references go when the last copy goes.
class Closure {
 public:
  Closure() {}
  explicit Closure(BindStateBase* state) : state_(state) {}

  void Run() const { state_->Run(); }
  bool is_null() const { return !state_; }
  void Reset() { state_ = nullptr; }

 private:
  scoped_refptr<BindStateBase> state_;
};

namespace internal {

template <class F>
class LambdaBindState : public BindStateBase {
 public:
  explicit LambdaBindState(F&& f) : f_(std::move(f)) {}
  void Run() override { f_(); }

 private:
  ~LambdaBindState() override {}
  F f_;
};

}  // namespace internal

// Wraps any callable without arguments into a Closure.
template <class F>
Closure MakeClosure(F&& f) {
  using Stored = std::decay_t<F>;
  Stored copy(std::forward<F>(f));
  return Closure(new internal::LambdaBindState<Stored>(std::move(copy)));
}

// Binds a member function of a reference-counted object. The closure holds a
// reference to the object and copies of the arguments until it is destroyed.
template <class R, class C, class... Params, class Obj, class... Args>
Closure Bind(R (C::*method)(Params...), Obj* object, Args&&... args) {
  scoped_refptr<Obj> receiver(object);
  return MakeClosure(
      [receiver, method, args...]() mutable { ((*receiver).*method)(args...); });
}

template <class R, class C, class... Params, class Obj, class... Args>
Closure Bind(R (C::*method)(Params...), const scoped_refptr<Obj>& object,
             Args&&... args) {
  return Bind(method, object.get(), std::forward<Args>(args)...);
}

// Binds a free function with copies of its arguments.
template <class R, class... Params, class... Args>
Closure Bind(R (*function)(Params...), Args&&... args) {
  return MakeClosure([function, args...]() mutable { function(args...); });
}

}  // namespace base

#endif  // BASE_CALLBACK_H_
