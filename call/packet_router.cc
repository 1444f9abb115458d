/*
 * Routes paced RTP packets to the send module that accepts them, stamping each with the next
 * transport-wide sequence number first. It also picks the module that pads, sends combined RTCP
 * through one module, and rate-limits REMB values to a single active candidate. Sending, padding
 * and RTCP use modules_lock_ over the module lists, the SSRC cache and last_send_module_.
 * OnReceiveBitrateChanged holds remb_lock_ for the rate state and releases it before taking
 * modules_lock_, so the two locks are never held together there.
 */
#include "call/packet_router.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {

// A null clock falls back to the system clock. last_remb_time_ms_ starts at construction, so no
// REMB goes out until kRembSendIntervalMs later unless the drop rule moves that time back. The
// REMB cap starts unlimited.
PacketRouter::PacketRouter(const rtc::MonotonicClock* clock)
    : clock_(clock != nullptr ? clock : rtc::MonotonicClock::System()),
      last_remb_time_ms_(clock_->NowMillis()),
      max_bitrate_bps_(std::numeric_limits<int64_t>::max()) {}

PacketRouter::~PacketRouter() = default;

void PacketRouter::AddSendRtpModule(RtpRtcp* rtp_module, bool remb_candidate) {
  rtc::RecursiveLockScope scope(&modules_lock_);
  // Modules that can pad with old payload go first: padding made of real
  // packets is more useful to the receiver than empty padding.
  if (rtp_module->SupportsRtxPayloadPadding()) {
    send_modules_list_.push_front(rtp_module);
  } else {
    send_modules_list_.push_back(rtp_module);
  }
  if (remb_candidate) AddRembModuleCandidate(rtp_module, /*media_sender=*/true);
}

void PacketRouter::RemoveSendRtpModule(RtpRtcp* rtp_module) {
  rtc::RecursiveLockScope scope(&modules_lock_);
  // The whole SSRC cache is dropped because entries may point at the removed module; the other
  // entries are rebuilt by the list search on their next packet.
  send_modules_map_.clear();
  MaybeRemoveRembModuleCandidate(rtp_module, /*media_sender=*/true);
  send_modules_list_.remove(rtp_module);
  // Cleared so GeneratePadding never pads from a module that is gone.
  if (last_send_module_ == rtp_module) last_send_module_ = nullptr;
}

void PacketRouter::AddReceiveRtpModule(RtcpFeedbackSenderInterface* rtcp_sender,
                                       bool remb_candidate) {
  rtc::RecursiveLockScope scope(&modules_lock_);
  rtcp_feedback_senders_.push_back(rtcp_sender);
  if (remb_candidate) AddRembModuleCandidate(rtcp_sender, /*media_sender=*/false);
}

void PacketRouter::RemoveReceiveRtpModule(RtcpFeedbackSenderInterface* rtcp_sender) {
  rtc::RecursiveLockScope scope(&modules_lock_);
  MaybeRemoveRembModuleCandidate(rtcp_sender, /*media_sender=*/false);
  auto it = std::find(rtcp_feedback_senders_.begin(), rtcp_feedback_senders_.end(), rtcp_sender);
  // Only the first matching entry is erased; a sender added twice stays registered once.
  if (it != rtcp_feedback_senders_.end()) rtcp_feedback_senders_.erase(it);
}

bool PacketRouter::TrySendWithModule(RtpRtcp* module, RtpPacketToSend* packet,
                                     const PacedPacketInfo& cluster_info) {
  if (!module->TrySendPacket(packet, cluster_info)) return false;
  // Later packets with this SSRC go straight to this module. Only modules that can pad with old
  // payload become the padding source.
  send_modules_map_[packet->Ssrc()] = module;
  if (module->SupportsRtxPayloadPadding()) last_send_module_ = module;
  return true;
}

void PacketRouter::SendPacket(std::unique_ptr<RtpPacketToSend> packet,
                              const PacedPacketInfo& cluster_info) {
  rtc::RecursiveLockScope scope(&modules_lock_);
  // The number is taken even if no module sends the packet: the receiver
  // then reports it missing, which is the truth.
  if (packet->IsExtensionReserved<TransportSequenceNumber>()) {
    // The counter wraps at 16 bits: 65535 becomes 0.
    transport_seq_ = (transport_seq_ + 1) & 0xFFFF;
    packet->SetExtension<TransportSequenceNumber>(static_cast<uint16_t>(transport_seq_));
  }

  const uint32_t ssrc = packet->Ssrc();
  auto cached = send_modules_map_.find(ssrc);
  if (cached != send_modules_map_.end()) {
    if (TrySendWithModule(cached->second, packet.get(), cluster_info)) return;
    // The module refused (its SSRC changed, or it stopped sending): search
    // the list again for this packet.
    send_modules_map_.erase(ssrc);
  }
  // The list holds RTX-payload-padding modules first, so those are tried first.
  for (RtpRtcp* module : send_modules_list_) {
    if (TrySendWithModule(module, packet.get(), cluster_info)) return;
  }
  // The packet is dropped here when no module takes it, and its transport number stays used.
  RTC_LOG(LS_WARNING) << "Failed to send packet, matching RTP module not found or transport error. "
                         "SSRC = "
                      << ssrc << ", sequence number " << packet->SequenceNumber() << ", type:"
                      << (packet->packet_type() ? static_cast<int>(*packet->packet_type()) : -1);
}

std::vector<std::unique_ptr<RtpPacketToSend>> PacketRouter::GeneratePadding(
    size_t target_size_bytes) {
  rtc::RecursiveLockScope scope(&modules_lock_);
  // The module that sent last keeps its history warm: pad from it first.
  if (last_send_module_ != nullptr && last_send_module_->SupportsRtxPayloadPadding()) {
    // The result is returned even when it is empty; the list is not tried in that case.
    return last_send_module_->GeneratePadding(target_size_bytes);
  }
  for (RtpRtcp* module : send_modules_list_) {
    // Only the first module that supports padding is asked. Its result, even an empty one, is
    // final.
    if (!module->SupportsPadding()) continue;
    std::vector<std::unique_ptr<RtpPacketToSend>> padding = module->GeneratePadding(target_size_bytes);
    if (!padding.empty()) last_send_module_ = module;
    return padding;
  }
  return {};
}

void PacketRouter::OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs,
                                           uint32_t bitrate_bps) {
  const int64_t now_ms = clock_->NowMillis();
  int64_t remb_bps;
  {
    rtc::RecursiveLockScope scope(&remb_lock_);
    // A clear drop is sent at once; small changes wait for the interval.
    if (last_send_bitrate_bps_ > 0 &&
        last_send_bitrate_bps_ - bitrate_bps_ + static_cast<int64_t>(bitrate_bps) <
            last_send_bitrate_bps_ * kRembDecreasePercent / 100) {
      // Moving the last send time back one interval makes the check below pass at once.
      last_remb_time_ms_ = now_ms - kRembSendIntervalMs;
    }
    // Stored even when nothing is sent, so the next call's drop rule measures from this value.
    bitrate_bps_ = bitrate_bps;
    if (now_ms - last_remb_time_ms_ < kRembSendIntervalMs) return;
    last_remb_time_ms_ = now_ms;
    last_send_bitrate_bps_ = bitrate_bps;
    // The value sent is capped by max_bitrate_bps_.
    remb_bps = std::min<int64_t>(bitrate_bps, max_bitrate_bps_);
  }
  rtc::RecursiveLockScope scope(&modules_lock_);
  if (active_remb_module_ != nullptr) active_remb_module_->SetRemb(remb_bps, ssrcs);
}

bool PacketRouter::SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) {
  rtc::RecursiveLockScope scope(&modules_lock_);
  // All packets go to the first module whose RTCP is not off; no other module gets any.
  for (RtpRtcp* module : send_modules_list_) {
    if (module->RTCP() == RtcpMode::kOff) continue;
    module->SendCombinedRtcpPacket(std::move(packets));
    return true;
  }
  // Fails only when no send module has RTCP on and no feedback sender is registered.
  if (rtcp_feedback_senders_.empty()) return false;
  rtcp_feedback_senders_.front()->SendCombinedRtcpPacket(std::move(packets));
  return true;
}

uint16_t PacketRouter::CurrentTransportSequenceNumber() const {
  rtc::RecursiveLockScope scope(&modules_lock_);
  // The last number assigned, in 0 to 65535.
  return static_cast<uint16_t>(transport_seq_);
}

void PacketRouter::AddRembModuleCandidate(RtcpFeedbackSenderInterface* candidate,
                                          bool media_sender) {
  std::vector<RtcpFeedbackSenderInterface*>& candidates =
      media_sender ? sender_remb_candidates_ : receiver_remb_candidates_;
  candidates.push_back(candidate);
  // Candidates are appended, so adding one changes the active module only when none existed
  // before.
  DetermineActiveRembModule();
}

void PacketRouter::MaybeRemoveRembModuleCandidate(RtcpFeedbackSenderInterface* candidate,
                                                  bool media_sender) {
  std::vector<RtcpFeedbackSenderInterface*>& candidates =
      media_sender ? sender_remb_candidates_ : receiver_remb_candidates_;
  auto it = std::find(candidates.begin(), candidates.end(), candidate);
  if (it == candidates.end()) return;
  // The active module is told UnsetRemb before it leaves the list; the choice is then made again
  // from what remains.
  if (*it == active_remb_module_) UnsetActiveRembModule();
  candidates.erase(it);
  DetermineActiveRembModule();
}

void PacketRouter::UnsetActiveRembModule() {
  RTC_CHECK(active_remb_module_) << "active_remb_module_";
  active_remb_module_->UnsetRemb();
  active_remb_module_ = nullptr;
}

void PacketRouter::DetermineActiveRembModule() {
  // Media senders are preferred: their RTCP goes out regularly anyway.
  RtcpFeedbackSenderInterface* new_active = nullptr;
  if (!sender_remb_candidates_.empty()) {
    new_active = sender_remb_candidates_.front();
  } else if (!receiver_remb_candidates_.empty()) {
    new_active = receiver_remb_candidates_.front();
  }
  // A replaced active module is told UnsetRemb. When the choice is unchanged, nothing is called.
  if (new_active != active_remb_module_ && active_remb_module_ != nullptr) UnsetActiveRembModule();
  active_remb_module_ = new_active;
}

}  // namespace vrtc
