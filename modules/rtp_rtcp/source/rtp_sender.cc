/*
 * Builds, stamps and sends the RTP packets of one audio or video stream, and keeps what later
 * repair and padding need. Media packets come from AllocatePacket and get numbers from
 * AssignSequenceNumber. SendToNetwork hands them to the pacer, or to NonPacedPacketSender, which
 * calls back at once. TrySendPacket then checks the type and SSRC, writes send-time extensions,
 * tells the feedback and delay observers, calls the transport, stores media in the packet history
 * and updates the statistics. NACKs, active NACK and padding reuse stored packets through
 * ReSendPacket, BuildRtxPacket and GeneratePadding. Stream state sits under send_lock_ and
 * counters under statistics_lock_; packet-history calls here are made with send_lock_ released.
 */
#include "modules/rtp_rtcp/source/rtp_sender.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/numerics/xorshift_random.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

using Type = RtpPacketToSend::Type;

constexpr int64_t kSendSideDelayWindowMs = 1000;
constexpr int64_t kBitrateStatisticsWindowMs = 1000;
constexpr float kBitrateScale = 8000;
constexpr int64_t kRateLogIntervalMs = 10000;
constexpr int64_t kGccReportIntervalMs = 3000;
// PTP logging is sampled: only packets whose sequence number is a multiple of this are logged.
constexpr uint16_t kPtpLogSequenceModulo = 10000;
// Buffer size of each plain padding packet, independent of max_packet_size_.
constexpr size_t kPaddingPacketCapacity = 1500;
constexpr int kPaddingWithoutObserverLogEvery = 100;

// Packets with a transport-wide sequence number, all senders together.
std::atomic<uint64_t> g_transport_wide_tried{0};
std::atomic<uint64_t> g_transport_wide_sent{0};
// Shared by every sender, so CountTransportWideSend logs at most once per report interval across
// all of them.
std::atomic<int64_t> g_transport_wide_last_report_ms{0};
// Padding generated on video senders that have no FEC controller to tell.
std::atomic<uint64_t> g_padding_without_observer{0};

// Folds audio and video variants into one transport-level kind; kUnknown is returned only for a
// value outside the listed enumerators.
int32_t PacketKindOf(Type type) {
  switch (type) {
    case Type::kAudio:
      return PacketOptions::kAudio;
    case Type::kVideo:
      return PacketOptions::kVideo;
    case Type::kAudioRetransmission:
    case Type::kVideoRetransmission:
      return PacketOptions::kRetransmission;
    case Type::kAudioForwardErrorCorrection:
    case Type::kVideoForwardErrorCorrection:
      return PacketOptions::kFec;
    case Type::kPadding:
      return PacketOptions::kPadding;
  }
  return PacketOptions::kUnknown;
}

bool IsMedia(Type type) { return type == Type::kAudio || type == Type::kVideo; }
bool IsRetransmission(Type type) {
  return type == Type::kAudioRetransmission || type == Type::kVideoRetransmission;
}
bool IsFec(Type type) {
  return type == Type::kAudioForwardErrorCorrection || type == Type::kVideoForwardErrorCorrection;
}

// Uses the given config when there is one, else the global field-trial string; a value counts as
// on only if it begins with "Enabled", so "Enabled-x" is on.
bool TrialEnabled(const VrtcKeyValueConfig* field_trials, const std::string& name) {
  const std::string value = field_trials ? field_trials->Lookup(name) : FindFieldTrial(name);
  return value.compare(0, 7, "Enabled") == 0;
}

// Extension elements a padding or FEC packet may carry, with their sizes.
constexpr RtpExtensionSize kFecOrPaddingExtensionSizes[] = {
    {kRtpExtensionAbsoluteSendTime, AbsoluteSendTime::kValueSizeBytes},
    {kRtpExtensionTransmissionTimeOffset, TransmissionOffset::kValueSizeBytes},
    {kRtpExtensionTransportSequenceNumber, TransportSequenceNumber::kValueSizeBytes},
    {kRtpExtensionMid, RtpMid::kMaxValueSizeBytes},
};

// The largest extension elements a video media packet may carry.
constexpr RtpExtensionSize kVideoExtensionSizes[] = {
    {kRtpExtensionTransmissionTimeOffset, TransmissionOffset::kValueSizeBytes},
    {kRtpExtensionAbsoluteSendTime, AbsoluteSendTime::kValueSizeBytes},
    {kRtpExtensionAbsoluteCaptureTime, AbsoluteCaptureTimeExtension::kValueSizeBytes},
    {kRtpExtensionVideoRotation, VideoOrientation::kValueSizeBytes},
    {kRtpExtensionTransportSequenceNumber, TransportSequenceNumber::kValueSizeBytes},
    {kRtpExtensionTransportSequenceNumber02, TransportSequenceNumberV2::kValueSizeBytes},
    {kRtpExtensionPlayoutDelay, PlayoutDelayLimits::kValueSizeBytes},
    {kRtpExtensionVideoContentType, VideoContentTypeExtension::kValueSizeBytes},
    {kRtpExtensionVideoTiming, VideoTimingExtension::kValueSizeBytes},
    {kRtpExtensionRtpStreamId, RtpStreamId::kMaxValueSizeBytes},
    {kRtpExtensionRepairedRtpStreamId, RepairedRtpStreamId::kMaxValueSizeBytes},
    {kRtpExtensionMid, RtpMid::kMaxValueSizeBytes},
    {kRtpExtensionColorSpace, ColorSpaceExtension::kValueSizeBytes},
    {kRtpExtensionPtpTimeStamp, PtpTimeStampExtension::kValueSizeBytes},
    {kRtpExtensionVideoLayerIndicator, VideoLayerIndicatorExtension::kValueSizeBytes},
};

}  // namespace

// With no paced sender configured, the sender owns a NonPacedPacketSender and points paced_sender_
// at it, so every path enqueues the same way. The PTP switch, layer-indicator switch and
// retransmit limits are read once here, while AudioActiveNack is read again per packet.
// active_nack_level_ starts at -1 when audio active NACK is off, which OnLossAndRttUpdate and
// RunActiveNack treat as disabled.
RTPSender::RTPSender(const Configuration& config)
    : clock_(config.clock),
      audio_configured_(config.audio),
      ssrc_(config.local_media_ssrc),
      rtx_ssrc_(config.rtx_send_ssrc),
      flexfec_ssrc_(config.flexfec_ssrc),
      rsfec_ssrc_(config.rsfec_ssrc),
      rqfec_ssrc_(config.rqfec_ssrc),
      audio_fec_ssrc_(config.fec_send_ssrc),
      non_paced_packet_sender_(config.paced_sender ? nullptr
                                                   : std::make_unique<NonPacedPacketSender>(this)),
      paced_sender_(config.paced_sender ? config.paced_sender : non_paced_packet_sender_.get()),
      transport_feedback_observer_(config.transport_feedback_callback),
      transport_(config.outgoing_transport),
      send_side_delay_observer_(config.send_side_delay_observer),
      send_packet_observer_(config.send_packet_observer),
      event_log_(config.event_log),
      rtp_stats_callback_(config.rtp_stats_callback),
      bitrate_callback_(config.send_bitrate_observer),
      overhead_observer_(config.overhead_observer),
      retransmission_rate_limiter_(config.retransmission_rate_limiter),
      second_rate_limiter_(config.second_rate_limiter),
      fec_controller_(config.fec_controller),
      send_redundancy_observer_(config.send_redundancy_observer),
      populate_network2_timestamp_(config.populate_network2_timestamp),
      send_side_bwe_with_overhead_(
          TrialEnabled(config.field_trials, "VRTC-SendSideBwe-WithOverhead")),
      global_config_(config.global_config ? config.global_config : VexoGlobalConfig::GetInstance()),
      ptp_timer_(config.ptp_timer ? config.ptp_timer : rtc::PtpTimer::GetInstance()),
      ptp_extension_enabled_(global_config_->EnablePtpTimeRtpExt),
      video_layer_indicator_enabled_(global_config_->EnableVideoLayerIndicatorExtension),
      audio_retransmit_limit_(global_config_->UplinkAudioRetransmitTimes),
      video_retransmit_limit_(global_config_->UplinkVideoRetransmitTimes),
      packet_history_(clock_),
      rtp_header_extension_map_(config.extmap_allow_mixed),
      active_nack_level_(global_config_->AudioActiveNack ? 0 : -1),
      total_bitrate_sent_(kBitrateStatisticsWindowMs, kBitrateScale),
      nack_bitrate_sent_(kBitrateStatisticsWindowMs, kBitrateScale),
      non_padding_bitrate_sent_(kBitrateStatisticsWindowMs, kBitrateScale),
      media_bitrate_sent_(kBitrateStatisticsWindowMs, kBitrateScale),
      fec_bitrate_sent_(kBitrateStatisticsWindowMs, kBitrateScale),
      padding_bitrate_sent_(kBitrateStatisticsWindowMs, kBitrateScale) {
  RTC_CHECK(clock_ != nullptr);
  // end() means no known maximum; UpdateDelayStatistics rescans the window when it finds this.
  max_delay_it_ = send_delays_.end();
  // Random starting points make streams harder to predict and keep a
  // re-created stream from colliding with its predecessor's numbers.
  XorShiftRandom random(static_cast<uint64_t>(clock_->NowUs()));
  timestamp_offset_ = static_cast<uint32_t>(random.NextOutput());
  // Starting at or below 32767 leaves at least 32768 packets before the 16-bit number first wraps.
  sequence_number_ = static_cast<uint16_t>(random.RandRange(1, 32767));
  sequence_number_rtx_ = static_cast<uint16_t>(random.RandRange(1, 32767));
}

RTPSender::~RTPSender() = default;

// --- Configuration and state ------------------------------------------------

void RTPSender::SetSendingMediaStatus(bool enabled) {
  rtc::RecursiveLockScope scope(&send_lock_);
  // sending_media_ gates numbering, sending, RTX building and padding; while it is false
  // TrySendPacket returns false.
  sending_media_ = enabled;
}

bool RTPSender::SendingMedia() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  return sending_media_;
}

void RTPSender::SetAsPartOfAllocation(bool part_of_allocation) {
  rtc::RecursiveLockScope scope(&send_lock_);
  force_part_of_allocation_ = part_of_allocation;
}

void RTPSender::SetTimestampOffset(uint32_t timestamp) {
  rtc::RecursiveLockScope scope(&send_lock_);
  timestamp_offset_ = timestamp;
}

uint32_t RTPSender::TimestampOffset() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  return timestamp_offset_;
}

// Returns whether the number changed, so SetSequenceNumber clears the history only then.
bool RTPSender::ForceSequenceNumber(uint16_t seq) {
  rtc::RecursiveLockScope scope(&send_lock_);
  sequence_number_forced_ = true;
  const bool changed = seq != sequence_number_;
  sequence_number_ = seq;
  return changed;
}

void RTPSender::SetSequenceNumber(uint16_t seq) {
  // Stored packets would alias the new numbering. The history is cleared
  // after the send lock is released: it is never entered under that lock.
  if (ForceSequenceNumber(seq)) packet_history_.Clear();
}

uint16_t RTPSender::SequenceNumber() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  return sequence_number_;
}

// The RID is sent only while the SSRC is unacknowledged: on media packets as RtpStreamId, on video
// RTX as RepairedRtpStreamId.
void RTPSender::SetRid(const std::string& rid) {
  RTC_LOG(LS_INFO) << "SetRid:" << rid;
  rtc::RecursiveLockScope scope(&send_lock_);
  rid_ = rid;
}

std::string RTPSender::Rid() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  return rid_;
}

void RTPSender::SetMid(const std::string& mid) {
  rtc::RecursiveLockScope scope(&send_lock_);
  mid_ = mid;
}

void RTPSender::SetCsrcs(const std::vector<uint32_t>& csrcs) {
  rtc::RecursiveLockScope scope(&send_lock_);
  csrcs_ = csrcs;
}

void RTPSender::SetMaxRtpPacketSize(size_t max_packet_size) {
  rtc::RecursiveLockScope scope(&send_lock_);
  max_packet_size_ = max_packet_size;
}

size_t RTPSender::MaxRtpPacketSize() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  return max_packet_size_;
}

// The mode is a bit set: ReSendPacket tests kRtxRetransmitted, padding tests
// kRtxRedundantPayloads, and GeneratePadding compares the whole value with kRtxOff.
void RTPSender::SetRtxStatus(int mode) {
  rtc::RecursiveLockScope scope(&send_lock_);
  rtx_ = mode;
}

int RTPSender::RtxStatus() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  return rtx_;
}

// Keyed by the media payload type; a later call for the same media type replaces its RTX type.
// Only a negative RTX type is rejected.
void RTPSender::SetRtxPayloadType(int payload_type, int associated_payload_type) {
  if (payload_type < 0) {
    RTC_LOG(LS_ERROR) << "Invalid RTX payload type: " << payload_type << ".";
    return;
  }
  rtc::RecursiveLockScope scope(&send_lock_);
  rtx_payload_type_map_[static_cast<int8_t>(associated_payload_type)] =
      static_cast<int8_t>(payload_type);
  for (const auto& entry : rtx_payload_type_map_) {
    RTC_LOG(LS_INFO) << "SetRtxPayloadType :" << static_cast<int>(entry.first) << "<>"
                     << static_cast<int>(entry.second);
  }
}

void RTPSender::SetExtmapAllowMixed(bool extmap_allow_mixed) {
  rtc::RecursiveLockScope scope(&send_lock_);
  rtp_header_extension_map_.SetExtmapAllowMixed(extmap_allow_mixed);
}

// Every registration change recomputes supports_bwe_extension_, which gates both padding modes;
// returns 0 on success and -1 on failure.
int32_t RTPSender::RegisterRtpHeaderExtension(RtpExtensionType type, uint8_t id) {
  rtc::RecursiveLockScope scope(&send_lock_);
  const bool registered = rtp_header_extension_map_.RegisterByType(id, type);
  UpdateBweExtensionSupport();
  return registered ? 0 : -1;
}

bool RTPSender::RegisterRtpHeaderExtension(absl::string_view uri, int id) {
  rtc::RecursiveLockScope scope(&send_lock_);
  const bool registered = rtp_header_extension_map_.RegisterByUri(id, uri);
  UpdateBweExtensionSupport();
  return registered;
}

bool RTPSender::IsRtpHeaderExtensionRegistered(RtpExtensionType type) const {
  rtc::RecursiveLockScope scope(&send_lock_);
  return rtp_header_extension_map_.IsRegistered(type);
}

int32_t RTPSender::DeregisterRtpHeaderExtension(RtpExtensionType type) {
  rtc::RecursiveLockScope scope(&send_lock_);
  rtp_header_extension_map_.Deregister(RtpExtensionTypeUri(type));
  UpdateBweExtensionSupport();
  return 0;
}

void RTPSender::DeregisterRtpHeaderExtension(absl::string_view uri) {
  rtc::RecursiveLockScope scope(&send_lock_);
  rtp_header_extension_map_.Deregister(uri);
  UpdateBweExtensionSupport();
}

// True when any of the two send-time extensions or the two transport-wide sequence extensions is
// registered.
void RTPSender::UpdateBweExtensionSupport() {
  supports_bwe_extension_ =
      rtp_header_extension_map_.IsRegistered(kRtpExtensionTransmissionTimeOffset) ||
      rtp_header_extension_map_.IsRegistered(kRtpExtensionAbsoluteSendTime) ||
      rtp_header_extension_map_.IsRegistered(kRtpExtensionTransportSequenceNumber) ||
      rtp_header_extension_map_.IsRegistered(kRtpExtensionTransportSequenceNumber02);
}

void RTPSender::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  packet_history_.SetStorePacketsStatus(enable ? RtpPacketHistory::StorageMode::kStoreAndCull
                                               : RtpPacketHistory::StorageMode::kDisabled,
                                        number_to_store);
}

bool RTPSender::StorePackets() const {
  return packet_history_.GetStorageMode() != RtpPacketHistory::StorageMode::kDisabled;
}

// Only the fact of an ack is kept. Once it is set, new packets stop carrying MID and RID.
void RTPSender::OnReceivedAckOnSsrc(int64_t /*extended_highest_sequence_number*/) {
  rtc::RecursiveLockScope scope(&send_lock_);
  ssrc_has_acked_ = true;
}

void RTPSender::OnReceivedAckOnRtxSsrc(int64_t /*extended_highest_sequence_number*/) {
  rtc::RecursiveLockScope scope(&send_lock_);
  rtx_ssrc_has_acked_ = true;
}

// Restores a saved stream. As in SetSequenceNumber, the history is cleared outside the lock, and
// only if the sequence number really changed.
void RTPSender::SetRtpState(const RtpState& rtp_state) {
  bool sequence_number_changed;
  {
    rtc::RecursiveLockScope scope(&send_lock_);
    sequence_number_forced_ = true;
    sequence_number_changed = rtp_state.sequence_number != sequence_number_;
    sequence_number_ = rtp_state.sequence_number;
    timestamp_offset_ = rtp_state.start_timestamp;
    last_rtp_timestamp_ = rtp_state.timestamp;
    capture_time_ms_ = rtp_state.capture_time_ms;
    last_timestamp_time_ms_ = rtp_state.last_timestamp_time_ms;
    media_has_been_sent_ = rtp_state.media_has_been_sent;
    ssrc_has_acked_ = rtp_state.ssrc_has_acked;
  }
  if (sequence_number_changed) packet_history_.Clear();
}

RtpState RTPSender::GetRtpState() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  RtpState state;
  state.sequence_number = sequence_number_;
  state.start_timestamp = timestamp_offset_;
  state.timestamp = last_rtp_timestamp_;
  state.capture_time_ms = capture_time_ms_;
  state.last_timestamp_time_ms = last_timestamp_time_ms_;
  state.media_has_been_sent = media_has_been_sent_;
  state.ssrc_has_acked = ssrc_has_acked_;
  return state;
}

void RTPSender::SetRtxRtpState(const RtpState& rtp_state) {
  rtc::RecursiveLockScope scope(&send_lock_);
  sequence_number_rtx_ = rtp_state.sequence_number;
  rtx_ssrc_has_acked_ = rtp_state.ssrc_has_acked;
}

// RTX keeps only its own sequence number and ack flag; it shares the media timestamp offset and
// reports fixed values (0, -1, false) for the timing fields.
RtpState RTPSender::GetRtxRtpState() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  RtpState state;
  state.sequence_number = sequence_number_rtx_;
  state.start_timestamp = timestamp_offset_;
  state.timestamp = 0;
  state.capture_time_ms = -1;
  state.last_timestamp_time_ms = -1;
  state.media_has_been_sent = false;
  state.ssrc_has_acked = rtx_ssrc_has_acked_;
  return state;
}

void RTPSender::GetDataCounters(StreamDataCounters* rtp_stats,
                                StreamDataCounters* rtx_stats) const {
  rtc::RecursiveLockScope scope(&statistics_lock_);
  *rtp_stats = rtp_stats_;
  *rtx_stats = rtx_rtp_stats_;
}

// Rates are computed at the current time; an empty window reports 0.
uint32_t RTPSender::BitrateSent() const {
  rtc::RecursiveLockScope scope(&statistics_lock_);
  return total_bitrate_sent_.Rate(clock_->NowMs()).value_or(0);
}

uint32_t RTPSender::NackOverheadRate() const {
  rtc::RecursiveLockScope scope(&statistics_lock_);
  return nack_bitrate_sent_.Rate(clock_->NowMs()).value_or(0);
}

uint32_t RTPSender::PaddingRate() const {
  rtc::RecursiveLockScope scope(&statistics_lock_);
  return padding_bitrate_sent_.Rate(clock_->NowMs()).value_or(0);
}

uint32_t RTPSender::NonPaddingRate() const {
  rtc::RecursiveLockScope scope(&statistics_lock_);
  return non_padding_bitrate_sent_.Rate(clock_->NowMs()).value_or(0);
}

// All four rates are read under one lock hold at a single now_ms; the callback then runs with the
// lock released.
void RTPSender::ProcessBitrate() {
  if (bitrate_callback_ == nullptr) return;
  uint32_t non_padding, media, fec, retransmission;
  {
    rtc::RecursiveLockScope scope(&statistics_lock_);
    const int64_t now_ms = clock_->NowMs();
    non_padding = non_padding_bitrate_sent_.Rate(now_ms).value_or(0);
    media = media_bitrate_sent_.Rate(now_ms).value_or(0);
    fec = fec_bitrate_sent_.Rate(now_ms).value_or(0);
    retransmission = nack_bitrate_sent_.Rate(now_ms).value_or(0);
  }
  bitrate_callback_->Notify(non_padding, media, fec, retransmission, ssrc_);
}

void RTPSender::SetRtt(int64_t rtt_ms) {
  // The module thread sets the RTT while NACKs take the history lock and
  // then the send lock: the history is entered with no lock of ours held.
  packet_history_.SetRtt(rtt_ms);
  rtc::RecursiveLockScope scope(&send_lock_);
  last_rtt_ms_ = rtt_ms;
}

int64_t RTPSender::LastRttMs() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  return last_rtt_ms_;
}

void RTPSender::CullAcknowledgedPackets(const std::vector<uint16_t>& sequence_numbers) {
  packet_history_.CullAcknowledgedPackets(sequence_numbers);
}

// --- Packets and the send path ----------------------------------------------

std::unique_ptr<RtpPacketToSend> RTPSender::AllocatePacket() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  // The extra room lets a frame encryptor or FEC grow the packet a little.
  auto packet =
      std::make_unique<RtpPacketToSend>(&rtp_header_extension_map_, max_packet_size_ + 16);
  packet->SetSsrc(ssrc_);
  packet->SetCsrcs(csrcs_);
  // Send-time extensions are reserved now and stamped by TrySendPacket, so
  // the size FEC protects and the packetizer plans with never changes.
  packet->ReserveExtension<AbsoluteSendTime>();
  packet->ReserveExtension<TransmissionOffset>();
  packet->ReserveExtension<TransportSequenceNumber>();
  // PTP is reserved only when both the global switch and the registration are on; a failed reserve
  // is logged, and the packet is returned without it.
  if (ptp_extension_enabled_ && rtp_header_extension_map_.IsRegistered(kRtpExtensionPtpTimeStamp) &&
      !packet->ReserveExtension<PtpTimeStampExtension>()) {
    RTC_LOG(LS_ERROR) << "[PTPTimeStamp] ReserveExtension PTPTimeStamp type Failed for "
                      << (audio_configured_ ? "Audio" : "Video");
  }
  if (!audio_configured_ && video_layer_indicator_enabled_ &&
      !packet->ReserveExtension<VideoLayerIndicatorExtension>()) {
    RTC_LOG(LS_SENSITIVE) << "[ERROR][VideoLayerIndication] ReserveExtension "
                             "VideoLayerIndicatorExtension type Failed";
  }
  if (!ssrc_has_acked_) {
    // Until the receiver confirms the SSRC it identifies the stream by these.
    if (!mid_.empty()) packet->SetExtension<RtpMid>(mid_);
    if (!rid_.empty()) packet->SetExtension<RtpStreamId>(rid_);
  }
  return packet;
}

// Returns false without numbering while sending is off. The marker, payload type, RTP timestamp
// and capture time recorded here are what GeneratePadding copies, so a last video packet without
// the marker stops media-SSRC padding.
bool RTPSender::AssignSequenceNumber(RtpPacketToSend* packet) {
  rtc::RecursiveLockScope scope(&send_lock_);
  if (!sending_media_) return false;
  packet->SetSequenceNumber(sequence_number_++);
  last_packet_marker_bit_ = packet->Marker();
  last_payload_type_ = static_cast<int8_t>(packet->PayloadType());
  last_rtp_timestamp_ = packet->Timestamp();
  capture_time_ms_ = packet->capture_time_ms();
  last_timestamp_time_ms_ = clock_->NowMs();
  return true;
}

// Reserves count consecutive numbers and returns the first, wrapping mod 65536: at 65534 with
// count 4 it returns 65534 and leaves 2. Unlike AssignSequenceNumber, it ignores sending_media_.
uint16_t RTPSender::AllocateSequenceNumber(uint16_t count) {
  rtc::RecursiveLockScope scope(&send_lock_);
  const uint16_t first = sequence_number_;
  sequence_number_ = static_cast<uint16_t>(sequence_number_ + count);
  return first;
}

absl::Span<const RtpExtensionSize> RTPSender::FecExtensionSizes() {
  return kFecOrPaddingExtensionSizes;
}

absl::Span<const RtpExtensionSize> RTPSender::VideoExtensionSizes() {
  return kVideoExtensionSizes;
}

// Estimates the header of a padding or FEC packet from the extensions in
// kFecOrPaddingExtensionSizes that are registered: fixed header, CSRCs, then values, element
// headers and a 4-byte block header, rounded up to a multiple of 4.
size_t RTPSender::RtpHeaderLength() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  size_t length = kRtpHeaderSize + 4 * csrcs_.size();
  size_t values = 0;
  int registered = 0;
  bool two_byte = false;
  for (const RtpExtensionSize& extension : kFecOrPaddingExtensionSizes) {
    const int id = rtp_header_extension_map_.GetId(extension.type);
    if (id == RtpHeaderExtensionMap::kInvalidId) continue;
    values += extension.value_size;
    ++registered;
    // A single element that needs two-byte form makes every element two bytes in the estimate.
    if (extension.value_size > 16 || id > RtpHeaderExtensionMap::kMaxOneByteHeaderId) two_byte = true;
  }
  if (registered > 0) {
    const size_t element_header = two_byte ? 2 : 1;
    // With values of 3 and 2 bytes and one-byte element headers: 3 + 2 + 2 + 4 = 11, rounded up to
    // 12.
    length += (values + registered * element_header + 4 + 3) / 4 * 4;
  }
  return length;
}

// Always returns true; acceptance only means the pacer took the packet. A missing or non-positive
// capture time becomes now, which later gives a 0 ms transmission offset.
bool RTPSender::SendToNetwork(std::unique_ptr<RtpPacketToSend> packet) {
  RTC_CHECK(packet->packet_type()) << "Packet type must be set before sending.";
  if (packet->capture_time_ms() <= 0) packet->set_capture_time_ms(clock_->NowMs());
  std::vector<std::unique_ptr<RtpPacketToSend>> packets;
  packets.push_back(std::move(packet));
  paced_sender_->EnqueuePackets(std::move(packets));
  return true;
}

// Without a pacer, packets reach TrySendPacket on the caller's thread, in order.
void RTPSender::NonPacedPacketSender::EnqueuePackets(
    std::vector<std::unique_ptr<RtpPacketToSend>> packets) {
  for (auto& packet : packets) {
    {
      rtc::RecursiveLockScope scope(&lock_);
      ++transport_sequence_number_;
      // The number is given back when the packet cannot carry the extension, so packets that do
      // carry one get consecutive numbers.
      if (!packet->SetExtension<TransportSequenceNumber>(transport_sequence_number_)) {
        --transport_sequence_number_;
      }
    }
    // TrySendPacket writes these two extensions only if they are reserved.
    packet->ReserveExtension<TransmissionOffset>();
    packet->ReserveExtension<AbsoluteSendTime>();
    sender_->TrySendPacket(packet.get(), PacedPacketInfo());
  }
}

// Returns false only when sending is off or the SSRC does not fit the packet type. A transport
// failure still returns true, and the media packet is still stored. SSRC checks and redundancy
// reporting happen under one send_lock_ hold; stamping, observers and the transport call run
// outside it.
bool RTPSender::TrySendPacket(RtpPacketToSend* packet, const PacedPacketInfo& pacing_info) {
  RTC_CHECK(packet->packet_type()) << "Packet type must be set before sending.";
  const Type type = *packet->packet_type();
  const uint32_t packet_ssrc = packet->Ssrc();
  const bool is_media = IsMedia(type);
  const bool is_video = type == Type::kVideo;
  bool is_rtx = false;
  bool force_part_of_allocation;
  {
    rtc::RecursiveLockScope scope(&send_lock_);
    if (!sending_media_) return false;
    switch (type) {
      case Type::kAudio:
      case Type::kVideo:
        if (packet_ssrc != ssrc_) return false;
        break;
      case Type::kAudioRetransmission:
      case Type::kVideoRetransmission: {
        // Without an RTX SSRC, retransmissions travel on the media SSRC and count in the media
        // statistics.
        const uint32_t expected = rtx_ssrc_ ? *rtx_ssrc_ : ssrc_;
        if (packet_ssrc != expected) {
          if (rtx_ssrc_) {
            RTC_LOG(LS_INFO) << "unknow ssrc retrans packet :" << packet_ssrc
                             << " rtx:" << *rtx_ssrc_;
          } else {
            RTC_LOG(LS_INFO) << "unknow ssrc retrans packet :" << packet_ssrc
                             << " sender:" << ssrc_;
          }
          return false;
        }
        is_rtx = rtx_ssrc_.has_value();
        break;
      }
      case Type::kAudioForwardErrorCorrection:
      case Type::kVideoForwardErrorCorrection:
        // FEC is accepted on the media SSRC or on any of the FEC SSRCs configured.
        if (packet_ssrc != ssrc_ && packet_ssrc != flexfec_ssrc_ && packet_ssrc != rsfec_ssrc_ &&
            packet_ssrc != rqfec_ssrc_ && packet_ssrc != audio_fec_ssrc_) {
          return false;
        }
        break;
      case Type::kPadding:
        // Padding on the RTX SSRC counts in the RTX statistics; any other padding must use the
        // media SSRC.
        if (rtx_ssrc_ && packet_ssrc == *rtx_ssrc_) {
          is_rtx = true;
        } else if (packet_ssrc != ssrc_) {
          return false;
        }
        break;
    }
    // Bytes are reported before the transport call, whatever its result; padding is not reported.
    if (send_redundancy_observer_) {
      if (is_media) {
        send_redundancy_observer_->OnMediaBytesSent(packet->size());
      } else if (IsFec(type)) {
        send_redundancy_observer_->OnFecBytesSent(packet->size());
      } else if (IsRetransmission(type)) {
        send_redundancy_observer_->OnRetransmissionBytesSent(packet->size());
      }
    }
    force_part_of_allocation = force_part_of_allocation_;
  }

  const int64_t now_ms = clock_->NowMs();
  // The time since capture in 90 kHz ticks: 20 ms gives 1800.
  if (packet->IsExtensionReserved<TransmissionOffset>()) {
    packet->SetExtension<TransmissionOffset>(
        static_cast<int32_t>((now_ms - packet->capture_time_ms()) * 90));
  }
  if (packet->IsExtensionReserved<AbsoluteSendTime>()) {
    packet->SetExtension<AbsoluteSendTime>(AbsoluteSendTime::MsTo24Bits(now_ms));
  }
  StampPtpTimeStamp(packet, is_media, is_video, now_ms);
  // Only packets that already carry video timing get the delta, clamped to 0..65535 ms and written
  // at the pacer-exit or network2 offset.
  if (packet->HasExtension<VideoTimingExtension>()) {
    const int64_t delta =
        std::min<int64_t>(std::max<int64_t>(now_ms - packet->capture_time_ms(), 0), 0xFFFF);
    auto timing =
        packet->AllocateExtension(kRtpExtensionVideoTiming, VideoTimingExtension::kValueSizeBytes);
    VideoTimingExtension::Write(timing, static_cast<uint16_t>(delta),
                                populate_network2_timestamp_
                                    ? VideoTimingExtension::kNetwork2TimestampDeltaOffset
                                    : VideoTimingExtension::kPacerExitDeltaOffset);
  }

  PacketOptions options;
  options.packet_kind = PacketKindOf(type);
  options.is_retransmit = !is_media;
  options.application_data = packet->application_data();
  uint16_t transport_sequence_number = 0;
  const bool has_transport_sequence_number =
      packet->GetExtension<TransportSequenceNumber>(&transport_sequence_number);
  // A packet with a transport-wide number always joins feedback and allocation; any other packet
  // follows SetAsPartOfAllocation.
  if (has_transport_sequence_number) {
    options.packet_id = transport_sequence_number;
    options.included_in_feedback = true;
    options.included_in_allocation = true;
    if (transport_feedback_observer_) {
      RtpPacketSendInfo info;
      info.transport_sequence_number = transport_sequence_number;
      info.ssrc = ssrc_;
      info.has_rtp_sequence_number = true;
      info.rtp_sequence_number = packet->SequenceNumber();
      info.length = packet->payload_size() + packet->padding_size();
      // Under the overhead trial, the reported length includes headers as well as payload and
      // padding.
      if (send_side_bwe_with_overhead_) info.length += packet->headers_size();
      info.pacing_info = pacing_info;
      transport_feedback_observer_->OnAddPacket(info);
    }
  } else {
    options.included_in_allocation = force_part_of_allocation;
  }

  if (is_media) {
    UpdateDelayStatistics(packet->capture_time_ms(), now_ms, packet_ssrc);
    // The observer hears only about media with a packet_id set (not -1) and a positive capture
    // time.
    if (options.packet_id != -1 && packet->capture_time_ms() > 0 && send_packet_observer_) {
      send_packet_observer_->OnSendPacket(static_cast<uint16_t>(options.packet_id),
                                          packet->capture_time_ms(), packet_ssrc);
    }
  }

  bool sent = false;
  if (transport_) {
    UpdateRtpOverhead(*packet);
    // bytes_sent is -1 on failure; the event log records successful sends only.
    const int bytes_sent = transport_->SendRtp(packet->data(), packet->size(), options)
                               ? static_cast<int>(packet->size())
                               : -1;
    if (event_log_ && bytes_sent > 0) {
      event_log_->Log(
          std::make_unique<RtcEventRtpPacketOutgoing>(*packet, pacing_info.probe_cluster_id));
    }
    sent = bytes_sent > 0;
  }
  if (!sent) RTC_LOG(LS_WARNING) << "Transport failed to send packet.";
  // Both tries and successes count toward the shared transport-wide log.
  if (has_transport_sequence_number) CountTransportWideSend(sent, now_ms);

  // Stored whether or not the transport took it: a NACK can still repair it.
  if (is_media && packet->allow_retransmission()) {
    // A copy is stored because the caller keeps the packet. Active NACK runs after the store, so
    // the history already holds the newest audio packet.
    packet_history_.PutRtpPacket(std::make_unique<RtpPacketToSend>(*packet), now_ms);
    if (type == Type::kAudio) RunActiveNack(packet->SequenceNumber(), now_ms);
  } else if (packet->retransmitted_sequence_number()) {
    // A retransmission tells the history about its original's sequence number, even when the
    // transport failed.
    packet_history_.MarkPacketAsSent(*packet->retransmitted_sequence_number());
  }

  // Statistics and media_has_been_sent_ change only after a successful send. The flag lets RTX
  // padding start without the send-time extensions.
  if (sent) {
    UpdateRtpStats(*packet, is_rtx, clock_->NowMs());
    rtc::RecursiveLockScope scope(&send_lock_);
    media_has_been_sent_ = true;
  }
  return true;
}

// Only media packets that have the extension reserved and a PTP time get stamped. Every other
// packet gives, for one sequence number in 10000, a log of which condition failed.
void RTPSender::StampPtpTimeStamp(RtpPacketToSend* packet, bool is_media, bool is_video,
                                  int64_t now_ms) {
  int64_t ptp_now_ms = 0;
  const bool has_ptp_time = ptp_timer_->GetPtpTimeMs(&ptp_now_ms);
  const bool reserved = packet->IsExtensionReserved<PtpTimeStampExtension>();
  const char* kind = is_video ? " Video" : " Audio";
  if (has_ptp_time && reserved && is_media) {
    auto data = packet->AllocateExtension(kRtpExtensionPtpTimeStamp,
                                          PtpTimeStampExtension::kValueSizeBytes);
    // PTP time moved back to capture: PTP 5000, capture 900 and now 1000 give 4900, truncated to
    // 32 bits.
    const uint32_t value = static_cast<uint32_t>(ptp_now_ms + packet->capture_time_ms() - now_ms);
    if (!PtpTimeStampExtension::Write(data, value)) {
      RTC_LOG(LS_ERROR) << "[PTPTimeStamp] SetExtension PTPTimeStamp Failed";
    }
    // Both delays are clamped to 0..kMaxDelayMs and stored as one byte each, at offsets checked
    // against the extension's size.
    const int64_t encode_delay = std::min<int64_t>(
        std::max<int64_t>(packet->encode_finish_time_ms() - packet->capture_time_ms(), 0),
        PtpTimeStampExtension::kMaxDelayMs);
    const int64_t pacing_delay =
        std::min<int64_t>(std::max<int64_t>(now_ms - packet->encode_finish_time_ms(), 0),
                          PtpTimeStampExtension::kMaxDelayMs);
    if (data.size() > PtpTimeStampExtension::kEncodeDelayOffset) {
      data[PtpTimeStampExtension::kEncodeDelayOffset] = static_cast<uint8_t>(encode_delay);
    } else {
      RTC_LOG(LS_ERROR) << "[PTPTimeStamp] SetExtension encode_elapsed Failed";
    }
    if (data.size() > PtpTimeStampExtension::kPacingDelayOffset) {
      data[PtpTimeStampExtension::kPacingDelayOffset] = static_cast<uint8_t>(pacing_delay);
    } else {
      RTC_LOG(LS_ERROR) << "[PTPTimeStamp] SetExtension pacing_elapsed Failed";
    }
    if (packet->SequenceNumber() % kPtpLogSequenceModulo == 0) {
      RTC_LOG(LS_INFO) << "[PTPTimeStamp] SetExtension PTPTimeStamp" << kind << " :" << value
                       << " encode_elapsed:" << encode_delay << " pacing_elapsed:" << pacing_delay;
    }
    return;
  }
  // Failure reasons are logged on the same 1-in-10000 sampling as successes.
  if (packet->SequenceNumber() % kPtpLogSequenceModulo != 0) return;
  const char* reason_kind = is_media && is_video ? " Video" : " Audio";
  if (!reserved) {
    RTC_LOG(LS_INFO) << "[PTPTimeStamp] SetExtension Error Extension Not Reserved" << reason_kind;
  }
  if (!has_ptp_time) {
    RTC_LOG(LS_INFO) << "[PTPTimeStamp] SetExtension Error PTP Time Can`t Find" << reason_kind;
  }
  if (!is_media) {
    RTC_LOG(LS_INFO) << "[PTPTimeStamp] SetExtension Error Not Media"
                     << static_cast<int>(*packet->packet_type());
  }
}

// The observer is called only when the header size differs from the last one seen, and after the
// lock is released.
void RTPSender::UpdateRtpOverhead(const RtpPacketToSend& packet) {
  if (overhead_observer_ == nullptr) return;
  {
    rtc::RecursiveLockScope scope(&send_lock_);
    if (rtp_overhead_bytes_per_packet_ == packet.headers_size()) return;
    rtp_overhead_bytes_per_packet_ = packet.headers_size();
  }
  overhead_observer_->OnOverheadChanged(packet.headers_size());
}

// Keeps a one-second map from send time to delay, with a running sum and an iterator to the
// largest delay. Expiring the maximum, or lowering it in place, sets the iterator to end(), which
// forces a full rescan; otherwise a new entry is only compared with the current maximum, and ties
// go to the newer entry.
void RTPSender::UpdateDelayStatistics(int64_t capture_time_ms, int64_t now_ms, uint32_t ssrc) {
  if (send_side_delay_observer_ == nullptr || capture_time_ms <= 0) return;
  int avg_delay_ms;
  int max_delay_ms;
  uint64_t total_delay_ms;
  {
    rtc::RecursiveLockScope scope(&statistics_lock_);
    // Entries older than the window leave it.
    const auto end_of_old = send_delays_.lower_bound(now_ms - kSendSideDelayWindowMs);
    // lower_bound drops keys below now - 1000: at t=1200, the entry at t=0 goes and the one at
    // t=400 stays.
    for (auto it = send_delays_.begin(); it != end_of_old;) {
      sum_delays_ms_ -= it->second;
      if (it == max_delay_it_) max_delay_it_ = send_delays_.end();
      it = send_delays_.erase(it);
    }
    const int64_t delay_ms = now_ms - capture_time_ms;
    auto inserted = send_delays_.insert({now_ms, delay_ms});
    auto it = inserted.first;
    // Two media packets in the same millisecond share a key; the later delay replaces the earlier
    // one in the sum.
    if (!inserted.second) {
      // Same millisecond: keep the most recent delay.
      const int64_t previous = it->second;
      sum_delays_ms_ -= previous;
      it->second = delay_ms;
      if (it == max_delay_it_ && delay_ms < previous) max_delay_it_ = send_delays_.end();
    }
    sum_delays_ms_ += delay_ms;
    // This total never expires; a negative delay adds 0.
    total_packet_send_delay_ms_ += static_cast<uint64_t>(std::max<int64_t>(delay_ms, 0));
    // A rescan is needed only after the old maximum left or shrank.
    if (max_delay_it_ == send_delays_.end()) {
      for (auto scan = send_delays_.cbegin(); scan != send_delays_.cend(); ++scan) {
        if (max_delay_it_ == send_delays_.end() || scan->second >= max_delay_it_->second) {
          max_delay_it_ = scan;
        }
      }
    } else if (it->second >= max_delay_it_->second) {
      max_delay_it_ = it;
    }
    const int64_t count = static_cast<int64_t>(send_delays_.size());
    // Rounds half up: a sum of 71 over 2 entries gives (71 + 1) / 2 = 36.
    avg_delay_ms = static_cast<int>((sum_delays_ms_ + count / 2) / count);
    max_delay_ms = static_cast<int>(max_delay_it_->second);
    total_delay_ms = total_packet_send_delay_ms_;
  }
  send_side_delay_observer_->SendSideDelayUpdated(avg_delay_ms, max_delay_ms, total_delay_ms, ssrc);
}

// Each sent packet adds to the total rate and to exactly one of the padding, retransmission, FEC
// or media rates; FEC is also added to stats->fec. The counters are copied under the lock, so the
// callback and the rate log run outside it.
void RTPSender::UpdateRtpStats(const RtpPacketToSend& packet, bool is_rtx, int64_t now_ms) {
  const Type type = *packet.packet_type();
  const size_t size = packet.size();
  StreamDataCounters counters;
  bool log_rate = false;
  uint32_t total_rate = 0;
  {
    rtc::RecursiveLockScope scope(&statistics_lock_);
    StreamDataCounters* stats = is_rtx ? &rtx_rtp_stats_ : &rtp_stats_;
    if (stats->first_packet_time_ms == -1) stats->first_packet_time_ms = now_ms;
    // Retransmissions and padding sent on RTX are counted in the RTX counters but in the same rate
    // windows as media.
    total_bitrate_sent_.Update(size, now_ms);
    if (type != Type::kPadding) non_padding_bitrate_sent_.Update(size, now_ms);
    if (IsFec(type)) {
      stats->fec.Add(packet.headers_size(), packet.payload_size(), packet.padding_size());
    }
    if (type == Type::kPadding) {
      padding_bitrate_sent_.Update(size, now_ms);
    } else if (IsRetransmission(type)) {
      stats->retransmitted.Add(packet.headers_size(), packet.payload_size(), packet.padding_size());
      nack_bitrate_sent_.Update(size, now_ms);
    } else if (IsFec(type)) {
      fec_bitrate_sent_.Update(size, now_ms);
    } else {
      media_bitrate_sent_.Update(size, now_ms);
    }
    stats->transmitted.Add(packet.headers_size(), packet.payload_size(), packet.padding_size());
    counters = *stats;
    // RunRateLimited, on the 10 s interval, decides when to log the rate.
    rtc::RunRateLimited(
        &rate_log_runs_, kRateLogIntervalMs, [&] { log_rate = true; }, __FILE__, __LINE__, now_ms);
    if (log_rate) total_rate = total_bitrate_sent_.Rate(now_ms).value_or(0);
  }
  if (rtp_stats_callback_) rtp_stats_callback_->DataCountersUpdated(counters, packet.Ssrc());
  if (log_rate) {
    RTC_LOG(LS_INFO) << "[SendRate]" << (audio_configured_ ? "Audio" : "Video")
                     << " RtpSender Send:" << total_rate << " Bps";
  }
}

// Counts across all senders. err_rate is failures over tries: 1000 tried and 990 sent gives 0.01.
void RTPSender::CountTransportWideSend(bool sent, int64_t now_ms) {
  const uint64_t tried = g_transport_wide_tried.fetch_add(1) + 1;
  // Other senders may add successes between the two atomics, so succeeded can read higher than
  // tried; the min below keeps the difference from underflowing.
  const uint64_t succeeded =
      sent ? g_transport_wide_sent.fetch_add(1) + 1 : g_transport_wide_sent.load();
  int64_t last = g_transport_wide_last_report_ms.load();
  // One sender wins the report; the others see the new time.
  if (now_ms - last > kGccReportIntervalMs &&
      g_transport_wide_last_report_ms.compare_exchange_strong(last, now_ms)) {
    RTC_LOG(LS_SENSITIVE) << "Sent GCC Pkt total:" << tried << "  succ:" << succeeded
                          << " err_rate:"
                          << static_cast<double>(tried - std::min(tried, succeeded)) / tried;
  }
}

// --- Retransmission, active NACK and padding --------------------------------

int32_t RTPSender::ReSendPacket(uint16_t sequence_number) {
  // Returns the packet size on success or a kResend code otherwise. The checks run on a snapshot
  // before anything is taken: a packet that is not stored, one already pending, and one
  // retransmitted as often as the limit allows are all refused.
  const absl::optional<RtpPacketHistory::PacketState> stored =
      packet_history_.GetPacketState(sequence_number);
  if (!stored) return kResendNotStored;
  if (stored->pending_transmission) return kResendPending;
  const int limit = audio_configured_ ? audio_retransmit_limit_ : video_retransmit_limit_;
  // A negative limit means no limit; with limit 2 the third retransmission is refused.
  if (limit >= 0 && stored->times_retransmitted >= static_cast<size_t>(limit)) {
    return kResendLimitReached;
  }
  const size_t size = stored->packet_size;
  // The RTX mode is read before entering the history, since the lambda runs inside it.
  const bool rtx = (RtxStatus() & kRtxRetransmitted) != 0;

  // The lambda receives the stored original. Both rate limiters must admit the stored size; a
  // refusal or a failed RTX build returns null, which becomes kResendFailed.
  std::unique_ptr<RtpPacketToSend> packet = packet_history_.GetPacketAndMarkAsPending(
      sequence_number,
      [this, size, rtx](const RtpPacketToSend& stored_packet) -> std::unique_ptr<RtpPacketToSend> {
        if (retransmission_rate_limiter_ && !retransmission_rate_limiter_->TryUseRate(size)) {
          return nullptr;
        }
        if (second_rate_limiter_ && !second_rate_limiter_->TryUseRate(size)) return nullptr;
        std::unique_ptr<RtpPacketToSend> retransmission =
            rtx ? BuildRtxPacket(stored_packet) : std::make_unique<RtpPacketToSend>(stored_packet);
        if (retransmission) {
          retransmission->set_retransmitted_sequence_number(stored_packet.SequenceNumber());
        }
        return retransmission;
      });
  if (!packet) return kResendFailed;
  // The type is set after the build, so both RTX and plain copies count as retransmissions in
  // TrySendPacket.
  packet->set_packet_type(audio_configured_ ? Type::kAudioRetransmission
                                            : Type::kVideoRetransmission);
  std::vector<std::unique_ptr<RtpPacketToSend>> packets;
  packets.push_back(std::move(packet));
  paced_sender_->EnqueuePackets(std::move(packets));
  return static_cast<int32_t>(size);
}

// The history's RTT becomes the average plus 5 ms before any resend. Each number is tried on its
// own, and failures are only logged.
void RTPSender::OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers,
                               int64_t avg_rtt_ms) {
  packet_history_.SetRtt(5 + avg_rtt_ms);
  for (uint16_t sequence_number : nack_sequence_numbers) {
    const int32_t result = ReSendPacket(sequence_number);
    if (result < 0) {
      RTC_LOG(LS_WARNING) << "[resend] Failed resending RTP packet " << sequence_number
                          << ", ret:" << result;
    }
  }
}

// Returns null when sending is off, when there is no RTX SSRC, when the payload type has no RTX
// mapping, or when the payload does not fit. Header fields and the RTX sequence number are taken
// under send_lock_.
std::unique_ptr<RtpPacketToSend> RTPSender::BuildRtxPacket(const RtpPacketToSend& packet) {
  std::unique_ptr<RtpPacketToSend> rtx_packet;
  {
    rtc::RecursiveLockScope scope(&send_lock_);
    // Required because the RTX SSRC and the payload-type map are read under this lock.
    if (!sending_media_ || !rtx_ssrc_) return nullptr;
    const auto mapping = rtx_payload_type_map_.find(static_cast<int8_t>(packet.PayloadType()));
    if (mapping == rtx_payload_type_map_.end()) return nullptr;

    rtx_packet = std::make_unique<RtpPacketToSend>(&rtp_header_extension_map_, max_packet_size_);
    rtx_packet->SetPayloadType(static_cast<uint8_t>(mapping->second));
    rtx_packet->SetSequenceNumber(sequence_number_rtx_++);
    rtx_packet->SetSsrc(*rtx_ssrc_);
    rtx_packet->SetMarker(packet.Marker());
    rtx_packet->SetTimestamp(packet.Timestamp());
    rtx_packet->SetCsrcs(packet.Csrcs());

    // The extensions of the original, in the order they appear in it.
    struct Present {
      RtpExtensionType type;
      absl::Span<const uint8_t> data;
    };
    std::vector<Present> present;
    // Every known extension type is probed; the ones found are then sorted by address in the
    // original buffer, so the copy keeps the original order.
    for (int t = kRtpExtensionTransmissionTimeOffset; t < kRtpExtensionNumberOfExtensions; ++t) {
      const auto type = static_cast<RtpExtensionType>(t);
      // A video RTX stream names itself (repaired stream id), not the
      // original stream.
      if (!audio_configured_ && (type == kRtpExtensionRtpStreamId || type == kRtpExtensionMid)) {
        continue;
      }
      const absl::Span<const uint8_t> data = packet.FindExtension(type);
      if (!data.empty()) present.push_back({type, data});
    }
    // Sorting by address works because every span points into the same original packet buffer.
    std::sort(present.begin(), present.end(),
              [](const Present& a, const Present& b) { return a.data.data() < b.data.data(); });
    for (const Present& extension : present) {
      absl::Span<uint8_t> destination =
          rtx_packet->AllocateExtension(extension.type, extension.data.size());
      // An extension the RTX packet cannot hold at full size is skipped, not cut short.
      if (destination.size() != extension.data.size()) continue;
      memcpy(destination.data(), extension.data.data(), extension.data.size());
    }

    if (!audio_configured_ && !rtx_ssrc_has_acked_) {
      if (!mid_.empty()) rtx_packet->SetExtension<RtpMid>(mid_);
      if (!rid_.empty()) rtx_packet->SetExtension<RepairedRtpStreamId>(rid_);
    }
  }

  // The RTX payload is the original payload plus kRtxHeaderSize bytes in front for the original
  // sequence number.
  uint8_t* payload = rtx_packet->AllocatePayload(packet.payload_size() + kRtxHeaderSize);
  if (payload == nullptr) return nullptr;
  // RFC 4588 section 4: the original sequence number, then the payload.
  WriteBigEndian16(payload, packet.SequenceNumber());
  if (packet.payload_size() > 0) {
    memcpy(payload + kRtxHeaderSize, packet.payload().data(), packet.payload_size());
  }
  // Application data and capture time are carried over, so transport options and delay statistics
  // see the original's values.
  rtx_packet->set_application_data(packet.application_data());
  rtx_packet->set_capture_time_ms(packet.capture_time_ms());
  return rtx_packet;
}

// Resends older stored audio after each new audio packet, going up to active_nack_level_ steps
// back. Nothing is resent while an RtpSenderObserver is set or when the level is -1.
void RTPSender::RunActiveNack(uint16_t newest_sequence_number, int64_t now_ms) {
  // Read at every packet: the switch may be flipped while streams run.
  if (!global_config_->AudioActiveNack) return;
  int steps;
  {
    rtc::RecursiveLockScope scope(&send_lock_);
    if (rtp_sender_observer_ != nullptr) return;  // FEC does the repeating
    steps = active_nack_level_;
    // When loss reports have been silent longer than kLossReportStaleMs, the maximum number of
    // steps is used.
    if (steps >= 0 && last_loss_update_ms_ > 0 &&
        now_ms - last_loss_update_ms_ > kLossReportStaleMs) {
      steps = RtpPacketHistory::kMaxActiveNackSteps;
    }
  }
  // The loop stops at the first step for which the history has no packet.
  for (int step = 1; step <= steps; ++step) {
    uint16_t sequence_number;
    if (!packet_history_.GetPacketSeqForActiveNack(step, newest_sequence_number,
                                                   &sequence_number)) {
      return;
    }
    const int32_t result = ReSendPacket(sequence_number);
    // Logging is sampled by sequence number: successes for 1 in 200, failures (result 0) for 1 in
    // 1000.
    if (result > 0 && sequence_number % 200 == 0) {
      RTC_LOG(LS_INFO) << "[ACTIVE_NACK] Time:" << step << " ReSendPacket:" << sequence_number
                       << " Success Newest Packet:" << newest_sequence_number;
    } else if (result == 0 && sequence_number % 1000 == 0) {
      RTC_LOG(LS_INFO) << "[ACTIVE_NACK] Time:" << step << " ReSendPacket:" << sequence_number
                       << " Failed Newest Packet:" << newest_sequence_number << " ret:" << result;
    }
  }
}

// The observer always hears the update. For audio, an RTT up to 150 ms maps loss up to 10 % to
// level 0, up to 25 % to 1, up to 40 % to 2 and above that to 3; above 150 ms the levels shift up
// by one and stop at 3.
void RTPSender::OnLossAndRttUpdate(uint8_t fraction_lost, int64_t rtt_ms) {
  RtpSenderObserver* observer;
  {
    rtc::RecursiveLockScope scope(&send_lock_);
    observer = rtp_sender_observer_;
  }
  if (observer) observer->OnLossAndRttUpdate(rtt_ms, fraction_lost);
  if (!audio_configured_) return;

  // A fraction of 64 is 25.1 %: above the 25 % step.
  const double loss_percent = fraction_lost * 100.0 / 255;
  int level;
  // A fraction of 64 at RTT 100 gives 25.1 %, which is level 2; at RTT 200 it is level 3.
  if (rtt_ms <= 150) {
    level = loss_percent <= 10 ? 0 : loss_percent <= 25 ? 1 : loss_percent <= 40 ? 2 : 3;
  } else {
    level = loss_percent <= 10 ? 1 : loss_percent <= 25 ? 2 : 3;
  }

  bool changed = false;
  {
    rtc::RecursiveLockScope scope(&send_lock_);
    const int64_t now_ms = clock_->NowMs();
    // The update time is refreshed even when active NACK is off, so RunActiveNack's staleness
    // check reflects the latest report.
    last_loss_update_ms_ = now_ms;
    // A level of -1 is never changed here; only SetRtpSenderObserver lifts it to 0.
    if (active_nack_level_ == -1) return;
    // A higher level applies at once; a lower one only after kActiveNackLevelHoldMs since the last
    // change.
    if (level > active_nack_level_ ||
        (level < active_nack_level_ &&
         now_ms - active_nack_level_change_ms_ > kActiveNackLevelHoldMs)) {
      active_nack_level_ = level;
      active_nack_level_change_ms_ = now_ms;
      changed = true;
    }
    observer = rtp_sender_observer_;
  }
  if (!changed) return;
  // Outside the send lock: the history is never entered under it.
  if (level == 0) packet_history_.ResetActiveNackState();
  RTC_LOG(LS_INFO) << "[ACTIVE_NACK] ReSendTime Updata New Time:" << level
                   << " loss:" << loss_percent << " rtt:" << rtt_ms;
  if (observer) observer->OnActiveNackLevelChanged(level);
}

// Setting an observer resets the level to 0, which also turns a disabled level of -1 back on.
void RTPSender::SetRtpSenderObserver(RtpSenderObserver* observer) {
  rtc::RecursiveLockScope scope(&send_lock_);
  rtp_sender_observer_ = observer;
  active_nack_level_ = 0;
}

// The observer is cleared only if it is the one currently registered.
void RTPSender::RemoveRtpSenderObserver(RtpSenderObserver* observer) {
  rtc::RecursiveLockScope scope(&send_lock_);
  if (rtp_sender_observer_ == observer) rtp_sender_observer_ = nullptr;
}

int RTPSender::ActiveNackLevel() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  return active_nack_level_;
}

bool RTPSender::SupportsPadding() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  return sending_media_ && supports_bwe_extension_;
}

bool RTPSender::SupportsRtxPayloadPadding() const {
  rtc::RecursiveLockScope scope(&send_lock_);
  return sending_media_ && supports_bwe_extension_ && (rtx_ & kRtxRedundantPayloads) != 0;
}

// First fills the target with payload padding: stored packets rebuilt as RTX. Each counts its
// payload size against the target, and this repeats while at least kMinPayloadPaddingBytes remain.
// The rest is plain padding built under send_lock_.
std::vector<std::unique_ptr<RtpPacketToSend>> RTPSender::GeneratePadding(size_t target_size_bytes) {
  std::vector<std::unique_ptr<RtpPacketToSend>> padding_packets;
  size_t bytes_left = target_size_bytes;
  // Rebuilt outside send_lock_: the history runs the lambda, which takes that lock itself.
  if (SupportsRtxPayloadPadding()) {
    while (bytes_left >= kMinPayloadPaddingBytes) {
      std::unique_ptr<RtpPacketToSend> packet = packet_history_.GetPayloadPaddingPacket(
          [this](const RtpPacketToSend& stored) { return BuildRtxPacket(stored); });
      if (!packet) break;
      packet->set_packet_type(Type::kPadding);
      bytes_left -= std::min(bytes_left, packet->payload_size());
      padding_packets.push_back(std::move(packet));
    }
  }

  rtc::RecursiveLockScope scope(&send_lock_);
  if (!sending_media_) return {};

  const size_t header_length = RtpHeaderLength();
  // The room is what max_packet_size_ leaves after the estimated header, capped at
  // kMaxPaddingLength; a result of 0 produces no plain padding.
  const size_t max_payload = std::min(
      max_packet_size_ > header_length ? max_packet_size_ - header_length : 0, kMaxPaddingLength);
  size_t padding_bytes_in_packet;
  // Audio sends at least kMinAudioPaddingLength, or else the remainder up to max_payload; video
  // always sends max_payload. For example, a 3000-byte target with max_payload 1200 gives three
  // video packets.
  if (audio_configured_) {
    padding_bytes_in_packet = bytes_left <= kMinAudioPaddingLength
                                  ? kMinAudioPaddingLength
                                  : std::min(bytes_left, max_payload);
  } else {
    padding_bytes_in_packet = max_payload;
  }

  const int64_t now_ms = clock_->NowMs();
  while (bytes_left > 0 && padding_bytes_in_packet > 0) {
    auto padding =
        std::make_unique<RtpPacketToSend>(&rtp_header_extension_map_, kPaddingPacketCapacity);
    padding->set_packet_type(Type::kPadding);
    padding->SetMarker(false);
    padding->SetTimestamp(last_rtp_timestamp_);
    padding->set_capture_time_ms(capture_time_ms_);
    // Without RTX, padding continues the media stream and needs a known media payload type; with
    // RTX it goes on the RTX SSRC.
    if (rtx_ == kRtxOff) {
      if (last_payload_type_ == -1) break;
      // Video padding on the media SSRC must not split a frame.
      if (!audio_configured_ && !last_packet_marker_bit_) break;
      padding->SetSsrc(ssrc_);
      padding->SetPayloadType(static_cast<uint8_t>(last_payload_type_));
      padding->SetSequenceNumber(sequence_number_++);
    } else {
      // Before any media has been sent, RTX padding needs absolute send time or the transport-wide
      // sequence extension to be registered.
      if (!media_has_been_sent_ &&
          !(rtp_header_extension_map_.IsRegistered(kRtpExtensionAbsoluteSendTime) ||
            rtp_header_extension_map_.IsRegistered(kRtpExtensionTransportSequenceNumber))) {
        break;
      }
      // Without an RTX SSRC or payload type there is no valid RTX packet to
      // send: the payload type would be undefined.
      if (!rtx_ssrc_ || rtx_payload_type_map_.empty()) break;
      // The timestamp moves forward with wall time since the last media packet: 40 ms later adds
      // 3600 ticks.
      if (last_timestamp_time_ms_ > 0) {
        const int64_t elapsed_ms = now_ms - last_timestamp_time_ms_;
        padding->SetTimestamp(last_rtp_timestamp_ + static_cast<uint32_t>(elapsed_ms * 90));
        padding->set_capture_time_ms(capture_time_ms_ + elapsed_ms);
      }
      padding->SetSsrc(*rtx_ssrc_);
      padding->SetSequenceNumber(sequence_number_rtx_++);
      padding->SetPayloadType(static_cast<uint8_t>(rtx_payload_type_map_.begin()->second));
    }
    // Reserved so that TrySendPacket, or the pacer-less path, can stamp them.
    padding->ReserveExtension<TransportSequenceNumber>();
    padding->ReserveExtension<TransmissionOffset>();
    padding->ReserveExtension<AbsoluteSendTime>();
    padding->SetPadding(padding_bytes_in_packet);
    bytes_left -= std::min(bytes_left, padding_bytes_in_packet);
    padding_packets.push_back(std::move(padding));
  }

  // The FEC controller is told that padding was generated. Video senders without one count this in
  // a global counter and log every 100th time.
  if (fec_controller_) {
    fec_controller_->OnGetPadding();
  } else if (!audio_configured_) {
    const uint64_t count = g_padding_without_observer.fetch_add(1) + 1;
    if (count % kPaddingWithoutObserverLogEvery == 0) {
      RTC_LOG(LS_INFO) << "[FEC] Padding Packet but not has Observer";
    }
  }
  return padding_packets;
}

}  // namespace vrtc
