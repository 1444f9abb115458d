// vrtc::VideoTrack: a video track over a video track source. Sinks given to
// the track are recorded and passed on to the source; a disabled track keeps
// its sinks but asks the source for black frames, and tells the send
// stream's pause observer.
//
//   rtc::scoped_refptr<vrtc::VideoTrack> track =
//       vrtc::VideoTrack::Create("cam", source, worker_thread);
//   track->AddOrUpdateSink(&renderer, rtc::VideoSinkWants());  // worker thread
//   track->set_enabled(false);  // the renderer now gets black frames
//
// The sink operations run on the worker thread (the track proxy puts them
// there); set_enabled and set_track_status_observer hop to it themselves, so
// the recorded wants and the pause observer are only touched there. The
// process-wide count of sinks attached to video tracks
// (VexoGlobalEventMonitor) follows the sinks recorded here.
#ifndef PC_VIDEO_TRACK_H_
#define PC_VIDEO_TRACK_H_

#include <string>

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "media/base/video_source_base.h"
#include "pc/media_stream_track.h"
#include "rtc_base/thread.h"

namespace vrtc {

class VideoTrack : public MediaStreamTrack<VideoTrackInterface>,
                   public rtc::VideoSourceBase,
                   public ObserverInterface {
 public:
  // `source` must not be null.
  static rtc::scoped_refptr<VideoTrack> Create(const std::string& id,
                                               const rtc::scoped_refptr<VideoTrackSourceInterface>& source,
                                               rtc::Thread* worker_thread);

  VideoTrack(const VideoTrack&) = delete;
  VideoTrack& operator=(const VideoTrack&) = delete;

  // Worker thread.
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override;

  std::string kind() const override;
  bool set_enabled(bool enable) override;
  void set_track_status_observer(VideoPauseStatusObserver* observer) override;
  VideoTrackSourceInterface* GetSource() const override { return video_source_.get(); }
  ContentHint content_hint() const override { return content_hint_; }
  void set_content_hint(ContentHint hint) override;

 protected:
  VideoTrack(const std::string& id, const rtc::scoped_refptr<VideoTrackSourceInterface>& source,
             rtc::Thread* worker_thread);
  ~VideoTrack() override;

 private:
  // The source changed.
  void OnChanged() override;

  VideoPauseStatusObserver* pause_observer_ = nullptr;
  rtc::Thread* const worker_thread_;
  const rtc::scoped_refptr<VideoTrackSourceInterface> video_source_;
  ContentHint content_hint_ = ContentHint::kNone;
};

}  // namespace vrtc

#endif  // PC_VIDEO_TRACK_H_
