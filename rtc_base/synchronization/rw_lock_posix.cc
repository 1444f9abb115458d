/*
 * Supplies RWLockWrapper's platform factory as a pthread read-write lock; Create() hands a lock
 * out only after pthread_rwlock_init has succeeded.
 */
#include "rtc_base/synchronization/rw_lock_posix.h"

namespace vrtc {

// The factory is defined here, so callers get the POSIX form without naming it.
RWLockWrapper* RWLockWrapper::Create() { return RWLockPosix::Create(); }

RWLockPosix::RWLockPosix() : lock_() {}

RWLockPosix::~RWLockPosix() { pthread_rwlock_destroy(&lock_); }

RWLockPosix* RWLockPosix::Create() {
  RWLockPosix* lock = new RWLockPosix();
  if (!lock->Init()) {
    // Never initialised, so the destructor's destroy call must not run on it.
    ::operator delete(lock);
    return nullptr;
  }
  return lock;
}

bool RWLockPosix::Init() { return pthread_rwlock_init(&lock_, nullptr) == 0; }

void RWLockPosix::LockExclusive() { pthread_rwlock_wrlock(&lock_); }
// pthread_rwlock_unlock releases either kind of hold, so both unlocks make the same call.
void RWLockPosix::UnlockExclusive() { pthread_rwlock_unlock(&lock_); }
void RWLockPosix::LockShared() { pthread_rwlock_rdlock(&lock_); }
void RWLockPosix::UnlockShared() { pthread_rwlock_unlock(&lock_); }

}  // namespace vrtc
