// The native objects a Java callback may still name (the codec wrappers, the
// network monitors of both libraries). A Java callback outlives its native
// object and may deliver after the object is gone, or after another object
// took the freed one's address; so Java is handed an id that is never used
// twice, not an address. The static natives deliver only to an object whose
// id is still registered, and an object's end waits for a delivery to it
// under way.
//
// Deliveries run outside the registry's lock: different objects take
// deliveries at the same time; one object one after another.
//
//   LiveWrappers<MyWrapper>& live = LiveWrappers<MyWrapper>::Get();
//   const jlong id = live.Add(this);                 // constructor; give Java `id`
//   live.Remove(id);                                 // destructor
//   if (!live.RunIfAlive(id, [&](MyWrapper* w) { w->Deliver(...); })) Warn();
//
// The audio engine library includes it too; like the other header-only
// templates it follows the including library's namespace, so each library
// keeps registries of its own.
#ifndef JNI_INTERNAL_LIVE_WRAPPERS_H_
#define JNI_INTERNAL_LIVE_WRAPPERS_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace jni {
namespace internal {

template <typename Wrapper>
class LiveWrappers {
 public:
  // One registry per wrapper type for the process (never destroyed, so
  // output arriving during process exit still finds it).
  static LiveWrappers& Get() {
    static auto* registry = new LiveWrappers();
    return *registry;
  }

  // Registers `wrapper` under a new id (never 0, never reused).
  int64_t Add(Wrapper* wrapper) {
    auto entry = std::make_shared<Entry>();
    entry->wrapper = wrapper;
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t id = ++last_id_;
    live_.emplace(id, std::move(entry));
    return id;
  }

  // After it returns no delivery to `id` runs or starts. Must not be called
  // from inside a delivery to the same id.
  void Remove(int64_t id) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = live_.find(id);
      if (it == live_.end()) return;
      entry = std::move(it->second);
      live_.erase(it);
    }
    // Waits for a delivery under way; later ones find the entry ended.
    std::lock_guard<std::mutex> delivering(entry->delivery);
    entry->wrapper = nullptr;
  }

  // Runs `deliver(wrapper)` while the wrapper cannot end; false, without
  // running it, when `id` names no live wrapper.
  template <typename Deliver>
  bool RunIfAlive(int64_t id, Deliver deliver) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = live_.find(id);
      if (it == live_.end()) return false;
      entry = it->second;
    }
    std::lock_guard<std::mutex> delivering(entry->delivery);
    if (entry->wrapper == nullptr) return false;
    deliver(entry->wrapper);
    return true;
  }

 private:
  struct Entry {
    std::mutex delivery;
    Wrapper* wrapper = nullptr;  // null once removed
  };

  LiveWrappers() = default;

  std::mutex mutex_;
  int64_t last_id_ = 0;
  std::map<int64_t, std::shared_ptr<Entry>> live_;
};

}  // namespace internal
}  // namespace jni
}  // namespace vrtc

#endif  // JNI_INTERNAL_LIVE_WRAPPERS_H_
