/*
 * Builds and sends RTCP compound packets for one RTP stream. Configuration calls and feedback
 * requests mark packet types in report_flags_; a volatile flag is consumed by the next compound,
 * while a non-volatile one such as REMB or TMMBR stays until it is removed. SendCompoundRTCP
 * decides whether a SR or RR report goes in, schedules the next report, and runs the builder
 * mapped to each flag. It then appends the due reliable messages from reliable_sender_, puts BYE
 * last, and hands the result to the transport. All state is guarded by one recursive lock, which
 * the public methods take.
 */
#include "modules/rtp_rtcp/source/rtcp_sender.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "api/video/video_codec_constants.h"
#include "modules/rtp_rtcp/source/rtcp_packet/description_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace {

// SDES item lengths are 8-bit, so longer names cannot be encoded.
constexpr size_t kMaxCnameLength = 255;
// APP sub-types this sender writes on its own: the jitter buffer size when receiving, and
// transport loss.
constexpr uint8_t kAppSubTypeJitterBuffer = 10;
constexpr uint8_t kAppSubTypeTransportLoss = 11;
// Jitter buffer sizes at or above this are logged, at most once per kJitterBufferLogIntervalMs.
constexpr uint32_t kLargeJitterBufferMs = 1001;
constexpr int64_t kJitterBufferLogIntervalMs = 1000;

// The audio-specific interval wins for audio when positive, then the general one when positive.
// Otherwise the interval is 1000 ms.
int64_t ReportInterval(const RTCPSender::Configuration& config) {
  if (config.audio && config.audio_rtcp_report_interval_ms > 0)
    return config.audio_rtcp_report_interval_ms;
  if (config.rtcp_report_interval_ms > 0) return config.rtcp_report_interval_ms;
  return 1000;
}

// Example: 0x01020304 is written as 04 03 02 01.
void WriteLittleEndian32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The random generator is seeded from the clock's microseconds, so report jitter differs between
// instances. reliable_sender_ starts with the local ssrc until SetRemoteSSRC replaces it.
// builders_ maps each flag type to the member that builds its packet. Flags with no entry, such as
// kRtcpReport, only steer report generation.
RTCPSender::RTCPSender(const Configuration& config)
    : audio_(config.audio),
      ssrc_(config.local_ssrc),
      clock_(config.clock),
      transport_(config.outgoing_transport),
      receive_statistics_(config.receive_statistics),
      packet_type_counter_observer_(config.rtcp_packet_type_counter_observer),
      jb_size_reporter_(config.jb_size_reporter),
      event_log_(config.event_log),
      report_interval_ms_(ReportInterval(config)),
      random_(static_cast<uint64_t>(config.clock->NowUs())),
      reliable_sender_(config.clock, config.local_ssrc),
      builders_{{kRtcpSr, &RTCPSender::BuildSR},
                {kRtcpRr, &RTCPSender::BuildRR},
                {kRtcpSdes, &RTCPSender::BuildSDES},
                {kRtcpBye, &RTCPSender::BuildBYE},
                {kRtcpPli, &RTCPSender::BuildPLI},
                {kRtcpNack, &RTCPSender::BuildNACK},
                {kRtcpFir, &RTCPSender::BuildFIR},
                {kRtcpTmmbr, &RTCPSender::BuildTMMBR},
                {kRtcpTmmbn, &RTCPSender::BuildTMMBN},
                {kRtcpApp, &RTCPSender::BuildAPP},
                {kRtcpLossNotification, &RTCPSender::BuildLossNotification},
                {kRtcpRemb, &RTCPSender::BuildREMB},
                {kRtcpRemoteSimulcastControl, &RTCPSender::BuildRemoteSimulcastControl},
                {kRtcpUserRequest, &RTCPSender::BuildUserRequest},
                {kRtcpAnyExtendedReports, &RTCPSender::BuildExtendedReports}} {}

RTCPSender::~RTCPSender() = default;

RtcpMode RTCPSender::Status() const {
  rtc::RecursiveLockScope lock(&lock_);
  return method_;
}

void RTCPSender::SetRTCPStatus(RtcpMode mode) {
  rtc::RecursiveLockScope lock(&lock_);
  // When RTCP is switched on from off, the first report is scheduled after half an interval, for
  // example 500 ms with the 1000 ms default.
  if (method_ == RtcpMode::kOff && mode != RtcpMode::kOff)
    next_time_to_send_rtcp_ = clock_->NowMs() + report_interval_ms_ / 2;
  method_ = mode;
  // The off warning in SendCompoundRTCP can fire again after each mode change.
  warned_off_ = false;
}

bool RTCPSender::Sending() const {
  rtc::RecursiveLockScope lock(&lock_);
  return sending_;
}

int32_t RTCPSender::SetSendingStatus(const FeedbackState& feedback_state, bool sending) {
  bool send_bye = false;
  {
    rtc::RecursiveLockScope lock(&lock_);
    // A BYE goes out only on the change from sending to not sending while RTCP is on.
    if (method_ != RtcpMode::kOff && sending_ && !sending) send_bye = true;
    sending_ = sending;
  }
  return send_bye ? SendRTCP(feedback_state, kRtcpBye) : 0;
}

void RTCPSender::SetRemoteSSRC(uint32_t ssrc) {
  rtc::RecursiveLockScope lock(&lock_);
  remote_ssrc_ = ssrc;
  // Reliable messages and acknowledgements are then stamped with the remote ssrc, which
  // OnReliableRtcp also uses to filter incoming ones.
  reliable_sender_.SetSsrc(ssrc);
}

void RTCPSender::SetRemotePeerId(uint32_t peer_id) {
  rtc::RecursiveLockScope lock(&lock_);
  remote_peer_id_ = peer_id;
  remote_peer_id_set_ms_ = clock_->NowMs();
}

void RTCPSender::SetTimestampOffset(uint32_t timestamp_offset) {
  rtc::RecursiveLockScope lock(&lock_);
  timestamp_offset_ = timestamp_offset;
}

void RTCPSender::SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms,
                                int8_t payload_type) {
  rtc::RecursiveLockScope lock(&lock_);
  // A payload type of -1 keeps the last one, which picks the clock rate used in BuildSR.
  if (payload_type != -1) last_payload_type_ = payload_type;
  last_rtp_timestamp_ = rtp_timestamp;
  // A negative capture time is replaced by now, so BuildSR always extrapolates from a real time
  // once media has been seen.
  last_frame_capture_time_ms_ = capture_time_ms < 0 ? clock_->NowMs() : capture_time_ms;
}

void RTCPSender::SetRtpClockRate(int8_t payload_type, int rtp_clock_rate_hz) {
  rtc::RecursiveLockScope lock(&lock_);
  // Stored in kHz: 90000 becomes 90 and 48000 becomes 48. A rate below 1000 Hz stores 0, which
  // BuildSR ignores in favour of its default.
  rtp_clock_rates_khz_[payload_type] = rtp_clock_rate_hz / 1000;
}

int32_t RTCPSender::SetCNAME(const char* cname) {
  if (!cname) return -1;
  // SDES items carry an 8-bit length; refusing here keeps a too long name
  // from ever reaching the report builder.
  if (strlen(cname) > kMaxCnameLength) {
    RTC_LOG(LS_ERROR) << "CNAME longer than " << kMaxCnameLength << " bytes refused.";
    return -1;
  }
  rtc::RecursiveLockScope lock(&lock_);
  cname_ = cname;
  return 0;
}

int32_t RTCPSender::AddMixedCNAME(uint32_t ssrc, const char* cname) {
  if (!cname || strlen(cname) > kMaxCnameLength) return -1;
  rtc::RecursiveLockScope lock(&lock_);
  // Once the table holds kMaxMixedCnames entries, any further call is refused.
  if (csrc_cnames_.size() >= kMaxMixedCnames) return -1;
  csrc_cnames_[ssrc] = cname;
  return 0;
}

int32_t RTCPSender::RemoveMixedCNAME(uint32_t ssrc) {
  rtc::RecursiveLockScope lock(&lock_);
  return csrc_cnames_.erase(ssrc) == 0 ? -1 : 0;
}

void RTCPSender::SetRemb(int64_t bitrate_bps, std::vector<uint32_t> ssrcs) {
  // A negative bitrate stops the process.
  RTC_CHECK(bitrate_bps >= 0);
  rtc::RecursiveLockScope lock(&lock_);
  remb_bitrate_ = bitrate_bps;
  remb_ssrcs_ = std::move(ssrcs);
  // Non-volatile, so REMB is repeated in every compound until UnsetRemb. Moving the schedule to
  // now makes TimeToSendRTCPReport report true at once.
  SetFlag(kRtcpRemb, /*is_volatile=*/false);
  next_time_to_send_rtcp_ = clock_->NowMs();
}

void RTCPSender::UnsetRemb() {
  rtc::RecursiveLockScope lock(&lock_);
  // Forced, because a plain consume would leave the non-volatile REMB flag in place.
  ConsumeFlag(kRtcpRemb, /*forced=*/true);
}

void RTCPSender::SetTmmbn(std::vector<rtcp::TmmbItem> bounding_set) {
  rtc::RecursiveLockScope lock(&lock_);
  tmmbn_to_send_ = std::move(bounding_set);
  SetFlag(kRtcpTmmbn, /*is_volatile=*/true);
}

bool RTCPSender::TMMBR() const {
  rtc::RecursiveLockScope lock(&lock_);
  return IsFlagPresent(kRtcpTmmbr);
}

void RTCPSender::SetTMMBRStatus(bool enable) {
  rtc::RecursiveLockScope lock(&lock_);
  if (enable) {
    // Non-volatile: every compound asks BuildTMMBR again, and it decides each time whether a
    // request is worth sending.
    SetFlag(kRtcpTmmbr, /*is_volatile=*/false);
  } else {
    report_flags_.erase(kRtcpTmmbr);
  }
}

void RTCPSender::SetTargetBitrate(uint32_t target_bitrate_bps) {
  rtc::RecursiveLockScope lock(&lock_);
  tmmbr_send_bps_ = target_bitrate_bps;
}

void RTCPSender::SetMaxRtpPacketSize(size_t max_packet_size) {
  rtc::RecursiveLockScope lock(&lock_);
  max_packet_size_ = max_packet_size;
}

void RTCPSender::SetCsrcs(const std::vector<uint32_t>& csrcs) {
  rtc::RecursiveLockScope lock(&lock_);
  csrcs_ = csrcs;
}

int32_t RTCPSender::SetApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                               uint16_t length) {
  rtc::RecursiveLockScope lock(&lock_);
  return SetApplicationSpecificDataLocked(sub_type, name, data, length);
}

int32_t RTCPSender::SetApplicationSpecificDataLocked(uint8_t sub_type, uint32_t name,
                                                     const uint8_t* data, uint16_t length) {
  // APP data is carried in 32-bit words, so any other length is refused.
  if (length % 4 != 0) {
    RTC_LOG(LS_ERROR) << "Failed to SetApplicationSpecificData.";
    return -1;
  }
  // SetFlag never overwrites, so calling this twice before a send gives one APP packet carrying
  // the later data.
  SetFlag(kRtcpApp, /*is_volatile=*/true);
  app_sub_type_ = sub_type;
  app_name_ = name;
  app_data_.assign(data, data + length);
  return 0;
}

void RTCPSender::SendRtcpXrReceiverReferenceTime(bool enable) {
  rtc::RecursiveLockScope lock(&lock_);
  xr_send_receiver_reference_time_enabled_ = enable;
}

bool RTCPSender::RtcpXrReceiverReferenceTime() const {
  rtc::RecursiveLockScope lock(&lock_);
  return xr_send_receiver_reference_time_enabled_;
}

int32_t RTCPSender::SendLossNotification(const FeedbackState& feedback_state, uint16_t last_decoded,
                                         uint16_t last_received, bool decodability_flag,
                                         bool buffering_allowed) {
  rtc::RecursiveLockScope lock(&lock_);
  loss_notification_last_decoded_ = last_decoded;
  loss_notification_last_received_ = last_received;
  loss_notification_decodability_ = decodability_flag;
  SetFlag(kRtcpLossNotification, /*is_volatile=*/true);
  // With buffering allowed, the notification waits for the next compound. Otherwise one is sent
  // now with the loss notification forced in.
  if (buffering_allowed) return 0;
  return SendCompoundRTCP(feedback_state, {kRtcpLossNotification});
}

void RTCPSender::SetVideoBitrateAllocation(const VideoBitrateAllocation& bitrate) {
  rtc::RecursiveLockScope lock(&lock_);
  bool layers_changed = false;
  // A layer counts as changed when it appears or disappears, or flips between zero and nonzero. A
  // mere rate change between two nonzero values does not.
  for (size_t si = 0; si < kMaxSpatialLayers; ++si) {
    for (size_t ti = 0; ti < kMaxTemporalStreams; ++ti) {
      const bool had = video_bitrate_allocation_.HasBitrate(si, ti);
      const bool has = bitrate.HasBitrate(si, ti);
      const bool was_zero = video_bitrate_allocation_.GetBitrate(si, ti) == 0;
      const bool is_zero = bitrate.GetBitrate(si, ti) == 0;
      if (had != has || was_zero != is_zero) layers_changed = true;
    }
  }
  if (layers_changed) {
    VideoBitrateAllocation updated = bitrate;
    // A layer switched off is announced as 0, not left out.
    for (size_t si = 0; si < kMaxSpatialLayers; ++si) {
      for (size_t ti = 0; ti < kMaxTemporalStreams; ++ti) {
        // A layer that had bitrate but now has 0 is given an explicit 0 so it is still listed, and
        // the XR reports it as 0 kbps rather than omitting it.
        if (video_bitrate_allocation_.GetBitrate(si, ti) > 0 && bitrate.GetBitrate(si, ti) == 0)
          updated.SetBitrate(si, ti, 0);
      }
    }
    video_bitrate_allocation_ = updated;
    RTC_LOG(LS_INFO) << "Emitting TargetBitrate XR for SSRC " << ssrc_
                     << " with new layers enabled/disabled: " << updated.ToString();
    // Only layer changes force an immediate report. Plain rate updates ride on the next scheduled
    // one.
    next_time_to_send_rtcp_ = clock_->NowMs();
  } else {
    video_bitrate_allocation_ = bitrate;
  }
  // The allocation goes into one XR and is cleared by BuildExtendedReports.
  send_video_bitrate_allocation_ = true;
  SetFlag(kRtcpAnyExtendedReports, /*is_volatile=*/true);
}

void RTCPSender::SendUserRequestLayer(uint32_t layer, uint16_t request_id) {
  rtc::RecursiveLockScope lock(&lock_);
  SetFlag(kRtcpUserRequest, /*is_volatile=*/true);
  user_request_type_ = rtcp::UserRequest::kSetLayer;
  user_request_id_ = request_id;
  user_request_layer_ = layer;
  next_time_to_send_rtcp_ = clock_->NowMs();
}

void RTCPSender::SendUserPauseOrResume(bool pause, uint16_t request_id) {
  rtc::RecursiveLockScope lock(&lock_);
  SetFlag(kRtcpUserRequest, /*is_volatile=*/true);
  user_request_type_ = pause ? rtcp::UserRequest::kPause : rtcp::UserRequest::kResume;
  // Unlike a layer request, the schedule is left alone, so pause or resume waits for the next
  // report.
  user_request_id_ = request_id;
}

void RTCPSender::OnTransportRecvLoss(uint32_t value) {
  rtc::RecursiveLockScope lock(&lock_);
  transport_loss_ = value;
  // The value waits until PrepareReportLocked can put it into an APP packet.
  transport_loss_pending_ = true;
}

bool RTCPSender::TimeToSendRTCPReport(bool send_keyframe_before_rtp) const {
  rtc::RecursiveLockScope lock(&lock_);
  if (method_ == RtcpMode::kOff) return false;
  int64_t now = clock_->NowMs();
  // For video about to send a key frame, the report is brought forward by up to 100 ms.
  if (!audio_ && send_keyframe_before_rtp)
    now += 100;  // a key frame will be sent soon: report a little early
  if (now >= next_time_to_send_rtcp_) return true;
  // The clock wrapped under a schedule set near the top of its range.
  return now < 0x0000ffff && next_time_to_send_rtcp_ > 0xffff0000;
}

int64_t RTCPSender::next_time_to_send_rtcp_ms() const {
  rtc::RecursiveLockScope lock(&lock_);
  return next_time_to_send_rtcp_;
}

void RTCPSender::SetFlag(uint32_t type, bool is_volatile) {
  // Every extended-report bit collapses to one flag, so all XR content goes into a single XR
  // packet.
  if (type & kRtcpAnyExtendedReports) type = kRtcpAnyExtendedReports;
  // A flag already present keeps its volatility. A volatile request never turns REMB into
  // one-shot, and vice versa.
  report_flags_.emplace(type, is_volatile);  // never overwrites
}

bool RTCPSender::IsFlagPresent(uint32_t type) const { return report_flags_.count(type) != 0; }

// Returns whether the flag was present. It is removed only if volatile or forced, so a
// non-volatile flag reports true and stays.
bool RTCPSender::ConsumeFlag(uint32_t type, bool forced) {
  auto it = report_flags_.find(type);
  if (it == report_flags_.end()) return false;
  if (it->second || forced) report_flags_.erase(it);
  return true;
}

// True when every flag left is non-volatile, meaning nothing one-shot still waits to be sent.
bool RTCPSender::AllVolatileFlagsConsumed() const {
  for (const auto& flag : report_flags_) {
    if (flag.second) return false;
  }
  return true;
}

int32_t RTCPSender::SendRTCP(const FeedbackState& feedback_state, RTCPPacketType packet_type,
                             int32_t nack_size, const uint16_t* nack_list) {
  return SendCompoundRTCP(feedback_state, {packet_type}, nack_size, nack_list);
}

std::vector<rtcp::ReportBlock> RTCPSender::CreateReportBlocks(const FeedbackState& feedback_state) {
  std::vector<rtcp::ReportBlock> blocks;
  if (!receive_statistics_) return blocks;
  blocks = receive_statistics_->RtcpReportBlocks(kMaxReportBlocks);
  // Timing fields are set only once a remote SR has been received, indicated by a nonzero NTP
  // time.
  if (!blocks.empty() &&
      (feedback_state.last_rr_ntp_secs != 0 || feedback_state.last_rr_ntp_frac != 0)) {
    // Compact NTP keeps the middle 32 bits, in units of 1/65536 s. A report received half a second
    // ago gives a delay of 32768.
    const uint32_t now_compact = static_cast<uint32_t>(clock_->NowNtp() >> 16);
    const uint32_t receive_time = ((feedback_state.last_rr_ntp_secs & 0x0000ffff) << 16) |
                                  (feedback_state.last_rr_ntp_frac >> 16);
    for (rtcp::ReportBlock& block : blocks) {
      block.SetLastSr(feedback_state.remote_sr);
      block.SetDelayLastSr(now_compact - receive_time);
    }
  }
  return blocks;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildSR(const Context& ctx) {
  int rate_khz = audio_ ? 8 : 90;
  auto rate = rtp_clock_rates_khz_.find(last_payload_type_);
  if (rate != rtp_clock_rates_khz_.end() && rate->second != 0) rate_khz = rate->second;
  // The RTP timestamp is extrapolated from the last frame by rate × elapsed ms, with now rounded
  // to the nearest ms. Example: 90 kHz, timestamp 1000, captured 20 ms ago gives 1000 + 1800 plus
  // the offset. Without a known rate, 8 kHz is used for audio and 90 kHz for video.
  const uint32_t rtp_timestamp =
      timestamp_offset_ + last_rtp_timestamp_ +
      static_cast<uint32_t>(rate_khz * ((ctx.now_us + 500) / 1000 - last_frame_capture_time_ms_));
  auto report = std::make_unique<rtcp::SenderReport>();
  ++sr_count_;
  report->SetSenderSsrc(ssrc_);
  report->SetNtp(clock_->NowNtp());
  report->SetRtpTimestamp(rtp_timestamp);
  report->SetPacketCount(ctx.feedback_state.packets_sent);
  report->SetOctetCount(static_cast<uint32_t>(ctx.feedback_state.media_bytes_sent));
  // The same report blocks could also be carried by an RR. A sender puts them in its SR.
  for (const rtcp::ReportBlock& block : CreateReportBlocks(ctx.feedback_state))
    report->AddReportBlock(block);
  return report;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildRR(const Context& ctx) {
  auto report = std::make_unique<rtcp::ReceiverReport>();
  ++rr_count_;
  report->SetSenderSsrc(ssrc_);
  for (const rtcp::ReportBlock& block : CreateReportBlocks(ctx.feedback_state))
    report->AddReportBlock(block);
  return report;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildSDES(const Context&) {
  auto sdes = std::make_unique<rtcp::Sdes>();
  // Both lengths were checked when the names were set.
  RTC_CHECK(sdes->AddCName(ssrc_, cname_));
  for (const auto& it : csrc_cnames_) RTC_CHECK(sdes->AddCName(it.first, it.second));
  return sdes;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildBYE(const Context&) {
  auto bye = std::make_unique<rtcp::Bye>();
  bye->SetSenderSsrc(ssrc_);
  bye->SetCsrcs(csrcs_);
  return bye;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildPLI(const Context&) {
  auto pli = std::make_unique<rtcp::Pli>();
  pli->SetSenderSsrc(ssrc_);
  pli->SetMediaSsrc(remote_ssrc_);
  ++packet_type_counter_.pli_packets;
  return pli;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildNACK(const Context& ctx) {
  auto nack = std::make_unique<rtcp::Nack>();
  nack->SetSenderSsrc(ssrc_);
  nack->SetMediaSsrc(remote_ssrc_);
  if (ctx.nack_list && ctx.nack_size > 0)
    nack->SetPacketIds(ctx.nack_list, static_cast<size_t>(ctx.nack_size));
  // Uniqueness is tracked with a wraparound-aware running maximum across calls. NACKs for 10, 11
  // then 11, 12 count 4 requests but only 3 unique ones, as 11 was not newer the second time.
  for (int32_t i = 0; ctx.nack_list && i < ctx.nack_size; ++i) {
    ++packet_type_counter_.nack_requests;
    if (!nack_has_max_ || IsNewerSequenceNumber(ctx.nack_list[i], nack_max_sequence_number_)) {
      nack_max_sequence_number_ = ctx.nack_list[i];
      nack_has_max_ = true;
      ++packet_type_counter_.unique_nack_requests;
    }
  }
  ++packet_type_counter_.nack_packets;
  return nack;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildFIR(const Context&) {
  auto fir = std::make_unique<rtcp::Fir>();
  fir->SetSenderSsrc(ssrc_);
  // Each FIR carries a new command sequence number, so the receiver can tell a fresh request from
  // a repeat.
  fir->AddRequestTo(remote_ssrc_, ++sequence_number_fir_);
  ++packet_type_counter_.fir_packets;
  return fir;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildTMMBR(const Context& ctx) {
  // Returning null skips this packet only; the rest of the compound is still sent.
  if (!ctx.feedback_state.tmmbr_source) return nullptr;
  // RFC 5104 4.2.1.2: a request already in the bounding set, or one that
  // would not limit the sender, is not worth sending.
  bool tmmbr_owner = false;
  std::vector<rtcp::TmmbItem> candidates =
      ctx.feedback_state.tmmbr_source->BoundingSet(&tmmbr_owner);
  if (!candidates.empty()) {
    for (const rtcp::TmmbItem& candidate : candidates) {
      // Our exact bitrate and overhead are already in the bounding set, so the request is already
      // in force.
      if (candidate.bitrate_bps() == uint64_t{tmmbr_send_bps_} &&
          candidate.packet_overhead() == packet_oh_send_) {
        return nullptr;
      }
    }
    // If we do not own an entry, our request is added to the candidates. It is sent only if the
    // recomputed bounding set then contains us, meaning it would tighten the limit.
    if (!tmmbr_owner) {
      candidates.emplace_back(ssrc_, tmmbr_send_bps_, packet_oh_send_);
      std::vector<rtcp::TmmbItem> bounding = TmmbrHelp::FindBoundingSet(std::move(candidates));
      if (!TmmbrHelp::IsOwner(bounding, ssrc_)) return nullptr;
    }
  }
  // A zero target is never requested.
  if (tmmbr_send_bps_ == 0) return nullptr;
  auto tmmbr = std::make_unique<rtcp::Tmmbr>();
  tmmbr->SetSenderSsrc(ssrc_);
  tmmbr->AddTmmbr(rtcp::TmmbItem(remote_ssrc_, tmmbr_send_bps_, packet_oh_send_));
  return tmmbr;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildTMMBN(const Context&) {
  auto tmmbn = std::make_unique<rtcp::Tmmbn>();
  tmmbn->SetSenderSsrc(ssrc_);
  for (const rtcp::TmmbItem& item : tmmbn_to_send_) {
    // Zero-bitrate items are left out of the notification.
    if (item.bitrate_bps() > 0) tmmbn->AddTmmbr(item);
  }
  return tmmbn;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildAPP(const Context&) {
  auto app = std::make_unique<rtcp::App>();
  app->SetSenderSsrc(ssrc_);
  app->SetSubType(app_sub_type_);
  app->SetName(app_name_);
  app->SetData(app_data_.data(), app_data_.size());
  return app;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildLossNotification(const Context&) {
  auto loss = std::make_unique<rtcp::LossNotification>(loss_notification_last_decoded_,
                                                       loss_notification_last_received_,
                                                       loss_notification_decodability_);
  loss->SetSenderSsrc(ssrc_);
  loss->SetMediaSsrc(remote_ssrc_);
  return loss;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildREMB(const Context&) {
  auto remb = std::make_unique<rtcp::Remb>();
  remb->SetSenderSsrc(ssrc_);
  remb->SetBitrateBps(static_cast<uint64_t>(remb_bitrate_));
  remb->SetSsrcs(remb_ssrcs_);
  return remb;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildRemoteSimulcastControl(const Context&) {
  auto control = std::make_unique<rtcp::RemoteSimulcastControl>();
  control->SetSenderSsrc(ssrc_);
  return control;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildUserRequest(const Context&) {
  if (user_request_type_ == rtcp::UserRequest::kSetLayer) {
    auto request = std::make_unique<rtcp::UserRequestLayer>(user_request_id_);
    request->SetSenderSsrc(ssrc_);
    request->AddEntry(remote_ssrc_, static_cast<uint16_t>(user_request_layer_));
    return request;
  }
  auto request = std::make_unique<rtcp::UserPauseOrResume>(
      user_request_type_ == rtcp::UserRequest::kPause, user_request_id_);
  request->SetSenderSsrc(ssrc_);
  request->AddSsrc(remote_ssrc_);
  return request;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildExtendedReports(const Context& ctx) {
  auto xr = std::make_unique<rtcp::ExtendedReports>();
  // While sending, the XR uses the local ssrc. Otherwise it uses the remote ssrc, and a receiver
  // reference time is added only when not sending.
  if (sending_) {
    xr->SetSenderSsrc(ssrc_);
  } else {
    xr->SetSenderSsrc(remote_ssrc_);
    if (xr_send_receiver_reference_time_enabled_) {
      rtcp::Rrtr rrtr;
      rrtr.SetNtp(clock_->NowNtp());
      xr->SetRrtr(rrtr);
    }
  }
  for (const rtcp::ReceiveTimeInfo& rti : ctx.feedback_state.last_xr_rtis) xr->AddDlrrItem(rti);
  if (send_video_bitrate_allocation_) {
    rtcp::TargetBitrate target_bitrate;
    for (size_t si = 0; si < kMaxSpatialLayers; ++si) {
      for (size_t ti = 0; ti < kMaxTemporalStreams; ++ti) {
        if (video_bitrate_allocation_.HasBitrate(si, ti)) {
          // Layer rates are written in kbps, so 300000 bps becomes 300.
          target_bitrate.AddTargetBitrate(static_cast<uint8_t>(si), static_cast<uint8_t>(ti),
                                          video_bitrate_allocation_.GetBitrate(si, ti) / 1000);
        }
      }
    }
    xr->SetTargetBitrate(target_bitrate);
    // The allocation is one-shot, and the next XR omits it unless SetVideoBitrateAllocation is
    // called again.
    send_video_bitrate_allocation_ = false;
  }
  return xr;
}

void RTCPSender::PrepareReportLocked() {
  // An SR always carries SDES. An RR carries it only when a CNAME has been set.
  if (IsFlagPresent(kRtcpSr) || (IsFlagPresent(kRtcpRr) && !cname_.empty()))
    SetFlag(kRtcpSdes, /*is_volatile=*/true);
  // The transport loss APP waits while another APP is pending, so caller data is not overwritten.
  // The pending mark stays set until it is written.
  if (!IsFlagPresent(kRtcpApp) && transport_loss_pending_ && transport_loss_) {
    uint8_t data[4];
    WriteLittleEndian32(data, *transport_loss_);
    SetApplicationSpecificDataLocked(kAppSubTypeTransportLoss, 0, data, sizeof(data));
    transport_loss_pending_ = false;
  }
}

int32_t RTCPSender::SendCompoundRTCP(const FeedbackState& feedback_state,
                                     const std::vector<RTCPPacketType>& packet_types,
                                     int32_t nack_size, const uint16_t* nack_list) {
  rtc::RecursiveLockScope lock(&lock_);
  // The warning is logged once per mode change, but every call while off fails.
  if (method_ == RtcpMode::kOff) {
    if (!warned_off_) {
      RTC_LOG(LS_WARNING) << "Can't send rtcp if it is disabled.";
      warned_off_ = true;
    }
    return -1;
  }
  // Explicitly requested types are one-shot.
  for (RTCPPacketType type : packet_types) SetFlag(type, /*is_volatile=*/true);

  // A negative capture time means SetLastRtpTime has not been called yet.
  if (last_frame_capture_time_ms_ < 0) {
    // No media yet: there is nothing a sender report could describe.
    const bool consumed_sr = ConsumeFlag(kRtcpSr);
    const bool consumed_report = sending_ && ConsumeFlag(kRtcpReport);
    // If dropping the report left nothing one-shot, there is nothing to send and the call counts
    // as a success.
    if ((consumed_sr || consumed_report) && AllVolatileFlagsConsumed()) return 0;
    // Compound mode requires a report in every packet, and a sender has none yet, so the call
    // fails.
    if (sending_ && method_ == RtcpMode::kCompound) return -1;
  }

  const int64_t now_ms = clock_->NowMs();
  if (packet_type_counter_.first_packet_time_ms == -1)
    packet_type_counter_.first_packet_time_ms = now_ms;
  const int64_t now_us = clock_->NowUs();

  bool generate_report = IsFlagPresent(kRtcpSr) || IsFlagPresent(kRtcpRr);
  if (!generate_report) {
    const bool consumed_report = ConsumeFlag(kRtcpReport);
    // Compound mode includes a report in every packet. Reduced-size mode includes one only when
    // kRtcpReport was requested. The report is an SR while sending and an RR otherwise.
    generate_report =
        method_ == RtcpMode::kCompound || (method_ == RtcpMode::kReducedSize && consumed_report);
    if (generate_report) SetFlag(sending_ ? kRtcpSr : kRtcpRr, /*is_volatile=*/true);
    // Only a receiver reports its jitter buffer. It is skipped while transport loss is pending so
    // that the loss value gets the APP slot in PrepareReportLocked.
    if (!sending_ && jb_size_reporter_ && !transport_loss_pending_) {
      uint32_t jb_ssrc = 0, jb_size = 0, peer_id = 0;
      jb_size_reporter_->GetJitterBufferSize(&jb_ssrc, &jb_size, &peer_id);
      uint8_t data[4];
      WriteLittleEndian32(data, jb_size);
      SetApplicationSpecificDataLocked(kAppSubTypeJitterBuffer, jb_ssrc, data, sizeof(data));
      if (jb_size >= kLargeJitterBufferMs &&
          now_ms - jb_log_time_ms_ > kJitterBufferLogIntervalMs) {
        RTC_LOG(LS_INFO) << "[JitterBuffer] " << (audio_ ? "Audio" : "Video") << " Ssrc:" << jb_ssrc
                         << " JBSize:" << jb_size << " PeerId:" << peer_id;
        jb_log_time_ms_ = now_ms;
      }
    }
  }
  PrepareReportLocked();

  if (generate_report) {
    if ((!sending_ && xr_send_receiver_reference_time_enabled_) ||
        !feedback_state.last_xr_rtis.empty() || send_video_bitrate_allocation_) {
      // An XR is added when a receiver sends reference times, when DLRR items have to be answered,
      // or when a bitrate allocation awaits sending.
      SetFlag(kRtcpAnyExtendedReports, /*is_volatile=*/true);
    }
    int64_t min_interval_ms = report_interval_ms_;
    if (!audio_ && sending_ && feedback_state.send_bitrate >= 1000) {
      // Keep feedback to about 5% of the media bitrate (RFC 3550 6.2).
      const int64_t send_bitrate_kbit = feedback_state.send_bitrate / 1000;
      // Example: at 720 kbps, 360000 / 720 gives 500 ms, which shortens the default 1000 ms.
      // Bitrates below 360 kbps leave the configured interval in force.
      min_interval_ms = std::min<int64_t>(min_interval_ms, 360000 / send_bitrate_kbit);
    }
    // The next report falls at a random time between half and one and a half times the interval,
    // for example 500 to 1500 ms for 1000.
    next_time_to_send_rtcp_ =
        now_ms + random_.RandRange(static_cast<int32_t>(min_interval_ms / 2),
                                   static_cast<int32_t>(min_interval_ms * 3 / 2));
  }

  MaybeLogReportCountLocked(now_ms);

  const Context context{feedback_state, nack_size, nack_list, now_us};
  // built owns the packets while compound only points to them, so they must stay alive until
  // SendPackets has finished.
  std::vector<std::unique_ptr<rtcp::RtcpPacket>> built;
  rtcp::CompoundPacket compound;
  std::unique_ptr<rtcp::RtcpPacket> bye;
  for (auto it = report_flags_.begin(); it != report_flags_.end();) {
    const uint32_t type = it->first;
    // Volatile flags are removed as they are used. Non-volatile ones stay for the next compound.
    it = it->second ? report_flags_.erase(it) : std::next(it);
    auto builder = builders_.find(type);
    if (builder == builders_.end()) continue;
    std::unique_ptr<rtcp::RtcpPacket> packet = (this->*(builder->second))(context);
    if (!packet) {
      // One packet that cannot be built does not hold back the others.
      RTC_LOG(LS_WARNING) << "RTCP packet type " << type << " built nothing; skipped.";
      continue;
    }
    // BYE is held back and appended after everything else, including the reliable messages.
    if (type == kRtcpBye) {
      bye = std::move(packet);
      continue;
    }
    compound.Append(packet.get());
    built.push_back(std::move(packet));
  }
  // The reliable sender keeps ownership of these packets, which remain valid through SendPackets
  // below.
  for (const rtcp::RtcpPacket* reliable : reliable_sender_.GetPacketsToSend())
    compound.Append(const_cast<rtcp::RtcpPacket*>(reliable));
  if (bye) compound.Append(bye.get());

  if (packet_type_counter_observer_)
    packet_type_counter_observer_->RtcpPacketTypesCounterUpdated(remote_ssrc_,
                                                                 packet_type_counter_);
  // Success means at least one byte reached the transport.
  return SendPackets(compound) > 0 ? 0 : -1;
}

void RTCPSender::MaybeLogReportCountLocked(int64_t now_ms) {
  constexpr int64_t kStatsLogIntervalMs = 10000;
  // The first call only starts the 10-second window.
  if (stats_log_time_ms_ == 0) {
    stats_log_time_ms_ = now_ms;
    return;
  }
  if (now_ms - stats_log_time_ms_ < kStatsLogIntervalMs) return;
  if (sending_) {
    RTC_LOG(LS_INFO) << "[RtcpSender] SentSr times:" << sr_count_
                     << ", isAudio:" << static_cast<int>(audio_) << ", ssrc:" << ssrc_;
    stats_log_time_ms_ = now_ms;
    sr_count_ = 0;
  } else if (remote_ssrc_ != 0 && remote_peer_id_ != 0 &&
             now_ms - remote_peer_id_set_ms_ <= kStatsLogIntervalMs) {
    RTC_LOG(LS_INFO) << "[RtcpSender] SentRr times:" << rr_count_
                     << ", isAudio:" << static_cast<int>(audio_)
                     << ", remote_peer_id:" << remote_peer_id_ << ", remote_ssrc:" << remote_ssrc_;
    stats_log_time_ms_ = now_ms;
    rr_count_ = 0;
  }
}

size_t RTCPSender::SendPackets(const rtcp::RtcpPacket& compound) {
  size_t bytes_sent = 0;
  if (!transport_) return 0;
  // The compound may be split into several packets of up to 1500 bytes, or less if
  // max_packet_size_ is smaller. Only packets the transport accepts are counted and event-logged.
  compound.Build(std::min<size_t>(max_packet_size_, 1500), [&](absl::Span<const uint8_t> packet) {
    if (transport_->SendRtcp(packet.data(), packet.size())) {
      bytes_sent += packet.size();
      if (event_log_)
        event_log_->Log(std::make_unique<RtcEventRtcpPacketOutgoing>(packet.data(), packet.size()));
    }
  });
  return bytes_sent;
}

void RTCPSender::SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) {
  rtc::RecursiveLockScope lock(&lock_);
  if (method_ == RtcpMode::kOff) {
    RTC_LOG(LS_WARNING) << "Can't send rtcp if it is disabled.";
    return;
  }
  // The process is stopped if the configured size exceeds 1500.
  RTC_CHECK(max_packet_size_ <= 1500);
  rtcp::CompoundPacket compound;
  for (auto& packet : packets) {
    // Every packet is re-stamped with the local ssrc, whatever it carried before.
    packet->SetSenderSsrc(ssrc_);
    compound.Append(packet.get());
  }
  SendPackets(compound);
}

void RTCPSender::AddReliablePacket(rtcp::RTCPReliableType type,
                                   const rtc::CopyOnWriteBuffer& content) {
  rtc::RecursiveLockScope lock(&lock_);
  reliable_sender_.AddPacket(type, content);
}

void RTCPSender::RegisterReliableMonitor(ReliableRTCPMonitor* monitor) {
  rtc::RecursiveLockScope lock(&lock_);
  reliable_sender_.RegisterObserver(monitor);
}

void RTCPSender::OnReliableRtcp(
    const std::vector<std::unique_ptr<rtcp::RTCPReliablePacket>>& packets,
    const std::vector<std::unique_ptr<rtcp::RTCPReliableAck>>& acks) {
  rtc::RecursiveLockScope lock(&lock_);
  // Only messages whose sender ssrc matches the remote ssrc are taken, or the local ssrc while no
  // remote one is set. Everything else is ignored.
  const uint32_t reference = remote_ssrc_ != 0 ? remote_ssrc_ : ssrc_;
  for (const auto& packet : packets) {
    if (packet->sender_ssrc() == reference) reliable_sender_.OnReliablePacket(*packet);
  }
  for (const auto& ack : acks) {
    if (ack->sender_ssrc() == reference) reliable_sender_.OnAck(*ack);
  }
}

void RTCPSender::SendDueReliableRtcp() {
  rtc::RecursiveLockScope lock(&lock_);
  // Lets due repeats and acknowledgements go out between scheduled reports. Nothing is sent when
  // none are due.
  std::vector<const rtcp::RtcpPacket*> due = reliable_sender_.GetPacketsToSend();
  if (due.empty()) return;
  rtcp::CompoundPacket compound;
  for (const rtcp::RtcpPacket* packet : due) compound.Append(const_cast<rtcp::RtcpPacket*>(packet));
  if (packet_type_counter_observer_)
    packet_type_counter_observer_->RtcpPacketTypesCounterUpdated(remote_ssrc_,
                                                                 packet_type_counter_);
  SendPackets(compound);
}

void RTCPSender::SetReliableResendInterval(int32_t interval_ms) {
  rtc::RecursiveLockScope lock(&lock_);
  // RTCPReliableSender clamps the value to at least 50 ms.
  reliable_sender_.SetResendInterval(interval_ms);
}

}  // namespace vrtc
