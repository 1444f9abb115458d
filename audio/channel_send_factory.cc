// CreateChannelSend: the send channel with its own audio coding module. Kept
// apart from the channel so that the channel builds (and its tests run on a
// pass-through module) without the coding module's implementation.
#include <memory>
#include <utility>

#include "audio/channel_send.h"
#include "modules/audio_coding/include/audio_coding_module.h"

namespace vrtc {
namespace voe {

std::unique_ptr<ChannelSendInterface> CreateChannelSend(
    Clock* clock, TaskQueueFactory* task_queue_factory, ProcessThread* module_process_thread,
    const MediaTransportConfig& media_transport_config, OverheadObserver* overhead_observer,
    Transport* rtp_transport, RtcpRttStats* rtcp_rtt_stats, RtcEventLog* rtc_event_log,
    rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor,
    const CryptoOptions& crypto_options, FecRedundantRateMonitor* feedback_monitor,
    SendDelayStats* send_delay_stats, bool extmap_allow_mixed, int rtcp_report_interval_ms,
    uint32_t ssrc, uint32_t rtx_ssrc, uint32_t fec_ssrc) {
  ChannelSend::Dependencies deps;
  deps.clock = clock;
  deps.task_queue_factory = task_queue_factory;
  deps.module_process_thread = module_process_thread;
  deps.media_transport_config = media_transport_config;
  deps.overhead_observer = overhead_observer;
  deps.rtp_transport = rtp_transport;
  deps.rtcp_rtt_stats = rtcp_rtt_stats;
  deps.rtc_event_log = rtc_event_log;
  deps.frame_encryptor = std::move(frame_encryptor);
  deps.crypto_options = crypto_options;
  deps.feedback_monitor = feedback_monitor;
  deps.send_delay_stats = send_delay_stats;
  deps.extmap_allow_mixed = extmap_allow_mixed;
  deps.rtcp_report_interval_ms = rtcp_report_interval_ms;
  deps.ssrc = ssrc;
  deps.rtx_ssrc = rtx_ssrc;
  deps.fec_ssrc = fec_ssrc;
  // Without a decoder factory: the module only encodes.
  deps.audio_coding.reset(AudioCodingModule::Create(AudioCodingModule::Config()));
  return std::make_unique<ChannelSend>(std::move(deps));
}

}  // namespace voe
}  // namespace vrtc
