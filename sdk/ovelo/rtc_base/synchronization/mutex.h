// The lock of the audio engine library's runtime: one pthread mutex with
// default attributes (not recursive).
//
//   vrtc::ovelo::Mutex mutex_;
//   {
//     vrtc::ovelo::MutexLock lock(&mutex_);
//     pending_.push_back(std::move(task));
//   }
#ifndef SDK_OVELO_RTC_BASE_SYNCHRONIZATION_MUTEX_H_
#define SDK_OVELO_RTC_BASE_SYNCHRONIZATION_MUTEX_H_

#include <pthread.h>

namespace vrtc {
namespace ovelo {

class Mutex final {
 public:
  Mutex() { pthread_mutex_init(&mutex_, nullptr); }
  ~Mutex() { pthread_mutex_destroy(&mutex_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() { pthread_mutex_lock(&mutex_); }
  void Unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

class MutexLock final {
 public:
  explicit MutexLock(Mutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~MutexLock() { mutex_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_RTC_BASE_SYNCHRONIZATION_MUTEX_H_
