/*
 * Turns encoded audio frames and queued telephone events into RTP packets for the RTPSender it is
 * given. SendAudio first checks the DTMF queue; while an event runs, RFC 4733 event packets are
 * sent instead of audio. Otherwise it takes a packet from RTPSender::AllocatePacket, picks the
 * marker bit from payload-type changes and comfort-noise state, then numbers and types the packet.
 * All packets pass through LogAndSendToNetwork, which counts the bitrate, feeds the optional audio
 * FEC sender and queues its repair packets before the media packet. audio_lock_ guards payload
 * settings, while rate_lock_, fec_lock_ and first_packet_lock_ guard their own fields; DTMF state
 * is used only from SendAudio's thread.
 */
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <string.h>

#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

constexpr int64_t kAudioRateLogIntervalMs = 10000;
// With scale 8000, RateStatistics turns bytes per millisecond into bits per second: 100 bytes in
// the 1000 ms window give 100 * 8000 / 1000 = 800 bps.
constexpr int64_t kRateWindowMs = 1000;
constexpr float kAudioBitrateScale = 8000;
constexpr uint8_t kDtmfEndBit = 0x80;
// Only the low six bits of the level are used as volume, so a level of 0x46 is written as 0x06.
constexpr uint8_t kDtmfVolumeMask = 0x3F;

}  // namespace

RTPSenderAudio::RTPSenderAudio(Clock* clock,
                               std::unique_ptr<AudioFECSenderInterface> audio_fec_sender,
                               RTPSender* rtp_sender)
    : clock_(clock),
      rtp_sender_(rtp_sender),
      audio_fec_sender_(std::move(audio_fec_sender)),
      audio_bitrate_(kRateWindowMs, kAudioBitrateScale),
      audio_fec_bitrate_(kRateWindowMs, kAudioBitrateScale) {
  // Registration is conditional; only when it happens does RTPSender deliver active-NACK levels
  // and loss reports to this object.
  const VexoGlobalConfig* config = rtp_sender_->global_config();
  // Active-NACK levels then raise the FEC gain instead of repeating packets.
  if (config->AudioActiveNackOnFec && !config->EnableAudioAllocateBitrate) {
    rtp_sender_->SetRtpSenderObserver(this);
    // Remembered so the destructor unregisters only what was registered here.
    registered_as_observer_ = true;
  }
}

RTPSenderAudio::~RTPSenderAudio() {
  if (registered_as_observer_) rtp_sender_->RemoveRtpSenderObserver(this);
}

int32_t RTPSenderAudio::RegisterAudioPayload(absl::string_view payload_name, int8_t payload_type,
                                             uint32_t frequency, size_t /*channels*/,
                                             uint32_t /*rate*/) {
  rtc::RecursiveLockScope scope(&audio_lock_);
  // Names are compared ignoring case. Comfort noise gets one slot per clock rate. Any other name
  // except telephone-event returns 0 but stores nothing.
  if (absl::EqualsIgnoreCase(payload_name, "cn")) {
    switch (frequency) {
      case 8000:
        cngnb_payload_type_ = payload_type;
        break;
      case 16000:
        cngwb_payload_type_ = payload_type;
        break;
      case 32000:
        cngswb_payload_type_ = payload_type;
        break;
      case 48000:
        cngfb_payload_type_ = payload_type;
        break;
      default:
        // A comfort-noise rate such as 44100 Hz stores nothing and returns -1.
        return -1;
    }
  } else if (absl::EqualsIgnoreCase(payload_name, "telephone-event")) {
    dtmf_payload_type_ = payload_type;
    // The rate turns event durations into samples: at 8000 Hz, one millisecond is 8 samples.
    dtmf_payload_frequency_ = frequency;
  }
  return 0;
}

int32_t RTPSenderAudio::SetAudioLevel(uint8_t level_dbov) {
  // Checked before taking the lock; values from 128 to 255 are refused.
  if (level_dbov > 127) return -1;
  rtc::RecursiveLockScope scope(&audio_lock_);
  audio_level_dbov_ = level_dbov;
  return 0;
}

int32_t RTPSenderAudio::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
  DtmfEvent event;
  {
    rtc::RecursiveLockScope scope(&audio_lock_);
    // Only the payload type needs the lock. Key, duration and level go to the queue unchecked, and
    // Add fails when the queue is full.
    if (dtmf_payload_type_ < 0) return -1;
    event.payload_type = static_cast<uint8_t>(dtmf_payload_type_);
  }
  event.key = key;
  event.duration_ms = time_ms;
  event.level = level;
  return dtmf_queue_.Add(event) ? 0 : -1;
}

// audio_lock_ is not taken here; SendAudio calls this with the lock already held.
bool RTPSenderAudio::IsComfortNoisePayloadType(int8_t payload_type) const {
  return payload_type == cngnb_payload_type_ || payload_type == cngwb_payload_type_ ||
         payload_type == cngswb_payload_type_ || payload_type == cngfb_payload_type_;
}

bool RTPSenderAudio::SendAudio(AudioFrameType frame_type, int8_t payload_type,
                               uint32_t rtp_timestamp, const uint8_t* payload_data,
                               size_t payload_size) {
  TRACE_EVENT0("vrtc", "RTPSenderAudio::SendAudio");
  uint8_t audio_level_dbov;
  uint32_t dtmf_payload_freq;
  {
    rtc::RecursiveLockScope scope(&audio_lock_);
    audio_level_dbov = audio_level_dbov_;
    // A snapshot is taken so the DTMF work below runs without audio_lock_.
    dtmf_payload_freq = dtmf_payload_frequency_;
  }

  // A queued telephone event starts once the previous one has been over
  // for a while, so that receivers see two separate key presses.
  if (!dtmf_event_is_on_ && dtmf_queue_.Pending() &&
      clock_->NowMs() - dtmf_time_last_sent_ > kDtmfIntervalMs) {
    // Every packet of the event carries this start timestamp until a 16-bit duration overflow
    // starts a new segment.
    dtmf_timestamp_ = rtp_timestamp;
    if (dtmf_queue_.Next(&dtmf_current_event_)) {
      dtmf_event_is_on_ = true;
      dtmf_event_first_packet_sent_ = false;
      // Integer samples per millisecond: 160 ms at 8000 Hz gives 160 * 8 = 1280 samples. A rate
      // below 1000 Hz gives 0.
      dtmf_length_samples_ = dtmf_current_event_.duration_ms * (dtmf_payload_freq / 1000);
    }
  }

  // While an event runs its packets replace the audio.
  if (dtmf_event_is_on_) {
    // Empty frames send an event packet only after the interval has passed in RTP time (8000 * 50
    // / 1000 = 400 samples at 8 kHz); other frames always send one.
    if (frame_type == AudioFrameType::kEmptyFrame &&
        rtp_timestamp - dtmf_timestamp_last_sent_ < dtmf_payload_freq * kDtmfIntervalMs / 1000) {
      return true;  // not time for the next event packet yet
    }
    dtmf_timestamp_last_sent_ = rtp_timestamp;
    uint32_t dtmf_duration_samples = rtp_timestamp - dtmf_timestamp_;
    bool ended = false;
    // Reaching the length ends the event. The wall-clock time is stored so the next event waits
    // kDtmfIntervalMs.
    if (dtmf_duration_samples >= dtmf_length_samples_) {
      ended = true;
      dtmf_event_is_on_ = false;
      dtmf_time_last_sent_ = clock_->NowMs();
    } else if (dtmf_duration_samples == 0) {
      return true;
    }
    // For example, 70000 elapsed samples send one segment of 65535 from the old start, then 4465
    // from the current timestamp. The length shrinks by the same amount, so the end point does not
    // move.
    if (dtmf_duration_samples > 0xFFFF) {
      // RFC 4733 section 2.5.2.3: a long event continues in a new segment
      // with its own start timestamp.
      SendTelephoneEventPacket(ended, dtmf_timestamp_, 0xFFFF, false);
      dtmf_timestamp_ = rtp_timestamp;
      dtmf_duration_samples -= 0xFFFF;
      dtmf_length_samples_ -= 0xFFFF;
      return SendTelephoneEventPacket(ended, dtmf_timestamp_,
                                      static_cast<uint16_t>(dtmf_duration_samples), false);
    }
    // The marker stays set until a first packet is actually sent, so a failed first send keeps the
    // marker for the next try.
    const bool sent = SendTelephoneEventPacket(ended, dtmf_timestamp_,
                                               static_cast<uint16_t>(dtmf_duration_samples),
                                               !dtmf_event_first_packet_sent_);
    if (sent) dtmf_event_first_packet_sent_ = true;
    return sent;
  }

  // Reached only when no event is running. A missing payload is a success only for empty frames.
  if (payload_size == 0 || payload_data == nullptr) {
    return frame_type == AudioFrameType::kEmptyFrame;
  }

  std::unique_ptr<RtpPacketToSend> packet = rtp_sender_->AllocatePacket();
  bool marker_bit = false;
  {
    rtc::RecursiveLockScope scope(&audio_lock_);
    bool decided = false;
    // Examples: a first packet of speech is marked; a new non-comfort-noise payload type is
    // marked; speech after a kAudioFrameCN frame of the same type is marked through
    // inband_vad_active_.
    if (payload_type != last_payload_type_) {
      if (IsComfortNoisePayloadType(payload_type)) {
        decided = true;  // comfort noise never starts a talk spurt
      } else if (last_payload_type_ == -1) {
        if (frame_type != AudioFrameType::kAudioFrameCN) {
          marker_bit = true;
        } else {
          inband_vad_active_ = true;
          decided = true;
        }
      } else {
        marker_bit = true;
      }
    }
    if (!decided) {
      if (frame_type == AudioFrameType::kAudioFrameCN) {
        inband_vad_active_ = true;
      } else if (inband_vad_active_) {
        // Speech after in-band comfort noise starts a talk spurt.
        inband_vad_active_ = false;
        marker_bit = true;
      }
    }
  }

  const int64_t now_ms = clock_->NowMs();
  packet->SetMarker(marker_bit);
  packet->SetPayloadType(static_cast<uint8_t>(payload_type));
  packet->SetTimestamp(rtp_timestamp);
  packet->set_capture_time_ms(now_ms);
  packet->set_encode_finish_time_ms(now_ms);
  // Written only when the extension is registered. The voice flag is true only for speech frames.
  if (packet->extension_map().IsRegistered(kRtpExtensionAudioLevel)) {
    packet->SetExtension<AudioLevel>(frame_type == AudioFrameType::kAudioFrameSpeech,
                                     audio_level_dbov);
  }

  uint8_t* payload = packet->AllocatePayload(payload_size);
  // When the payload does not fit, last_payload_type_ is not updated, so the next frame repeats
  // the payload-type comparison.
  if (payload == nullptr) return false;  // no room
  memcpy(payload, payload_data, payload_size);

  // Numbering fails while RTPSender is not sending media; the packet is dropped.
  if (!rtp_sender_->AssignSequenceNumber(packet.get())) return false;
  {
    rtc::RecursiveLockScope scope(&audio_lock_);
    last_payload_type_ = payload_type;
  }
  packet->set_packet_type(RtpPacketToSend::Type::kAudio);
  // Audio packets are kept in RTPSender's history so NACKs can retransmit them.
  packet->set_allow_retransmission(true);
  const bool sent = LogAndSendToNetwork(std::move(packet));
  {
    rtc::RecursiveLockScope scope(&first_packet_lock_);
    // Logged once per object, whether or not the send succeeded.
    if (!first_packet_sent_) {
      first_packet_sent_ = true;
      RTC_LOG(LS_INFO) << "First audio RTP packet sent to pacer";
    }
  }
  return sent;
}

bool RTPSenderAudio::SendTelephoneEventPacket(bool ended, uint32_t dtmf_timestamp,
                                              uint16_t duration, bool marker_bit) {
  // End packets repeat with the same timestamp and duration, each with its own sequence number.
  int send_count = ended ? kDtmfEndPacketCount : 1;
  bool result = true;
  while (send_count-- > 0) {
    // Built with a null extension map instead of AllocatePacket, so the SSRC is set by hand.
    auto packet = std::make_unique<RtpPacketToSend>(nullptr, kRtpHeaderSize + kDtmfPayloadSize);
    packet->SetPayloadType(dtmf_current_event_.payload_type);
    packet->SetMarker(marker_bit);
    packet->SetSsrc(rtp_sender_->SSRC());
    packet->SetTimestamp(dtmf_timestamp);
    packet->set_capture_time_ms(clock_->NowMs());
    // A numbering failure stops the whole burst, including remaining end packets.
    if (!rtp_sender_->AssignSequenceNumber(packet.get())) return false;

    // RFC 4733 section 2.3: event, E bit and volume, duration.
    uint8_t* payload = packet->AllocatePayload(kDtmfPayloadSize);
    if (payload == nullptr) return false;
    payload[0] = dtmf_current_event_.key;
    // E bit in the top bit, volume in the low six bits, reserved bit zero.
    payload[1] = static_cast<uint8_t>((ended ? kDtmfEndBit : 0) |
                                      (dtmf_current_event_.level & kDtmfVolumeMask));
    // The duration is in samples at the telephone-event clock rate.
    WriteBigEndian16(payload + 2, duration);

    packet->set_packet_type(RtpPacketToSend::Type::kAudio);
    packet->set_allow_retransmission(true);
    result = LogAndSendToNetwork(std::move(packet));
    if (!result) break;
  }
  return result;
}

bool RTPSenderAudio::LogAndSendToNetwork(std::unique_ptr<RtpPacketToSend> packet) {
  bool log_rates = false;
  uint32_t audio_rate = 0;
  uint32_t fec_rate = 0;
  {
    rtc::RecursiveLockScope scope(&rate_lock_);
    const int64_t now_ms = clock_->NowMs();
    // The bitrate counts the whole packet size, header included.
    audio_bitrate_.Update(static_cast<int64_t>(packet->size()), now_ms);
    // Sets log_rates at most once per kAudioRateLogIntervalMs; the rates are read under the lock
    // but logged after it is released.
    rtc::RunRateLimited(
        &rate_log_runs_, kAudioRateLogIntervalMs, [&] { log_rates = true; }, __FILE__, __LINE__, now_ms);
    if (log_rates) {
      audio_rate = audio_bitrate_.Rate(now_ms).value_or(0);
      fec_rate = audio_fec_bitrate_.Rate(now_ms).value_or(0);
    }
  }
  if (log_rates) {
    RTC_LOG(LS_INFO) << "[AudioSend] AudioSendRate:" << audio_rate
                     << " AudioFecSendRate:" << fec_rate;
  }

  if (audio_fec_sender_) {
    bool allow_retransmission;
    {
      rtc::RecursiveLockScope scope(&fec_lock_);
      // The flag is copied so the FEC sender runs without fec_lock_.
      allow_retransmission = allow_retransmission_of_fec_packets_;
    }
    // Repair packets go out ahead of the media packet they were computed
    // with, so a receiver can use them as soon as that packet is missing.
    std::vector<std::unique_ptr<RtpPacketToSend>> fec_packets =
        audio_fec_sender_->AddPacketAndGenerateFec(*packet);
    for (auto& fec_packet : fec_packets) {
      if (!fec_packet) continue;
      fec_packet->set_packet_type(RtpPacketToSend::Type::kAudioForwardErrorCorrection);
      fec_packet->set_allow_retransmission(allow_retransmission);
      // The marker is cleared so repair packets never signal a talk-spurt start.
      fec_packet->SetMarker(false);
      {
        rtc::RecursiveLockScope scope(&rate_lock_);
        // Counted before SendToNetwork, whatever that returns.
        audio_fec_bitrate_.Update(static_cast<int64_t>(fec_packet->size()), clock_->NowMs());
      }
      rtp_sender_->SendToNetwork(std::move(fec_packet));
    }
  }
  // The caller sees the media packet's result.
  return rtp_sender_->SendToNetwork(std::move(packet));
}

void RTPSenderAudio::RegisterFecExtension(RtpExtensionType type, int id) {
  if (audio_fec_sender_) audio_fec_sender_->RegisterFecExtension(type, id);
}

void RTPSenderAudio::SetFecMid(const std::string& mid, int id) {
  if (!audio_fec_sender_) return;
  // The MID extension is registered under `id` before the MID value is set.
  audio_fec_sender_->RegisterFecExtension(kRtpExtensionMid, id);
  audio_fec_sender_->SetMid(mid);
}

bool RTPSenderAudio::SetAudioFecLevel(int level) {
  return audio_fec_sender_ ? audio_fec_sender_->SetAudioFecLevel(level) : false;
}

void RTPSenderAudio::SetAllowRetransmissionOfFecPackets(bool allow) {
  rtc::RecursiveLockScope scope(&fec_lock_);
  allow_retransmission_of_fec_packets_ = allow;
}

void RTPSenderAudio::UpdatePacketLossRate(float loss_ratio) {
  if (!audio_fec_sender_) return;
  // The ratio is truncated to 256ths: 0.1 gives 25. The RTT is RTPSender's last SetRtt value, 0
  // before the first.
  audio_fec_sender_->OnNetWorkQuality(rtp_sender_->LastRttMs(), static_cast<int>(loss_ratio * 256));
}

uint32_t RTPSenderAudio::AudioSendRate() const {
  rtc::RecursiveLockScope scope(&rate_lock_);
  // 0 while the rate window holds no data.
  return audio_bitrate_.Rate(clock_->NowMs()).value_or(0);
}

uint32_t RTPSenderAudio::AudioFecSendRate() const {
  rtc::RecursiveLockScope scope(&rate_lock_);
  return audio_fec_bitrate_.Rate(clock_->NowMs()).value_or(0);
}

void RTPSenderAudio::OnActiveNackLevelChanged(int level) {
  // The active-NACK level is passed on unchanged as the FEC gain.
  if (audio_fec_sender_) audio_fec_sender_->SetFecGain(level);
}

void RTPSenderAudio::OnLossAndRttUpdate(int64_t rtt_ms, uint8_t fraction_lost) {
  if (audio_fec_sender_) audio_fec_sender_->OnNetWorkQuality(rtt_ms, fraction_lost);
}

}  // namespace vrtc
