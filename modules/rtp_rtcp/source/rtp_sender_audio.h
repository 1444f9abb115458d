// vrtc::RTPSenderAudio: turns encoded audio frames into RTP packets for one
// audio send channel.
//
// It sets the marker bit at the start of talk spurts (and not for comfort
// noise), writes the audio level extension, sends DTMF as RFC 4733 telephone
// events from a queue, and hands every packet to the RTP sender. With an
// audio FEC sender it passes each packet through it and queues the repair
// packets ahead of the media packet. As the RTP sender's observer it turns
// active-NACK levels into FEC gain, so FEC rather than repeats protects the
// audio.
//
//   vrtc::RTPSenderAudio audio(clock, std::move(audio_fec_sender), &rtp_sender);
//   audio.RegisterAudioPayload("opus", 111, 48000, 2, 0);
//   audio.RegisterAudioPayload("telephone-event", 126, 8000, 1, 0);
//   audio.SendAudio(vrtc::AudioFrameType::kAudioFrameSpeech, 111, rtp_timestamp,
//                   encoded.data(), encoded.size());
//   audio.SendTelephoneEvent(/*key=*/5, /*duration_ms=*/160, /*level=*/10);
//
// SendAudio runs on the channel's encoder queue; configuration comes from the
// worker thread and loss/level callbacks from the RTCP path.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "api/audio/audio_frame_type.h"
#include "absl/strings/string_view.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/audio_fec_sender_interface.h"
#include "modules/rtp_rtcp/source/dtmf_queue.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/run_rate_limited.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {


class RTPSenderAudio : public RtpSenderObserver {
 public:
  // Telephone events wait this long after the previous one ended, and
  // packets of a running event repeat at this RTP-time interval.
  static constexpr int64_t kDtmfIntervalMs = 50;
  // RFC 4733 section 2.5.1.4: the end packet is sent three times.
  static constexpr int kDtmfEndPacketCount = 3;
  static constexpr size_t kDtmfPayloadSize = 4;

  // `audio_fec_sender` may be null. `rtp_sender` must outlive this object.
  RTPSenderAudio(Clock* clock, std::unique_ptr<AudioFECSenderInterface> audio_fec_sender,
                 RTPSender* rtp_sender);
  ~RTPSenderAudio() override;
  RTPSenderAudio(const RTPSenderAudio&) = delete;
  RTPSenderAudio& operator=(const RTPSenderAudio&) = delete;

  // 0, or -1 for comfort noise at a rate other than 8, 16, 32 or 48 kHz.
  int32_t RegisterAudioPayload(absl::string_view payload_name, int8_t payload_type,
                               uint32_t frequency, size_t channels, uint32_t rate);
  // dBov 0..127; -1 above.
  int32_t SetAudioLevel(uint8_t level_dbov);
  // Queues a telephone event; -1 without a telephone-event payload type or
  // when the queue is full.
  int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);

  bool SendAudio(AudioFrameType frame_type, int8_t payload_type, uint32_t rtp_timestamp,
                 const uint8_t* payload_data, size_t payload_size);

  // Hand-through to the audio FEC sender; no-ops without one.
  void RegisterFecExtension(RtpExtensionType type, int id);
  void SetFecMid(const std::string& mid, int id);
  bool SetAudioFecLevel(int level);
  void SetAllowRetransmissionOfFecPackets(bool allow);
  // Loss ratio 0..1 of the channel's latest bitrate allocation.
  void UpdatePacketLossRate(float loss_ratio);

  // Bits per second now.
  uint32_t AudioSendRate() const;
  uint32_t AudioFecSendRate() const;

  // RtpSenderObserver.
  void OnActiveNackLevelChanged(int level) override;
  void OnLossAndRttUpdate(int64_t rtt_ms, uint8_t fraction_lost) override;

 private:
  bool SendTelephoneEventPacket(bool ended, uint32_t dtmf_timestamp, uint16_t duration,
                                bool marker_bit);
  bool LogAndSendToNetwork(std::unique_ptr<RtpPacketToSend> packet);
  bool IsComfortNoisePayloadType(int8_t payload_type) const;

  Clock* const clock_;
  RTPSender* const rtp_sender_;
  const std::unique_ptr<AudioFECSenderInterface> audio_fec_sender_;
  bool registered_as_observer_ = false;

  mutable rtc::RecursiveLock audio_lock_;
  int8_t dtmf_payload_type_ = -1;
  uint32_t dtmf_payload_frequency_ = 8000;
  int8_t cngnb_payload_type_ = -1;
  int8_t cngwb_payload_type_ = -1;
  int8_t cngswb_payload_type_ = -1;
  int8_t cngfb_payload_type_ = -1;
  int8_t last_payload_type_ = -1;
  uint8_t audio_level_dbov_ = 0;
  bool inband_vad_active_ = false;

  // DTMF state: SendAudio's thread only.
  bool dtmf_event_is_on_ = false;
  bool dtmf_event_first_packet_sent_ = false;
  uint32_t dtmf_timestamp_ = 0;
  uint32_t dtmf_length_samples_ = 0;
  uint32_t dtmf_timestamp_last_sent_ = 0;
  int64_t dtmf_time_last_sent_ = 0;
  DtmfEvent dtmf_current_event_;
  DtmfQueue dtmf_queue_;

  rtc::RecursiveLock first_packet_lock_;
  bool first_packet_sent_ = false;

  mutable rtc::RecursiveLock rate_lock_;
  mutable RateStatistics audio_bitrate_;
  mutable RateStatistics audio_fec_bitrate_;
  rtc::RateLimitedRuns rate_log_runs_;

  rtc::RecursiveLock fec_lock_;
  bool allow_retransmission_of_fec_packets_ = false;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
