/*
 * Receives the FEC stream and the protected media stream, feeds both into the RS FEC decoder, and
 * passes each packet it rebuilds to the recovered packet receiver. Packets that arrive marked as
 * recovered are dropped, capped to a run, or reposted through the current thread's queue,
 * depending on Settings. Real and rebuilt media packets both enter burst records keyed by
 * unwrapped sequence number. At most once per kMeasureIntervalMs, the settled records yield the
 * longest loss runs before and after recovery, which are packed into a report for the channel.
 */
#include "modules/rtp_rtcp/source/audio_fec_receiver.h"

#include <algorithm>

#include "modules/rtp_rtcp/source/rs_fec_redecode_message.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

constexpr int64_t kReceiveRateWindowMs = 1000;

// How far `earlier` lies before `later` in RTP ticks, wrap-aware.
int32_t TicksBefore(uint32_t later, uint32_t earlier) {
  // The unsigned difference cast to signed survives wrap: later 5 and earlier 0xFFFFFFFB give 10.
  return static_cast<int32_t>(later - earlier);
}

}  // namespace

// Read once, so later config changes do not reach a receiver that is already built.
AudioFECReceiver::Settings AudioFECReceiver::Settings::FromGlobalConfig() {
  const ::VexoGlobalConfig* config = ::VexoGlobalConfig::GetInstance();
  Settings settings;
  settings.measure_bursts = config->CalculateAudioBurstLoss;
  settings.process_rebuilt = config->AudioFecDecodeFecRecoverPacket;
  settings.run_limit = config->AudioFecDecodeFecRecoverCount;
  settings.repost = config->AudioFecDecodeRepostItEx;
  return settings;
}

AudioFECReceiver::AudioFECReceiver(RecoveredPacketReceiver* recovered_packet_receiver,
                                   uint32_t fec_ssrc, uint32_t media_ssrc,
                                   AudioFecBurstReportSink* channel,
                                   RtpPacketSinkInterface* fec_packet_sink)
    : AudioFECReceiver(recovered_packet_receiver, fec_ssrc, media_ssrc, channel, fec_packet_sink,
                       Settings::FromGlobalConfig()) {}

// The decoder shares the chosen clock. The first burst measurement comes no sooner than
// kMeasureIntervalMs after construction.
AudioFECReceiver::AudioFECReceiver(RecoveredPacketReceiver* recovered_packet_receiver,
                                   uint32_t fec_ssrc, uint32_t media_ssrc,
                                   AudioFecBurstReportSink* channel,
                                   RtpPacketSinkInterface* fec_packet_sink,
                                   const Settings& settings, const rtc::MonotonicClock* clock)
    : fec_packet_sink_(fec_packet_sink),
      recovered_packet_receiver_(recovered_packet_receiver),
      fec_ssrc_(fec_ssrc),
      media_ssrc_(media_ssrc),
      clock_(clock ? clock : rtc::MonotonicClock::System()),
      coder_(RSFEC::RSFec::kReceiver, /*header_form=*/1, media_ssrc, fec_ssrc, clock_),
      media_rate_(kReceiveRateWindowMs, 8000.0f),
      fec_rate_(kReceiveRateWindowMs, 8000.0f),
      settings_(settings),
      channel_(channel),
      last_measure_ms_(clock_->NowMillis()) {
  // Rebuilt packets come back through OnRecoveredPacket.
  coder_.SetListener(this);
  RTC_LOG(LS_INFO) << "[AudioFEC] Create AudioFECReceiver: Ssrc:" << fec_ssrc
                   << " ProtectSsrc:" << media_ssrc;
}

// rtc::MessageHandler's destructor drops the pending reposts.
AudioFECReceiver::~AudioFECReceiver() = default;

void AudioFECReceiver::OnRtpPacket(const RtpPacketReceived& packet) {
  // Only FEC packets reach the optional extra sink; every packet then takes the common path.
  if (packet.Ssrc() == fec_ssrc_ && fec_packet_sink_ != nullptr) {
    fec_packet_sink_->OnRtpPacket(packet);
  }
  OnRtpPacketInternal(packet, /*from_message=*/false);
}

void AudioFECReceiver::OnRtpPacketInternal(const RtpPacketReceived& packet, bool from_message) {
  const bool rebuilt = packet.fec_recovery_marker() == RtpPacketReceived::kRecoveredByFec;
  const int64_t now_ms = clock_->NowMillis();
  if (rebuilt) {
    if (!settings_.process_rebuilt) return;
    if (!settings_.repost) {
      // Without reposting, a run of rebuilt packets is capped. With run_limit 5, five pass and the
      // sixth is ignored, until a real packet resets the count below.
      if (run_count_++ >= settings_.run_limit) {
        RTC_LOG(LS_INFO) << "[AudioFEC] Continue Decode More Than " << settings_.run_limit
                         << " Time For Ssrc:" << fec_ssrc_ << " ProtectSsrc:" << media_ssrc_
                         << " Ignore It";
        return;
      }
    } else if (!from_message) {
      // With reposting, a rebuilt packet is queued as a message and decoded later in OnMessage
      // with from_message true. With no current thread, it is dropped.
      if (repost_thread_ == nullptr) repost_thread_ = rtc::Thread::Current();
      if (repost_thread_ == nullptr) return;
      repost_thread_->Post(RTC_FROM_HERE, this, 0, new RSFEC::FECReDecodeMessage(packet));
      return;
    }
  } else {
    if (packet.Ssrc() == fec_ssrc_) fec_rate_.Update(static_cast<int64_t>(packet.size()), now_ms);
    if (packet.Ssrc() == media_ssrc_) {
      media_rate_.Update(static_cast<int64_t>(packet.size()), now_ms);
    }
    if (!settings_.repost) run_count_ = 0;
  }
  // Unknown SSRCs are dropped after the rate step and never reach the decoder.
  if (packet.Ssrc() != fec_ssrc_ && packet.Ssrc() != media_ssrc_) {
    RTC_LOG(LS_INFO) << "[AudioFEC] Recv Unknow Ssrc Packet"
                     << " Ssrc:" << packet.Ssrc() << " ProtectSsrc:" << media_ssrc_;
    return;
  }
  // Only real media packets are recorded here and trigger a measurement. Rebuilt ones are recorded
  // in OnRecoveredPacket.
  if (packet.Ssrc() == media_ssrc_ && !rebuilt && channel_ != nullptr &&
      settings_.measure_bursts) {
    AddBurstRecord(packet.SequenceNumber(), packet.Timestamp(), /*rebuilt=*/false);
    MeasureBursts(now_ms);
  }
  coder_.OnReceivedPacket(packet);
}

// The unwrapped key keeps the map in send order across the 16-bit wrap, so begin() is the oldest
// packet. A duplicate changes nothing, except that a real packet replaces the rebuilt mark.
void AudioFECReceiver::AddBurstRecord(uint16_t seq, uint32_t timestamp, bool rebuilt) {
  const int64_t key = unwrapper_.Unwrap(seq);
  auto it = records_.find(key);
  if (it != records_.end()) {
    // The real packet came after its rebuilt copy.
    if (!rebuilt) it->second.rebuilt = false;
    return;
  }
  records_.emplace(key, BurstRecord{seq, timestamp, rebuilt});
  if (records_.size() > kMaxRecords) records_.erase(records_.begin());
  if (rebuilt) return;

  // Keep five seconds before the last record that is at least one second
  // older than the newest.
  const uint32_t newest = records_.rbegin()->second.timestamp;
  auto anchor = records_.rend();
  // Searching from the newest record, the first one at least kRecentTicks older becomes the
  // anchor. Front records lying kKeptTicks or more before the anchor are then dropped. Example:
  // with the anchor at 250000, a front record at 9000 lies 241000 before it and goes.
  for (auto r = records_.rbegin(); r != records_.rend(); ++r) {
    if (TicksBefore(newest, r->second.timestamp) >= static_cast<int32_t>(kRecentTicks)) {
      anchor = r;
      break;
    }
  }
  if (anchor == records_.rend()) return;
  const uint32_t anchor_timestamp = anchor->second.timestamp;
  const int64_t anchor_key = anchor->first;
  while (!records_.empty() && records_.begin()->first != anchor_key &&
         TicksBefore(anchor_timestamp, records_.begin()->second.timestamp) >=
             static_cast<int32_t>(kKeptTicks)) {
    records_.erase(records_.begin());
  }
}

void AudioFECReceiver::MeasureBursts(int64_t now_ms) {
  // The stamp is set before the size checks, so a skipped measurement still waits a full interval.
  if (now_ms - last_measure_ms_ < kMeasureIntervalMs) return;
  last_measure_ms_ = now_ms;
  if (records_.size() < kMinRecords) {
    RTC_LOG(LS_WARNING) << "[AudioFEC] too few buffered rtp information to calculate burst loss "
                           "length : buffer size = "
                        << records_.size();
    return;
  }
  // The last second may still be rebuilt: leave it out.
  const uint32_t newest = records_.rbegin()->second.timestamp;
  size_t settled = 0;
  for (const auto& entry : records_) {
    if (TicksBefore(newest, entry.second.timestamp) >= static_cast<int32_t>(kRecentTicks)) {
      ++settled;
    }
  }
  if (settled < kMinRecords) {
    RTC_LOG(LS_WARNING) << "[AudioFEC] too few real buffered rtp information to calculate burst "
                           "loss length : buffer size = "
                        << settled;
    return;
  }
  // `after` is the longest run of missing sequence numbers between consecutive settled records,
  // rebuilt ones included; `before` is the same over real packets only. Example: real 10, rebuilt
  // 11, real 13 gives after 1 and before 2.
  int before = 0;
  int after = 0;
  bool started = false;
  uint16_t previous_real = 0;
  uint16_t previous = 0;
  for (const auto& entry : records_) {
    const BurstRecord& record = entry.second;
    if (TicksBefore(newest, record.timestamp) < static_cast<int32_t>(kRecentTicks)) continue;
    if (!started) {
      // Leading rebuilt records are skipped so that both runs start at a real packet.
      if (record.rebuilt) continue;
      started = true;
      previous_real = previous = record.seq;
      continue;
    }
    // The 16-bit cast keeps the gap right across wrap, and adding 0 makes it an int for std::max.
    after = std::max(after, static_cast<uint16_t>(record.seq - previous - 1) + 0);
    previous = record.seq;
    if (!record.rebuilt) {
      before = std::max(before, static_cast<uint16_t>(record.seq - previous_real - 1) + 0);
      previous_real = record.seq;
    }
  }
  RTC_LOG(LS_INFO) << "[AudioFEC] AudioFECReceiver burst_loss_length = " << report_id_ << ", "
                   << before << ", " << after;
  channel_->OnBurstLossLengthReport(PackBurstLossReport(media_ssrc_, before, after, report_id_));
  ++report_id_;
}

// Takes the reposted packet, clears pdata so the message no longer holds it, decodes it with
// from_message true, then deletes it.
void AudioFECReceiver::OnMessage(rtc::Message* msg) {
  RTC_CHECK(repost_thread_) << "worker_thread";
  auto* message = static_cast<RSFEC::FECReDecodeMessage*>(msg->pdata);
  msg->pdata = nullptr;
  if (message != nullptr) OnRtpPacketInternal(message->packet, /*from_message=*/true);
  delete message;
}

// The call gets each rebuilt packet first. When measuring, its sequence number is recorded as
// rebuilt; a parse failure skips only that record.
void AudioFECReceiver::OnRecoveredPacket(const uint8_t* packet, size_t length) {
  if (recovered_packet_receiver_ != nullptr) {
    recovered_packet_receiver_->OnRecoveredPacket(packet, length);
  }
  if (channel_ == nullptr || !settings_.measure_bursts) return;
  RtpPacketReceived parsed;
  if (!parsed.Parse(packet, length)) {
    RTC_LOG(LS_WARNING) << "[FEC] RSFec::InsertFECPacket Fec Parse Failed";
    return;
  }
  AddBurstRecord(parsed.SequenceNumber(), parsed.Timestamp(), /*rebuilt=*/true);
}

}  // namespace vrtc
