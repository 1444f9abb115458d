/*
 * Builds the shared body of a FEC receive stream and routes its packets: the constructor checks
 * the configuration and asks the factory for a decoder, then sets up receive statistics and a
 * receiver-only RTP/RTCP module that it registers on the process thread. Register must come last,
 * once the owning stream is whole, because from then on the controller may hand packets of the FEC
 * SSRC to it. OnRtpPacket feeds the decoder and counts only the FEC SSRC, and GetStats and
 * GetBitrateInWindow read back those counts.
 */
#include "call/internal/fec_receive_stream_core.h"

#include <utility>

#include "call/rtp_stream_receiver_controller_interface.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/packet_options.h"
#include "rtc_base/vexo_perf_monitor.h"

namespace vrtc {
namespace internal {

// The three kinds differ only in their log text and the last field; RS and RQ set it, so only
// their FEC bytes also go to the process-wide network rate stats.
const FecStreamKind kFlexfecKind = {"[FEC]",
                                    "FlexFEC",
                                    "FlexfecConfig",
                                    "FlexFEC",
                                    "This FlexfecReceiveStream will therefore be useless.",
                                    "FlexFecReceiver",
                                    "FlexfecReceiveStreamImpl",
                                    false};
const FecStreamKind kRSfecKind = {"[RSFEC]",
                                  "FlexFEC",
                                  "FlexfecConfig",
                                  "FlexFEC",
                                  "This RSfecReceiveStream will therefore be useless.",
                                  "RSFecReceiver",
                                  "RSfecReceiveStreamImpl",
                                  true};
const FecStreamKind kRQfecKind = {"[rqfec]",
                                  "RqFEC",
                                  "RqfecConfig",
                                  "RqFEC",
                                  "This RQfecReceiveStream will therefore be useless.",
                                  "RqFecReceiver",
                                  "RQfecReceiveStreamImpl",
                                  true};

namespace {

// The decoder for a valid configuration, else null with the warning that
// says why.
std::unique_ptr<FecDecoder> MaybeCreateDecoder(
    const FecStreamKind& kind, const FlexfecReceiveStream::Config& config,
    RecoveredPacketReceiver* recovered_packet_receiver,
    const FecReceiveStreamCore::DecoderFactory& make_decoder) {
  // The checks run in order and the first failure returns null; the stream is still built, but
  // with no decoder it drops every packet.
  if (config.payload_type < 0) {
    RTC_LOG(LS_WARNING) << kind.prefix << " Invalid " << kind.scheme << " payload type given. "
                        << kind.useless_line;
    return nullptr;
  }
  if (config.remote_ssrc == 0) {
    RTC_LOG(LS_WARNING) << kind.prefix << " Invalid " << kind.scheme << " SSRC given. "
                        << kind.useless_line;
    return nullptr;
  }
  if (config.protected_media_ssrcs.empty()) {
    RTC_LOG(LS_WARNING) << kind.prefix << " No protected media SSRC supplied. "
                        << kind.useless_line;
    return nullptr;
  }
  // Two or more protected SSRCs give no decoder at all, even though the first one alone would
  // pass.
  if (config.protected_media_ssrcs.size() > 1) {
    RTC_LOG(LS_WARNING) << kind.prefix << " The supplied " << kind.config_name
                        << " contained multiple protected media streams, but our implementation "
                           "currently only supports protecting a single media stream. To avoid "
                           "confusion, disabling "
                        << kind.disabled_scheme << " completely.";
    return nullptr;
  }
  RTC_LOG(LS_INFO) << kind.prefix << " New " << kind.receiver_name
                   << " RemoteSSrc:" << config.remote_ssrc;
  // Exactly one protected SSRC is left at this point, so index 0 is it.
  return make_decoder(config.remote_ssrc, config.protected_media_ssrcs[0],
                      recovered_packet_receiver);
}

}  // namespace

// decoder_ is built from the member copy config_, which is set first because it is declared before
// decoder_.
FecReceiveStreamCore::FecReceiveStreamCore(const FecStreamKind& kind, Clock* clock,
                                           const FlexfecReceiveStream::Config& config,
                                           RecoveredPacketReceiver* recovered_packet_receiver,
                                           RtcpRttStats* rtt_stats, ProcessThread* process_thread,
                                           const DecoderFactory& make_decoder)
    : kind_(kind),
      config_(config),
      decoder_(MaybeCreateDecoder(kind, config_, recovered_packet_receiver, make_decoder)),
      receive_statistics_(ReceiveStatistics::Create(clock)),
      process_thread_(process_thread) {
  // The module sends RTCP to config_.rtcp_send_transport, and its reports draw on
  // receive_statistics_, which only OnRtpPacket fills.
  RtpRtcp::Configuration module_config;
  module_config.audio = false;
  module_config.receiver_only = true;
  module_config.clock = clock;
  module_config.receive_statistics = receive_statistics_.get();
  module_config.outgoing_transport = config_.rtcp_send_transport;
  module_config.rtt_stats = rtt_stats;
  module_config.local_media_ssrc = config_.local_ssrc;
  rtp_rtcp_ = RtpRtcp::Create(module_config);
  RTC_LOG(LS_INFO) << kind_.prefix << " " << kind_.impl_name << ": " << config_.ToString();
  rtp_rtcp_->SetRTCPStatus(config_.rtcp_mode);
  // From here the process thread calls into the module until the destructor deregisters it.
  process_thread_->RegisterModule(rtp_rtcp_.get(), rtc::Location(kind_.impl_name, __FILE__));
}

FecReceiveStreamCore::~FecReceiveStreamCore() {
  RTC_LOG(LS_INFO) << "~" << kind_.impl_name << ": " << config_.ToString();
  // Deregistering first stops the process thread from calling the module. The explicit resets then
  // drop the receiver before the module, which the plain member order would reverse.
  process_thread_->DeRegisterModule(rtp_rtcp_.get());
  receiver_.reset();
  rtp_rtcp_.reset();
}

void FecReceiveStreamCore::Register(RtpStreamReceiverControllerInterface* receiver_controller,
                                    RtpPacketSinkInterface* stream) {
  receiver_ = receiver_controller->CreateReceiver(config_.remote_ssrc, stream);
}

void FecReceiveStreamCore::OnRtpPacket(const RtpPacketReceived& packet) {
  // Without a decoder nothing is counted either, so GetStats stays at zero.
  if (!decoder_) return;
  // The decoder sees every packet routed here, the protected media included, not just the FEC
  // SSRC.
  decoder_->OnRtpPacket(packet);
  // Only the FEC SSRC is counted, so the module's reports cover it alone.
  if (packet.Ssrc() != config_.remote_ssrc) return;
  if (kind_.counts_network_rate) {
    rtc::NetworkRateStats::GetInstance()->OnPacketReceived(rtc::kPacketTypeVideoFec,
                                                           static_cast<int64_t>(packet.size()));
  }
  receive_statistics_->OnRtpPacket(packet);
}

FlexfecReceiveStream::Stats FecReceiveStreamCore::GetStats() const {
  FlexfecReceiveStream::Stats stats;
  // Before the first counted FEC packet there is no statistician, and the stats keep their
  // defaults.
  if (StreamStatistician* statistician =
          receive_statistics_->GetStatistician(config_.remote_ssrc)) {
    stats.bitrate_bps = statistician->BitrateReceived(0, false);
    stats.packets_received =
        static_cast<uint64_t>(statistician->GetReceiveStreamDataCounters().transmitted.packets);
  }
  return stats;
}

uint32_t FecReceiveStreamCore::GetBitrateInWindow(int64_t window_ms, bool peak) const {
  StreamStatistician* statistician = receive_statistics_->GetStatistician(config_.remote_ssrc);
  // Returns 0 until a FEC packet has been counted.
  return statistician == nullptr ? 0 : statistician->BitrateReceivedInWindow(window_ms, peak);
}

}  // namespace internal
}  // namespace vrtc
