// vrtc::RemoteAudioSource: the source behind a remote audio track. Started on
// a receive stream of a voice media channel, it installs a raw audio sink
// there and hands every decoded block to the track's sinks; it relays volume
// changes to its audio observers (the receiver), and ends itself, and so its
// track, when the channel drops the raw sink it installed last.
//
//   auto source = vrtc::RemoteAudioSource::Create(worker_thread);
//   source->Start(voice_media_channel, ssrc);
//   track->AddSink(&player);  // fed on the channel's audio thread
//
// Created, started, stopped and ended on the signalling thread; Start and
// Stop reach the channel on the worker thread (blocking); audio arrives on
// the channel's audio thread. The sink list is guarded by a mutex that the
// audio path, adding and removing sinks, and the end of the source all take.
#ifndef PC_REMOTE_AUDIO_SOURCE_H_
#define PC_REMOTE_AUDIO_SOURCE_H_

#include <stdint.h>

#include <list>
#include <mutex>
#include <vector>

#include "api/call/audio_sink.h"
#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "api/scoped_refptr.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/thread.h"

namespace rtcmedia {
class VoiceMediaChannel;
}  // namespace rtcmedia

namespace vrtc {

class RemoteAudioSource : public Notifier<AudioSourceInterface>, rtc::MessageHandler {
 public:
  // On the signalling thread, which it remembers.
  static rtc::scoped_refptr<RemoteAudioSource> Create(rtc::Thread* worker_thread);

  RemoteAudioSource(const RemoteAudioSource&) = delete;
  RemoteAudioSource& operator=(const RemoteAudioSource&) = delete;

  // Installs a raw sink feeding this source on `ssrc` (0: the unsignalled
  // stream); replaces whatever sink that stream had.
  void Start(rtcmedia::VoiceMediaChannel* media_channel, uint32_t ssrc);
  // Removes the raw sink from `ssrc`.
  void Stop(rtcmedia::VoiceMediaChannel* media_channel, uint32_t ssrc);

  SourceState state() const override { return state_; }
  bool remote() const override { return true; }

  // Tells every audio observer, in order.
  void ApplyVolume(double volume) override;
  void AddAudioObserver(AudioObserver* observer) override;
  // Removes every entry equal to `observer`.
  void RemoveAudioObserver(AudioObserver* observer) override;
  // Refused (and logged) once the source has ended.
  void AddAudioSink(AudioTrackSinkInterface* sink) override;
  // Removes every entry equal to `sink`.
  void RemoveAudioSink(AudioTrackSinkInterface* sink) override;

 protected:
  explicit RemoteAudioSource(rtc::Thread* worker_thread);
  ~RemoteAudioSource() override;

 private:
  class AudioDataProxy;
  struct ChannelGone;

  // Audio thread.
  void OnData(const AudioSinkInterface::Data& audio);
  // Any thread: the channel dropped the raw sink of `generation`.
  void OnAudioChannelGone(uint32_t generation);
  // Signalling thread: the posted end of a raw sink.
  void OnMessage(rtc::Message* msg) override;

  rtc::Thread* const main_thread_;
  rtc::Thread* const worker_thread_;
  std::list<AudioObserver*> audio_observers_;
  std::mutex sink_lock_;
  // A vector: walked for every 10 ms block, changed rarely.
  std::vector<AudioTrackSinkInterface*> sinks_;
  SourceState state_ = kLive;
  // Which Start a raw sink belongs to. Moving to another SSRC drops the old
  // sink just before the new one is installed, but the news of that loss is
  // posted and arrives afterwards; only the loss of the sink of the latest
  // Start ends the source. Signalling thread.
  uint32_t start_generation_ = 0;
};

}  // namespace vrtc

#endif  // PC_REMOTE_AUDIO_SOURCE_H_
