// vrtc::AudioFECReceiver: the receiving side of audio RS FEC. It files the
// FEC packets and the protected media packets into the group reassembly of
// RSFEC::RSFec, hands rebuilt packets to the call and, when asked to, measures
// the longest loss burst before and after recovery over the last seconds for
// the burst report the receive channel sends to the peer.
//
//   vrtc::AudioFECReceiver receiver(&call, fec_ssrc, media_ssrc, &channel,
//                                   /*fec_packet_sink=*/nullptr);
//   receiver.OnRtpPacket(packet);   // FEC packets from the demuxer, media
//                                   // packets from the receive channel
//
// One thread (packet delivery). Audio always uses the extended header.
#ifndef MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_RECEIVER_H_
#define MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>

#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/source/audio_fec_observers.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec.h"
#include "modules/rtp_rtcp/source/sequence_number_unwrapper.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/rate_statistics.h"

namespace rtc {
class Thread;
}

namespace vrtc {

class AudioFECReceiver : public RtpPacketSinkInterface,
                         public rtc::MessageHandler,
                         public RSFEC::RSFec::Listener {
 public:
  struct Settings {
    bool measure_bursts = false;   // "calculate_audio_burst_loss"
    bool process_rebuilt = false;  // "audio_fec_decode_fec_recover_packet"
    int64_t run_limit = 5;         // "audio_fec_decode_fec_recover_count"
    bool repost = false;           // "audio_fec_decode_repost_it_ex"
    static Settings FromGlobalConfig();
  };

  static constexpr int64_t kMeasureIntervalMs = 5001;
  static constexpr size_t kMinRecords = 100;
  // Normal audio keeps about 300 records; peer timestamps that never advance
  // would otherwise let the list grow without end.
  static constexpr size_t kMaxRecords = 1000;
  static constexpr uint32_t kRecentTicks = 48000;
  static constexpr uint32_t kKeptTicks = 240000;

  // `channel` and `fec_packet_sink` may be null.
  AudioFECReceiver(RecoveredPacketReceiver* recovered_packet_receiver, uint32_t fec_ssrc,
                   uint32_t media_ssrc, AudioFecBurstReportSink* channel,
                   RtpPacketSinkInterface* fec_packet_sink);
  AudioFECReceiver(RecoveredPacketReceiver* recovered_packet_receiver, uint32_t fec_ssrc,
                   uint32_t media_ssrc, AudioFecBurstReportSink* channel,
                   RtpPacketSinkInterface* fec_packet_sink, const Settings& settings,
                   const rtc::MonotonicClock* clock = nullptr);
  ~AudioFECReceiver() override;
  AudioFECReceiver(const AudioFECReceiver&) = delete;
  AudioFECReceiver& operator=(const AudioFECReceiver&) = delete;

  void OnRtpPacket(const RtpPacketReceived& packet) override;
  void OnMessage(rtc::Message* msg) override;
  void OnRecoveredPacket(const uint8_t* packet, size_t length) override;

  const RSFEC::RSFec& coder() const { return coder_; }
  size_t NumBurstRecordsForTesting() const { return records_.size(); }

 private:
  struct BurstRecord {
    uint16_t seq;
    uint32_t timestamp;
    bool rebuilt;
  };

  void OnRtpPacketInternal(const RtpPacketReceived& packet, bool from_message);
  void AddBurstRecord(uint16_t seq, uint32_t timestamp, bool rebuilt);
  void MeasureBursts(int64_t now_ms);

  RtpPacketSinkInterface* const fec_packet_sink_;
  RecoveredPacketReceiver* const recovered_packet_receiver_;
  const uint32_t fec_ssrc_;
  const uint32_t media_ssrc_;
  const rtc::MonotonicClock* const clock_;
  RSFEC::RSFec coder_;
  RateStatistics media_rate_;
  RateStatistics fec_rate_;
  int64_t run_count_ = 0;
  const Settings settings_;
  AudioFecBurstReportSink* const channel_;
  // By unwrapped sequence number.
  std::map<int64_t, BurstRecord> records_;
  SequenceNumberUnwrapper unwrapper_;
  int64_t last_measure_ms_;
  uint16_t report_id_ = 0;
  rtc::Thread* repost_thread_ = nullptr;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_RECEIVER_H_
