// vrtc::AudioCodingModule: the send side of one audio channel. The send
// channel pushes every 10 ms capture frame into it; the module checks the
// frame, down-mixes and resamples it to what the current encoder wants, keeps
// the encoder's RTP timestamps continuous, runs the encoder and hands each
// payload to the registered packetization callback. It also owns a receiver
// (acm2/acm_receiver.h) with a jitter buffer it can feed and drain.
//
//   std::unique_ptr<vrtc::AudioCodingModule> acm(vrtc::AudioCodingModule::Create(
//       vrtc::AudioCodingModule::Config(vrtc::CreateBuiltinAudioDecoderFactory())));
//   acm->RegisterTransportCallback(&channel);        // gets SendData(...)
//   acm->ModifyEncoder([&](std::unique_ptr<vrtc::AudioEncoder>* encoder) {
//     *encoder = encoder_factory->MakeAudioEncoder(0, {"PCMU", 8000, 1}, absl::nullopt);
//   });
//   acm->Add10MsData(frame);                          // every 10 ms
//
// Add10MsData runs under the module lock; the callbacks are called under a
// second lock nested inside it, so they must not call back into the module.
#ifndef MODULES_AUDIO_CODING_INCLUDE_AUDIO_CODING_MODULE_H_
#define MODULES_AUDIO_CODING_INCLUDE_AUDIO_CODING_MODULE_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>

#include "absl/types/optional.h"
#include "api/audio/audio_frame.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "api/rtp_headers.h"
#include "api/rtp_packet_info.h"
#include "api/scoped_refptr.h"
#include "modules/audio_coding/include/audio_coding_module_typedefs.h"
#include "modules/audio_coding/neteq/neteq.h"

namespace vrtc {

class Clock;

// Frame types handed to SendData and to the VAD callback.
enum AudioFrameType : int32_t {
  kEmptyFrame = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
};

// Implemented by the send channel: receives each encoded payload.
class AudioPacketizationCallback {
 public:
  virtual ~AudioPacketizationCallback() = default;
  virtual int32_t SendData(AudioFrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                           const uint8_t* payload_data, size_t payload_len_bytes) = 0;
};

// Told the frame type of every payload sent.
class ACMVADCallback {
 public:
  virtual ~ACMVADCallback() = default;
  virtual int32_t InFrameType(AudioFrameType frame_type) = 0;
};

class AudioCodingModule {
 public:
  struct Config {
    // Starts from the jitter buffer's defaults and takes the jitter-buffer
    // switches of the global configuration (read once, here).
    explicit Config(rtc::scoped_refptr<AudioDecoderFactory> decoder_factory = nullptr);
    Config(const Config&);
    ~Config();

    NetEq::Config neteq_config;
    Clock* clock;  // the process real-time clock; not owned
    rtc::scoped_refptr<AudioDecoderFactory> decoder_factory;
  };

  static AudioCodingModule* Create(const Config& config);
  virtual ~AudioCodingModule() = default;

  // Calls `modifier` under the module lock with the owned encoder, which it
  // may replace, change or reset.
  virtual void ModifyEncoder(
      std::function<void(std::unique_ptr<AudioEncoder>*)> modifier) = 0;

  // Not owned; null unregisters. 0.
  virtual int32_t RegisterTransportCallback(AudioPacketizationCallback* transport) = 0;

  // One 10 ms frame: the payload size handed to SendData, 0 when the encoder
  // buffered it, -1 on a refused frame or without an encoder.
  virtual int32_t Add10MsData(const AudioFrame& audio_frame) = 0;

  // Uplink loss in percent, passed to the encoder as a fraction. 0.
  virtual int SetPacketLossRate(int packet_loss_rate) = 0;

  virtual int RegisterVADCallback(ACMVADCallback* vad_callback) = 0;

  // Forgets the receive codecs (after the first time) and flushes the jitter
  // buffer. 0.
  virtual int InitializeReceiver() = 0;
  virtual void SetReceiveCodecs(const std::map<int, SdpAudioFormat>& codecs) = 0;

  // Feeds the owned receiver: 0 or -1.
  virtual int IncomingPacket(const uint8_t* incoming_payload, size_t payload_len_bytes,
                             const ParsedRtpHeader& rtp_header,
                             const absl::optional<RtpPacketSideInfo>& side_info) = 0;

  // 10 ms from the owned receiver at `desired_freq_hz` (-1: the jitter
  // buffer's rate). 0 or -1.
  virtual int PlayoutData10Ms(int desired_freq_hz, AudioFrame* audio_frame, bool* muted) = 0;

  virtual int GetNetworkStatistics(AcmNetworkStatistics* network_statistics) = 0;

  // The encoder's network-adaptor counters plus how many times faster than
  // real time it encoded since the last call (`encode_speed`).
  virtual ANAStats GetANAStats() const = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_INCLUDE_AUDIO_CODING_MODULE_H_
