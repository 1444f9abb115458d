// A lock that its holder may take again.
//
// Used where a call made under the lock can come back into code that takes
// the same lock (observers, signals). Every Enter() needs a matching Leave()
// on the same thread; prefer the scope object:
//
//   rtc::RecursiveLock lock;
//   {
//     rtc::RecursiveLockScope scope(&lock);
//     ...  // may call code that takes `lock` again
//   }
#ifndef RTC_BASE_SYNCHRONIZATION_RECURSIVE_LOCK_H_
#define RTC_BASE_SYNCHRONIZATION_RECURSIVE_LOCK_H_

#include <pthread.h>

namespace rtc {

class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Enter();
  void Leave();

 private:
  pthread_mutex_t mutex_;
};

// Holds `lock` from construction to destruction.
class RecursiveLockScope {
 public:
  explicit RecursiveLockScope(RecursiveLock* lock) : lock_(lock) { lock_->Enter(); }
  ~RecursiveLockScope() { lock_->Leave(); }
  RecursiveLockScope(const RecursiveLockScope&) = delete;
  RecursiveLockScope& operator=(const RecursiveLockScope&) = delete;

 private:
  RecursiveLock* const lock_;
};

}  // namespace rtc

#endif  // RTC_BASE_SYNCHRONIZATION_RECURSIVE_LOCK_H_
