// The call's own audio makers, the video send stream, the call statistics and
// the default video FEC controller.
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
#include "video/video_send_stream.h"

namespace vrtc {
namespace {

// params.config must be non-null because it is dereferenced at once. The call-wide objects come
// from params and the SSRCs, RTX SSRC and FEC SSRC from the stream config. No overhead observer or
// feedback monitor is given.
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

// Copies the receive configuration's jitter-buffer limits and decoder factory into the NetEq
// settings of a new audio coding module config.
std::unique_ptr<voe::ChannelJitterBuffer> MakeAudioJitterBuffer(const AudioReceiveStream::Config& config) {
  AudioCodingModule::Config acm_config(config.decoder_factory);
  acm_config.neteq_config.max_packets_in_buffer = static_cast<size_t>(config.jitter_buffer_max_packets);
  acm_config.neteq_config.enable_fast_accelerate = config.jitter_buffer_fast_accelerate;
  acm_config.neteq_config.min_delay_ms = config.jitter_buffer_min_delay_ms;
  // RTX handling is only ever switched on here. When the config leaves it off, the NetEq default
  // stays.
  if (config.jitter_buffer_enable_rtx_handling) acm_config.neteq_config.enable_rtx_handling = true;
  // A stream that stops sending costs the playout thread nothing.
  acm_config.neteq_config.enable_muted_state = true;
  acm_config.neteq_config.codec_pair_id = config.codec_pair_id;
  return voe::CreateAcmChannelJitterBuffer(acm_config);
}

// The video send stream as the call drives it.
class CallVideoSendStreamAdapter : public CallVideoSendStream {
 public:
  // The constructor dereferences config, encoder_config, suspended_ssrcs, suspended_payload_states
  // and fec_controller, so all must be set. It moves the FEC controller out, leaving the caller's
  // pointer empty. call_stats is optional and gives null RTT stats when absent.
  explicit CallVideoSendStreamAdapter(const VideoSendStreamParams& params)
      : stream_(params.clock, params.num_cpu_cores, params.module_process_thread,
                params.task_queue_factory,
                params.call_stats != nullptr ? params.call_stats->AsRtcpRttStats() : nullptr,
                params.transport, params.bitrate_allocator, params.send_delay_stats,
                params.event_log, *params.config, *params.encoder_config,
                *params.suspended_ssrcs, *params.suspended_payload_states,
                std::move(*params.fec_controller)) {}

  void UpdateActiveSimulcastLayers(std::vector<bool> active_layers) override {
    stream_.UpdateActiveSimulcastLayers(std::move(active_layers));
  }
  void SetActiveSimulcastLayersCallback(std::function<void(std::vector<bool>)> callback) override {
    stream_.SetActiveSimulcastLayersCallback(std::move(callback));
  }
  void SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> observer) override {
    stream_.SetSceneChangeObserver(std::move(observer));
  }
  void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> observer) override {
    stream_.SetEncoderStatsObserver(std::move(observer));
  }
  void Start() override { stream_.Start(); }
  void Stop() override { stream_.Stop(); }
  void SetSource(rtc::VideoSourceInterface<VideoFrame>* source,
                 const DegradationPreference& degradation_preference) override {
    stream_.SetSource(source, degradation_preference);
  }
  void ReconfigureVideoEncoder(VideoEncoderConfig config) override {
    stream_.ReconfigureVideoEncoder(std::move(config));
  }
  Stats GetStats() override { return stream_.GetStats(); }
  RtpVideoSenderInterface* GetRtpVideoSender() override { return stream_.GetRtpVideoSender(); }
  // Fills the caller's maps with each SSRC's RTP and payload state. The test shows a later stream
  // picking up such state through its suspended RTP state.
  void StopPermanentlyAndGetRtpStates(std::map<uint32_t, RtpState>* rtp_states,
                                      std::map<uint32_t, RtpPayloadState>* payload_states) override {
    stream_.StopPermanentlyAndGetRtpStates(rtp_states, payload_states);
  }
  void DeliverRtcp(const uint8_t* packet, size_t length) override {
    stream_.DeliverRtcp(packet, length);
  }
  void SetUserCount(uint64_t user_count) override { stream_.SetUserCount(user_count); }

 private:
  // The stream is held by value, so it lives and dies with the adapter.
  internal::VideoSendStream stream_;
};

std::unique_ptr<FecController> MakeDefaultFecController(Clock* clock) {
  return std::make_unique<FecControllerDefault>(clock);
}

}  // namespace

// The function-local static is built once, on the first call, and C++ makes that initialization
// thread-safe. It is allocated and never deleted, so the returned reference stays valid even
// during static destruction. Every caller shares the same table.
const CallStreamFactories& DefaultCallStreamFactories() {
  static const CallStreamFactories* const factories = [] {
    auto* made = new CallStreamFactories();
    made->audio_send_channel = &MakeAudioSendChannel;
    made->audio_jitter_buffer = &MakeAudioJitterBuffer;
    // Each call gets its own CallStats, built on the clock and process thread it passes.
    made->call_stats = [](Clock* clock, ProcessThread* process_thread) {
      return std::unique_ptr<CallStatsInterface>(new CallStats(clock, process_thread));
    };
    made->default_fec_controller = &MakeDefaultFecController;
    // Each factory call makes a new stream owned by the returned pointer. The send stream is
    // wrapped in the adapter above.
    made->video_receive_stream = [](const VideoReceiveStreamParams& params) {
      return std::unique_ptr<CallVideoReceiveStream>(new internal::VideoReceiveStream(params));
    };
    made->video_send_stream = [](const VideoSendStreamParams& params) {
      return std::unique_ptr<CallVideoSendStream>(new CallVideoSendStreamAdapter(params));
    };
    return made;
  }();
  return *factories;
}

}  // namespace vrtc
