// rtcmedia::VrtcVoiceEngine: the audio half of a peer-connection factory's
// media engine. It owns the audio device, processing and mixing plumbing of
// the factory (joined in one audio state), publishes the audio codecs with
// their payload types and the audio header extensions, applies audio options
// to the device and processing modules, and creates voice media channels.
//
//   rtcmedia::VrtcVoiceEngine engine(task_queue_factory, adm, encoder_factory,
//                                    decoder_factory, /*audio_mixer=*/nullptr, apm);
//   engine.Init();                                   // on the worker thread
//   for (const rtcmedia::AudioCodec& codec : engine.send_codecs()) Offer(codec);
//   std::unique_ptr<rtcmedia::VoiceMediaChannel> channel(
//       engine.CreateMediaChannel(call, media_config, options, crypto_options));
//
// Construction happens where the media engine is made; everything else runs on
// the worker thread.
#ifndef MEDIA_ENGINE_VRTC_VOICE_ENGINE_H_
#define MEDIA_ENGINE_VRTC_VOICE_ENGINE_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio/audio_mixer.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_encoder_factory.h"
#include "api/audio_options.h"
#include "api/scoped_refptr.h"
#include "api/task_queue/task_queue_base.h"
#include "api/task_queue/task_queue_factory.h"
#include "media/base/codec.h"
#include "media/base/media_engine.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_processing/include/audio_processing.h"

class VexoGlobalConfig;

namespace vrtc {
class AudioState;
}  // namespace vrtc

namespace rtcmedia {

class VoiceCallInterface;
class VrtcVoiceMediaChannel;

// The process-wide settings the voice engine and its channels read.
struct VoiceEngineSettings {
  // "audio_send_transport_seq", "audio_recv_transport_seq": offer the
  // transport-wide congestion control extension.
  bool audio_send_transport_seq = false;
  bool audio_recv_transport_seq = false;
  // "enable_ptp_time_rtp_ext": offer the PTP time-stamp extension.
  bool enable_ptp_time_rtp_ext = false;
  // "qzai_ans_aec_enable": the full echo canceller instead of the mobile one.
  bool full_echo_canceller = false;
  // "support_first_frame_callback".
  bool support_first_frame_callback = false;
  // "audio_encode_min_bitrate" / "audio_encode_max_bitrate" (bps, 0 = none):
  // the limits every send stream's encoding starts with.
  int audio_encode_min_bitrate_bps = 16000;
  int audio_encode_max_bitrate_bps = 64000;

  static VoiceEngineSettings FromGlobalConfig(const VexoGlobalConfig& config);
  // False, with a warning, for negative values or a minimum above the
  // maximum (0 = no limit on that side).
  static bool EncodeBitratePairUsable(int min_bitrate_bps, int max_bitrate_bps);
};

class VrtcVoiceEngine : public VoiceEngineInterface {
 public:
  // Turns the call a channel is created for into what the channel uses;
  // null leaves the channel uncreated.
  using VoiceCallAdapter = std::function<std::unique_ptr<VoiceCallInterface>(vrtc::Call*)>;

  // The settings are read from the process's global configuration.
  VrtcVoiceEngine(vrtc::TaskQueueFactory* task_queue_factory,
                  rtc::scoped_refptr<vrtc::AudioDeviceModule> adm,
                  rtc::scoped_refptr<vrtc::AudioEncoderFactory> encoder_factory,
                  rtc::scoped_refptr<vrtc::AudioDecoderFactory> decoder_factory,
                  rtc::scoped_refptr<vrtc::AudioMixer> audio_mixer,
                  rtc::scoped_refptr<vrtc::AudioProcessing> audio_processing);
  VrtcVoiceEngine(vrtc::TaskQueueFactory* task_queue_factory,
                  rtc::scoped_refptr<vrtc::AudioDeviceModule> adm,
                  rtc::scoped_refptr<vrtc::AudioEncoderFactory> encoder_factory,
                  rtc::scoped_refptr<vrtc::AudioDecoderFactory> decoder_factory,
                  rtc::scoped_refptr<vrtc::AudioMixer> audio_mixer,
                  rtc::scoped_refptr<vrtc::AudioProcessing> audio_processing,
                  const VoiceEngineSettings& settings);
  VrtcVoiceEngine(const VrtcVoiceEngine&) = delete;
  VrtcVoiceEngine& operator=(const VrtcVoiceEngine&) = delete;
  // Every channel must be gone.
  ~VrtcVoiceEngine() override;

  void Init() override;
  rtc::scoped_refptr<vrtc::AudioState> GetAudioState() const override;
  // Adapts `call` through the voice call adapter.
  VoiceMediaChannel* CreateMediaChannel(vrtc::Call* call, const MediaConfig& config,
                                        const AudioOptions& options,
                                        const vrtc::CryptoOptions& crypto_options) override;
  // A channel working for `call` (not owned; it must outlive the channel).
  VrtcVoiceMediaChannel* CreateMediaChannel(VoiceCallInterface* call, const MediaConfig& config,
                                            const AudioOptions& options,
                                            const vrtc::CryptoOptions& crypto_options);
  const std::vector<AudioCodec>& send_codecs() const override { return send_codecs_; }
  const std::vector<AudioCodec>& recv_codecs() const override { return recv_codecs_; }
  std::vector<vrtc::RtpHeaderExtensionCapability> GetRtpHeaderExtensions() const override;
  // Echo-canceller dumps are not offered: the file is closed at once.
  bool StartAecDump(FILE* file, int64_t max_size_bytes) override;
  void StopAecDump() override;
  rtc::scoped_refptr<vrtc::AudioProcessing> GetAudioProcessing() const override;
  rtc::scoped_refptr<vrtc::AudioDeviceModule> GetAudioDeviceModule() const override;

  void set_voice_call_adapter(VoiceCallAdapter adapter) { voice_call_adapter_ = std::move(adapter); }

  // Applies `options` to the device and processing modules and keeps the
  // jitter-buffer values for the channels' receive streams.
  void ApplyOptions(const AudioOptions& options);

  // The channels register and unregister themselves.
  void RegisterChannel(VrtcVoiceMediaChannel* channel);
  void UnregisterChannel(VrtcVoiceMediaChannel* channel);

  const VoiceEngineSettings& settings() const { return settings_; }
  vrtc::AudioEncoderFactory* encoder_factory() const { return encoder_factory_.get(); }
  const rtc::scoped_refptr<vrtc::AudioEncoderFactory>& encoder_factory_ref() const {
    return encoder_factory_;
  }
  const rtc::scoped_refptr<vrtc::AudioDecoderFactory>& decoder_factory_ref() const {
    return decoder_factory_;
  }
  vrtc::AudioDeviceModule* adm() const { return adm_.get(); }
  vrtc::AudioProcessing* apm() const { return apm_.get(); }
  bool initialized() const { return initialized_; }
  size_t channel_count() const { return channels_.size(); }
  // The last experimental noise suppression value applied.
  absl::optional<bool> experimental_ns() const { return experimental_ns_; }

  // Copied into every receive stream configuration.
  size_t audio_jitter_buffer_max_packets() const { return audio_jitter_buffer_max_packets_; }
  bool audio_jitter_buffer_fast_accelerate() const { return audio_jitter_buffer_fast_accelerate_; }
  int audio_jitter_buffer_min_delay_ms() const { return audio_jitter_buffer_min_delay_ms_; }
  bool audio_jitter_buffer_enable_rtx_handling() const {
    return audio_jitter_buffer_enable_rtx_handling_;
  }

  // Codecs with payload types from the factory's specifications, followed by
  // the comfort-noise, telephone-event, "rs-fec" and "rtx" codecs they call
  // for.
  static std::vector<AudioCodec> CollectCodecs(const std::vector<vrtc::AudioCodecSpec>& specs);

 private:
  vrtc::TaskQueueFactory* const task_queue_factory_;
  std::unique_ptr<vrtc::TaskQueueBase, vrtc::TaskQueueDeleter> low_priority_worker_queue_;
  rtc::scoped_refptr<vrtc::AudioDeviceModule> adm_;
  rtc::scoped_refptr<vrtc::AudioEncoderFactory> encoder_factory_;
  rtc::scoped_refptr<vrtc::AudioDecoderFactory> decoder_factory_;
  rtc::scoped_refptr<vrtc::AudioMixer> audio_mixer_;
  rtc::scoped_refptr<vrtc::AudioProcessing> apm_;
  rtc::scoped_refptr<vrtc::AudioState> audio_state_;
  std::vector<AudioCodec> send_codecs_;
  std::vector<AudioCodec> recv_codecs_;
  std::vector<VrtcVoiceMediaChannel*> channels_;
  bool initialized_ = false;
  absl::optional<bool> experimental_ns_;
  size_t audio_jitter_buffer_max_packets_ = 200;
  bool audio_jitter_buffer_fast_accelerate_ = false;
  int audio_jitter_buffer_min_delay_ms_ = 0;
  bool audio_jitter_buffer_enable_rtx_handling_ = false;
  const VoiceEngineSettings settings_;
  VoiceCallAdapter voice_call_adapter_;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VRTC_VOICE_ENGINE_H_
