// Reliable delivery of small typed messages over RTCP: queued content goes
// out as a reliable RTCP packet (APP 15) with a per-type sequence number and
// is repeated until the peer acknowledges it (APP 16); received messages are
// acknowledged and handed once to the monitors of their type.
//
//   vrtc::RTCPReliableSender reliable(clock, local_ssrc);
//   reliable.RegisterObserver(&monitor);                // wants type 2
//   reliable.AddPacket(rtcp::RTCPReliableType::kVideoStreamLayout, content);
//   for (const rtcp::RtcpPacket* p : reliable.GetPacketsToSend()) compound.Append(p);
//   reliable.OnAck(received_ack);          // from the RTCP receiver
//   reliable.OnReliablePacket(received);   // acknowledges and delivers
//
// Not locked: the RTCP sender calls every operation under its own lock, and
// monitors are called with that lock held, so they must not block.
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_RELIABLE_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_RELIABLE_SENDER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace vrtc {

class Clock;

// Receives the reliable messages of the types it asks for.
class ReliableRTCPMonitor {
 public:
  virtual ~ReliableRTCPMonitor() = default;
  virtual void OnReliableRTCP(rtcp::RTCPReliableType type,
                              const rtc::CopyOnWriteBuffer& content) = 0;
  // Asked once, at registration.
  virtual std::vector<uint8_t> ReliableTypes() const = 0;
};

class RTCPReliableSender {
 public:
  static constexpr int32_t kInitialResendIntervalMs = 1000;
  // The resend interval follows the RTT, which can be a few ms on a LAN;
  // repeats never come faster than this.
  static constexpr int32_t kMinResendIntervalMs = 50;

  RTCPReliableSender(Clock* clock, uint32_t ssrc);
  ~RTCPReliableSender();
  RTCPReliableSender(const RTCPReliableSender&) = delete;
  RTCPReliableSender& operator=(const RTCPReliableSender&) = delete;

  // Queues `content` for `type`, replacing a message of the type still
  // waiting for its acknowledgement.
  void AddPacket(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& content);
  // Due messages, then pending acknowledgements. The packets stay owned here
  // and are valid until the next call on this object.
  std::vector<const rtcp::RtcpPacket*> GetPacketsToSend();
  void OnAck(const rtcp::RTCPReliableAck& ack);
  void OnReliablePacket(const rtcp::RTCPReliablePacket& packet);
  // The monitor must outlive this object.
  void RegisterObserver(ReliableRTCPMonitor* monitor);
  void SetSsrc(uint32_t ssrc) { ssrc_ = ssrc; }
  void SetResendInterval(int32_t interval_ms);
  int32_t resend_interval_ms() const { return resend_interval_ms_; }

 private:
  struct SendState {
    uint32_t next_sequence_number = 0;
    // None until the type's first send (0 is a valid clock reading).
    absl::optional<int64_t> last_send_time_ms;
    std::unique_ptr<rtcp::RTCPReliablePacket> pending;
  };
  struct ReceiveState {
    bool has_sequence = false;
    uint32_t expected_sequence_number = 0;
    bool ack_pending = false;
    std::unique_ptr<rtcp::RTCPReliableAck> ack;
  };

  Clock* const clock_;
  uint32_t ssrc_;
  int32_t resend_interval_ms_ = kInitialResendIntervalMs;
  std::map<uint8_t, SendState> send_states_;
  std::map<uint8_t, ReceiveState> receive_states_;
  std::vector<std::pair<ReliableRTCPMonitor*, std::vector<uint8_t>>> observers_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_RELIABLE_SENDER_H_
