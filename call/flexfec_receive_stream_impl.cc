/*
 * Builds the three FEC receive streams on one shared core, each passing its kind tag and a factory
 * that, given the FEC SSRC, the protected SSRC and the recovered-packet receiver, creates that
 * kind's decoder wrapped in FecDecoderAdapter. Once the core exists, each constructor registers
 * the stream with the receiver controller, so packets of its FEC SSRC reach the stream's
 * OnRtpPacket and, through it, the core.
 */
#include "call/flexfec_receive_stream_impl.h"

#include <memory>

#include "modules/rtp_rtcp/source/flexfec_receiver.h"
#include "modules/rtp_rtcp/source/rq_fec_receiver.h"
#include "modules/rtp_rtcp/source/rs_fec_receiver.h"

namespace vrtc {

FlexfecReceiveStreamImpl::FlexfecReceiveStreamImpl(
    Clock* clock, RtpStreamReceiverControllerInterface* receiver_controller, const Config& config,
    RecoveredPacketReceiver* recovered_packet_receiver, RtcpRttStats* rtt_stats,
    ProcessThread* process_thread)
    : core_(
          internal::kFlexfecKind, clock, config, recovered_packet_receiver, rtt_stats,
          process_thread,
          [clock](uint32_t fec_ssrc, uint32_t protected_ssrc, RecoveredPacketReceiver* recovered) {
            // Only the FlexFEC decoder takes the clock, so only this factory captures it; the
            // pointer is copied into the lambda.
            return std::make_unique<internal::FecDecoderAdapter<FlexfecReceiver>>(
                std::make_unique<FlexfecReceiver>(clock, fec_ssrc, protected_ssrc, recovered));
          }) {
  // Runs in the body, after core_ is fully built, so the core is complete before the controller
  // can route anything to this stream.
  core_.Register(receiver_controller, this);
}

FlexfecReceiveStreamImpl::~FlexfecReceiveStreamImpl() = default;

RSfecReceiveStreamImpl::RSfecReceiveStreamImpl(
    Clock* clock, RtpStreamReceiverControllerInterface* receiver_controller, const Config& config,
    RecoveredPacketReceiver* recovered_packet_receiver, RtcpRttStats* rtt_stats,
    ProcessThread* process_thread)
    : core_(internal::kRSfecKind, clock, config, recovered_packet_receiver, rtt_stats,
            process_thread,
            [](uint32_t fec_ssrc, uint32_t protected_ssrc, RecoveredPacketReceiver* recovered) {
              // No clock here: the RS decoder is built from the two SSRCs and the receiver alone.
              return std::make_unique<internal::FecDecoderAdapter<RSfecReceiver>>(
                  std::make_unique<RSfecReceiver>(fec_ssrc, protected_ssrc, recovered));
            }) {
  core_.Register(receiver_controller, this);
}

RSfecReceiveStreamImpl::~RSfecReceiveStreamImpl() = default;

RQfecReceiveStreamImpl::RQfecReceiveStreamImpl(
    Clock* clock, RtpStreamReceiverControllerInterface* receiver_controller, const Config& config,
    RecoveredPacketReceiver* recovered_packet_receiver, RtcpRttStats* rtt_stats,
    ProcessThread* process_thread)
    : core_(internal::kRQfecKind, clock, config, recovered_packet_receiver, rtt_stats,
            process_thread,
            [](uint32_t fec_ssrc, uint32_t protected_ssrc, RecoveredPacketReceiver* recovered) {
              // No coder: this system's RQ decode is switched off.
              return std::make_unique<internal::FecDecoderAdapter<RqFecReceiver>>(
                  std::make_unique<RqFecReceiver>(fec_ssrc, protected_ssrc, recovered));
            }) {
  core_.Register(receiver_controller, this);
}

RQfecReceiveStreamImpl::~RQfecReceiveStreamImpl() = default;

}  // namespace vrtc
