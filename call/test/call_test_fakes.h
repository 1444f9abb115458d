// What the call's tests, fuzzer and benchmarks build a vrtc::internal::Call
// with: recording video streams made through the call's stream factories,
// recording audio send channels and fake jitter buffers for the real audio
// streams, a recording event log, and a fixture-free helper that assembles
// a call on a simulated clock with the real send transport controller.
//
//   vrtc::call_test::CallHarness harness;
//   vrtc::internal::Call* call = harness.call();
//   vrtc::VideoReceiveStream* stream = call->CreateVideoReceiveStream(config);
//   harness.video_receive_streams[0]->packets;   // what reached it
#ifndef CALL_TEST_CALL_TEST_FAKES_H_
#define CALL_TEST_CALL_TEST_FAKES_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/audio_codecs/audio_format.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "audio/audio_state.h"
#include "audio/fake_jitter_buffer_for_testing.h"
#include "api/frame_transformer_interface.h"
#include "api/rtp_receiver_interface.h"
#include "call/call_stream_factories.h"
#include "call/internal/call_impl.h"
#include "call/rtp_packet_sink_interface.h"
#include "call/rtp_stream_receiver_controller_interface.h"
#include "call/rtp_transport_controller_send.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"
#include "test/audio/audio_pipeline_fakes.h"
#include "test/audio/fake_channel_send.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace call_test {

// One record per packet the recording stream kept, copied field by field from the
// RtpPacketReceived during delivery so a test can inspect it after the packet itself is gone.
struct ReceivedRtp {
  uint32_t ssrc = 0;
  uint16_t sequence_number = 0;
  int64_t arrival_time_ms = 0;
  int payload_type_frequency = 0;
  bool recovered = false;
  absl::optional<int32_t> fec_recovery_marker;
};

// Built by the harness's video receive factory. The constructor registers the stream with the
// call's receiver controller under its config's remote SSRC, so RTP the call routes to that SSRC
// arrives in OnRtpPacket. The registration is held in receiver_. The public fields are what tests
// read and set directly.
class RecordingVideoReceiveStream : public CallVideoReceiveStream, public RtpPacketSinkInterface {
 public:
  // Reads params.config and params.receiver_controller without a null check. receiver_ is created
  // from config_.rtp.remote_ssrc, which is only valid because config_ is declared before
  // receiver_; reordering those members would read an unconstructed config.
  explicit RecordingVideoReceiveStream(const VideoReceiveStreamParams& params)
      : config_(*params.config),
        spr_max_cached_frames(params.spr_max_cached_frames),
        receiver_(params.receiver_controller->CreateReceiver(config_.rtp.remote_ssrc, this)) {}

  const Config& GetConfig() const override { return config_; }
  // The call never drives these; the media channel does.
  void Start() override {}
  void Stop() override {}
  Stats GetStats(bool) override { return Stats(); }
  void AddSecondarySink(RtpPacketSinkInterface*) override {}
  void RemoveSecondarySink(const RtpPacketSinkInterface*) override {}
  void SetRSfecReceiveStream(RSfecReceiveStream*) override {}
  void SetRQfecReceiveStream(RQfecReceiveStream*) override {}
  std::vector<RtpSource> GetSources() const override { return {}; }
  // Reports that the delay was not applied, and the getter below answers -1, so callers see no
  // base delay ever set on this stream.
  bool SetBaseMinimumPlayoutDelayMs(int) override { return false; }
  int GetBaseMinimumPlayoutDelayMs() const override { return -1; }
  void RequestKeyFrame() override {}
  void GenerateKeyFrame() override {}
  void ChangeLayer(int) override {}
  void PauseOrResume(bool) override {}
  void SetIsScreen() override {}
  void SetFrameDecryptor(rtc::scoped_refptr<FrameDecryptorInterface>) override {}
  void SetDepacketizerToDecoderFrameTransformer(rtc::scoped_refptr<FrameTransformerInterface>) override {}
  void SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback>) override {}
  RecordingState SetAndGetRecordingState(RecordingState, bool) override { return {}; }
  bool GetSyncStats(AVSyncPairStats*) override { return false; }
  bool HasRecentPeer() const override { return false; }
  absl::optional<E2eDelayInfo> GetE2EDelay() const override { return absl::nullopt; }
  void SetStatsLabel(const std::string&) override {}
  // Appends every signal in arrival order, repeats included, so a test can check the exact
  // sequence the call sent.
  void SignalNetworkState(NetworkState state) override { network_states.push_back(state); }
  // Counts every RTCP packet and answers with accepts_rtcp, which starts false, so a test chooses
  // whether this stream claims the packet.
  bool DeliverRtcp(const uint8_t*, size_t) override {
    ++rtcp_packets;
    return accepts_rtcp;
  }
  void OnRtpPacket(const RtpPacketReceived& packet) override {
    // With recording off, the packet is neither stored nor passed to on_packet, so the hook only
    // sees packets that were recorded.
    if (!record) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      packets.push_back({packet.Ssrc(), packet.SequenceNumber(), packet.arrival_time_ms(),
                         packet.payload_type_frequency(), packet.recovered(),
                         packet.fec_recovery_marker()});
    }
    // Outside the lock: the hook may deliver again into this stream.
    if (on_packet) on_packet(packet);
  }
  // Moves the recorded vector out while holding the same mutex OnRtpPacket appends under, so a
  // delivering thread never appends mid-move.
  std::vector<ReceivedRtp> TakePackets() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(packets);
  }

  const Config config_;
  // Copied from the creation params so a test can check the value the call handed to its stream
  // factory.
  const int spr_max_cached_frames;
  std::vector<NetworkState> network_states;
  // Atomic because RTCP may be counted on the call's delivery thread while the test thread reads
  // it.
  std::atomic<int> rtcp_packets{0};
  bool accepts_rtcp = false;
  // Off: the stream takes packets without keeping them (benchmarks).
  bool record = true;
  // Guards packets only; the other fields are unguarded.
  std::mutex mutex;
  std::vector<ReceivedRtp> packets;
  // Runs on the delivering thread with the packet, after it is recorded.
  std::function<void(const RtpPacketReceived&)> on_packet;

 private:
  std::unique_ptr<RtpStreamReceiverInterface> receiver_;
};

// Built by the harness's video send factory. It takes the FEC controller out of the params, keeps
// the suspended RTP states that belong to its own SSRCs, and counts Stop calls into a counter it
// does not own.
class RecordingVideoSendStream : public CallVideoSendStream {
 public:
  // `stops` counts Stop calls and outlives the stream.
  RecordingVideoSendStream(const VideoSendStreamParams& params, int* stops)
      : ssrcs(params.config->rtp.ssrcs),
        fec_controller(std::move(*params.fec_controller)),
        stops_(stops) {
    // Keeps only the suspended states for this stream's SSRCs. For example, ssrcs {1, 2} and
    // suspended states for {2, 7} leave resumed_states holding just SSRC 2.
    for (uint32_t ssrc : ssrcs) {
      auto it = params.suspended_ssrcs->find(ssrc);
      if (it != params.suspended_ssrcs->end()) resumed_states[ssrc] = it->second;
    }
  }
  void UpdateActiveSimulcastLayers(std::vector<bool>) override {}
  void SetActiveSimulcastLayersCallback(std::function<void(std::vector<bool>)>) override {}
  void SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback>) override {}
  void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback>) override {}
  void Start() override {}
  // The counter lives in the harness (video_send_stops), so the count survives the call destroying
  // this stream.
  void Stop() override { ++*stops_; }
  void SetSource(rtc::VideoSourceInterface<VideoFrame>*, const DegradationPreference&) override {}
  void ReconfigureVideoEncoder(VideoEncoderConfig) override {}
  Stats GetStats() override { return Stats(); }
  RtpVideoSenderInterface* GetRtpVideoSender() override { return nullptr; }
  // Fills one entry per SSRC and overwrites any entry already there. Each sequence number is the
  // SSRC plus 100, cut to 16 bits, so a test can tell whose state it sees: SSRC 1 gives 101, and
  // SSRC 65500 gives 65600 mod 65536 = 64.
  void StopPermanentlyAndGetRtpStates(std::map<uint32_t, RtpState>* rtp_states,
                                      std::map<uint32_t, RtpPayloadState>* payload_states) override {
    for (uint32_t ssrc : ssrcs) {
      RtpState state;
      state.sequence_number = static_cast<uint16_t>(ssrc + 100);
      (*rtp_states)[ssrc] = state;
      (*payload_states)[ssrc] = RtpPayloadState();
    }
  }
  void DeliverRtcp(const uint8_t*, size_t) override { ++rtcp_packets; }
  void SetUserCount(uint64_t count) override { user_counts.push_back(count); }

  const std::vector<uint32_t> ssrcs;
  // May be null when the harness's default FEC controller factory supplied it.
  std::unique_ptr<FecController> fec_controller;
  std::map<uint32_t, RtpState> resumed_states;
  std::atomic<int> rtcp_packets{0};
  std::vector<uint64_t> user_counts;

 private:
  int* const stops_;
};

// Accepts every StartLogging and records each logged event's type. For the two video
// stream-configuration events it also copies out the stream config. Every access to the two lists
// goes through mutex.
class RecordingEventLog : public RtcEventLog {
 public:
  using RtcEventLog::StopLogging;
  bool StartLogging(std::unique_ptr<RtcEventLogOutput>, int64_t) override { return true; }
  void StopLogging() override {}
  void Log(std::unique_ptr<RtcEvent> event) override {
    std::lock_guard<std::mutex> lock(mutex);
    types.push_back(event->GetType());
    // The static_casts rely on GetType matching the concrete event class.
    if (event->GetType() == RtcEvent::Type::VideoSendStreamConfig) {
      video_configs.push_back(static_cast<RtcEventVideoSendStreamConfig*>(event.get())->config());
    } else if (event->GetType() == RtcEvent::Type::VideoReceiveStreamConfig) {
      video_configs.push_back(static_cast<RtcEventVideoReceiveStreamConfig*>(event.get())->config());
    }
  }
  // Linear scan over every logged type; for example, types {A, B, A} give Count(A) == 2.
  size_t Count(RtcEvent::Type type) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t count = 0;
    for (RtcEvent::Type logged : types) count += logged == type ? 1 : 0;
    return count;
  }
  std::mutex mutex;
  std::vector<RtcEvent::Type> types;
  // The records of the video stream-configuration events, in order.
  std::vector<rtclog::StreamConfig> video_configs;
};

// A call on a simulated clock with the real transport controller, its
// streams made by the recording factories above.
class CallHarness {
 public:
  // receive_lock is moved into the call's dependencies, so each Options value can build only one
  // harness. A null find_field_trial or fec_controller_factory is passed through unchanged.
  struct Options {
    std::string (*find_field_trial)(const std::string& name) = nullptr;
    std::unique_ptr<RWLockWrapper> receive_lock;
    rtc::scoped_refptr<AVSyncControllerInterface> av_sync;
    FecControllerFactoryInterface* fec_controller_factory = nullptr;
    // Off: the call gets no event log (benchmarks).
    bool log_events = true;
    // Applied to the call's global configuration before the call reads it.
    std::function<void(VexoGlobalConfig*)> configure;
  };

  CallHarness() : CallHarness(Options()) {}
  // global_ is created and handed to configure before anything else touches it, so the call, the
  // transport and the audio RTP modules all see the configured values. The factory lambdas capture
  // this, so the harness must outlive the call, which the destructor ensures.
  explicit CallHarness(Options options)
      : global_(VexoGlobalConfig::CreateForTesting()),
        task_queue_factory_(CreateDefaultTaskQueueFactory()) {
    if (options.configure) options.configure(global_.get());
    AudioState::Config state_config;
    // Raw new into RefCountedObject; the config's scoped_refptr fields take the references that
    // keep these alive.
    state_config.audio_mixer = new rtc::RefCountedObject<test::SaturatingAudioMixer>();
    state_config.audio_device_module = new rtc::RefCountedObject<test::StateTrackingDeviceModule>();
    audio_state_ = new rtc::RefCountedObject<internal::AudioState>(
        state_config, AudioTransportSettings(), rtc::MonotonicClock::System());

    // The harness records only a raw pointer. The call owns the stream, so the entry dangles once
    // the call destroys it.
    factories_.video_receive_stream = [this](const VideoReceiveStreamParams& params) {
      auto stream = std::make_unique<RecordingVideoReceiveStream>(params);
      video_receive_streams.push_back(stream.get());
      return std::unique_ptr<CallVideoReceiveStream>(std::move(stream));
    };
    factories_.video_send_stream = [this](const VideoSendStreamParams& params) {
      auto stream = std::make_unique<RecordingVideoSendStream>(params, &video_send_stops);
      video_send_streams.push_back(stream.get());
      return std::unique_ptr<CallVideoSendStream>(std::move(stream));
    };
    // Counts each request and returns null, so video send streams get a null FEC controller unless
    // a factory in Options provides one.
    factories_.default_fec_controller = [this](Clock*) -> std::unique_ptr<FecController> {
      ++default_fec_controllers;
      return nullptr;
    };
    // Each audio send channel gets a real audio RtpRtcp module on the harness clock, with the
    // stream's SSRC and the global config, and any suspended RTP state restored. The harness owns
    // the module in audio_rtp_modules while the fake channel holds only a raw pointer, so the
    // module outlives the channel.
    factories_.audio_send_channel = [this](const AudioSendChannelParams& params) {
      auto channel = std::make_unique<test::FakeChannelSend>();
      RtpRtcp::Configuration rtp_config;
      rtp_config.audio = true;
      rtp_config.clock = &clock;
      rtp_config.local_media_ssrc = params.config->rtp.ssrc;
      rtp_config.global_config = global_.get();
      auto module = RtpRtcp::Create(rtp_config);
      if (params.suspended_rtp_state != nullptr) module->SetRtpState(*params.suspended_rtp_state);
      channel->rtp_rtcp = module.get();
      audio_rtp_modules.push_back(std::move(module));
      return std::unique_ptr<voe::ChannelSendInterface>(std::move(channel));
    };
    factories_.audio_jitter_buffer = [](const vrtc::AudioReceiveStream::Config&) {
      return std::unique_ptr<voe::ChannelJitterBuffer>(
          std::make_unique<voe::FakeJitterBufferForTesting>());
    };

    // With log_events off, the call is given a null event log and event_log stays empty.
    CallConfig config(options.log_events ? &event_log : nullptr);
    config.task_queue_factory = task_queue_factory_.get();
    config.audio_state = audio_state_;
    config.stream_factories = &factories_;
    config.av_sync = options.av_sync;
    config.fec_controller_factory = options.fec_controller_factory;
    // 30 kbps minimum, 300 kbps start and 2 Mbps maximum. The same bitrate_config is handed to the
    // transport controller below, so both start from identical limits.
    config.bitrate_config.min_bitrate_bps = 30000;
    config.bitrate_config.start_bitrate_bps = 300000;
    config.bitrate_config.max_bitrate_bps = 2000000;
    internal::Call::Dependencies dependencies;
    dependencies.clock = &clock;
    dependencies.global_config = global_.get();
    dependencies.find_field_trial = options.find_field_trial;
    dependencies.receive_lock = std::move(options.receive_lock);
    // The send transport controller runs on the simulated clock with its own pacer process thread
    // and the harness's task queue factory. The three nullptr arguments are passed through as
    // given.
    auto transport = std::make_unique<RtpTransportControllerSend>(
        &clock, nullptr, nullptr, nullptr, config.bitrate_config, ProcessThread::Create("PacerThread"),
        task_queue_factory_.get());
    call_ = std::make_unique<internal::Call>(config, std::move(dependencies), std::move(transport),
                                             ProcessThread::Create("ModuleProcessThread"));
  }
  // Ends the call before any member is destroyed, so the clock, event log, factories, global
  // config and audio RTP modules are all still alive while the call tears down its streams.
  ~CallHarness() { call_.reset(); }

  internal::Call* call() { return call_.get(); }
  VexoGlobalConfig* global() { return global_.get(); }

  // Maps payload type 111 to Opus at 48 kHz stereo, the same codec AudioSendConfig sends, so a
  // send and a receive stream built from these helpers agree.
  vrtc::AudioReceiveStream::Config AudioReceiveConfig(uint32_t remote_ssrc) const {
    vrtc::AudioReceiveStream::Config config;
    config.rtp.remote_ssrc = remote_ssrc;
    config.decoder_map = {{111, SdpAudioFormat("opus", 48000, 2)}};
    return config;
  }
  vrtc::AudioSendStream::Config AudioSendConfig(uint32_t ssrc) const {
    vrtc::AudioSendStream::Config config(nullptr);
    config.rtp.ssrc = ssrc;
    config.send_codec_spec =
        vrtc::AudioSendStream::Config::SendCodecSpec(111, SdpAudioFormat("opus", 48000, 2));
    return config;
  }
  // Static since it needs no harness state. rtx_ssrc defaults to 0 when the test has no RTX
  // stream.
  static VideoReceiveStream::Config VideoReceiveConfig(uint32_t remote_ssrc, uint32_t rtx_ssrc = 0) {
    VideoReceiveStream::Config config(nullptr);
    config.rtp.remote_ssrc = remote_ssrc;
    config.rtp.rtx_ssrc = rtx_ssrc;
    return config;
  }

  // Shared by the call, the transport controller and every audio RTP module; tests advance it by
  // hand.
  test::SimulatedClock clock{1000000};
  RecordingEventLog event_log;
  std::vector<RecordingVideoReceiveStream*> video_receive_streams;
  std::vector<RecordingVideoSendStream*> video_send_streams;
  // Owned here rather than by the channels that use them, see the audio send channel factory.
  std::vector<std::unique_ptr<RtpRtcp>> audio_rtp_modules;
  int default_fec_controllers = 0;
  int video_send_stops = 0;

 private:
  std::unique_ptr<VexoGlobalConfig> global_;
  std::unique_ptr<TaskQueueFactory> task_queue_factory_;
  rtc::scoped_refptr<internal::AudioState> audio_state_;
  CallStreamFactories factories_;
  std::unique_ptr<internal::Call> call_;
};

// An RTP packet of `ssrc`; `extensions` names the ids the caller writes.
inline rtc::CopyOnWriteBuffer RtpBytes(uint32_t ssrc, uint16_t sequence_number,
                                       size_t payload_size = 100, uint8_t payload_type = 96) {
  // Builds a bare RTP packet with no header extensions. The timestamp advances 960 per sequence
  // number (sequence 3 gives 2880), and the payload bytes count 0, 1, 2… wrapping after 255.
  RtpPacket packet;
  packet.SetPayloadType(payload_type);
  packet.SetSequenceNumber(sequence_number);
  packet.SetTimestamp(sequence_number * 960u);
  packet.SetSsrc(ssrc);
  uint8_t* payload = packet.AllocatePayload(payload_size);
  for (size_t i = 0; i < payload_size; ++i) payload[i] = static_cast<uint8_t>(i);
  return packet.Buffer();
}

// A minimal compound-RTCP receiver report (packet type 201) from `ssrc`.
inline rtc::CopyOnWriteBuffer RtcpReceiverReport(uint32_t ssrc) {
  // An 8-byte RTCP header: 0x80 is version 2 with no padding and zero report blocks, 201 is the
  // receiver-report type, and a length field of 1 means (1 + 1) × 4 = 8 bytes in total. The sender
  // SSRC follows in big-endian order.
  const uint8_t bytes[8] = {0x80,
                            201,
                            0,
                            1,
                            static_cast<uint8_t>(ssrc >> 24),
                            static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8),
                            static_cast<uint8_t>(ssrc)};
  return rtc::CopyOnWriteBuffer(bytes, sizeof(bytes));
}

}  // namespace call_test
}  // namespace vrtc

#endif  // CALL_TEST_CALL_TEST_FAKES_H_
