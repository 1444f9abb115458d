/*
 * Protects one media stream with RQ FEC groups built frame by frame. AddRtpPackets tags each media
 * packet with FecInfo and copies it into a coder slot through FillSlot. A frame of fewer than
 * kMinGroupSize packets instead stays held in an open group until later frames complete it.
 * EncodeGroup turns a full group's repair symbols into FEC packets on fec_ssrc_, queued in output_
 * until TakeFecPackets drains them. The fields open_, info_, held_ and symbol_size_ describe the
 * one open group and carry it between calls.
 */
#include "modules/rtp_rtcp/source/rq_fec_sender.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

constexpr uint32_t kRqMsToRtpTimestamp = 90;
constexpr uint32_t kRqDefaultTimestampOffset = 1000;

// Only these extensions are registered for FEC packets. The FEC-information one is added only with
// use_fec_info.
bool IsRqSupportedExtension(absl::string_view uri, bool use_fec_info) {
  return uri == RtpExtension::kTransportSequenceNumberUri ||
         uri == RtpExtension::kAbsSendTimeUri || uri == RtpExtension::kTimestampOffsetUri ||
         uri == RtpExtension::kMidUri || uri == RtpExtension::kRepairedRidUri ||
         (use_fec_info && uri == RtpExtension::kFecInfoUri);
}

RtpHeaderExtensionMap RegisterRqSupportedExtensions(const std::vector<RtpExtension>& extensions,
                                                  bool use_fec_info) {
  RtpHeaderExtensionMap map;
  for (const RtpExtension& extension : extensions) {
    if (IsRqSupportedExtension(extension.uri, use_fec_info)) {
      map.RegisterByUri(extension.id, extension.uri);
      RTC_LOG(LS_INFO) << "RQFecSend Register :" << extension.uri;
    } else {
      RTC_LOG(LS_INFO) << "RQFecSend only supports RTP header extensions for "
                       << "BWE and MID, so the extension " << extension.uri
                       << " will not be used.";
    }
  }
  return map;
}

}  // namespace

RqfecSender::RqfecSender(int payload_type, uint32_t fec_ssrc, uint32_t protected_media_ssrc,
                         const std::string& mid, const std::string& rid,
                         const std::vector<RtpExtension>& rtp_header_extensions,
                         absl::Span<const RtpExtensionSize> extension_sizes, bool use_fec_info,
                         const RtpState* rtp_state, Clock* clock, RqErasureCoder* coder)
    : clock_(clock),
      payload_type_(payload_type),
      timestamp_offset_(rtp_state ? rtp_state->start_timestamp : kRqDefaultTimestampOffset),
      fec_ssrc_(fec_ssrc),
      protected_media_ssrc_(protected_media_ssrc),
      mid_(mid),
      rid_(rid),
      extension_map_(RegisterRqSupportedExtensions(rtp_header_extensions, use_fec_info)),
      header_extensions_size_(HeaderExtensionBlockSize(extension_sizes, extension_map_)),
      next_sequence_number_(rtp_state ? rtp_state->sequence_number : 0),
      optimize_level_(::VexoGlobalConfig::GetInstance()->EnableVideoFecOptimize),
      encoder_(coder) {
  encoder_.Init();
  RTC_LOG(LS_INFO) << "[rqfec] rqfec sender fecOptimize:" << optimize_level_
                   << ", payload_type:" << payload_type << ", ssrc:" << fec_ssrc
                   << ", protected_media_ssrc:" << protected_media_ssrc << ", mid:" << mid
                   << ", rid:" << rid;
}

RqfecSender::~RqfecSender() = default;

// Swapping hands over every queued FEC packet and leaves output_ empty.
std::vector<std::unique_ptr<RtpPacketToSend>> RqfecSender::TakeFecPackets() {
  std::vector<std::unique_ptr<RtpPacketToSend>> out;
  out.swap(output_);
  return out;
}

bool RqfecSender::OpenGroup(int rate, int media) {
  // The coder picks the repair count m from the media count and the rate; zero or less aborts the
  // group.
  const int m = encoder_.CalculateFecPackets(media, rate);
  if (m <= 0) {
    RTC_LOG(LS_WARNING) << "[rqfec] CalculateFecPackets failed, fec_rate=" << rate
                        << ", media=" << media;
    return false;
  }
  info_ = FecInfo();
  info_.fec_type = RtpFecExtension::kRqFecType;
  info_.method = static_cast<uint8_t>(encoder_.method());
  // group_counter_ is 16 bits and wraps, matching the receiver's uint16 group key.
  info_.group_id = group_counter_++;
  info_.total_packets = static_cast<uint16_t>(media + m);
  info_.repair_packets = static_cast<uint16_t>(m);
  info_.index = 0;
  open_ = true;
  symbol_size_ = 0;
  return true;
}

// A failed SetExtension is only logged: the index still advances, and the result is always true.
// symbol_size_ grows to the largest tagged packet, so every symbol fits the longest source.
bool RqfecSender::Tag(RtpPacketToSend* packet) {
  if (!packet->SetExtension<RtpFecExtension>(info_)) {
    RTC_LOG(LS_WARNING) << "[rqfec] SetExtension<RtpFecExtension> failed";
  }
  ++info_.index;
  symbol_size_ = std::max(symbol_size_, static_cast<int>(packet->size()));
  return true;
}

bool RqfecSender::FillSlot(int index, const RtpPacketToSend& packet) {
  RtpPacketToSend copy(packet);
  copy.ZeroMutableExtensions();
  const size_t length = copy.size();
  uint8_t* slot = encoder_.GetSymbolBuffer(index);
  // Each slot holds a little-endian two-byte length followed by the packet. Example: length 1200
  // (0x04B0) gives slot[0] 0xB0 and slot[1] 0x04. Zeroing the whole slot first pads shorter
  // packets with zeros.
  if (slot == nullptr || length + kRqLengthPrefixSize > static_cast<size_t>(kRqSymbolSlotSize)) {
    RTC_LOG(LS_WARNING) << "[rqfec] Buffer size insufficient:" << length + kRqLengthPrefixSize;
    return false;
  }
  memset(slot, 0, kRqSymbolSlotSize);
  slot[0] = static_cast<uint8_t>(length & 0xFF);
  slot[1] = static_cast<uint8_t>(length >> 8);
  memcpy(slot + kRqLengthPrefixSize, copy.data(), length);
  return true;
}

bool RqfecSender::EncodeGroup(int k, int m) {
  // A failed encode closes the group either way.
  open_ = false;
  const int ret = encoder_.Encode(k, m, symbol_size_, kRqLengthPrefixSize);
  if (ret != 0) {
    RTC_LOG(LS_WARNING) << "[rqfec] Encode faild ret=" << ret
                        << ", total_pkg_num=" << info_.total_packets << ", media=" << k
                        << ", fec=" << m << ", ssrc=" << fec_ssrc_
                        << ", protected_media_ssrc=" << protected_media_ssrc_
                        << ", methodType=" << encoder_.method();
    return false;
  }
  const int symbol = symbol_size_ + kRqLengthPrefixSize;
  const int64_t now_ms = clock_->NowMs();
  int made = 0;
  // Repair symbols occupy slots k to k+m-1. Each FEC packet carries its own slot number as index,
  // which is what the receiver expects of FEC (index at or above the media count).
  for (int index = k; index < k + m; ++index) {
    const uint8_t* slot = encoder_.GetSymbolBuffer(index);
    if (slot == nullptr) {
      RTC_LOG(LS_WARNING) << "[rqfec] Get encoded dataBuffer faild"
                          << ", media=" << k << ", fec=" << m << ", bufferIndex=" << index
                          << ", len=" << symbol;
      break;
    }
    auto packet = std::make_unique<RtpPacketToSend>(&extension_map_);
    packet->set_packet_type(RtpPacketToSend::Type::kVideoForwardErrorCorrection);
    packet->set_allow_retransmission(false);
    FecInfo info = info_;
    info.index = static_cast<uint16_t>(index);
    packet->SetExtension<RtpFecExtension>(info);
    packet->SetMarker(false);
    packet->SetPayloadType(static_cast<uint8_t>(payload_type_));
    packet->SetSequenceNumber(next_sequence_number_++);
    // Example: offset 1000 and now_ms 2000 give 1000 + 90 * 2000 = 181000; the sum wraps at 32
    // bits.
    packet->SetTimestamp(timestamp_offset_ + static_cast<uint32_t>(kRqMsToRtpTimestamp * now_ms));
    packet->set_capture_time_ms(now_ms);
    packet->SetSsrc(fec_ssrc_);
    // These extensions are only reserved here and receive their values later on the send path.
    if (!packet->ReserveExtension<TransportSequenceNumber>()) {
      RTC_LOG(LS_VERBOSE) << "[rqfec] Error unset transport cc seq Type Video FEC";
    }
    packet->ReserveExtension<TransmissionOffset>();
    packet->ReserveExtension<AbsoluteSendTime>();
    if (!mid_.empty()) packet->SetExtension<RtpMid>(mid_);
    if (!rid_.empty()) packet->SetExtension<RepairedRtpStreamId>(rid_);
    uint8_t* payload = packet->AllocatePayload(static_cast<size_t>(symbol));
    if (payload == nullptr) break;
    memcpy(payload, slot, static_cast<size_t>(symbol));
    output_.push_back(std::move(packet));
    ++made;
  }
  // Fewer FEC packets than planned is logged, but the call still reports success.
  if (made < m) {
    RTC_LOG(LS_WARNING) << "[rqfec] rqfec encode issue expect fecPkts:" << m
                        << ", result:" << made;
  }
  return true;
}

bool RqfecSender::AddRtpPackets(const std::vector<std::unique_ptr<RtpPacketToSend>>& packets,
                                const FecProtectionParams& key_params,
                                const FecProtectionParams& delta_params, bool is_key_frame) {
  const int rate = is_key_frame ? key_params.fec_rate : delta_params.fec_rate;
  const size_t n = packets.size();
  const size_t h = held_.size();

  // Fewer than kMinGroupSize packets in all: a group sized for kMinGroupSize media is opened if
  // needed. The frame is tagged in place, and copies wait in held_ for later frames.
  if (n + h < static_cast<size_t>(kMinGroupSize)) {
    if (!open_ && rate > 0 && !OpenGroup(rate, kMinGroupSize)) return false;
    if (open_) {
      for (const auto& packet : packets) {
        Tag(packet.get());
        held_.push_back({std::make_unique<RtpPacketToSend>(*packet), is_key_frame});
      }
    } else if (key_params.fec_rate > 0 && delta_params.fec_rate > 0) {
      RTC_LOG(LS_WARNING) << "[rqfec] not expected, no fec encode process. fecRate k/d="
                          << key_params.fec_rate << "/" << delta_params.fec_rate
                          << ", media=" << n + h;
    }
    return true;
  }

  size_t next = 0;
  // Example: 3 held and 4 new with k 5. The held copies fill slots 0 to 2, and the first 2 new
  // packets are tagged into slots 3 and 4, leaving next at 2.
  if (h > 0) {
    // Complete the open group with the first new packets.
    const int k = info_.total_packets - info_.repair_packets;
    std::vector<Held> held;
    // Swapping empties held_ up front, so on a failed slot the held packets are dropped, not kept
    // for a later frame.
    held.swap(held_);
    for (size_t i = 0; i < held.size(); ++i) {
      if (!FillSlot(static_cast<int>(i), *held[i].packet)) {
        open_ = false;
        return false;
      }
    }
    for (int slot = static_cast<int>(h); slot < k && next < n; ++slot, ++next) {
      Tag(packets[next].get());
      if (!FillSlot(slot, *packets[next])) {
        open_ = false;
        return false;
      }
    }
    if (!EncodeGroup(k, info_.repair_packets)) return false;
  }

  const size_t r = n - next;
  // A zero rate leaves the remaining packets of this frame untagged and unprotected.
  if (rate <= 0 || r == 0) return true;
  // Five or more remaining packets form a group of exactly that size, encoded within this call.
  // VerifyAndAllocateBuffer must size the coder's slots before FillSlot writes them.
  if (r >= static_cast<size_t>(kMinGroupSize)) {
    const int m = encoder_.CalculateFecPackets(static_cast<int>(r), rate);
    if (m <= 0) {
      RTC_LOG(LS_WARNING) << "[rqfec] CalculateFecPackets failed, fec_rate=" << rate
                          << ", media=" << r;
      return false;
    }
    const int ret = encoder_.VerifyAndAllocateBuffer(static_cast<int>(r) + m);
    if (ret != 0) {
      RTC_LOG(LS_WARNING) << "[rqfec] VerifyAndAllocateBuffer failed ret=" << ret;
      return false;
    }
    if (!OpenGroup(rate, static_cast<int>(r))) return false;
    for (size_t i = 0; i < r; ++i) {
      Tag(packets[next + i].get());
      if (!FillSlot(static_cast<int>(i), *packets[next + i])) {
        open_ = false;
        return false;
      }
    }
    return EncodeGroup(static_cast<int>(r), info_.repair_packets);
  }
  // One to four leftover packets open a new kMinGroupSize group and wait in held_ for the next
  // frame.
  if (!OpenGroup(rate, kMinGroupSize)) return false;
  for (size_t i = next; i < n; ++i) {
    Tag(packets[i].get());
    held_.push_back({std::make_unique<RtpPacketToSend>(*packets[i]), is_key_frame});
  }
  return true;
}

}  // namespace vrtc
