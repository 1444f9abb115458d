/*
 * Gives each message type one pending message that is repeated until the peer acknowledges it, and
 * receives the peer's messages of each type with duplicate filtering. For every type, SendState
 * holds a sequence counter, the current unacknowledged packet and the time it was last sent.
 * ReceiveState holds the last accepted sequence number and the acknowledgement to send.
 * GetPacketsToSend collects due messages and queued acknowledgements. OnAck clears the pending
 * message, and OnReliablePacket queues an acknowledgement and passes new content to the monitors
 * that asked for its type.
 */
#include "modules/rtp_rtcp/source/rtcp_reliable_sender.h"

#include <algorithm>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

RTCPReliableSender::RTCPReliableSender(Clock* clock, uint32_t ssrc) : clock_(clock), ssrc_(ssrc) {}

RTCPReliableSender::~RTCPReliableSender() = default;

void RTCPReliableSender::SetResendInterval(int32_t interval_ms) {
  // The interval is clamped from below, so a request for 3 ms becomes 50 ms.
  resend_interval_ms_ = std::max(interval_ms, kMinResendIntervalMs);
}

void RTCPReliableSender::AddPacket(rtcp::RTCPReliableType type,
                                   const rtc::CopyOnWriteBuffer& content) {
  // operator[] creates the state on first use, so each type's sequence numbers start at 0.
  SendState& state = send_states_[static_cast<uint8_t>(type)];
  const uint32_t seq = state.next_sequence_number++;
  // Any unacknowledged message of this type is dropped and its sequence number is never reused.
  // last_send_time_ms is left alone, so the replacement waits for the running resend timer instead
  // of going out at once.
  state.pending = std::make_unique<rtcp::RTCPReliablePacket>(type, seq, ssrc_, content);
  RTC_LOG(LS_SENSITIVE) << "[ReliableRTCP] ssrc:" << ssrc_ << " Add Type:" << static_cast<int>(type)
                        << " Seq:" << seq;
}

std::vector<const rtcp::RtcpPacket*> RTCPReliableSender::GetPacketsToSend() {
  const int64_t now_ms = clock_->NowMs();
  std::vector<const rtcp::RtcpPacket*> packets;
  for (auto& entry : send_states_) {
    SendState& state = entry.second;
    if (!state.pending) continue;
    // A message never sent goes out at once, even at clock time 0. After that it repeats only once
    // strictly more than 1.2 × interval has passed: with 1000 ms and a send at 0, nothing goes at
    // 1200 and a repeat goes at 1201.
    if (state.last_send_time_ms &&
        !(resend_interval_ms_ * 1.2 + static_cast<double>(*state.last_send_time_ms) <
          static_cast<double>(now_ms))) {
      continue;
    }
    packets.push_back(state.pending.get());
    if (state.last_send_time_ms) {
      RTC_LOG(LS_SENSITIVE) << "[ReliableRTCP] ssrc:" << ssrc_
                            << " ReSend Type:" << static_cast<int>(entry.first)
                            << " Seq:" << state.next_sequence_number;
    } else {
      RTC_LOG(LS_INFO) << "[ReliableRTCP] ssrc:" << ssrc_
                       << " Send Type:" << static_cast<int>(entry.first)
                       << " Seq:" << state.next_sequence_number;
    }
    // Each send, first or repeat, restarts the timer.
    state.last_send_time_ms = now_ms;
  }
  for (auto& entry : receive_states_) {
    ReceiveState& state = entry.second;
    // ack_pending is set once per accepted packet or repeat, so each acknowledgement goes out
    // once. The ack object stays so it can be queued again.
    if (!state.ack || !state.ack_pending) continue;
    packets.push_back(state.ack.get());
    state.ack_pending = false;
    RTC_LOG(LS_SENSITIVE) << "[ReliableRTCP] ssrc:" << ssrc_
                          << " Send ACK Type:" << static_cast<int>(entry.first)
                          << " Seq:" << state.ack->sequence_number()
                          << " Packet:" << state.ack.get() << " SendSsrc:" << state.ack->ssrc();
  }
  return packets;
}

void RTCPReliableSender::OnAck(const rtcp::RTCPReliableAck& ack) {
  const uint8_t type = static_cast<uint8_t>(ack.type());
  auto it = send_states_.find(type);
  if (it == send_states_.end()) {
    RTC_LOG(LS_INFO) << "[ReliableRTCP] ssrc:" << ssrc_
                     << " Recv Unknow Type:" << static_cast<int>(type);
    return;
  }
  SendState& state = it->second;
  if (!state.pending) {
    RTC_LOG(LS_INFO) << "[ReliableRTCP] ssrc:" << ssrc_
                     << " Error Ack Seq:" << ack.sequence_number() << " No Packet";
    return;
  }
  // Only an exact match clears the message. An acknowledgement for an older sequence number leaves
  // it pending, so it is sent again.
  if (state.pending->sequence_number() == ack.sequence_number()) {
    state.pending.reset();
    RTC_LOG(LS_INFO) << "[ReliableRTCP] ssrc:" << ssrc_ << " Ack Seq:" << ack.sequence_number();
    return;
  }
  RTC_LOG(LS_INFO) << "[ReliableRTCP] ssrc:" << ssrc_ << " Error Ack Seq:" << ack.sequence_number()
                   << " LastSeq:" << state.pending->sequence_number();
}

void RTCPReliableSender::OnReliablePacket(const rtcp::RTCPReliablePacket& packet) {
  const uint8_t type = static_cast<uint8_t>(packet.type());
  const uint32_t seq = packet.sequence_number();
  ReceiveState& state = receive_states_[type];
  if (state.has_sequence) {
    // expected_sequence_number is always one past the last accepted number.
    const uint32_t last_accepted = state.expected_sequence_number - 1;
    // The peer is repeating because it missed our acknowledgement, so we acknowledge again but do
    // not deliver again.
    if (seq == last_accepted) {
      RTC_LOG(LS_INFO) << "[ReliableRTCP] ssrc:" << ssrc_ << " Recv Repeat Seq:" << seq
                       << " Send Ack";
      state.ack_pending = true;
      return;
    }
    // The check uses the low 16 bits with wraparound. With 9 last accepted, 65544 truncates to 8,
    // counts as older and is ignored without an acknowledgement.
    if (IsNewerSequenceNumber(static_cast<uint16_t>(last_accepted), static_cast<uint16_t>(seq))) {
      RTC_LOG(LS_INFO) << "[ReliableRTCP] ssrc:" << ssrc_ << " Recv Old Seq:" << seq
                       << " Need:" << state.expected_sequence_number << " Ignore It";
      return;
    }
  }
  RTC_LOG(LS_SENSITIVE) << "[ReliableRTCP] ssrc:" << ssrc_ << " Recv Seq:" << seq
                        << " Need:" << (state.has_sequence ? state.expected_sequence_number : 0);
  // Everything else is accepted, including a jump forward such as 5 to 9. The new acknowledgement
  // replaces the previous one.
  state.ack_pending = true;
  state.ack = std::make_unique<rtcp::RTCPReliableAck>(packet.type(), seq, ssrc_);
  state.has_sequence = true;
  state.expected_sequence_number = seq + 1;
  // Delivery goes to every monitor whose type list holds this type. A type no monitor lists is
  // still acknowledged.
  for (auto& observer : observers_) {
    if (std::find(observer.second.begin(), observer.second.end(), type) != observer.second.end())
      observer.first->OnReliableRTCP(packet.type(), rtc::CopyOnWriteBuffer(packet.content()));
  }
}

// A monitor registered a second time is ignored, so ReliableTypes is read only at the first
// registration.
void RTCPReliableSender::RegisterObserver(ReliableRTCPMonitor* monitor) {
  for (const auto& observer : observers_) {
    if (observer.first == monitor) return;
  }
  observers_.emplace_back(monitor, monitor->ReliableTypes());
}

}  // namespace vrtc
