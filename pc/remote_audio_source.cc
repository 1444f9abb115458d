/*
 * Relays decoded audio from a remote receive stream to track sinks, and ends the source once the
 * stream drops its sink. Start installs an AudioDataProxy on the worker thread. Each OnData call
 * passes through the proxy and is fanned out to sinks_ under sink_lock_. When the proxy is
 * destroyed, it posts a ChannelGone message to the signalling thread. OnMessage then clears the
 * sinks and marks the source kEnded, but only if no newer Start has happened since.
 */
#include "pc/remote_audio_source.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "media/base/media_channel.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {

// The raw sink installed on the receive stream; the channel owns it. Its
// destruction is how the source learns that the stream let go of it.
class RemoteAudioSource::AudioDataProxy : public AudioSinkInterface {
 public:
  AudioDataProxy(RemoteAudioSource* source, uint32_t generation)
      : source_(source), generation_(generation) {}
  ~AudioDataProxy() override { source_->OnAudioChannelGone(generation_); }

  void OnData(const AudioSinkInterface::Data& audio) override { source_->OnData(audio); }

 private:
  // Holding a counted reference keeps the source alive for as long as the channel keeps the proxy.
  const rtc::scoped_refptr<RemoteAudioSource> source_;
  const uint32_t generation_;
};

// Keeps the source alive until the signalling thread has handled its end.
struct RemoteAudioSource::ChannelGone : public rtc::MessageData {
  ChannelGone(RemoteAudioSource* source, uint32_t generation)
      : source(source), generation(generation) {}
  rtc::scoped_refptr<RemoteAudioSource> source;
  uint32_t generation;
};

rtc::scoped_refptr<RemoteAudioSource> RemoteAudioSource::Create(rtc::Thread* worker_thread) {
  return new rtc::RefCountedObject<RemoteAudioSource>(worker_thread);
}

// The creating thread becomes main_thread_, which later receives the ChannelGone messages.
RemoteAudioSource::RemoteAudioSource(rtc::Thread* worker_thread)
    : main_thread_(rtc::Thread::Current()), worker_thread_(worker_thread) {
  RTC_DCHECK(main_thread_);
  RTC_DCHECK(worker_thread_);
}

RemoteAudioSource::~RemoteAudioSource() {
  RTC_DCHECK(audio_observers_.empty());
}

void RemoteAudioSource::Start(rtcmedia::VoiceMediaChannel* media_channel, uint32_t ssrc) {
  RTC_DCHECK(media_channel);
  // Each proxy records its generation. After two Starts the first proxy holds 1 and the second
  // holds 2, so a late end from the first is ignored.
  const uint32_t generation = ++start_generation_;
  // Invoke blocks until the lambda has run on the worker thread, which is why capturing locals by
  // reference is valid here.
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("Start"), [&] {
    media_channel->SetRawAudioSink(ssrc, std::make_unique<AudioDataProxy>(this, generation));
  });
}

void RemoteAudioSource::Stop(rtcmedia::VoiceMediaChannel* media_channel, uint32_t ssrc) {
  RTC_DCHECK(media_channel);
  // The generation is not bumped here, so an end caused by this call still counts as current.
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("Stop"),
                               [&] { media_channel->SetRawAudioSink(ssrc, nullptr); });
}

void RemoteAudioSource::ApplyVolume(double volume) {
  for (AudioObserver* observer : audio_observers_) observer->OnSetVolume(volume);
}

void RemoteAudioSource::AddAudioObserver(AudioObserver* observer) {
  audio_observers_.push_back(observer);
}

void RemoteAudioSource::RemoveAudioObserver(AudioObserver* observer) {
  audio_observers_.remove(observer);
}

void RemoteAudioSource::AddAudioSink(AudioTrackSinkInterface* sink) {
  // Once the source has ended, OnMessage will not clear sinks again, so a sink added then would
  // never be released by it.
  if (state_ != kLive) {
    RTC_LOG(LS_ERROR) << "Can't register sink as the source isn't live.";
    return;
  }
  std::lock_guard<std::mutex> lock(sink_lock_);
  sinks_.push_back(sink);
}

void RemoteAudioSource::RemoveAudioSink(AudioTrackSinkInterface* sink) {
  std::lock_guard<std::mutex> lock(sink_lock_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void RemoteAudioSource::OnData(const AudioSinkInterface::Data& audio) {
  std::lock_guard<std::mutex> lock(sink_lock_);
  for (AudioTrackSinkInterface* sink : sinks_) {
    sink->OnData(audio.data, 16, audio.sample_rate, audio.channels, audio.samples_per_channel);
  }
}

void RemoteAudioSource::OnAudioChannelGone(uint32_t generation) {
  // Whichever thread the channel dropped the sink on, the end belongs to
  // the signalling thread.
  main_thread_->Post(RTC_FROM_HERE_WITH_FUNCTION("OnAudioChannelGone"), this, 0,
                     new ChannelGone(this, generation));
}

void RemoteAudioSource::OnMessage(rtc::Message* msg) {
  RTC_DCHECK(main_thread_->IsCurrent());
  // Taking ownership and nulling pdata frees the message data exactly once. It also drops the
  // reference ChannelGone held when this returns.
  std::unique_ptr<ChannelGone> gone(static_cast<ChannelGone*>(msg->pdata));
  msg->pdata = nullptr;
  // The sink of an earlier Start: the source lives on, bound to a newer one.
  if (gone->generation != start_generation_) return;
  {
    std::lock_guard<std::mutex> lock(sink_lock_);
    sinks_.clear();
  }
  state_ = kEnded;
  FireOnChanged();
}

}  // namespace vrtc
