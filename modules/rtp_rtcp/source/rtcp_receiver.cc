/*
 * Parses incoming RTCP compound packets block by block and dispatches on type and FMT to Handle*
 * methods. These parse each block, update per-peer state (report blocks with RTT statistics,
 * CNAMEs, TMMBR/TMMBN sets, FIR history, RRTR times) under rtcp_receiver_lock_, and gather what
 * observers need into a PacketInformation. TriggerCallbacksFromRtcpPacket then delivers that
 * information to the owning module and the configured observers. Transport-wide feedback is
 * deferred: only the last such block is parsed, after the loop, and no further than the sequence
 * numbers the observer reports as sent. Maps keyed by peer SSRCs are capped by evicting their
 * oldest entry.
 */
#include "modules/rtp_rtcp/source/rtcp_receiver.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "api/video/video_codec_constants.h"
#include "modules/rtp_rtcp/source/time_util.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace {

// RTCP packet types from RFC 3550 (SR, RR, SDES, BYE, APP) and the XR type from RFC 3611.
constexpr uint8_t kSr = 200, kRr = 201, kSdes = 202, kBye = 203, kApp = 204;
constexpr uint8_t kXr = 207;
// TMMBR requests, and peers that send nothing, expire after 25 s.
constexpr int64_t kTmmbrTimeoutIntervalMs = 25000;
// The skipped-block warning is logged at most once per 10 s.
constexpr int64_t kMaxWarningLogIntervalMs = 10000;
// FIRs from one sender less than 17 ms apart count as a single request.
constexpr int64_t kRtcpMinFrameLengthMs = 17;
// The report timeouts fire after three report intervals with no progress.
constexpr int kRrTimeoutIntervals = 3;
// ConsumeReceivedXrReferenceTimeInfo returns at most 50 entries per call; the rest wait for the
// next call.
constexpr size_t kMaxXrReferenceTimesPerCall = 50;

// An audio receiver with its own positive interval uses that. Otherwise a positive general
// interval is used, and anything else falls back to 1000 ms, giving a 3000 ms RR timeout.
int64_t DefaultReportInterval(const RTCPReceiver::Config& config) {
  if (config.audio && config.audio_rtcp_report_interval_ms > 0)
    return config.audio_rtcp_report_interval_ms;
  if (config.rtcp_report_interval_ms > 0) return config.rtcp_report_interval_ms;
  return 1000;
}

// The local SSRC plus the optional RTX and FlexFEC SSRCs. Transport feedback whose media SSRC is
// in this set is also delivered in TriggerCallbacksFromRtcpPacket.
std::set<uint32_t> RegisteredSsrcs(const RTCPReceiver::Config& config) {
  std::set<uint32_t> ssrcs = {config.local_ssrc};
  if (config.rtx_ssrc) ssrcs.insert(*config.rtx_ssrc);
  if (config.flexfec_ssrc) ssrcs.insert(*config.flexfec_ssrc);
  return ssrcs;
}

// Makes room in a map keyed by peer-chosen SSRCs: when `key` is new and the
// map is full, drops the entry `age` rates oldest.
template <typename Map, typename AgeFn>
void MakeRoomFor(Map* map, uint32_t key, size_t cap, AgeFn age) {
  // Nothing is evicted when there is room or the key already exists, since assigning to an
  // existing key does not grow the map. The scan is linear and the strict < keeps the first of
  // equal ages. Example: with a cap of 2 and ages 5 and 3, a new key drops the entry aged 3.
  if (map->size() < cap || map->count(key) != 0) return;
  auto oldest = map->begin();
  for (auto it = map->begin(); it != map->end(); ++it) {
    if (age(it->second) < age(oldest->second)) oldest = it;
  }
  map->erase(oldest);
}

}  // namespace

// Collected for a single compound packet and read only by TriggerCallbacksFromRtcpPacket.
// packet_type_flags is a bitmask of kRtcp* flags saying which of the other fields carry news.
struct RTCPReceiver::PacketInformation {
  uint32_t packet_type_flags = 0;
  uint32_t remote_ssrc = 0;
  std::vector<uint16_t> nack_sequence_numbers;
  ReportBlockList report_blocks;
  std::vector<ReportBlockData> report_block_datas;
  int64_t rtt_ms = 0;
  uint32_t receiver_estimated_max_bitrate_bps = 0;
  std::unique_ptr<rtcp::TransportFeedback> transport_feedback;
  absl::optional<VideoBitrateAllocation> target_bitrate_allocation;
  absl::optional<NetworkStateEstimate> network_state_estimate;
  std::unique_ptr<rtcp::LossNotification> loss_notification;
  absl::optional<rtcp::BurstLossLengthEstimate> burst_loss_estimate;
  absl::optional<rtcp::RecentRtpQualityStats> recent_rtp_quality;
  rtcp::SendSideBweFeedback::SendSideBwe send_side_bwe_feedback;
  std::vector<std::unique_ptr<rtcp::RTCPReliablePacket>> reliable_packets;
  std::vector<std::unique_ptr<rtcp::RTCPReliableAck>> reliable_acks;
};

// The skip-warning clock starts now, so the first warning comes no sooner than a full interval
// after construction.
RTCPReceiver::RTCPReceiver(const Config& config, ModuleRtpRtcp* owner)
    : clock_(config.clock),
      receiver_only_(config.receiver_only),
      rtp_rtcp_(owner),
      main_ssrc_(config.local_ssrc),
      registered_ssrcs_(RegisteredSsrcs(config)),
      config_(config),
      report_interval_ms_(DefaultReportInterval(config)),
      last_skipped_packets_warning_ms_(config.clock->NowMs()) {}

RTCPReceiver::~RTCPReceiver() = default;

// Compact NTP is the middle 32 bits of the 64-bit NTP time, 16 bits of seconds and 16 of fraction,
// in units of 1/65536 s. The shift drops the low fraction bits and the cast drops the high second
// bits.
uint32_t RTCPReceiver::NowCompactNtp() const {
  return static_cast<uint32_t>(clock_->NowNtp() >> 16);
}

void RTCPReceiver::IncomingPacket(const uint8_t* packet, size_t packet_size) {
  if (packet_size == 0) {
    RTC_LOG(LS_WARNING) << "Incoming empty RTCP packet";
    return;
  }
  PacketInformation packet_information;
  // Callbacks run only when parsing succeeded, that is when at least the first block had a valid
  // header.
  if (!ParseCompoundPacket(packet, packet + packet_size, &packet_information)) return;
  TriggerCallbacksFromRtcpPacket(packet_information);
}

bool RTCPReceiver::ParseCompoundPacket(const uint8_t* begin, const uint8_t* end,
                                       PacketInformation* info) {
  // Every Handle* method runs under this lock. HandleSdes and HandleRemoteSimulcastControl take
  // feedbacks_lock_ inside it, so the order is receiver lock first, then feedbacks lock.
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  rtcp::CommonHeader block;
  // Only the last transport-wide feedback block of a compound packet is
  // used, so only that one is parsed: a peer may pack dozens into a packet.
  absl::optional<rtcp::CommonHeader> last_transport_feedback;
  // NextPacket() points just past the current block, so the loop ends exactly at end when every
  // block's length is consistent.
  for (const uint8_t* next = begin; next != end; next = block.NextPacket()) {
    if (!block.Parse(next, end - next)) {
      if (next == begin) {
        RTC_LOG(LS_WARNING) << "Incoming invalid RTCP packet";
        return false;
      }
      // A bad block after the first stops the loop and counts as one skip. Results from earlier
      // blocks are still kept and delivered.
      ++num_skipped_packets_;
      break;
    }
    // A value of -1 means no packet yet; the time of the first packet is set once and never
    // overwritten.
    if (packet_type_counter_.first_packet_time_ms == -1)
      packet_type_counter_.first_packet_time_ms = clock_->NowMs();

    bool handled = false;
    switch (block.type()) {
      case kSr:
        handled = HandleSenderReport(block, info);
        break;
      case kRr:
        handled = HandleReceiverReport(block, info);
        break;
      case kSdes:
        handled = HandleSdes(block, info);
        break;
      case kBye:
        handled = HandleBye(block);
        break;
      case kApp:
        handled = HandleApp(block, info);
        break;
      case rtcp::Rtpfb::kPacketType:
        switch (block.fmt()) {
          case rtcp::Nack::kFeedbackMessageType:
            handled = HandleNack(block, info);
            break;
          case rtcp::Tmmbr::kFeedbackMessageType:
            handled = HandleTmmbr(block, info);
            break;
          case rtcp::Tmmbn::kFeedbackMessageType:
            handled = HandleTmmbn(block, info);
            break;
          case rtcp::RapidResyncRequest::kFeedbackMessageType: {
            rtcp::RapidResyncRequest request;
            handled = request.Parse(block);
            if (handled) info->packet_type_flags |= kRtcpSrReq;
            break;
          }
          case rtcp::TransportFeedback::kFeedbackMessageType:
            // Each later transport feedback block replaces the earlier one. It counts as handled
            // here, and a failure to parse it later is counted once below.
            last_transport_feedback = block;
            handled = true;
            break;
          default:
            break;
        }
        break;
      case rtcp::Psfb::kPacketType:
        switch (block.fmt()) {
          case rtcp::Pli::kFeedbackMessageType:
            handled = HandlePli(block, info);
            break;
          case rtcp::Fir::kFeedbackMessageType:
            handled = HandleFir(block, info);
            break;
          // PSFB FMT 15 is application-layer feedback; HandlePsfbApp tries REMB first, then loss
          // notification.
          case 15:
            handled = HandlePsfbApp(block, info);
            break;
          default:
            break;
        }
        break;
      case kXr:
        handled = HandleXr(block, info);
        break;
      case rtcp::RemoteSimulcastControl::kPacketType:
        handled = HandleRemoteSimulcastControl(block, info);
        break;
      case rtcp::UserRequest::kPacketType:
        handled = HandleUserRequest(block);
        break;
      default:
        break;
    }
    // Unknown types and failed parses both add to the skip count.
    if (!handled) ++num_skipped_packets_;
  }

  // The flag is set only when the block really parses, so an unparsable last block triggers no
  // transport-feedback callback.
  if (last_transport_feedback) {
    if (HandleTransportFeedback(*last_transport_feedback, info)) {
      info->packet_type_flags |= kRtcpTransportFeedback;
    } else {
      ++num_skipped_packets_;
    }
  }

  // The counter observer is called for every accepted packet, including counts from this one.
  if (config_.packet_type_counter_observer)
    config_.packet_type_counter_observer->RtcpPacketTypesCounterUpdated(main_ssrc_,
                                                                        packet_type_counter_);
  const int64_t now_ms = clock_->NowMs();
  // num_skipped_packets_ is never reset here; only the time of the last warning is.
  if (now_ms - last_skipped_packets_warning_ms_ >= kMaxWarningLogIntervalMs &&
      num_skipped_packets_ > 0) {
    last_skipped_packets_warning_ms_ = now_ms;
    RTC_LOG(LS_WARNING) << num_skipped_packets_
                        << " RTCP blocks were skipped due to being malformed or of "
                           "unrecognized/unsupported type, during the past "
                        << (kMaxWarningLogIntervalMs / 1000) << " second period.";
  }
  return true;
}

// Records the sender and keeps its TMMBR entry alive. Only a report from remote_ssrc_ stores the
// NTP/RTP timestamp pair and its local arrival time, which NTP() returns.
bool RTCPReceiver::HandleSenderReport(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::SenderReport sender_report;
  if (!sender_report.Parse(block)) return false;
  const uint32_t remote_ssrc = sender_report.sender_ssrc();
  info->remote_ssrc = remote_ssrc;
  UpdateTmmbrRemoteIsAlive(remote_ssrc);
  if (remote_ssrc_ == remote_ssrc) {
    remote_sender_ntp_ = sender_report.ntp();
    remote_sender_rtp_time_ = sender_report.rtp_timestamp();
    last_received_sr_ntp_ = clock_->NowNtp();
    info->packet_type_flags |= kRtcpSr;
    RTC_LOG(LS_VERBOSE) << "Received SR from " << remote_ssrc << " rtp "
                        << sender_report.rtp_timestamp() << " packets "
                        << sender_report.sender_packet_count();
  } else {
    // Until the owner names the remote SSRC, sender reports count as RRs.
    info->packet_type_flags |= kRtcpRr;
  }
  for (const rtcp::ReportBlock& report_block : sender_report.report_blocks())
    HandleReportBlock(report_block, info, remote_ssrc);
  return true;
}

bool RTCPReceiver::HandleReceiverReport(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::ReceiverReport receiver_report;
  if (!receiver_report.Parse(block)) return false;
  const uint32_t remote_ssrc = receiver_report.sender_ssrc();
  info->remote_ssrc = remote_ssrc;
  UpdateTmmbrRemoteIsAlive(remote_ssrc);
  info->packet_type_flags |= kRtcpRr;
  for (const rtcp::ReportBlock& report_block : receiver_report.report_blocks())
    HandleReportBlock(report_block, info, remote_ssrc);
  return true;
}

void RTCPReceiver::HandleReportBlock(const rtcp::ReportBlock& report_block, PacketInformation* info,
                                     uint32_t remote_ssrc) {
  // Blocks about streams we do not send are for other participants.
  if (!IsRegistered(report_block.source_ssrc())) return;
  const int64_t now_ms = clock_->NowMs();
  last_received_rb_ms_ = now_ms;

  // operator[] creates the per-source map on first use.
  auto& by_sender = received_report_blocks_[report_block.source_ssrc()];
  // Caps how many peers are kept per source, dropping the one whose last report is the oldest by
  // wall-clock stamp.
  MakeRoomFor(&by_sender, remote_ssrc, kMaxReportSendersPerSource,
              [](const ReportBlockData& d) { return d.report_block_timestamp_utc_us; });
  // Checked before operator[] below, which would otherwise insert the key and hide that it is new.
  const bool is_new = by_sender.count(remote_ssrc) == 0;
  ReportBlockData& data = by_sender[remote_ssrc];
  // A new sender, or a higher extended sequence number, counts as progress for
  // RtcpRrSequenceNumberTimeout.
  if (is_new ||
      report_block.extended_high_seq_num() > data.report_block.extended_highest_sequence_number) {
    last_increased_sequence_number_ms_ = now_ms;
  }
  RTCPReportBlock& stored = data.report_block;
  stored.sender_ssrc = remote_ssrc;
  stored.source_ssrc = report_block.source_ssrc();
  stored.fraction_lost = report_block.fraction_lost();
  stored.packets_lost = report_block.cumulative_lost_signed();
  stored.extended_highest_sequence_number = report_block.extended_high_seq_num();
  stored.jitter = report_block.jitter();
  stored.last_sender_report_timestamp = report_block.last_sr();
  stored.delay_since_last_sender_report = report_block.delay_since_last_sr();
  // Stamped with the wall clock, not the call's clock: observers compare it
  // with UTC times from other hosts and from the statistics reports.
  data.report_block_timestamp_utc_us = rtc::WallClockMicros();

  // A last_sr of 0 means the peer has not yet received a sender report, so no RTT can be computed.
  if (report_block.last_sr() != 0) {
    // RFC 3550 6.4.1: A - DLSR - LSR, in 1/65536 s.
    const uint32_t rtt_ntp =
        NowCompactNtp() - report_block.delay_since_last_sr() - report_block.last_sr();
    const int64_t rtt_ms = CompactNtpIntervalToMs(rtt_ntp);
    data.last_rtt_ms = rtt_ms;
    // The first sample sets the minimum outright; later samples keep the smaller value.
    data.min_rtt_ms = data.num_rtts == 0 ? rtt_ms : std::min(data.min_rtt_ms, rtt_ms);
    data.max_rtt_ms = std::max(data.max_rtt_ms, rtt_ms);
    data.sum_rtt_ms += rtt_ms;
    ++data.num_rtts;
    info->rtt_ms = rtt_ms;
  }
  if (report_block.source_ssrc() == main_ssrc_) {
    RTC_LOG(LS_SENSITIVE) << "RTCP PACKET  ssrc  Equal-- SSRC: " << report_block.source_ssrc();
  } else {
    RTC_LOG(LS_SENSITIVE) << "RTCP PACKET  ssrc Not Equal-- Packet Source SSRC: "
                          << report_block.source_ssrc() << " MAIN SRC:" << main_ssrc_;
  }
  // Copies are stored, so observers see this packet's values even if the map entry changes or is
  // evicted later.
  info->report_blocks.push_back(stored);
  info->report_block_datas.push_back(data);
}

// Each chunk replaces the CNAME stored for its SSRC, and the callback is made once per chunk under
// feedbacks_lock_. The SDES flag is set even when the block has no chunks.
bool RTCPReceiver::HandleSdes(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::Sdes sdes;
  if (!sdes.Parse(block)) return false;
  const int64_t now_ms = clock_->NowMs();
  for (const rtcp::Sdes::Chunk& chunk : sdes.chunks()) {
    MakeRoomFor(&received_cnames_, chunk.ssrc, kMaxPeerSsrcs,
                [](const CnameEntry& e) { return e.updated_ms; });
    received_cnames_[chunk.ssrc] = CnameEntry{chunk.cname, now_ms};
    rtc::RecursiveLockScope lock(&feedbacks_lock_);
    if (cname_callback_) cname_callback_->OnCname(chunk.ssrc, chunk.cname);
  }
  info->packet_type_flags |= kRtcpSdes;
  return true;
}

// Forgets the leaving SSRC everywhere: its report blocks under every source, its last FIR, its
// CNAME and its RRTR. The queue entry and its index are erased together so the index never points
// at a removed entry. The TMMBR entry is only marked, and UpdateTmmbrTimers erases it once it has
// timed out.
bool RTCPReceiver::HandleBye(const rtcp::CommonHeader& block) {
  rtcp::Bye bye;
  if (!bye.Parse(block)) return false;
  const uint32_t ssrc = bye.sender_ssrc();
  for (auto& source : received_report_blocks_) source.second.erase(ssrc);
  auto tmmbr = tmmbr_infos_.find(ssrc);
  if (tmmbr != tmmbr_infos_.end()) tmmbr->second.ready_for_delete = true;
  last_fir_.erase(ssrc);
  received_cnames_.erase(ssrc);
  auto rrtr = received_rrtrs_ssrc_it_.find(ssrc);
  if (rrtr != received_rrtrs_ssrc_it_.end()) {
    received_rrtrs_.erase(rrtr->second);
    received_rrtrs_ssrc_it_.erase(rrtr);
  }
  // Any pending DLRR RTT is dropped, whichever SSRC sent the BYE.
  xr_rr_rtt_ms_ = 0;
  return true;
}

bool RTCPReceiver::HandleApp(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::App app;
  if (!app.Parse(block)) return false;
  // Known sub-types are tried in order. A failed parse of any of them falls through to the
  // reliable-RTCP checks below instead of returning false at once.
  if (app.name() == rtcp::App::NameFromText("vrtc") &&
      app.sub_type() == rtcp::RemoteEstimate::kSubType) {
    rtcp::RemoteEstimate estimate{rtcp::App(app)};
    if (estimate.ParseData()) {
      info->network_state_estimate = estimate.estimate();
      return true;
    }
  } else if (app.sub_type() == rtcp::SendSideBweFeedback::kSubType) {
    rtcp::SendSideBweFeedback feedback{rtcp::App(app)};
    if (feedback.Parse()) {
      info->send_side_bwe_feedback = feedback.send_side_bwe();
      return true;
    }
    RTC_LOG(LS_INFO) << "[SSBWE_DEBUG] SendSideBweFeedback Parsing failed!";
  } else if (app.sub_type() == rtcp::RemoteRecentRtpQualityStats::kSubType) {
    rtcp::RemoteRecentRtpQualityStats stats{rtcp::App(app)};
    if (stats.Parse()) {
      info->recent_rtp_quality = stats.stats();
      return true;
    }
  } else if (app.sub_type() == rtcp::RemoteBurstLossLengthEstimate::kSubType) {
    rtcp::RemoteBurstLossLengthEstimate estimate{rtcp::App(app)};
    if (estimate.Parse()) {
      info->burst_loss_estimate = estimate.estimate();
      return true;
    }
  }

  // Reliable-RTCP messages are accepted only from the remote SSRC or our own. Others still return
  // true, so they are not counted as skipped.
  if (app.sender_ssrc() != remote_ssrc_ && app.sender_ssrc() != main_ssrc_) {
    RTC_LOG(LS_SENSITIVE) << "[ReliableRTCP] ssrc:" << remote_ssrc_ << " " << main_ssrc_
                          << " Parse " << app.sender_ssrc() << " Ignore It";
    return true;
  }
  if (app.sub_type() == rtcp::RTCPReliableAck::kSubType) {
    std::unique_ptr<rtcp::RTCPReliableAck> ack = rtcp::RTCPReliableAck::Parse(app);
    if (!ack) {
      RTC_LOG(LS_INFO) << "[ReliableRTCP] ssrc:" << remote_ssrc_ << " Parse RTCPReliableAck Failed";
      return false;
    }
    info->reliable_acks.push_back(std::move(ack));
    return true;
  }
  if (app.sub_type() == rtcp::RTCPReliablePacket::kSubType) {
    std::unique_ptr<rtcp::RTCPReliablePacket> packet = rtcp::RTCPReliablePacket::Parse(app);
    if (!packet) {
      RTC_LOG(LS_INFO) << "[ReliableRTCP] ssrc:" << remote_ssrc_
                       << " Parse RTCPReliablePacket Failed";
      return false;
    }
    info->reliable_packets.push_back(std::move(packet));
    return true;
  }
  // An APP block matching no known sub-type counts as skipped.
  return false;
}

bool RTCPReceiver::HandleNack(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::Nack nack;
  if (!nack.Parse(block)) return false;
  // A valid NACK meant for another stream, or one arriving at a receive-only module, returns true
  // and so is not counted as skipped.
  if (receiver_only_ || main_ssrc_ != nack.media_ssrc()) return true;  // not for us
  for (uint16_t sequence_number : nack.packet_ids()) {
    info->nack_sequence_numbers.push_back(sequence_number);
    ++packet_type_counter_.nack_requests;
    // A number counts as unique only when it is newer, in wrap-around order, than the highest seen
    // so far. Example: after 100, 99 is not unique; after 65535, 0 is.
    if (!nack_has_max_ || IsNewerSequenceNumber(sequence_number, nack_max_sequence_number_)) {
      nack_max_sequence_number_ = sequence_number;
      nack_has_max_ = true;
      ++packet_type_counter_.unique_nack_requests;
    }
  }
  if (!nack.packet_ids().empty()) {
    info->packet_type_flags |= kRtcpNack;
    ++packet_type_counter_.nack_packets;
  }
  return true;
}

// Evicts the entry with the oldest receive time when full, then creates or refreshes the entry for
// this sender. A value of oldest_tmmbr_info_ms_ <= 0 means no oldest time is tracked, so the first
// entry seeds it for UpdateTmmbrTimers.
RTCPReceiver::TmmbrInformation* RTCPReceiver::FindOrCreateTmmbrInfo(uint32_t remote_ssrc) {
  MakeRoomFor(&tmmbr_infos_, remote_ssrc, kMaxPeerSsrcs,
              [](const TmmbrInformation& t) { return t.last_time_received_ms; });
  TmmbrInformation* tmmbr_info = &tmmbr_infos_[remote_ssrc];
  tmmbr_info->last_time_received_ms = clock_->NowMs();
  if (oldest_tmmbr_info_ms_ <= 0) oldest_tmmbr_info_ms_ = tmmbr_info->last_time_received_ms;
  return tmmbr_info;
}

// Only refreshes an existing entry; unlike FindOrCreateTmmbrInfo, it never creates one.
void RTCPReceiver::UpdateTmmbrRemoteIsAlive(uint32_t remote_ssrc) {
  auto it = tmmbr_infos_.find(remote_ssrc);
  if (it != tmmbr_infos_.end()) it->second.last_time_received_ms = clock_->NowMs();
}

bool RTCPReceiver::HandleTmmbr(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::Tmmbr tmmbr;
  if (!tmmbr.Parse(block)) return false;
  const uint32_t sender_ssrc = tmmbr.sender_ssrc();
  // The request is keyed by the media SSRC, or by the sender SSRC when the media SSRC is 0.
  const uint32_t key = tmmbr.media_ssrc() != 0 ? tmmbr.media_ssrc() : sender_ssrc;
  for (const rtcp::TmmbItem& request : tmmbr.requests()) {
    // Only the first item naming our SSRC with a nonzero bitrate is stored, because of the break
    // below. A block with no such item still returns true, but without the flag.
    if (main_ssrc_ != request.ssrc() || request.bitrate_bps() == 0) continue;
    TmmbrInformation* tmmbr_info = FindOrCreateTmmbrInfo(sender_ssrc);
    auto& entry = tmmbr_info->tmmbr[key];
    entry.item = rtcp::TmmbItem(key, request.bitrate_bps(), request.packet_overhead());
    entry.last_updated_ms = clock_->NowMs();
    info->packet_type_flags |= kRtcpTmmbr;
    break;
  }
  return true;
}

bool RTCPReceiver::HandleTmmbn(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::Tmmbn tmmbn;
  if (!tmmbn.Parse(block)) return false;
  TmmbrInformation* tmmbr_info = FindOrCreateTmmbrInfo(tmmbn.sender_ssrc());
  info->packet_type_flags |= kRtcpTmmbn;
  // The TMMBN set replaces the sender's previous one; BoundingSet returns it for remote_ssrc_.
  tmmbr_info->tmmbn = tmmbn.items();
  return true;
}

bool RTCPReceiver::HandleTransportFeedback(const rtcp::CommonHeader& block,
                                           PacketInformation* info) {
  // The base sequence is read first so the observer can say how many sequence numbers from it were
  // sent. When the observer reports none, Parse fails and the block counts as skipped.
  const absl::optional<uint16_t> base = rtcp::TransportFeedback::PeekBaseSequence(block);
  if (!base) return false;
  const size_t max_statuses =
      config_.transport_feedback_observer
          ? config_.transport_feedback_observer->SentSequenceNumbersFrom(*base)
          : rtcp::TransportFeedback::kMaxReportedPackets;
  auto feedback = std::make_unique<rtcp::TransportFeedback>();
  if (!feedback->Parse(block, max_statuses)) return false;
  info->transport_feedback = std::move(feedback);
  return true;
}

bool RTCPReceiver::HandlePli(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::Pli pli;
  if (!pli.Parse(block)) return false;
  // A PLI for another stream parses fine but neither counts nor sets a flag.
  if (main_ssrc_ == pli.media_ssrc()) {
    ++packet_type_counter_.pli_packets;
    info->packet_type_flags |= kRtcpPli;
  }
  return true;
}

bool RTCPReceiver::HandleFir(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::Fir fir;
  if (!fir.Parse(block)) return false;
  const int64_t now_ms = clock_->NowMs();
  for (const rtcp::Fir::Request& request : fir.requests()) {
    if (main_ssrc_ != request.ssrc) continue;
    ++packet_type_counter_.fir_packets;
    auto it = last_fir_.find(fir.sender_ssrc());
    if (it != last_fir_.end()) {
      // A repeat of the same request, or one within a frame, is no new ask.
      if (it->second.sequence_number == request.seq_nr ||
          now_ms - it->second.request_ms < kRtcpMinFrameLengthMs) {
        continue;
      }
      it->second = LastFirStatus{now_ms, request.seq_nr};
    } else {
      MakeRoomFor(&last_fir_, fir.sender_ssrc(), kMaxPeerSsrcs,
                  [](const LastFirStatus& s) { return s.request_ms; });
      last_fir_[fir.sender_ssrc()] = LastFirStatus{now_ms, request.seq_nr};
    }
    info->packet_type_flags |= kRtcpFir;
  }
  return true;
}

bool RTCPReceiver::HandlePsfbApp(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::Remb remb;
  if (remb.Parse(block)) {
    info->packet_type_flags |= kRtcpRemb;
    // The REMB bitrate is clamped to the largest uint32 value rather than truncated.
    info->receiver_estimated_max_bitrate_bps = static_cast<uint32_t>(
        std::min<uint64_t>(remb.bitrate_bps(), std::numeric_limits<uint32_t>::max()));
    return true;
  }
  // Allocated up front because it is moved into info only when it parses.
  auto loss_notification = std::make_unique<rtcp::LossNotification>();
  if (loss_notification->Parse(block)) {
    info->packet_type_flags |= kRtcpLossNotification;
    info->loss_notification = std::move(loss_notification);
    return true;
  }
  RTC_LOG(LS_WARNING) << "Unknown PSFB-APP packet.";
  return false;
}

bool RTCPReceiver::HandleXr(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::ExtendedReports xr;
  if (!xr.Parse(block)) return false;
  const uint32_t sender_ssrc = xr.sender_ssrc();
  if (xr.rrtr()) {
    // The RRTR time is converted to compact NTP, as is the local arrival time, so
    // ConsumeReceivedXrReferenceTimeInfo can subtract them directly.
    const uint32_t remote_compact = static_cast<uint32_t>(xr.rrtr()->ntp() >> 16);
    const uint32_t local_compact = NowCompactNtp();
    auto it = received_rrtrs_ssrc_it_.find(sender_ssrc);
    // A repeat sender updates its entry in place and keeps its queue position. A new one is
    // appended together with an index iterator, so queue and index must always change together.
    // When the queue is full, new senders are dropped.
    if (it != received_rrtrs_ssrc_it_.end()) {
      it->second->received_remote_mid_ntp_time = remote_compact;
      it->second->local_receive_mid_ntp_time = local_compact;
    } else if (received_rrtrs_.size() < kMaxStoredRrtrs) {
      received_rrtrs_.push_back(RrtrInformation{sender_ssrc, remote_compact, local_compact});
      received_rrtrs_ssrc_it_[sender_ssrc] = std::prev(received_rrtrs_.end());
    } else {
      RTC_LOG(LS_WARNING) << "Discarding received RRTR for ssrc " << sender_ssrc
                          << ", reached maximum number of stored RRTRs.";
    }
  }
  for (const rtcp::ReceiveTimeInfo& time_info : xr.dlrr().sub_blocks()) {
    if (!IsRegistered(time_info.ssrc) && time_info.ssrc != remote_ssrc_) continue;
    // An RTT is computed only when RRTR is enabled and the peer has received one of our RRTRs
    // (last_rr nonzero). With several sub-blocks, the last one wins.
    if (!xr_rrtr_status_ || time_info.last_rr == 0) continue;
    const uint32_t rtt_ntp = NowCompactNtp() - time_info.delay_since_last_rr - time_info.last_rr;
    xr_rr_rtt_ms_ = CompactNtpIntervalToMs(rtt_ntp);
  }
  // Only the remote sender's allocation is used; layers beyond the limits are dropped and kbps
  // become bps.
  if (xr.target_bitrate() && sender_ssrc == remote_ssrc_) {
    VideoBitrateAllocation allocation;
    for (const rtcp::TargetBitrate::BitrateItem& item : xr.target_bitrate()->GetTargetBitrates()) {
      if (item.spatial_layer >= kMaxSpatialLayers || item.temporal_layer >= kMaxTemporalStreams) {
        RTC_LOG(LS_WARNING) << "Invalid layer in XR target bitrate pack: spatial index "
                            << static_cast<int>(item.spatial_layer) << ", temporal index "
                            << static_cast<int>(item.temporal_layer) << ", dropping.";
        continue;
      }
      allocation.SetBitrate(item.spatial_layer, item.temporal_layer,
                            item.target_bitrate_kbps * 1000);
    }
    info->target_bitrate_allocation = allocation;
  }
  RTC_LOG(LS_VERBOSE) << "[XR_DEBUG][RTT_DEBUG] Received XR - Sender SSRC: " << sender_ssrc
                      << " main ssrc: " << main_ssrc_
                      << " rrtr ntp ms: " << (xr.rrtr() ? NtpToMs(xr.rrtr()->ntp()) : -1)
                      << " stored rrtrs: " << received_rrtrs_.size()
                      << " xr rr rtt: " << xr_rr_rtt_ms_ << " receiver: " << this;
  return true;
}

bool RTCPReceiver::HandleRemoteSimulcastControl(const rtcp::CommonHeader& block,
                                                PacketInformation* info) {
  rtcp::RemoteSimulcastControl control;
  if (!control.Parse(block)) return false;
  // Only entries for our SSRC reach the observer, one call each, under feedbacks_lock_. The block
  // still marks the sender alive for TMMBR.
  for (const rtcp::RemoteSimulcastControl::Entry& entry : control.entries()) {
    if (entry.ssrc != main_ssrc_) continue;
    rtc::RecursiveLockScope lock(&feedbacks_lock_);
    if (config_.simulcast_control_observer)
      config_.simulcast_control_observer->OnRemoteSimulcastControl(entry.ssrc, entry.layer_mask,
                                                                   entry.flag);
  }
  info->remote_ssrc = control.sender_ssrc();
  UpdateTmmbrRemoteIsAlive(control.sender_ssrc());
  info->packet_type_flags |= kRtcpRemoteSimulcastControl;
  return true;
}

bool RTCPReceiver::HandleUserRequest(const rtcp::CommonHeader& block) {
  rtcp::UserRequest request;
  if (!request.Parse(block)) return false;
  constexpr uint8_t kAck = 1;
  // Other request types are logged but still count as handled.
  if (request.request_type() != kAck) {
    RTC_LOG(LS_ERROR) << "Unhandled user request type " << static_cast<int>(request.request_type());
    return true;
  }
  rtcp::UserRequestAck ack;
  // The acknowledgement body follows the 4-byte request header.
  constexpr size_t kRequestHeaderLength = 4;
  // Guards against a payload shorter than the 4-byte header. Then the body is empty and the
  // pointer is clamped to the payload's end. Example: a 10-byte payload yields a 6-byte body at
  // offset 4.
  const size_t body = block.payload_size_bytes() > kRequestHeaderLength
                          ? block.payload_size_bytes() - kRequestHeaderLength
                          : 0;
  ack.Parse(block.payload() + std::min(block.payload_size_bytes(), kRequestHeaderLength), body);
  if (config_.user_request_ack_observer)
    config_.user_request_ack_observer->OnUserRequestAck(0, ack.acked_sequence_number(), 111);
  return true;
}

void RTCPReceiver::TriggerCallbacksFromRtcpPacket(const PacketInformation& info) {
  // NotifyTmmbrUpdated takes rtcp_receiver_lock_ itself.
  if (info.packet_type_flags & kRtcpTmmbr) NotifyTmmbrUpdated();

  uint32_t local_ssrc;
  std::set<uint32_t> registered_ssrcs;
  {
    rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
    local_ssrc = main_ssrc_;
    registered_ssrcs = registered_ssrcs_;
  }
  // A receive-only module takes no sender-side actions: no report requests and no retransmissions.
  if (!receiver_only_ && (info.packet_type_flags & kRtcpSrReq)) rtp_rtcp_->OnRequestSendReport();
  if (!receiver_only_ && (info.packet_type_flags & kRtcpNack) &&
      !info.nack_sequence_numbers.empty()) {
    rtp_rtcp_->OnReceivedNack(info.nack_sequence_numbers);
  }
  if (config_.intra_frame_observer && (info.packet_type_flags & (kRtcpPli | kRtcpFir))) {
    if (info.packet_type_flags & kRtcpPli)
      RTC_LOG(LS_INFO) << "Incoming PLI from SSRC " << info.remote_ssrc;
    else
      RTC_LOG(LS_INFO) << "Incoming FIR from SSRC " << info.remote_ssrc;
    config_.intra_frame_observer->OnReceivedIntraFrameRequest(local_ssrc);
  }
  if (config_.loss_notification_observer && (info.packet_type_flags & kRtcpLossNotification) &&
      info.loss_notification && info.loss_notification->media_ssrc() == local_ssrc) {
    config_.loss_notification_observer->OnReceivedLossNotification(
        info.loss_notification->media_ssrc(), info.loss_notification->last_decoded(),
        info.loss_notification->last_received(), info.loss_notification->decodability_flag());
  }
  if (config_.bandwidth_observer) {
    if (info.packet_type_flags & kRtcpRemb) {
      RTC_LOG(LS_SENSITIVE) << "Incoming REMB: " << info.receiver_estimated_max_bitrate_bps;
      config_.bandwidth_observer->OnReceivedEstimatedBitrate(
          info.receiver_estimated_max_bitrate_bps);
    }
    // A sender report from an SSRC other than remote_ssrc_ carries only kRtcpRr, but both flags
    // reach this check.
    if (info.packet_type_flags & (kRtcpSr | kRtcpRr)) {
      config_.bandwidth_observer->OnReceivedRtcpReceiverReport(info.report_blocks, info.rtt_ms,
                                                               clock_->NowMs());
    }
  }
  if (info.packet_type_flags & (kRtcpSr | kRtcpRr))
    rtp_rtcp_->OnReceivedRtcpReportBlocks(info.report_blocks);
  // Only the kRtcpRr flag triggers this, so report blocks carried in a remote_ssrc_ sender report
  // do not.
  if (config_.active_nack && (info.packet_type_flags & kRtcpRr))
    rtp_rtcp_->OnReportBlocksForLoss(info.report_blocks, info.rtt_ms);
  if (config_.burst_loss_fec && config_.burst_loss_observer && info.burst_loss_estimate)
    config_.burst_loss_observer->OnBurstLossEstimate(*info.burst_loss_estimate);
  if (config_.recent_rtp_quality_observer && info.recent_rtp_quality)
    config_.recent_rtp_quality_observer->OnRecentRtpQuality(*info.recent_rtp_quality);
  if (!info.reliable_packets.empty() || !info.reliable_acks.empty())
    rtp_rtcp_->OnReceivedReliableRtcp(info.reliable_packets, info.reliable_acks);
  if (config_.transport_feedback_observer && (info.packet_type_flags & kRtcpTransportFeedback) &&
      info.transport_feedback) {
    const uint32_t media_ssrc = info.transport_feedback->media_ssrc();
    // Feedback is delivered only when its media SSRC is the local SSRC or one of the registered
    // ones.
    if (media_ssrc == local_ssrc || registered_ssrcs.count(media_ssrc) != 0)
      config_.transport_feedback_observer->OnTransportFeedback(*info.transport_feedback);
  }
  if (config_.bitrate_allocation_observer && info.target_bitrate_allocation)
    config_.bitrate_allocation_observer->OnBitrateAllocationUpdated(
        *info.target_bitrate_allocation);
  if (config_.network_state_estimate_observer && info.network_state_estimate)
    config_.network_state_estimate_observer->OnRemoteNetworkEstimate(*info.network_state_estimate);
  if (config_.send_side_bwe_feedback_observer && info.send_side_bwe_feedback) {
    const rtcp::SendSideBweRecord& feedback = *info.send_side_bwe_feedback;
    config_.send_side_bwe_feedback_observer->OnSendSideBweFeedback(
        static_cast<uint32_t>(feedback.bitrate_bps), feedback.rtt_ms, feedback.fraction_loss,
        feedback.feedback_sequence_number);
  }

  // The statistics and report-block callbacks run under feedbacks_lock_, the same lock that guards
  // their registration.
  if (!receiver_only_) {
    rtc::RecursiveLockScope lock(&feedbacks_lock_);
    if (stats_callback_) {
      for (const RTCPReportBlock& block : info.report_blocks) {
        RtcpStatistics stats;
        stats.packets_lost = block.packets_lost;
        stats.extended_highest_sequence_number = block.extended_highest_sequence_number;
        stats.fraction_lost = block.fraction_lost;
        stats.jitter = block.jitter;
        stats_callback_->StatisticsUpdated(stats, block.source_ssrc);
      }
    }
    if (report_block_data_observer_) {
      for (const ReportBlockData& data : info.report_block_datas)
        report_block_data_observer_->OnReportBlockDataUpdated(data);
    }
  }
}

void RTCPReceiver::NotifyTmmbrUpdated() {
  std::vector<rtcp::TmmbItem> bounding;
  {
    rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
    // Requests not updated for 25 s are erased while the candidates are collected. The bounding
    // set is computed under the lock, but the observer and SetTmmbn are called after it is
    // released.
    const int64_t timeout_ms = clock_->NowMs() - kTmmbrTimeoutIntervalMs;
    std::vector<rtcp::TmmbItem> candidates;
    for (auto& sender : tmmbr_infos_) {
      auto& requests = sender.second.tmmbr;
      for (auto it = requests.begin(); it != requests.end();) {
        if (it->second.last_updated_ms < timeout_ms) {
          it = requests.erase(it);
        } else {
          candidates.push_back(it->second.item);
          ++it;
        }
      }
    }
    bounding = TmmbrHelp::FindBoundingSet(std::move(candidates));
  }
  if (!bounding.empty() && config_.bandwidth_observer) {
    const uint64_t bitrate_bps = TmmbrHelp::MinBitrateBps(bounding);
    // A minimum above the uint32 range is not reported, although SetTmmbn still receives the set.
    if (bitrate_bps <= std::numeric_limits<uint32_t>::max())
      config_.bandwidth_observer->OnReceivedEstimatedBitrate(static_cast<uint32_t>(bitrate_bps));
  }
  // Called even with an empty bounding set, so an expired set is cleared downstream too.
  rtp_rtcp_->SetTmmbn(std::move(bounding));
}

bool RTCPReceiver::UpdateTmmbrTimers() {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  const int64_t now_ms = clock_->NowMs();
  const int64_t timeout_ms = now_ms - kTmmbrTimeoutIntervalMs;
  // Returns early while even the oldest tracked entry is younger than 25 s. Example: at now =
  // 30000 the cut-off is 5000, so an entry stamped 4000 expires.
  if (oldest_tmmbr_info_ms_ >= timeout_ms) return false;
  bool update_bounding_set = false;
  oldest_tmmbr_info_ms_ = -1;
  for (auto it = tmmbr_infos_.begin(); it != tmmbr_infos_.end();) {
    TmmbrInformation& info = it->second;
    // An entry with a receive time is either expired (requests cleared, time set to 0) or
    // considered for the new oldest time. An entry already at 0 is erased only if a BYE marked it.
    if (info.last_time_received_ms > 0) {
      if (info.last_time_received_ms < timeout_ms) {
        info.tmmbr.clear();
        info.last_time_received_ms = 0;
        update_bounding_set = true;
      } else if (oldest_tmmbr_info_ms_ == -1 ||
                 info.last_time_received_ms < oldest_tmmbr_info_ms_) {
        oldest_tmmbr_info_ms_ = info.last_time_received_ms;
      }
      ++it;
    } else if (info.ready_for_delete) {
      it = tmmbr_infos_.erase(it);
    } else {
      ++it;
    }
  }
  // True when any sender's requests expired in this pass.
  return update_bounding_set;
}

std::vector<rtcp::TmmbItem> RTCPReceiver::BoundingSet(bool* tmmbr_owner) {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  auto it = tmmbr_infos_.find(remote_ssrc_);
  if (it == tmmbr_infos_.end()) return {};
  *tmmbr_owner = TmmbrHelp::IsOwner(it->second.tmmbn, main_ssrc_);
  return it->second.tmmbn;
}

uint32_t RTCPReceiver::RemoteSSRC() const {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  return remote_ssrc_;
}

void RTCPReceiver::SetRemoteSSRC(uint32_t ssrc) {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  // Forgetting the last SR arrival makes NTP() return false until the new remote SSRC sends one.
  last_received_sr_ntp_.reset();
  remote_ssrc_ = ssrc;
}

int32_t RTCPReceiver::RemoteCNAME(uint32_t remote_ssrc, char cname[256]) const {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  auto it = received_cnames_.find(remote_ssrc);
  if (it == received_cnames_.end()) return -1;
  // At most 255 characters are copied, leaving room for the terminating NUL in the 256-byte
  // buffer.
  const size_t length = std::min<size_t>(it->second.cname.size(), 255);
  memcpy(cname, it->second.cname.data(), length);
  cname[length] = '\0';
  return 0;
}

bool RTCPReceiver::NTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                       uint32_t* rtcp_arrival_ntp_secs, uint32_t* rtcp_arrival_ntp_frac,
                       uint32_t* rtcp_timestamp) const {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  // Returns false until an SR from remote_ssrc_ has been stored; null out-pointers are skipped.
  if (!last_received_sr_ntp_) return false;
  if (received_ntp_secs) *received_ntp_secs = static_cast<uint32_t>(remote_sender_ntp_ >> 32);
  if (received_ntp_frac) *received_ntp_frac = static_cast<uint32_t>(remote_sender_ntp_);
  if (rtcp_arrival_ntp_secs)
    *rtcp_arrival_ntp_secs = static_cast<uint32_t>(*last_received_sr_ntp_ >> 32);
  if (rtcp_arrival_ntp_frac) *rtcp_arrival_ntp_frac = static_cast<uint32_t>(*last_received_sr_ntp_);
  if (rtcp_timestamp) *rtcp_timestamp = remote_sender_rtp_time_;
  return true;
}

int32_t RTCPReceiver::RTT(uint32_t remote_ssrc, int64_t* last_rtt_ms, int64_t* avg_rtt_ms,
                          int64_t* min_rtt_ms, int64_t* max_rtt_ms) const {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  // Only reports about our main SSRC are used. The result is -1 until that sender's reports have
  // produced at least one RTT sample, and the average uses integer division.
  auto source = received_report_blocks_.find(main_ssrc_);
  if (source == received_report_blocks_.end()) return -1;
  auto sender = source->second.find(remote_ssrc);
  if (sender == source->second.end() || sender->second.num_rtts == 0) return -1;
  const ReportBlockData& data = sender->second;
  if (last_rtt_ms) *last_rtt_ms = data.last_rtt_ms;
  if (avg_rtt_ms) *avg_rtt_ms = data.sum_rtt_ms / static_cast<int64_t>(data.num_rtts);
  if (min_rtt_ms) *min_rtt_ms = data.min_rtt_ms;
  if (max_rtt_ms) *max_rtt_ms = data.max_rtt_ms;
  return 0;
}

int32_t RTCPReceiver::StatisticsReceived(std::vector<RTCPReportBlock>* receive_blocks) const {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  for (const auto& source : received_report_blocks_)
    for (const auto& sender : source.second) receive_blocks->push_back(sender.second.report_block);
  return 0;
}

std::vector<ReportBlockData> RTCPReceiver::GetLatestReportBlockData() const {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  std::vector<ReportBlockData> result;
  for (const auto& source : received_report_blocks_)
    for (const auto& sender : source.second) result.push_back(sender.second);
  return result;
}

int64_t RTCPReceiver::LastReceivedReportBlockMs() const {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  return last_received_rb_ms_;
}

bool RTCPReceiver::GetAndResetXrRrRtt(int64_t* rtt_ms) {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  // A value of 0 means no RTT is pending, so a measured RTT of exactly 0 ms is never returned.
  if (xr_rr_rtt_ms_ == 0) return false;
  *rtt_ms = xr_rr_rtt_ms_;
  xr_rr_rtt_ms_ = 0;
  return true;
}

std::vector<ReceivedXrReferenceTimeInfo> RTCPReceiver::ConsumeReceivedXrReferenceTimeInfo() {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  const uint32_t now_compact = NowCompactNtp();
  std::vector<ReceivedXrReferenceTimeInfo> result;
  // Oldest first and at most 50 per call. The delay is now minus local arrival, in 1/65536 s, and
  // each entry's index is erased along with it.
  while (!received_rrtrs_.empty() && result.size() < kMaxXrReferenceTimesPerCall) {
    const RrtrInformation& rrtr = received_rrtrs_.front();
    result.push_back(ReceivedXrReferenceTimeInfo{rrtr.ssrc, rrtr.received_remote_mid_ntp_time,
                                                 now_compact - rrtr.local_receive_mid_ntp_time});
    received_rrtrs_ssrc_it_.erase(rrtr.ssrc);
    received_rrtrs_.pop_front();
  }
  return result;
}

void RTCPReceiver::SetRtcpXrRrtrStatus(bool enable) {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  xr_rrtr_status_ = enable;
}

bool RTCPReceiver::RtcpRrTimeout() {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  if (last_received_rb_ms_ == 0) return false;
  // Fires once after three report intervals without a report block (3000 ms at the default
  // interval), then stays quiet until the next block restamps the time.
  if (clock_->NowMs() > last_received_rb_ms_ + kRrTimeoutIntervals * report_interval_ms_) {
    last_received_rb_ms_ = 0;
    return true;
  }
  return false;
}

bool RTCPReceiver::RtcpRrSequenceNumberTimeout() {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  if (last_increased_sequence_number_ms_ == 0) return false;
  // Same pattern as RtcpRrTimeout, but timed from the last increase of the extended sequence
  // number, or from a new sender.
  if (clock_->NowMs() >
      last_increased_sequence_number_ms_ + kRrTimeoutIntervals * report_interval_ms_) {
    last_increased_sequence_number_ms_ = 0;
    return true;
  }
  return false;
}

void RTCPReceiver::RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) {
  // Set under feedbacks_lock_, the lock held while the callback is invoked, so a change never
  // races with a call in progress.
  rtc::RecursiveLockScope lock(&feedbacks_lock_);
  stats_callback_ = callback;
}

RtcpStatisticsCallback* RTCPReceiver::GetRtcpStatisticsCallback() const {
  rtc::RecursiveLockScope lock(&feedbacks_lock_);
  return stats_callback_;
}

void RTCPReceiver::RegisterRtcpCnameCallback(RtcpCnameCallback* callback) {
  rtc::RecursiveLockScope lock(&feedbacks_lock_);
  cname_callback_ = callback;
}

void RTCPReceiver::SetReportBlockDataObserver(ReportBlockDataObserver* observer) {
  rtc::RecursiveLockScope lock(&feedbacks_lock_);
  report_block_data_observer_ = observer;
}

size_t RTCPReceiver::num_skipped_packets() const {
  rtc::RecursiveLockScope lock(&rtcp_receiver_lock_);
  return num_skipped_packets_;
}

}  // namespace vrtc
