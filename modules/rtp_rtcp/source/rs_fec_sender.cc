/*
 * Groups outgoing media packets and turns each group into Reed-Solomon repair packets on the FEC
 * SSRC. AddPacketsAndEncode copies packets into a pending queue, which is a packet list or, in
 * grouping mode 2, a queue of whole frames. It then repeatedly selects a group, encodes it through
 * RSFEC::RSFec and builds one RTP packet per repair payload, until selection returns an empty
 * group; TakeFecPackets hands the built packets out. Selection can leave packets queued so that
 * consecutive groups overlap, and can rewrite the stored rates so that repair matches the newly
 * covered packets.
 */
#include "modules/rtp_rtcp/source/rs_fec_sender.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// RTP timestamps of video run at 90 kHz.
constexpr uint32_t kMsToRtpTimestamp = 90;
constexpr uint32_t kDefaultTimestampOffset = 1000;
// Rows of one group on the wire: k, m and the codeword index are bytes.
constexpr int kMaxGroupRows = 255;

// Counts live senders across the process; constructors increment it and destructors decrement it.
std::atomic<int> g_live_senders{0};

bool IsSupportedExtension(absl::string_view uri) {
  return uri == RtpExtension::kTransportSequenceNumberUri ||
         uri == RtpExtension::kAbsSendTimeUri || uri == RtpExtension::kTimestampOffsetUri ||
         uri == RtpExtension::kMidUri || uri == RtpExtension::kRepairedRidUri;
}

// Only the transport sequence number, absolute send time, transmission offset, MID and repaired
// RID URIs are registered; any other extension is logged and never carried on FEC packets.
RtpHeaderExtensionMap RegisterSupportedExtensions(const std::vector<RtpExtension>& extensions) {
  RtpHeaderExtensionMap map;
  for (const RtpExtension& extension : extensions) {
    if (IsSupportedExtension(extension.uri)) {
      map.RegisterByUri(extension.id, extension.uri);
      RTC_LOG(LS_INFO) << "RSFecSend Register :" << extension.uri;
    } else {
      RTC_LOG(LS_INFO) << "RSFecSend only supports RTP header extensions for "
                       << "BWE and MID, so the extension " << extension.uri
                       << " will not be used.";
    }
  }
  return map;
}

// Repair packets for `k` packets at `rate` (1/255 units): at least one when
// the rate is not 0.
int RepairCount(int rate, size_t k) {
  if (rate <= 0) return 0;
  // Example: rate 25 over 20 packets gives ceil(25 * 20 / 255) = ceil(1.96) = 2 repair packets;
  // rate 1 over 5 packets rounds up to 1.
  const int m = static_cast<int>(ceilf(static_cast<float>(rate) * static_cast<float>(k) / 255.0f));
  return std::max(m, 1);
}

}  // namespace

RSfecSender::Settings RSfecSender::Settings::FromGlobalConfig() {
  const ::VexoGlobalConfig* config = ::VexoGlobalConfig::GetInstance();
  Settings settings;
  settings.grouping_mode = config->EnableSmartFec;
  settings.optimize_level = config->EnableVideoFecOptimize;
  settings.redundancy_factor = config->SmartFecRedundancyFactor;
  settings.max_con_loss_threshold = config->SmartFecMaxConLossThreshold;
  settings.con_max_change_red = config->SmartFecConMaxChangeRedThreshold;
  settings.burst_tolerance = config->BrustToleranceThreshold;
  settings.burst_redundancy_factor = config->BrustRedundancyFactor;
  return settings;
}

RSfecSender::RSfecSender(int payload_type, uint32_t fec_ssrc, uint32_t protected_media_ssrc,
                         const std::string& mid, const std::string& rid,
                         const std::vector<RtpExtension>& rtp_header_extensions,
                         absl::Span<const RtpExtensionSize> extension_sizes,
                         const RtpState* rtp_state, Clock* clock)
    : RSfecSender(payload_type, fec_ssrc, protected_media_ssrc, mid, rid, rtp_header_extensions,
                  extension_sizes, rtp_state, clock, Settings::FromGlobalConfig()) {}

// The FEC stream continues from rtp_state's start timestamp and sequence number when given, else
// starts at 1000 and 0; grouping mode 1 or more selects the coder's extended header form.
RSfecSender::RSfecSender(int payload_type, uint32_t fec_ssrc, uint32_t protected_media_ssrc,
                         const std::string& mid, const std::string& rid,
                         const std::vector<RtpExtension>& rtp_header_extensions,
                         absl::Span<const RtpExtensionSize> extension_sizes,
                         const RtpState* rtp_state, Clock* clock, const Settings& settings)
    : clock_(clock),
      payload_type_(payload_type),
      timestamp_offset_(rtp_state ? rtp_state->start_timestamp : kDefaultTimestampOffset),
      fec_ssrc_(fec_ssrc),
      protected_media_ssrc_(protected_media_ssrc),
      mid_(mid),
      rid_(rid),
      next_sequence_number_(rtp_state ? rtp_state->sequence_number : 0),
      settings_(settings),
      coder_(RSFEC::RSFec::kSender, settings.grouping_mode >= 1 ? 1 : 0, protected_media_ssrc,
             fec_ssrc),
      extension_map_(RegisterSupportedExtensions(rtp_header_extensions)),
      header_extensions_size_(HeaderExtensionBlockSize(extension_sizes, extension_map_)) {
  const int live = ++g_live_senders;
  RTC_LOG(LS_INFO) << "[RSfecSender] Create RSfecSender fecOptimize:" << settings_.optimize_level
                   << " rsfec Sender Size:" << live;
}

RSfecSender::~RSfecSender() {
  const int live = --g_live_senders;
  RTC_LOG(LS_INFO) << "[RSfecSender] Delete RSfecSender fecOptimize:" << settings_.optimize_level
                   << " rsfec Sender Size:" << live;
}

int RSfecSender::LiveSenders() { return g_live_senders.load(); }

size_t RSfecSender::NumPendingForTesting() const {
  // In grouping mode 2 this is the packet total across queued frames, not the frame count.
  return settings_.grouping_mode == 2 ? frame_packet_total_ : pending_.size();
}

bool RSfecSender::AddPacketsAndEncode(const std::vector<std::unique_ptr<RtpPacketToSend>>& packets,
                                      const FecProtectionParams& key_params,
                                      const FecProtectionParams& delta_params,
                                      bool is_key_frame) {
  key_params_ = key_params;
  delta_params_ = delta_params;
  if (settings_.grouping_mode == 2) {
    PendingFrame frame{{}, is_key_frame};
    frame.packets.reserve(packets.size());
    for (const auto& packet : packets) {
      // Each packet is copied once into shared storage, so overlapping groups share it instead of
      // copying it again.
      frame.packets.push_back(std::make_shared<const RtpPacketToSend>(*packet));
    }
    frame_packet_total_ += frame.packets.size();
    frames_.push_back(std::move(frame));
  } else {
    for (const auto& packet : packets) {
      pending_.push_back({std::make_shared<const RtpPacketToSend>(*packet), is_key_frame});
    }
  }
  // Each selection either removes at least one packet or frame or returns an empty group, so the
  // loop ends; the result is always true.
  while (true) {
    Group group = settings_.grouping_mode == 2 ? SelectFrameGroup() : SelectPacketGroup();
    if (group.packets.empty()) break;
    EncodeGroup(group);
  }
  return true;
}

std::vector<std::unique_ptr<RtpPacketToSend>> RSfecSender::TakeFecPackets() {
  std::vector<std::unique_ptr<RtpPacketToSend>> out;
  out.swap(output_);
  return out;
}

size_t RSfecSender::GetFecHeaderLength(const RtpPacketToSend& packet) const {
  if (packet.Ssrc() != fec_ssrc_) return 0;
  return coder_.GetFecHeaderLength(packet.payload().data(), packet.payload_size());
}

RSfecSender::Group RSfecSender::SelectPacketGroup() {
  Group group;
  const int burst = std::max(key_params_.burst_loss_len, delta_params_.burst_loss_len);
  size_t min_size;
  size_t last_index;
  // Level 0 or below needs 36 pending packets and takes up to 50; level 1 needs 5 and takes up to
  // 10; level 2 and above needs the larger burst length clamped to 5..10 (7 for a burst of 7, 10
  // for 15) and takes up to 100.
  if (settings_.optimize_level <= 0) {
    min_size = 36;
    last_index = 49;
  } else if (settings_.optimize_level == 1) {
    min_size = 5;
    last_index = 9;
  } else {
    min_size = static_cast<size_t>(std::min(std::max(burst, 5), 10));
    last_index = 99;
  }
  if (pending_.size() < min_size) return group;

  for (size_t j = 0; j < pending_.size(); ++j) {
    const PendingPacket& entry = pending_[j];
    // Larger groups end at a frame boundary, so a frame's tail is not
    // protected apart from its head.
    if (settings_.optimize_level >= 2 && j >= min_size &&
        entry.packet->Timestamp() != pending_[j - 1].packet->Timestamp()) {
      break;
    }
    group.packets.push_back(entry.packet);
    group.key_frame |= entry.key_frame;
    if (j == last_index) break;
  }

  const size_t n = group.packets.size();
  const int b = delta_params_.burst_loss_len;
  // Sliding windows apply only in grouping mode 1 with a nonzero delta burst length, and only
  // while the group's repair count stays within burst_tolerance plus that burst.
  if (settings_.grouping_mode == 1 && b != 0) {
    const int rate = group.key_frame ? key_params_.fec_rate : delta_params_.fec_rate;
    const int w = RepairCount(rate, n);
    RTC_LOG(LS_VERBOSE) << "M:" << n << " K:" << w << " brust_loss:" << b;
    if (w <= settings_.burst_tolerance + b) {
      // An empty group returned below also ends the encode loop of AddPacketsAndEncode.
      const uint16_t last_seq = group.packets.back()->SequenceNumber();
      if (window_made_ && window_last_seq_ == last_seq) {
        // Nothing new since the last window group.
        return Group();
      }
      const int r = delta_params_.fec_rate;
      size_t move = n;
      // Example: 10 packets, a delta group at rate 51 and burst_redundancy_factor 2 give d = 0.4
      // and move = 0.8 * 10 = 8. The delta rate becomes 51 * 8 / 10 = 40 and the key rate 80, 8
      // packets leave, and the last 2 open the next window. With a rate of 0, the whole group
      // leaves.
      if (r != 0) {
        const double d = (group.key_frame ? key_params_.fec_rate : r) *
                         static_cast<double>(settings_.burst_redundancy_factor) / 255.0;
        if (d > 0) {
          move = std::max<size_t>(
              1, static_cast<size_t>(std::min(std::max(1.0 - d / 2, 0.1), 1.0) * n));
        }
        move = std::min(move, n);
        RTC_LOG(LS_VERBOSE) << "fec_rate:" << r << " move_length:" << move
                            << " redundancy_ratio:" << d << " size:" << n;
      }
      // The windows overlap, so each group needs only the share of repair
      // that its new packets call for.
      delta_params_.fec_rate = static_cast<int>(r * static_cast<int64_t>(move) / n);
      // These rewritten rates stay in force for later groups until AddPacketsAndEncode stores new
      // parameters.
      key_params_.fec_rate = 2 * delta_params_.fec_rate;
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(move));
      window_last_seq_ = last_seq;
      window_made_ = true;
      return group;
    }
  }
  // Outside a window the whole group leaves the queue, and the next window has no previous last
  // sequence number to match.
  window_made_ = false;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(n));
  return group;
}

RSfecSender::Group RSfecSender::SelectFrameGroup() {
  Group group;
  if (frames_.size() < 4 || frame_packet_total_ < 5) return group;
  const int rate = delta_params_.fec_rate;
  // With a zero rate, the oldest frame is dropped unprotected and the empty group ends the encode
  // loop, so each call drops one frame.
  if (rate == 0) {
    frame_packet_total_ -= frames_.front().packets.size();
    frames_.pop_front();
    return group;
  }

  // Four frames are protected together unless more than 100 packets are queued. Then frames are
  // taken from the front until the next would pass 100, but only once at least one frame and 6
  // packets are in. Example: four frames of 30 give 30, 60 and 90, and the fourth would make 120,
  // so 3 are considered.
  size_t considered = 4;
  if (frame_packet_total_ > 100) {
    considered = 0;
    size_t total = 0;
    for (const PendingFrame& frame : frames_) {
      if (considered >= 1 && total >= 6 && total + frame.packets.size() > 100) break;
      total += frame.packets.size();
      ++considered;
    }
  }

  size_t released;
  // Released frames leave the queue after this group, and the rest are protected again by the next
  // one. Above the loss threshold all considered frames are released; otherwise higher rates
  // release up to 3 frames at K of 0.8 or more, 2 from 0.6, 1 from 0.3, usually 3 from 0.05 when 3
  // or more are considered, and all below 0.05.
  if (delta_params_.loss > settings_.max_con_loss_threshold) {
    released = considered;
  } else {
    const float K = static_cast<float>(rate) / 255.0f;
    const size_t i = considered;
    if (K >= 0.8f) {
      released = std::min<size_t>(i, 3);
    } else if (K >= 0.6f) {
      released = std::min<size_t>(i, std::max(2, static_cast<int>((K - 0.6f) / 0.2f + 2)));
    } else if (K >= 0.3f) {
      released = std::min<size_t>(i, std::max(1, static_cast<int>((K - 0.3f) / 0.3f + 1)));
    } else if (K >= 0.05f) {
      const size_t n =
          i >= 3 ? static_cast<size_t>(std::max(
                       3, static_cast<int>((1 - 4 * (K - 0.05f)) *
                                               static_cast<float>(std::min<size_t>(i, 4) - 3) +
                                           3)))
                 : i;
      released = std::min(i, n);
    } else {
      released = i;
    }
  }

  for (size_t f = 0; f < considered; ++f) {
    const PendingFrame& frame = frames_[f];
    group.packets.insert(group.packets.end(), frame.packets.begin(), frame.packets.end());
    group.key_frame |= frame.key_frame;
  }
  size_t h = 0;
  for (size_t f = 0; f < released; ++f) h += frames_[f].packets.size();
  const size_t u = group.packets.size();
  auto repair_for = [&](size_t protected_packets) {
    return std::max(1, static_cast<int>(settings_.redundancy_factor *
                                         static_cast<float>(protected_packets * rate) / 255.0f));
  };
  // Repair is sized for the h released packets only, then spread as a rate over all u packets.
  // Example: rate 102, four frames of 5 packets, redundancy_factor 1 and one released frame give h
  // = 5, N = max(1, int(5 * 102 / 255)) = 2 and O = 2 * 255 / 20 = 25.5.
  int N = repair_for(h);
  float O = static_cast<float>(N) * 255.0f / static_cast<float>(u);
  const int old_recover_size = static_cast<int>(h);
  bool extended = false;
  // Releasing more frames spreads the repair over fewer future groups and
  // keeps the effective rate near the requested one.
  while (O > settings_.con_max_change_red * static_cast<float>(rate) && released < considered) {
    h += frames_[released].packets.size();
    ++released;
    N = repair_for(h);
    O = static_cast<float>(N) * 255.0f / static_cast<float>(u);
    extended = true;
  }
  if (extended) {
    RTC_LOG(LS_INFO) << "[RSFEC] FECEncode old_fec_rate:" << rate << " request_fec_size:" << N
                     << " new_fec_rate:" << O << " old_recover_size:" << old_recover_size
                     << " new_recover_size:" << h;
  }
  RTC_LOG(LS_INFO) << "[RSFEC] FECEncode K:" << u << " M:" << N << " RemovePacketSize:" << h
                   << " RemoveFrameSize:" << released << " Param:" << rate
                   << " Key:" << group.key_frame << " new_fec_rate:" << O;
  // released is never 0 and never exceeds considered, so each group removes at least one frame. In
  // the example, the delta rate becomes 25 and EncodeGroup asks RepairCount(25, 20) = 2 repair
  // packets for 20 packets.
  for (size_t f = 0; f < released; ++f) frames_.pop_front();
  frame_packet_total_ -= h;
  delta_params_.fec_rate = static_cast<int>(O);
  // Key groups get 1.5 times the new delta rate at optimise level 2 and above, otherwise twice it;
  // both carry into the next group of this call.
  key_params_.fec_rate = settings_.optimize_level >= 2
                             ? static_cast<int>(1.5f * static_cast<float>(delta_params_.fec_rate))
                             : 2 * delta_params_.fec_rate;
  return group;
}

void RSfecSender::EncodeGroup(const Group& group) {
  const size_t k = group.packets.size();
  // A group holding any key-frame packet uses the key rate.
  const int rate = group.key_frame ? key_params_.fec_rate : delta_params_.fec_rate;
  const int m = RepairCount(rate, k);
  if (m > 0) {
    if (k + static_cast<size_t>(m) <= static_cast<size_t>(kMaxGroupRows)) {
      std::vector<RtpPacket> copies;
      copies.reserve(k);
      // The coder takes plain RtpPacket values, so each group's packets are copied out of the
      // shared queue.
      for (const auto& packet : group.packets) copies.push_back(*packet);
      coder_.Encode(copies, static_cast<uint8_t>(k), static_cast<uint8_t>(m));
    }
    // A group too large for the byte-wide header fields gets no repair and
    // shows up here as a shortfall.
    size_t made = 0;
    for (const rtc::CopyOnWriteBuffer& payload : coder_.TakeEncodedPayloads()) {
      std::unique_ptr<RtpPacketToSend> packet = BuildFecPacket(payload);
      // A payload whose packet cannot be built is skipped and shows up in the shortfall warning
      // below.
      if (!packet) continue;
      output_.push_back(std::move(packet));
      ++made;
    }
    if (made != static_cast<size_t>(m)) {
      RTC_LOG(LS_WARNING) << "[RSFEC] rsfec encode issue m:" << m << ", fecs:" << made;
    }
  }
  RTC_LOG(LS_VERBOSE) << "[RSFEC] FECEncode K:" << k << " M:" << m
                      << " KeyFecRatio:" << key_params_.fec_rate
                      << " NormalFecRatio:" << delta_params_.fec_rate
                      << " keyBurstLossLen:" << key_params_.burst_loss_len
                      << " NormalBurstLossLen:" << delta_params_.burst_loss_len;
}

std::unique_ptr<RtpPacketToSend> RSfecSender::BuildFecPacket(const rtc::CopyOnWriteBuffer& payload) {
  // The timestamp is the start offset plus the current time in 90 kHz ticks, wrapping in uint32;
  // for example, offset 1000 at 2000 ms gives 181000. Sequence numbers rise by one per built
  // packet.
  const int64_t now_ms = clock_->NowMs();
  auto packet = std::make_unique<RtpPacketToSend>(&extension_map_);
  packet->set_packet_type(RtpPacketToSend::Type::kVideoForwardErrorCorrection);
  packet->set_allow_retransmission(false);
  packet->SetPayloadType(static_cast<uint8_t>(payload_type_));
  packet->SetMarker(false);
  packet->SetSequenceNumber(next_sequence_number_++);
  packet->SetTimestamp(timestamp_offset_ + static_cast<uint32_t>(kMsToRtpTimestamp * now_ms));
  packet->set_capture_time_ms(now_ms);
  packet->SetSsrc(fec_ssrc_);
  // Stamped by the transport when the packet leaves.
  if (!packet->ReserveExtension<TransportSequenceNumber>()) {
    RTC_LOG(LS_VERBOSE) << "Error unset transport cc seq Type Video FEC" << next_sequence_number_;
  }
  packet->ReserveExtension<TransmissionOffset>();
  packet->ReserveExtension<AbsoluteSendTime>();
  if (!mid_.empty()) packet->SetExtension<RtpMid>(mid_);
  if (!rid_.empty()) packet->SetExtension<RepairedRtpStreamId>(rid_);
  uint8_t* out = packet->AllocatePayload(payload.size());
  if (out == nullptr) return nullptr;
  memcpy(out, payload.cdata(), payload.size());
  return packet;
}

}  // namespace vrtc
