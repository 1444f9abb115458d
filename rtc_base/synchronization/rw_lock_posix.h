// The POSIX form of vrtc::RWLockWrapper; use RWLockWrapper::Create().
#ifndef RTC_BASE_SYNCHRONIZATION_RW_LOCK_POSIX_H_
#define RTC_BASE_SYNCHRONIZATION_RW_LOCK_POSIX_H_

#include <pthread.h>

#include "rtc_base/synchronization/rw_lock_wrapper.h"

namespace vrtc {

class RWLockPosix : public RWLockWrapper {
 public:
  // Null when pthread_rwlock_init fails.
  static RWLockPosix* Create();
  ~RWLockPosix() override;

  void LockExclusive() override;
  void UnlockExclusive() override;
  void LockShared() override;
  void UnlockShared() override;

 private:
  RWLockPosix();
  bool Init();

  pthread_rwlock_t lock_;
};

}  // namespace vrtc

#endif  // RTC_BASE_SYNCHRONIZATION_RW_LOCK_POSIX_H_
