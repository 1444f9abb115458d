/*
 * Rebuilds lost media packets of one protected stream from RQ FEC groups. OnRtpPacket takes
 * packets of both SSRCs and first expires old groups. It checks the FEC-information extension,
 * then files the packet's bytes by group id and index. Only then does it call TryDecode, which
 * runs the decoder once enough packets are held. TryDecode checks each rebuilt packet before
 * handing it to the recovered-packet receiver. groups_, creation_order_ and held_packets_ are kept
 * in step through EraseGroup, and every instance shares one atomic log limiter.
 */
#include "modules/rtp_rtcp/source/rq_fec_receiver.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Starting one interval and a millisecond in the past lets the first LogAllowed pass. At now_ms 0,
// the difference is 0 - (-10001) = 10001, which is at least 10000.
std::atomic<int64_t> g_last_log_ms{-RqFecReceiver::kLogIntervalMs - 1};

// Maps the decoder's negative result codes to text for the failure log; any other code is printed
// as its number.
std::string ErrorText(int code) {
  switch (code) {
    case kRqPacketSizeMismatch: return "Packet size mismatch";
    case kRqCapacityExceeded: return "Packet capacity exceeded";
    case kRqInvalidParameters: return "Invalid parameters (total < FEC)";
    case kRqInvalidPacketSize: return "Invalid packet size";
    case kRqEmptyPacketList: return "Empty packet list";
    case kRqInvalidCapacity: return "Invalid buffer capacity";
    case kRqAllocationFailed: return "Memory allocation failed";
    case kRqAlgorithmFailed: return "RQ decode algorithm failed";
    default: return "Unknown error (code=" + std::to_string(code) + ")";
  }
}

// True when `packet` has an RTP version-2 fixed header carrying `ssrc`.
bool IsRtpPacketOfStream(const std::vector<uint8_t>& packet, uint32_t ssrc) {
  constexpr size_t kFixedHeaderSize = 12;
  // The top two bits of the first byte are the RTP version.
  if (packet.size() < kFixedHeaderSize || (packet[0] >> 6) != 2) return false;
  // The SSRC sits big-endian in bytes 8 to 11 of the fixed header.
  const uint32_t packet_ssrc = (uint32_t{packet[8]} << 24) | (uint32_t{packet[9]} << 16) |
                               (uint32_t{packet[10]} << 8) | uint32_t{packet[11]};
  return packet_ssrc == ssrc;
}

}  // namespace

RqFecReceiver::RqFecReceiver(uint32_t fec_ssrc, uint32_t protected_media_ssrc,
                             RecoveredPacketReceiver* recovered_packet_receiver,
                             RqErasureCoder* coder, const rtc::MonotonicClock* clock)
    : fec_ssrc_(fec_ssrc),
      protected_media_ssrc_(protected_media_ssrc),
      recovered_packet_receiver_(recovered_packet_receiver),
      clock_(clock ? clock : rtc::MonotonicClock::System()),
      decoder_(coder) {
  // The decoder is initialised once here, before any Decode call.
  decoder_.Init();
  RTC_LOG(LS_INFO) << "[RQFEC] rqfec receiver  ssrc:" << fec_ssrc
                   << ", protected_media_ssrc:" << protected_media_ssrc;
}

RqFecReceiver::~RqFecReceiver() = default;

// The compare-exchange lets only one caller per interval through, across every instance. Example:
// last 0 and now 10000 passes and stores 10000; a later now of 15000 fails because 5000 < 10000.
bool RqFecReceiver::LogAllowed(int64_t now_ms) {
  int64_t last = g_last_log_ms.load();
  return now_ms - last >= kLogIntervalMs && g_last_log_ms.compare_exchange_strong(last, now_ms);
}

void RqFecReceiver::ExpireGroups(int64_t now_ms) {
  // Groups are created in time order, so the oldest come first here; a peer
  // opening a new group with every packet costs one step per packet.
  while (!creation_order_.empty()) {
    const auto [created_ms, id] = creation_order_.front();
    auto it = groups_.find(id);
    // A group missing from groups_, or re-created under the same 16-bit id with another creation
    // time, leaves a stale entry that is simply dropped.
    if (it == groups_.end() || it->second.created_ms != created_ms) {
      creation_order_.pop_front();
      continue;
    }
    // The walk stops at the first live group that is young enough, once both limits hold. Above
    // either limit, the oldest groups go even if they are young.
    if (now_ms - created_ms <= kGroupLifetimeMs && groups_.size() <= kMaxGroups &&
        held_packets_ <= kMaxHeldPackets) {
      break;
    }
    // Media packets still held when their group expires are counted here before the bytes are
    // freed.
    counters_.expired_media += it->second.media;
    EraseGroup(it);
    creation_order_.pop_front();
  }
}

void RqFecReceiver::EraseGroup(std::map<uint16_t, Group>::iterator it) {
  // held_packets_ must drop by exactly the group's stored packets, or the kMaxHeldPackets check
  // drifts.
  held_packets_ -= it->second.packets.size();
  groups_.erase(it);
}

void RqFecReceiver::OnRtpPacket(const RtpPacketReceived& packet) {
  const int64_t now_ms = clock_->NowMillis();
  // Expiry runs on every packet, including those of other SSRCs that are ignored below.
  ExpireGroups(now_ms);
  ++counters_.packets;
  const bool is_fec = packet.Ssrc() == fec_ssrc_;
  if (!is_fec && packet.Ssrc() != protected_media_ssrc_) return;
  // Rebuilt packets are not offered again.
  if (packet.fec_recovery_marker() == RtpPacketReceived::kRecoveredByFec) return;

  FecInfo info;
  // A media packet without the extension is ignored without counting; only FEC packets lacking it
  // are counted.
  if (!packet.GetExtension<RtpFecExtension>(&info) || info.fec_type != RtpFecExtension::kRqFecType) {
    if (is_fec) ++counters_.fec_without_info;
    // HasExtension separates an extension of another FEC type, which is logged, from no extension
    // at all.
    if (packet.HasExtension<RtpFecExtension>() && LogAllowed(now_ms)) {
      RTC_LOG(LS_WARNING) << "[RQFEC] Unsupported FEC type: " << int{info.fec_type}
                          << ", ssrc: " << packet.Ssrc()
                          << ", protected_media_ssrc: " << protected_media_ssrc_;
    }
    return;
  }
  // Everything below indexes buffers with these values: a packet is filed
  // only where its group has a slot of its kind.
  const int total = info.total_packets;
  const int repair = info.repair_packets;
  const int index = info.index;
  const int media_count = total - repair;
  // Example: total 10 and repair 3 give media_count 7, so media must use index 0 to 6 and FEC
  // index 7 to 9. repair < total keeps at least one media slot.
  const bool fits = repair > 0 && repair < total && total <= kMaxGroupTotal && index < total &&
                    (is_fec ? index >= media_count : index < media_count);
  if (!fits) {
    if (LogAllowed(now_ms)) {
      RTC_LOG(LS_WARNING) << "[RQFEC] Invalid FEC information, group " << info.group_id
                          << " total " << total << " repair " << repair << " index " << index;
    }
    return;
  }

  // The first packet seen for a group id fixes its total and repair counts for every later packet.
  auto it = groups_.find(info.group_id);
  if (it == groups_.end()) {
    Group group;
    group.id = info.group_id;
    group.total = total;
    group.repair = repair;
    group.created_ms = now_ms;
    it = groups_.emplace(info.group_id, std::move(group)).first;
    creation_order_.emplace_back(now_ms, info.group_id);
  }
  Group& group = it->second;
  if (group.total != total || group.repair != repair) {
    if (LogAllowed(now_ms)) {
      RTC_LOG(LS_WARNING) << "[RQFEC] Group " << group.id << " has another size, rejecting packet index "
                          << index;
    }
    return;
  }
  if (static_cast<int>(group.packets.size()) >= group.total) {
    if (LogAllowed(now_ms)) {
      RTC_LOG(LS_WARNING) << "[RQFEC] Group " << group.id << " is full, rejecting packet index "
                          << index;
    }
    return;
  }
  if (group.packets.count(index) != 0) {
    if (LogAllowed(now_ms)) {
      RTC_LOG(LS_VERBOSE) << "[RQFEC] Duplicate packet index " << index << " in group "
                          << group.id << ", rejecting";
    }
    return;
  }
  Entry entry{{}, now_ms, is_fec};
  if (is_fec) {
    // An empty FEC payload is rejected before any counter or slot changes.
    if (packet.payload_size() == 0) {
      RTC_LOG(LS_WARNING) << "[RQFEC] invalid FEC packet payload, SN:" << packet.SequenceNumber();
      return;
    }
    // FEC keeps only its payload. Media keeps the whole packet with its mutable extensions zeroed,
    // the same bytes the sender's FillSlot encodes.
    entry.bytes.assign(packet.payload().begin(), packet.payload().end());
    ++group.fec;
    ++counters_.fec_accepted;
  } else {
    RtpPacketReceived copy(packet);
    copy.ZeroMutableExtensions();
    entry.bytes.assign(copy.data(), copy.data() + copy.size());
    ++group.media;
  }
  group.packets.emplace(index, std::move(entry));
  ++held_packets_;
  // Only a new packet moves a group out of kWaiting, which TryDecode otherwise skips.
  if (group.state == kWaiting) {
    RTC_LOG(LS_INFO) << "[RQFEC] Group " << group.id << " received new packet (index " << index
                     << "), reset from RQ decode failed to collecting state";
    group.state = kCollecting;
  }
  TryDecode(it, now_ms);
}

void RqFecReceiver::TryDecode(std::map<uint16_t, Group>::iterator it, int64_t now_ms) {
  Group& group = it->second;
  const int media_count = group.total - group.repair;
  // Once every media packet has arrived there is nothing to rebuild, so the group is dropped
  // without decoding.
  if (group.media >= media_count) {
    EraseGroup(it);
    return;
  }
  const int held = static_cast<int>(group.packets.size());
  // next_attempt_size starts at 0, so the first attempt needs only media_count packets.
  if ((group.state != kCollecting && group.state != kDecodeFailed) || held < media_count ||
      held < group.next_attempt_size || !decoder_.CanRebuild()) {
    return;
  }
  // A failed attempt is retried once the surplus over the media count has
  // doubled: a peer sending a large group one packet at a time then costs a
  // few passes over it, not one per packet.
  const int surplus = held - media_count;
  // Example with media_count 7: held 7 sets next to 8; held 8 sets 9; held 9 sets 7 + max(3, 4) =
  // 11; held 11 sets 15.
  group.next_attempt_size = media_count + std::max(surplus + 1, 2 * surplus);
  std::vector<RqfecDecoderWrapper::Packet> packets;
  packets.reserve(group.packets.size());
  for (const auto& entry : group.packets) {
    // The entries come in index order from the map. They point into the group's own bytes, which
    // stay alive until EraseGroup below.
    packets.push_back({entry.second.bytes.data(), entry.second.bytes.size(), entry.first});
  }
  std::vector<std::vector<uint8_t>> rebuilt;
  const int result = decoder_.Decode(packets, group.total, group.repair, &rebuilt);
  // An allocation failure does not count as an attempt; the group stays eligible once
  // next_attempt_size is reached.
  if (result == kRqAllocationFailed) {
    RTC_LOG(LS_WARNING) << "[RQFEC] Failed to allocate decoder buffer";
    group.state = kDecodeFailed;
    return;
  }
  if (result < 1) {
    ++group.attempts;
    // An algorithm failure parks the group in kWaiting until another packet arrives. Any other
    // failure leaves it kDecodeFailed, and it is retried by size alone.
    if (result == kRqAlgorithmFailed) {
      group.state = kWaiting;
      RTC_LOG(LS_VERBOSE) << "[RQFEC] RQ decode failed (polynomial coupling) for group "
                          << group.id << ", total_pkts=" << group.total
                          << ", media_pkts=" << media_count << ", fec_pkts=" << group.repair
                          << ", recv_media_pkts=" << group.media
                          << ", recv_fec_pkts=" << group.fec
                          << ", waiting for new packets before retry";
    } else {
      group.state = kDecodeFailed;
    }
    if (LogAllowed(now_ms)) {
      // The summary lists the largest stored packet, the first and last media index held, and
      // every FEC index.
      size_t max_size = 0;
      int first_media = -1, last_media = -1;
      std::string fec_indices;
      for (const auto& entry : group.packets) {
        max_size = std::max(max_size, entry.second.bytes.size());
        if (entry.second.fec) {
          fec_indices += (fec_indices.empty() ? "" : ",") + std::to_string(entry.first);
        } else {
          if (first_media < 0) first_media = entry.first;
          last_media = entry.first;
        }
      }
      RTC_LOG(LS_WARNING) << "[RQFEC] Decode failed for group " << group.id
                          << ", attempts: " << group.attempts << ", error: " << ErrorText(result)
                          << ", total_packets=" << group.total
                          << ", redundancy_packets=" << group.repair
                          << ", expected_media=" << media_count
                          << ", received_media=" << group.media
                          << ", received_fec=" << group.fec
                          << ", total_received=" << group.packets.size() << ", media_indices=["
                          << first_media << "-" << last_media << "]"
                          << ", fec_indices=[" << fec_indices << "]"
                          << ", max_packet_size=" << max_size
                          << ", decode_threshold_met="
                          << (static_cast<int>(group.packets.size()) >= media_count)
                          << ", media_coverage=" << group.media << "/" << media_count;
    }
    return;
  }
  // Delivery may come back into this receiver (the packet is then ignored as
  // rebuilt), so the group goes before the packets leave.
  EraseGroup(it);
  // The loop uses only `rebuilt`, which the decoder filled and which outlives the erased group.
  for (const std::vector<uint8_t>& packet : rebuilt) {
    if (packet.size() > kMaxRecoveredLength) {
      if (LogAllowed(now_ms)) {
        RTC_LOG(LS_WARNING) << "[RQFEC] Recovered packet length " << packet.size()
                            << " exceeds maximum allowed " << kMaxRecoveredLength;
      }
      continue;
    }
    // The repair packets decide what comes out: a sender, or a peer
    // forging repair packets, could otherwise inject packets of any stream
    // into the protected one.
    if (!IsRtpPacketOfStream(packet, protected_media_ssrc_)) {
      if (LogAllowed(now_ms)) {
        RTC_LOG(LS_WARNING) << "[RQFEC] Recovered packet is not an RTP packet of ssrc "
                            << protected_media_ssrc_ << ", dropped";
      }
      continue;
    }
    // Only packets that pass both checks are counted, even when no receiver is set.
    ++counters_.recovered;
    if (recovered_packet_receiver_ != nullptr) {
      recovered_packet_receiver_->OnRecoveredPacket(packet.data(), packet.size());
    }
  }
}

}  // namespace vrtc
