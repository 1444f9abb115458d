// The three FEC receive streams the call creates: FlexFEC, Reed-Solomon and
// RQ. They differ only in their decoder, their log prefix ("[FEC]",
// "[RSFEC]", "[rqfec]") and the RS/RQ statistics calls; the shared body is
// internal/fec_receive_stream_core.h.
//
//   auto stream = std::make_unique<vrtc::RSfecReceiveStreamImpl>(
//       clock, &video_receiver_controller, config, /*recovered=*/call,
//       call_stats, module_process_thread);
//   ...  // FEC packets of config.remote_ssrc now reach it through the controller
//
// An invalid configuration logs a warning and yields a stream without a
// decoder: it stays registered and answers statistics, but drops packets.
// The RQ decoder runs with the system's switched-off coder, so an RQ stream
// counts and reports its FEC packets but never rebuilds a media packet.
#ifndef CALL_FLEXFEC_RECEIVE_STREAM_IMPL_H_
#define CALL_FLEXFEC_RECEIVE_STREAM_IMPL_H_

#include <stdint.h>

#include <memory>

#include "call/flexfec_receive_stream.h"
#include "call/internal/fec_receive_stream_core.h"

namespace vrtc {

class Clock;
class ProcessThread;
class RecoveredPacketReceiver;
class RtcpRttStats;
class RtpStreamReceiverControllerInterface;

class FlexfecReceiveStreamImpl : public FlexfecReceiveStream {
 public:
  FlexfecReceiveStreamImpl(Clock* clock, RtpStreamReceiverControllerInterface* receiver_controller,
                           const Config& config, RecoveredPacketReceiver* recovered_packet_receiver,
                           RtcpRttStats* rtt_stats, ProcessThread* process_thread);
  ~FlexfecReceiveStreamImpl() override;

  void OnRtpPacket(const RtpPacketReceived& packet) override { core_.OnRtpPacket(packet); }
  Stats GetStats() const override { return core_.GetStats(); }
  const Config& GetConfig() const override { return core_.config(); }

 private:
  internal::FecReceiveStreamCore core_;
};

class RSfecReceiveStreamImpl : public RSfecReceiveStream {
 public:
  RSfecReceiveStreamImpl(Clock* clock, RtpStreamReceiverControllerInterface* receiver_controller,
                         const Config& config, RecoveredPacketReceiver* recovered_packet_receiver,
                         RtcpRttStats* rtt_stats, ProcessThread* process_thread);
  ~RSfecReceiveStreamImpl() override;

  void OnRtpPacket(const RtpPacketReceived& packet) override { core_.OnRtpPacket(packet); }
  Stats GetStats() const override { return core_.GetStats(); }
  const Config& GetConfig() const override { return core_.config(); }
  uint32_t GetRemoteSsrc() const override { return core_.config().remote_ssrc; }
  uint32_t GetBitrateInWindow(int64_t window_ms, bool peak) const override {
    return core_.GetBitrateInWindow(window_ms, peak);
  }

 private:
  internal::FecReceiveStreamCore core_;
};

class RQfecReceiveStreamImpl : public RQfecReceiveStream {
 public:
  RQfecReceiveStreamImpl(Clock* clock, RtpStreamReceiverControllerInterface* receiver_controller,
                         const Config& config, RecoveredPacketReceiver* recovered_packet_receiver,
                         RtcpRttStats* rtt_stats, ProcessThread* process_thread);
  ~RQfecReceiveStreamImpl() override;

  void OnRtpPacket(const RtpPacketReceived& packet) override { core_.OnRtpPacket(packet); }
  Stats GetStats() const override { return core_.GetStats(); }
  const Config& GetConfig() const override { return core_.config(); }
  uint32_t GetRemoteSsrc() const override { return core_.config().remote_ssrc; }
  uint32_t GetBitrateInWindow(int64_t window_ms, bool peak) const override {
    return core_.GetBitrateInWindow(window_ms, peak);
  }

 private:
  internal::FecReceiveStreamCore core_;
};

}  // namespace vrtc

#endif  // CALL_FLEXFEC_RECEIVE_STREAM_IMPL_H_
