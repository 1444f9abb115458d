// The base of the SDK clients' process-wide services: one instance per class,
// made on first access and kept until the process ends.
//
//   class DispatchConfig : public vexo::common::singleton<DispatchConfig> {
//     friend class vexo::common::singleton<DispatchConfig>;
//     DispatchConfig();  // only the accessor constructs it
//    public:
//     std::string getAccessUrl();
//   };
//   std::string url = DispatchConfig::instance().getAccessUrl();
//
// The first accesses may race: the instance is made under one process-wide
// lock and the pointer is checked again under it, so exactly one is made.
// Later accesses cost one acquire load. The instance is never destroyed, so
// it stays usable from other services' threads during process exit.
#ifndef VEXO_COMMON_SINGLETON_H_
#define VEXO_COMMON_SINGLETON_H_

#include <atomic>
#include <mutex>

namespace vexo {
namespace common {

namespace singleton_internal {
// One lock for every singleton's first construction. Recursive, because a
// constructor may reach another singleton's accessor.
inline std::recursive_mutex& ConstructionLock() {
  static std::recursive_mutex lock;
  return lock;
}
}  // namespace singleton_internal

template <typename T>
class singleton {
 public:
  static T& instance() {
    T* existing = instance_.load(std::memory_order_acquire);
    if (existing != nullptr) return *existing;
    std::lock_guard<std::recursive_mutex> lock(singleton_internal::ConstructionLock());
    existing = instance_.load(std::memory_order_relaxed);
    if (existing == nullptr) {
      existing = new T();
      instance_.store(existing, std::memory_order_release);
    }
    return *existing;
  }

  singleton(const singleton&) = delete;
  singleton& operator=(const singleton&) = delete;

 protected:
  singleton() = default;
  virtual ~singleton() = default;

 private:
  static std::atomic<T*> instance_;
};

template <typename T>
std::atomic<T*> singleton<T>::instance_{nullptr};

}  // namespace common
}  // namespace vexo

#endif  // VEXO_COMMON_SINGLETON_H_
