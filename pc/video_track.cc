/*
 * Wraps a video track source: sinks given to the track are recorded in its own VideoSourceBase
 * list and passed to the source with black frames requested while the track is disabled. Enabling
 * or disabling rewrites every recorded sink's wants on the worker and tells the pause observer
 * there. The track's state follows the source's through the observer hook.
 */
#include "pc/video_track.h"

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_event_monitor.h"

namespace vrtc {

rtc::scoped_refptr<VideoTrack> VideoTrack::Create(
    const std::string& id, const rtc::scoped_refptr<VideoTrackSourceInterface>& source,
    rtc::Thread* worker_thread) {
  return new rtc::RefCountedObject<VideoTrack>(id, source, worker_thread);
}

VideoTrack::VideoTrack(const std::string& id,
                       const rtc::scoped_refptr<VideoTrackSourceInterface>& source,
                       rtc::Thread* worker_thread)
    : MediaStreamTrack<VideoTrackInterface>(id), worker_thread_(worker_thread), video_source_(source) {
  // A null source stops the process here, before the track registers as its observer.
  RTC_CHECK(video_source_);
  video_source_->RegisterObserver(this);
}

// Sinks still recorded at destruction leave the process-wide count in one step, e.g. three left
// gives AddVideoSinks(-3), so the count stays balanced when sinks were never removed.
VideoTrack::~VideoTrack() {
  const int32_t attached = static_cast<int32_t>(sink_pairs().size());
  if (attached != 0) VexoGlobalEventMonitor::GetInstance()->AddVideoSinks(-attached);
  video_source_->UnregisterObserver(this);
}

std::string VideoTrack::kind() const { return kVideoKind; }

void VideoTrack::AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                                 const rtc::VideoSinkWants& wants) {
  // Only a sink not recorded yet is counted: updating the wants of a known
  // sink attaches nothing new.
  if (FindSinkPair(sink) == nullptr) VexoGlobalEventMonitor::GetInstance()->AddVideoSinks(1);
  // The wants are recorded as given; only the copy sent to the source carries black_frames, so
  // set_enabled can rebuild it from the stored wants.
  rtc::VideoSourceBase::AddOrUpdateSink(sink, wants);
  rtc::VideoSinkWants modified_wants = wants;
  modified_wants.black_frames = !enabled();
  video_source_->AddOrUpdateSink(sink, modified_wants);
}

void VideoTrack::RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) {
  // Only a sink the track recorded lowers the count, so removing an unknown sink leaves it
  // unchanged.
  if (FindSinkPair(sink) != nullptr) VexoGlobalEventMonitor::GetInstance()->AddVideoSinks(-1);
  rtc::VideoSourceBase::RemoveSink(sink);
  video_source_->RemoveSink(sink);
}

bool VideoTrack::set_enabled(bool enable) {
  // Runs on the worker, where the sinks and the observer are touched; each recorded sink is
  // re-sent with black_frames = !enable, so disabling turns every sink's request to black frames.
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("set_enabled"), [enable, this] {
    for (const SinkPair& pair : sink_pairs()) {
      rtc::VideoSinkWants modified_wants = pair.wants;
      modified_wants.black_frames = !enable;
      video_source_->AddOrUpdateSink(pair.sink, modified_wants);
    }
    if (pause_observer_ != nullptr) {
      // The observer may drop the last outside reference to the track.
      rtc::scoped_refptr<VideoTrack> keep_alive(this);
      pause_observer_->OnPauseStatusChanged(static_cast<VideoTrackInterface*>(this), enable);
    }
  });
  RTC_LOG(LS_INFO) << "Video Track :set_enabled:" << static_cast<const void*>(this)
                   << (enable ? " enable" : " disable");
  // The stored enabled flag changes only after the worker's part has finished; the base's result
  // is returned.
  return MediaStreamTrack<VideoTrackInterface>::set_enabled(enable);
}

void VideoTrack::set_track_status_observer(VideoPauseStatusObserver* observer) {
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("set_track_status_observer"),
                               [observer, this] { pause_observer_ = observer; });
}

void VideoTrack::set_content_hint(ContentHint hint) {
  // An unchanged hint notifies no observer.
  if (content_hint_ == hint) return;
  content_hint_ = hint;
  FireOnChanged();
}

void VideoTrack::OnChanged() {
  // Any source state other than ended, kInitializing included, makes the track live; only an ended
  // source ends it.
  set_state(video_source_->state() == MediaSourceInterface::kEnded ? kEnded : kLive);
}

}  // namespace vrtc
