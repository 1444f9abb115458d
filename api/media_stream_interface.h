// Tracks and streams of the peer-connection API: what a sender sends and a
// receiver produces.
//
//   if (receiver->track()->kind() == vrtc::MediaStreamTrackInterface::kVideoKind) ...
//   track->set_enabled(false);
#ifndef API_MEDIA_STREAM_INTERFACE_H_
#define API_MEDIA_STREAM_INTERFACE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

class MediaStreamTrackInterface : public rtc::RefCountInterface {
 public:
  enum TrackState : int32_t { kLive = 0, kEnded = 1 };

  static constexpr char kAudioKind[] = "audio";
  static constexpr char kVideoKind[] = "video";

  virtual std::string kind() const = 0;
  virtual std::string id() const = 0;
  virtual bool enabled() const = 0;
  virtual bool set_enabled(bool enable) = 0;
  virtual TrackState state() const = 0;

 protected:
  ~MediaStreamTrackInterface() override = default;
};

class MediaStreamInterface : public rtc::RefCountInterface {
 public:
  virtual std::string id() const = 0;
  virtual std::vector<rtc::scoped_refptr<MediaStreamTrackInterface>> GetTracks() const = 0;

 protected:
  ~MediaStreamInterface() override = default;
};

}  // namespace vrtc

#endif  // API_MEDIA_STREAM_INTERFACE_H_
