// The call's own audio makers and the default video FEC controller; the video
// streams and the call statistics stay empty here (their areas supply them
// through CallConfig::stream_factories).
#include <memory>

#include "audio/channel_receive_acm_jitter_buffer.h"
#include "audio/channel_send.h"
#include "call/call_stream_factories.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/audio_coding/include/audio_coding_module.h"
#include "modules/video_coding/fec_controller_default.h"
#include "video/call_stats.h"
#include "video/video_receive_stream.h"

namespace vrtc {
namespace {

std::unique_ptr<voe::ChannelSendInterface> MakeAudioSendChannel(const AudioSendChannelParams& params) {
  const AudioSendStream::Config& config = *params.config;
  // The retransmission limiter and the module both run on the call's clock.
  std::unique_ptr<voe::ChannelSendInterface> channel = voe::CreateChannelSend(
      params.clock, params.task_queue_factory, params.module_process_thread,
      config.media_transport_config, /*overhead_observer=*/nullptr, config.send_transport,
      params.rtt_stats, params.event_log, config.frame_encryptor, config.crypto_options,
      /*feedback_monitor=*/nullptr, params.send_delay_stats, config.rtp.extmap_allow_mixed,
      config.rtcp_report_interval_ms, config.rtp.ssrc, config.rtp.rtx_ssrc, config.rsfec_ssrc);
  // The send stream continues a suspended SSRC's numbering and joins the
  // channel to the call's pacer and packet router.
  return channel;
}

std::unique_ptr<voe::ChannelJitterBuffer> MakeAudioJitterBuffer(const AudioReceiveStream::Config& config) {
  AudioCodingModule::Config acm_config(config.decoder_factory);
  acm_config.neteq_config.max_packets_in_buffer = static_cast<size_t>(config.jitter_buffer_max_packets);
  acm_config.neteq_config.enable_fast_accelerate = config.jitter_buffer_fast_accelerate;
  acm_config.neteq_config.min_delay_ms = config.jitter_buffer_min_delay_ms;
  if (config.jitter_buffer_enable_rtx_handling) acm_config.neteq_config.enable_rtx_handling = true;
  // A stream that stops sending costs the playout thread nothing.
  acm_config.neteq_config.enable_muted_state = true;
  acm_config.neteq_config.codec_pair_id = config.codec_pair_id;
  return voe::CreateAcmChannelJitterBuffer(acm_config);
}

std::unique_ptr<FecController> MakeDefaultFecController(Clock* clock) {
  return std::make_unique<FecControllerDefault>(clock);
}

}  // namespace

const CallStreamFactories& DefaultCallStreamFactories() {
  static const CallStreamFactories* const factories = [] {
    auto* made = new CallStreamFactories();
    made->audio_send_channel = &MakeAudioSendChannel;
    made->audio_jitter_buffer = &MakeAudioJitterBuffer;
    made->call_stats = [](Clock* clock, ProcessThread* process_thread) {
      return std::unique_ptr<CallStatsInterface>(new CallStats(clock, process_thread));
    };
    made->default_fec_controller = &MakeDefaultFecController;
    made->video_receive_stream = [](const VideoReceiveStreamParams& params) {
      return std::unique_ptr<CallVideoReceiveStream>(new internal::VideoReceiveStream(params));
    };
    return made;
  }();
  return *factories;
}

}  // namespace vrtc
