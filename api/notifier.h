// vrtc::Notifier: the observer list of a track, source or stream. An object
// derives from Notifier<ItsInterface> and calls FireOnChanged() after it
// changed; every registered observer hears OnChanged().
//
//   class MySource : public vrtc::Notifier<vrtc::AudioSourceInterface> {
//     void End() { state_ = kEnded; FireOnChanged(); }
//   };
//   source->RegisterObserver(&track);
//
// Observers are not owned and may be registered more than once. A pass
// walks a copy of the list, so an observer may register or unregister
// itself or others from inside OnChanged() without disturbing the pass.
#ifndef API_NOTIFIER_H_
#define API_NOTIFIER_H_

#include <list>

#include "api/media_stream_interface.h"

namespace vrtc {

template <class T>
class Notifier : public T {
 public:
  Notifier() = default;

  void RegisterObserver(ObserverInterface* observer) override { observers_.push_back(observer); }

  // Removes the first entry equal to `observer` only.
  void UnregisterObserver(ObserverInterface* observer) override {
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
      if (*it == observer) {
        observers_.erase(it);
        return;
      }
    }
  }

  void FireOnChanged() {
    const std::list<ObserverInterface*> observers = observers_;
    for (ObserverInterface* observer : observers) observer->OnChanged();
  }

 protected:
  std::list<ObserverInterface*> observers_;
};

}  // namespace vrtc

#endif  // API_NOTIFIER_H_
