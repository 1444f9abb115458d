// The native codec wrappers a Java callback may still name by raw address.
// A Java codec's callback keeps its wrapper's address and may deliver after
// the wrapper is gone; the static natives deliver only to wrappers still
// registered, and a wrapper's end waits for a delivery under way.
//
//   LiveWrappers<MyWrapper>& live = LiveWrappers<MyWrapper>::Get();
//   live.Add(this);                                  // constructor
//   live.Remove(this);                               // destructor
//   if (!live.RunIfAlive(address, [&](MyWrapper* w) { w->Deliver(...); })) Warn();
#ifndef JNI_VIDEO_INTERNAL_LIVE_WRAPPERS_H_
#define JNI_VIDEO_INTERNAL_LIVE_WRAPPERS_H_

#include <mutex>
#include <set>

namespace vrtc {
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

  void Add(const Wrapper* wrapper) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(wrapper);
  }

  void Remove(const Wrapper* wrapper) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(wrapper);
  }

  // Runs `deliver(wrapper)` while the wrapper cannot end; false, without
  // running it, when `wrapper` names no live wrapper.
  template <typename Deliver>
  bool RunIfAlive(Wrapper* wrapper, Deliver deliver) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (live_.count(wrapper) == 0) return false;
    deliver(wrapper);
    return true;
  }

 private:
  LiveWrappers() = default;

  std::mutex mutex_;
  std::set<const Wrapper*> live_;
};

}  // namespace internal
}  // namespace jni
}  // namespace vrtc

#endif  // JNI_VIDEO_INTERNAL_LIVE_WRAPPERS_H_
