// A reader-writer lock: many readers or one writer.
//
//   std::unique_ptr<vrtc::RWLockWrapper> lock(vrtc::RWLockWrapper::Create());
//   {
//     vrtc::ReadLockScoped read(*lock);    // shared with other readers
//     ...
//   }
//   {
//     vrtc::WriteLockScoped write(*lock);  // alone
//     ...
//   }
#ifndef RTC_BASE_SYNCHRONIZATION_RW_LOCK_WRAPPER_H_
#define RTC_BASE_SYNCHRONIZATION_RW_LOCK_WRAPPER_H_

namespace vrtc {

class RWLockWrapper {
 public:
  // A lock over the platform's read-write lock, or null when the platform
  // cannot create one. The caller owns it.
  static RWLockWrapper* Create();

  virtual ~RWLockWrapper() = default;

  virtual void LockExclusive() = 0;
  virtual void UnlockExclusive() = 0;
  virtual void LockShared() = 0;
  virtual void UnlockShared() = 0;
};

// Holds the lock shared for its lifetime.
class ReadLockScoped {
 public:
  explicit ReadLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.LockShared(); }
  ~ReadLockScoped() { lock_.UnlockShared(); }
  ReadLockScoped(const ReadLockScoped&) = delete;
  ReadLockScoped& operator=(const ReadLockScoped&) = delete;

 private:
  RWLockWrapper& lock_;
};

// Holds the lock exclusively for its lifetime.
class WriteLockScoped {
 public:
  explicit WriteLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.LockExclusive(); }
  ~WriteLockScoped() { lock_.UnlockExclusive(); }
  WriteLockScoped(const WriteLockScoped&) = delete;
  WriteLockScoped& operator=(const WriteLockScoped&) = delete;

 private:
  RWLockWrapper& lock_;
};

}  // namespace vrtc

#endif  // RTC_BASE_SYNCHRONIZATION_RW_LOCK_WRAPPER_H_
