/*
 * Builds the test sources and tracks through make_ref_counted. Each track keeps its enabled flag
 * under its own mutex, and an audio track also keeps its sink list there. Nothing here produces
 * media: sinks are only stored and counted.
 */
#include "test/pc/fake_media_tracks.h"

#include <algorithm>

#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace test {

rtc::scoped_refptr<FakeAudioSource> FakeAudioSource::Create(const rtcmedia::AudioOptions& options) {
  return rtc::make_ref_counted<FakeAudioSource>(options);
}

rtc::scoped_refptr<FakeAudioTrack> FakeAudioTrack::Create(const std::string& id, AudioSourceInterface* source) {
  return rtc::make_ref_counted<FakeAudioTrack>(id, source);
}

bool FakeAudioTrack::enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

bool FakeAudioTrack::set_enabled(bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enable;
  // Always reports success, even when the value does not change.
  return true;
}

void FakeAudioTrack::AddSink(AudioTrackSinkInterface* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adding a sink twice keeps one entry, so sink_count counts distinct sinks.
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void FakeAudioTrack::RemoveSink(AudioTrackSinkInterface* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removing a sink that was never added changes nothing.
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

size_t FakeAudioTrack::sink_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_.size();
}

rtc::scoped_refptr<FakeVideoTrack> FakeVideoTrack::Create(const std::string& id, VideoTrackSourceInterface* source) {
  return rtc::make_ref_counted<FakeVideoTrack>(id, source);
}

bool FakeVideoTrack::enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

bool FakeVideoTrack::set_enabled(bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enable;
  return true;
}

}  // namespace test
}  // namespace vrtc
