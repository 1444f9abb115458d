// Weak references: a posted task, a callback or a later call that holds an
// rtc::WeakPointer<T> finds out that its target is gone instead of following
// a dangling pointer. The target holds an rtc::WeakPointerFactory<T> as its
// last member (so it is destroyed first); every weak pointer shares a small
// reference-counted validity flag with the factory, which the factory's
// destruction turns invalid.
//
//   class Port {
//    public:
//     void ScheduleCheck() {
//       rtc::WeakPointer<Port> weak = weak_factory_.GetWeakPointer();
//       queue_->PostTask([weak] {
//         if (Port* port = weak.Get()) port->Check();   // run on the owner's queue
//       });
//     }
//    private:
//     rtc::WeakPointerFactory<Port> weak_factory_{this};
//   };
//
// Threads: weak pointers may be copied, carried into tasks and destroyed on
// any thread (the reference count is atomic). The validity bit is not
// synchronised: the factory's destruction, Invalidate(), GetWeakPointer() and
// every Get() or truth test must run on the one thread or task queue that
// owns the target, so a task carrying a weak pointer runs there.
#ifndef RTC_BASE_WEAK_POINTER_H_
#define RTC_BASE_WEAK_POINTER_H_

#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/ref_counted_object.h"

namespace rtc {
namespace internal {

class WeakReference {
 public:
  // The validity flag shared by an owner and its weak references. Made valid,
  // turned invalid at most once, never valid again.
  class Flag : public RefCountInterface {
   public:
    Flag() = default;
    bool IsValid() const { return valid_; }
    void Invalidate() { valid_ = false; }

   protected:
    ~Flag() override = default;

   private:
    // Plain: only the owner's sequence reads or writes it.
    bool valid_ = true;
  };

  WeakReference() = default;
  explicit WeakReference(const scoped_refptr<Flag>& flag) : flag_(flag) {}

  // A flag is held and it is still valid.
  bool IsValid() const { return flag_ != nullptr && flag_->IsValid(); }

 private:
  scoped_refptr<Flag> flag_;
};

class WeakReferenceOwner {
 public:
  WeakReferenceOwner() = default;
  ~WeakReferenceOwner() { Invalidate(); }
  WeakReferenceOwner(const WeakReferenceOwner&) = delete;
  WeakReferenceOwner& operator=(const WeakReferenceOwner&) = delete;

  // A reference to the current flag. When no weak reference shares the flag
  // (or there is none yet) a fresh valid one replaces it, so references
  // handed out after an Invalidate() are valid again.
  WeakReference GetRef() const {
    if (!HasOutstandingRefs()) flag_ = new RefCountedObject<WeakReference::Flag>();
    return WeakReference(scoped_refptr<WeakReference::Flag>(flag_));
  }

  // Some weak reference shares the owner's flag.
  bool HasOutstandingRefs() const {
    return flag_ != nullptr && !flag_->HasOneRef();
  }

  // Turns the current flag invalid and lets go of it; harmless when no flag is
  // held. References already handed out keep the invalid flag alive.
  void Invalidate() {
    if (flag_ == nullptr) return;
    flag_->Invalidate();
    flag_ = nullptr;
  }

 private:
  mutable scoped_refptr<RefCountedObject<WeakReference::Flag>> flag_;
};

}  // namespace internal

template <typename T>
class WeakPointerFactory;

template <typename T>
class WeakPointer {
 public:
  WeakPointer() = default;

  // The target while its factory lives, otherwise null. Owner's sequence only.
  T* Get() const { return reference_.IsValid() ? target_ : nullptr; }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  // True when the flag is valid and the target is not null.
  explicit operator bool() const { return Get() != nullptr; }

  void reset() {
    reference_ = internal::WeakReference();
    target_ = nullptr;
  }

 private:
  friend class WeakPointerFactory<T>;
  WeakPointer(const internal::WeakReference& reference, T* target)
      : reference_(reference), target_(target) {}

  internal::WeakReference reference_;
  T* target_ = nullptr;
};

template <typename T>
class WeakPointerFactory {
 public:
  explicit WeakPointerFactory(T* target) : target_(target) {}
  // The target is cleared before the owner invalidates the flag.
  ~WeakPointerFactory() { target_ = nullptr; }
  WeakPointerFactory(const WeakPointerFactory&) = delete;
  WeakPointerFactory& operator=(const WeakPointerFactory&) = delete;

  WeakPointer<T> GetWeakPointer() { return WeakPointer<T>(owner_.GetRef(), target_); }

  // Invalidates every weak pointer handed out so far; later ones are valid.
  void InvalidateWeakPointers() { owner_.Invalidate(); }
  bool HasWeakPointers() const { return owner_.HasOutstandingRefs(); }

 private:
  internal::WeakReferenceOwner owner_;
  T* target_;
};

// The Java API asks for the stack traces of registered threads; no thread is
// registered, so this takes and releases its own spin lock and prints nothing.
void PrintStackTracesOfRegisteredThreads();

namespace internal {
// The lock word PrintStackTracesOfRegisteredThreads takes, for tests.
int RegisteredThreadsLockWordForTesting();
}  // namespace internal

}  // namespace rtc

#endif  // RTC_BASE_WEAK_POINTER_H_
