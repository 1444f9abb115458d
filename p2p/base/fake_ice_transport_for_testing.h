// A scriptable ICE transport for tests of the layers above ICE (DTLS, SRTP,
// crypto transports): the test sets writable, receiving and the RTT estimate,
// sees every packet sent, and feeds packets in. Two of them can be linked;
// packets then travel when the test pumps, never inside a send.
//
//   rtcmedia::FakeIceTransportForTesting a("audio", 1), b("audio", 1);
//   a.SetDestination(&b);
//   a.SetWritable(true);
//   dtls_a.SendPacket(...);
//   while (a.PumpOne() || b.PumpOne()) {}
#ifndef P2P_BASE_FAKE_ICE_TRANSPORT_FOR_TESTING_H_
#define P2P_BASE_FAKE_ICE_TRANSPORT_FOR_TESTING_H_

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "p2p/base/connection_info.h"
#include "p2p/base/ice_transport_internal.h"
#include "rtc_base/time_utils.h"

namespace rtcmedia {

class FakeIceTransportForTesting : public IceTransportInternal {
 public:
  struct SentPacket {
    std::string data;
    int flags;
    int packet_type;
  };

  FakeIceTransportForTesting(const std::string& name, int component)
      : name_(name), component_(component) {}
  ~FakeIceTransportForTesting() override = default;

  // Packets sent here go into `peer`'s queue of arrivals.
  void SetDestination(FakeIceTransportForTesting* peer) {
    peer_ = peer;
    if (peer != nullptr) peer->peer_ = this;
  }
  // Replaces delivery and recording: what SendPacket returns comes from it.
  void SetSendHook(std::function<int(const char*, size_t)> hook) { hook_ = std::move(hook); }

  void SetWritable(bool writable) {
    if (writable_ == writable) return;
    writable_ = writable;
    SignalWritableState(this);
    if (writable_) SignalReadyToSend(this);
  }
  void SetReceiving(bool receiving) {
    if (receiving_ == receiving) return;
    receiving_ = receiving;
    SignalReceivingState(this);
  }
  void SetRttEstimate(absl::optional<int> rtt) { rtt_ = rtt; }
  void SetSendResult(absl::optional<int> result) { send_result_ = result; }

  // Raises SignalReadPacket with `data` as if it had just arrived.
  void Deliver(const std::string& data, int flags = 0) {
    const int64_t now_us = rtc::MonotonicMicros();
    SignalReadPacket(this, data.data(), data.size(), now_us, flags);
  }
  // Delivers the oldest queued arrival; false when none is waiting.
  bool PumpOne() {
    if (arrivals_.empty()) return false;
    std::string packet = std::move(arrivals_.front());
    arrivals_.pop_front();
    Deliver(packet);
    return true;
  }
  void DropArrivals() { arrivals_.clear(); }
  size_t pending_arrivals() const { return arrivals_.size(); }

  const std::vector<SentPacket>& sent() const { return sent_; }
  void ClearSent() { sent_.clear(); }

  // rtc::PacketTransportInternal.
  const std::string& transport_name() const override { return name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return receiving_; }
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options,
                 int flags) override {
    sent_.push_back({std::string(data, len), flags, options.packet_type});
    if (hook_) return hook_(data, len);
    if (send_result_) return *send_result_;
    if (peer_ != nullptr) peer_->arrivals_.emplace_back(data, len);
    return static_cast<int>(len);
  }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetError() override { return 0; }

  // rtcmedia::IceTransportInternal.
  IceTransportState GetState() const override { return IceTransportState::STATE_COMPLETED; }
  StandardIceTransportState GetIceTransportState() const override {
    return StandardIceTransportState::kConnected;
  }
  int component() const override { return component_; }
  IceRole GetIceRole() const override { return ICEROLE_CONTROLLING; }
  void SetIceRole(IceRole) override {}
  void SetIceTiebreaker(uint64_t) override {}
  void SetIceParameters(const IceParameters&) override {}
  void SetRemoteIceParameters(const IceParameters&) override {}
  void SetRemoteIceMode(IceMode) override {}
  void SetIceConfig(const IceConfig&) override {}
  void MaybeStartGathering() override {}
  void AddRemoteCandidate(const Candidate&) override {}
  void RemoveRemoteCandidate(const Candidate&) override {}
  void RemoveAllRemoteCandidates() override {}
  IceGatheringState gathering_state() const override { return kIceGatheringComplete; }
  bool GetStats(IceTransportStats*) override { return false; }
  absl::optional<int> GetRttEstimate() override { return rtt_; }
  const Connection* selected_connection() const override { return nullptr; }
  absl::optional<CandidatePair> GetSelectedCandidatePair() const override {
    return absl::nullopt;
  }

 private:
  const std::string name_;
  const int component_;
  bool writable_ = false;
  bool receiving_ = false;
  absl::optional<int> rtt_;
  absl::optional<int> send_result_;
  FakeIceTransportForTesting* peer_ = nullptr;
  std::function<int(const char*, size_t)> hook_;
  std::deque<std::string> arrivals_;
  std::vector<SentPacket> sent_;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_FAKE_ICE_TRANSPORT_FOR_TESTING_H_
