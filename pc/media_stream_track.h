// vrtc::MediaStreamTrack: what audio and video tracks share (id, enabled flag,
// live or ended state and the observers told of changes).
//
//   class AudioTrack : public vrtc::MediaStreamTrack<vrtc::AudioTrackInterface> { ... };
//   track->set_enabled(false);  // true, observers notified
//   track->set_enabled(false);  // false, nobody notified
#ifndef PC_MEDIA_STREAM_TRACK_H_
#define PC_MEDIA_STREAM_TRACK_H_

#include <string>

#include "api/media_stream_interface.h"
#include "api/notifier.h"

namespace vrtc {

template <typename T>
class MediaStreamTrack : public Notifier<T> {
 public:
  using TrackState = typename T::TrackState;

  std::string id() const override { return id_; }
  bool enabled() const override { return enabled_; }
  bool set_enabled(bool enable) override {
    const bool changed = enabled_ != enable;
    enabled_ = enable;
    if (changed) Notifier<T>::FireOnChanged();
    return changed;
  }
  TrackState state() const override { return state_; }

 protected:
  explicit MediaStreamTrack(const std::string& id) : id_(id) {}

  // True when the state changed (observers are then notified).
  bool set_state(TrackState new_state) {
    const bool changed = state_ != new_state;
    state_ = new_state;
    if (changed) Notifier<T>::FireOnChanged();
    return changed;
  }

 private:
  bool enabled_ = true;
  std::string id_;
  TrackState state_ = T::kLive;
};

}  // namespace vrtc

#endif  // PC_MEDIA_STREAM_TRACK_H_
