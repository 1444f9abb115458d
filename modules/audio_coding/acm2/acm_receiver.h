// vrtc::acm2::AcmReceiver: stands between an audio receive channel and its
// jitter buffer. It creates the jitter buffer, checks each payload's type
// against the jitter buffer's codec table, remembers the last decoder seen,
// pulls 10 ms frames resampled to the playout rate, counts how they were
// produced and flattens the jitter buffer's statistics into one record.
//
//   vrtc::acm2::AcmReceiver receiver(vrtc::AudioCodingModule::Config(decoder_factory));
//   receiver.neteq()->SetCodecs({{0, {"PCMU", 8000, 1}}});
//   receiver.InsertPacket(header, absl::nullopt, payload, size);  // network thread
//   receiver.GetAudio(48000, &frame, &muted);                      // playout thread
//
// Lock order: the receiver's lock, then the jitter buffer's. InsertPacket
// calls the jitter buffer outside the receiver's lock, GetAudio inside it.
#ifndef MODULES_AUDIO_CODING_ACM2_ACM_RECEIVER_H_
#define MODULES_AUDIO_CODING_ACM2_ACM_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio/audio_frame.h"
#include "api/audio_codecs/audio_format.h"
#include "api/rtp_headers.h"
#include "api/rtp_packet_info.h"
#include "modules/audio_coding/acm2/acm_resampler.h"
#include "modules/audio_coding/include/audio_coding_module.h"
#include "modules/audio_coding/neteq/neteq.h"
#include "rtc_base/one_in_n_counter.h"

namespace vrtc {

namespace acm2 {

class AcmReceiver {
 public:
  explicit AcmReceiver(const AudioCodingModule::Config& config);
  ~AcmReceiver();
  AcmReceiver(const AcmReceiver&) = delete;
  AcmReceiver& operator=(const AcmReceiver&) = delete;

  // 0 accepted (or a comfort-noise packet dropped on purpose), -1 refused.
  int InsertPacket(const ParsedRtpHeader& rtp_header,
                   const absl::optional<RtpPacketSideInfo>& side_info, const uint8_t* payload,
                   size_t payload_length);

  // 10 ms at `desired_freq_hz`, or at the jitter buffer's rate when it is -1.
  int GetAudio(int desired_freq_hz, AudioFrame* audio_frame, bool* muted);

  // 0, or -1 (logged) when the jitter buffer refuses the delay.
  int SetMinimumDelay(int delay_ms);
  int SetMaximumDelay(int delay_ms);

  absl::optional<int> LastPacketSampleRateHz() const;
  absl::optional<std::pair<int, SdpAudioFormat>> LastDecoder() const;
  void RemoveAllCodecs();

  void GetNetworkStatistics(AcmNetworkStatistics* statistics) const;
  void GetDecodingCallStatistics(AudioDecodingCallStats* stats) const;

  // With the engine bridge, the bridge's list; the built-in jitter buffer
  // builds no loss-aware list, so it is empty there.
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms, uint64_t channel_loss_count,
                                    int reserved, bool flag) const;

  // The receive channel also drives the jitter buffer directly.
  NetEq* neteq() { return neteq_.get(); }
  const NetEq* neteq() const { return neteq_.get(); }

 private:
  struct Decoder {
    int payload_type = 0;
    int sample_rate_hz = 0;
    int num_channels = 0;
    SdpAudioFormat sdp_format;
  };

  mutable std::mutex mutex_;
  absl::optional<Decoder> last_decoder_;
  ACMResampler resampler_;
  std::unique_ptr<int16_t[]> last_audio_buffer_;
  AudioDecodingCallStats call_stats_;
  std::unique_ptr<NetEq> neteq_;
  const bool neteq_bridge_;
  bool resampled_last_output_frame_ = true;
  // A peer can send them at full rate: one line in 100 is logged.
  rtc::OneInNCounter unregistered_payload_types_{100};
};

}  // namespace acm2
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_ACM2_ACM_RECEIVER_H_
