// Recording stand-ins for the media side of the channels, until the voice and
// video engines exist: voice, video and data media channels that keep every
// parameter, stream, state change and received packet they are given, a
// media engine with fixture codec lists, and an RTP transport whose
// writability, SRTP state and answers the test sets.
//
//   rtcmedia::FakeMediaEngine* engine = ...;   // owned by the channel manager
//   rtcmedia::VoiceChannel* voice = manager.CreateVoiceChannel(...);
//   auto* media = static_cast<rtcmedia::FakeVoiceMediaChannel*>(voice->media_channel());
//   EXPECT_TRUE(media->playout());
//   EXPECT_EQ(media->send_streams().size(), 1u);
//
//   rtcmedia::FakeRtpTransport transport("audio");
//   transport.SetWritable(true);             // emits SignalWritableChanged
//   ... channel sends ...
//   EXPECT_EQ(transport.sent_rtp().size(), 1u);
//
// Parameters and streams are read on the worker thread (or after it has gone
// quiet); received packets, sent packets and state flags may be read from
// any thread.
#ifndef PC_CHANNEL_FAKES_FOR_TESTING_H_
#define PC_CHANNEL_FAKES_FOR_TESTING_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/call/audio_sink.h"
#include "media/base/media_channel.h"
#include "media/base/media_engine.h"
#include "media/base/rtp_data_engine.h"
#include "pc/rtp_transport_internal.h"

namespace rtcmedia {

// One received packet as the media channel saw it.
struct ReceivedPacketRecord {
  // The packet's bytes, copied when the packet was received.
  std::string bytes;
  // The time passed to OnPacketReceived, kept as given.
  int64_t packet_time_us;
};

// The stream and packet bookkeeping the three fakes share.
class MediaChannelRecorder {
 public:
  // Each list getter returns a copy made under mutex_.
  std::vector<StreamParams> send_streams() const;
  std::vector<StreamParams> recv_streams() const;
  std::vector<ReceivedPacketRecord> received_packets() const;
  size_t received_packet_count() const;
  // Written by OnReadyToSend, and atomic so any thread can poll it.
  bool ready_to_send() const { return ready_to_send_.load(); }
  // How many times ResetUnsignaledRecvStream was called. Not atomic, so read it on the worker
  // thread or once that thread has gone quiet.
  int reset_unsignaled_count() const { return reset_unsignaled_count_; }
  // Returns a reference to an unlocked list, one entry per OnNetworkRouteChanged call. Read it
  // only once calls have stopped.
  const std::vector<std::string>& route_changes() const { return route_changes_; }

  // Answers for the next calls.
  void set_fail_add_send_stream(bool fail) { fail_add_send_stream_ = fail; }
  // Each flag stays set until cleared. While it is set, the matching call returns false and leaves
  // the stream lists unchanged.
  void set_fail_remove_send_stream(bool fail) { fail_remove_send_stream_ = fail; }
  void set_fail_add_recv_stream(bool fail) { fail_add_recv_stream_ = fail; }
  void set_fail_remove_recv_stream(bool fail) { fail_remove_recv_stream_ = fail; }
  // Refused parameter calls are still counted by the channels that keep a counter.
  void set_fail_send_params(bool fail) { fail_send_params_ = fail; }
  void set_fail_recv_params(bool fail) { fail_recv_params_ = fail; }

 protected:
  // Shared by the three fakes' overrides: the bool selects the send side or the receive side.
  void RecordPacket(const rtc::CopyOnWriteBuffer& packet, int64_t packet_time_us);
  bool AddStream(bool send, const StreamParams& sp);
  bool RemoveStream(bool send, uint32_t ssrc);

  // Mutable so that the const getters can lock. It guards the stream lists and the received
  // packets.
  mutable std::mutex mutex_;
  std::vector<StreamParams> send_streams_;
  std::vector<StreamParams> recv_streams_;
  std::vector<ReceivedPacketRecord> received_;
  // Atomic because OnReadyToSend and the readers may run on different threads.
  std::atomic<bool> ready_to_send_{false};
  int reset_unsignaled_count_ = 0;
  std::vector<std::string> route_changes_;
  bool fail_add_send_stream_ = false;
  bool fail_remove_send_stream_ = false;
  bool fail_add_recv_stream_ = false;
  bool fail_remove_recv_stream_ = false;
  bool fail_send_params_ = false;
  bool fail_recv_params_ = false;
};

// The fake voice channel. Stream calls go to the recorder, packets are recorded, parameters are
// kept as last accepted, and playout and sending are flags any thread can read.
class FakeVoiceMediaChannel : public VoiceMediaChannel, public MediaChannelRecorder {
 public:
  FakeVoiceMediaChannel() = default;
  explicit FakeVoiceMediaChannel(const MediaConfig& config) : VoiceMediaChannel(config) {}

  // Sends through the owning channel's network interface.
  bool SendRtpForTesting(rtc::CopyOnWriteBuffer packet);
  // Sends RTCP the same way SendRtpForTesting sends RTP.
  bool SendRtcpForTesting(rtc::CopyOnWriteBuffer packet);

  // References to the last accepted parameters, or default-constructed ones if none has been
  // accepted yet.
  const AudioSendParameters& send_params() const { return send_params_; }
  const AudioRecvParameters& recv_params() const { return recv_params_; }
  int send_params_calls() const { return send_params_calls_; }
  int recv_params_calls() const { return recv_params_calls_; }
  // Both follow the last SetPlayout and SetSend call, and start false.
  bool playout() const { return playout_.load(); }
  bool sending() const { return sending_.load(); }

  MediaType media_type() const override { return MEDIA_TYPE_AUDIO; }
  void OnPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override;
  // Stores into the recorder's atomic flag.
  void OnReadyToSend(bool ready) override { ready_to_send_ = ready; }
  void OnNetworkRouteChanged(const std::string& transport_name,
                             const rtc::NetworkRoute& network_route) override;
  bool AddSendStream(const StreamParams& sp) override { return AddStream(true, sp); }
  bool RemoveSendStream(uint32_t ssrc) override { return RemoveStream(true, ssrc); }
  bool AddRecvStream(const StreamParams& sp) override { return AddStream(false, sp); }
  bool RemoveRecvStream(uint32_t ssrc) override { return RemoveStream(false, ssrc); }
  // Only counts; no stream list changes.
  void ResetUnsignaledRecvStream() override { ++reset_unsignaled_count_; }
  vrtc::E2eDelayInfo GetE2EDelay(uint32_t ssrc) override;
  // Stream ids are ignored.
  void SetStreamId(uint32_t, const std::string&) override {}
  vrtc::RtpParameters GetRtpSendParameters(uint32_t ssrc) const override;
  vrtc::RTCError SetRtpSendParameters(uint32_t ssrc, const vrtc::RtpParameters& parameters) override;
  // Accepts any delay and reports none set.
  bool SetBaseMinimumPlayoutDelayMs(uint32_t, int) override { return true; }
  absl::optional<int> GetBaseMinimumPlayoutDelayMs(uint32_t) const override {
    return absl::nullopt;
  }
  bool SetSendParameters(const AudioSendParameters& params) override;
  bool SetRecvParameters(const AudioRecvParameters& params) override;
  vrtc::RtpParameters GetRtpReceiveParameters(uint32_t ssrc) const override;
  // Accepted but not stored, so GetRtpReceiveParameters still returns defaults.
  bool SetRtpReceiveParameters(uint32_t, const vrtc::RtpParameters&) override { return true; }
  void SetPlayout(bool playout) override { playout_ = playout; }
  void SetSend(bool send) override { sending_ = send; }
  // Accepted with no effect on any recorded state.
  bool SetAudioSend(uint32_t, bool, const AudioOptions*, AudioSource*) override { return true; }
  bool SetOutputVolume(uint32_t, double) override { return true; }
  // DTMF is never available: both calls return false.
  bool CanInsertDtmf() override { return false; }
  bool InsertDtmf(uint32_t, int, int) override { return false; }
  // The info is left untouched, yet the call reports success.
  bool GetStats(VoiceMediaInfo*) override { return true; }
  vrtc::VEXOAudioLevel GetAudioLevelBySSrc(uint32_t ssrc, bool is_send) override;
  void SetRawAudioSink(uint32_t ssrc, std::unique_ptr<vrtc::AudioSinkInterface> sink) override;
  std::vector<vrtc::RtpSource> GetSources(uint32_t ssrc) const override;

 private:
  // Replaced only by successful SetSendParameters calls.
  AudioSendParameters send_params_;
  AudioRecvParameters recv_params_;
  int send_params_calls_ = 0;
  int recv_params_calls_ = 0;
  std::atomic<bool> playout_{false};
  std::atomic<bool> sending_{false};
  // Raw sinks by SSRC, owned as the engine's channel would own them: a
  // replaced or cleared sink is destroyed at once, the rest with the channel.
  std::map<uint32_t, std::unique_ptr<vrtc::AudioSinkInterface>> raw_sinks_;
};

// The video counterpart of the voice fake, with a failing SetSend option and a counter for
// bitrate-info requests.
class FakeVideoMediaChannel : public VideoMediaChannel, public MediaChannelRecorder {
 public:
  FakeVideoMediaChannel() = default;
  explicit FakeVideoMediaChannel(const MediaConfig& config) : VideoMediaChannel(config) {}

  bool SendRtpForTesting(rtc::CopyOnWriteBuffer packet);
  bool SendRtcpForTesting(rtc::CopyOnWriteBuffer packet);

  const VideoSendParameters& send_params() const { return send_params_; }
  const VideoRecvParameters& recv_params() const { return recv_params_; }
  int send_params_calls() const { return send_params_calls_; }
  int recv_params_calls() const { return recv_params_calls_; }
  bool sending() const { return sending_.load(); }
  // While set, SetSend returns false and the sending flag stays as it was.
  void set_fail_set_send(bool fail) { fail_set_send_ = fail; }

  MediaType media_type() const override { return MEDIA_TYPE_VIDEO; }
  void OnPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override;
  void OnReadyToSend(bool ready) override { ready_to_send_ = ready; }
  void OnNetworkRouteChanged(const std::string& transport_name,
                             const rtc::NetworkRoute& network_route) override;
  bool AddSendStream(const StreamParams& sp) override { return AddStream(true, sp); }
  bool RemoveSendStream(uint32_t ssrc) override { return RemoveStream(true, ssrc); }
  bool AddRecvStream(const StreamParams& sp) override { return AddStream(false, sp); }
  bool RemoveRecvStream(uint32_t ssrc) override { return RemoveStream(false, ssrc); }
  void ResetUnsignaledRecvStream() override { ++reset_unsignaled_count_; }
  vrtc::E2eDelayInfo GetE2EDelay(uint32_t ssrc) override;
  void SetStreamId(uint32_t, const std::string&) override {}
  vrtc::RtpParameters GetRtpSendParameters(uint32_t ssrc) const override;
  vrtc::RTCError SetRtpSendParameters(uint32_t ssrc, const vrtc::RtpParameters& parameters) override;
  bool SetBaseMinimumPlayoutDelayMs(uint32_t, int) override { return true; }
  absl::optional<int> GetBaseMinimumPlayoutDelayMs(uint32_t) const override {
    return absl::nullopt;
  }
  bool SetSendParameters(const VideoSendParameters& params) override;
  bool SetRecvParameters(const VideoRecvParameters& params) override;
  vrtc::RtpParameters GetRtpReceiveParameters(uint32_t ssrc) const override;
  bool SetRtpReceiveParameters(uint32_t, const vrtc::RtpParameters&) override { return true; }
  bool GetSendCodec(VideoCodec* send_codec) override;
  bool SetSend(bool send) override;
  // Gives no pause observer for any SSRC or source.
  vrtc::VideoPauseStatusObserver* SetVideoSend(
      uint32_t, const VideoOptions*, rtc::VideoSourceInterface<vrtc::VideoFrame>*) override {
    return nullptr;
  }
  bool SetSink(uint32_t, rtc::VideoSinkInterface<vrtc::VideoFrame>*) override { return true; }
  // Only counts calls; the info is left untouched.
  void FillBitrateInfo(BandwidthEstimationInfo*) override { ++fill_bitrate_calls_; }
  bool GetStats(VideoMediaInfo*) override { return true; }
  std::vector<vrtc::RtpSource> GetSources(uint32_t ssrc) const override;
  // Key-frame, layer, pause and recording calls below are all accepted and ignored.
  void RequestKeyFrame(uint32_t) override {}
  void ConsumerPauseOrResume(uint32_t, bool) override {}
  void SetConsumerIsScreen(uint32_t, bool) override {}
  void ChangeLayer(uint32_t, int) override {}
  void SetRecordableEncodedFrameCallback(
      uint32_t, std::function<void(const vrtc::RecordableEncodedFrame&)>) override {}
  void ClearRecordableEncodedFrameCallback(uint32_t) override {}
  void GenerateKeyFrame(uint32_t) override {}
  // No RTP video sender for any SSRC.
  vrtc::RtpVideoSenderInterface* GetRtpVideoSender(uint32_t) override { return nullptr; }

  // Number of FillBitrateInfo calls, not atomic.
  int fill_bitrate_calls() const { return fill_bitrate_calls_; }

 private:
  VideoSendParameters send_params_;
  VideoRecvParameters recv_params_;
  int send_params_calls_ = 0;
  int recv_params_calls_ = 0;
  std::atomic<bool> sending_{false};
  // Checked only by SetSend.
  bool fail_set_send_ = false;
  int fill_bitrate_calls_ = 0;
};

// The data counterpart: same stream and packet recording, plus the payloads given to SendData.
class FakeDataMediaChannel : public DataMediaChannel, public MediaChannelRecorder {
 public:
  FakeDataMediaChannel() = default;
  explicit FakeDataMediaChannel(const MediaConfig& config) : DataMediaChannel(config) {}

  const DataSendParameters& send_params() const { return send_params_; }
  const DataRecvParameters& recv_params() const { return recv_params_; }
  int send_params_calls() const { return send_params_calls_; }
  // Start false and follow SetSend and SetReceive, which never fail.
  bool sending() const { return sending_.load(); }
  bool receiving() const { return receiving_.load(); }
  // The payloads handed to SendData.
  std::vector<std::string> sent_data() const;

  void OnPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override;
  void OnReadyToSend(bool ready) override { ready_to_send_ = ready; }
  bool AddSendStream(const StreamParams& sp) override { return AddStream(true, sp); }
  bool RemoveSendStream(uint32_t ssrc) override { return RemoveStream(true, ssrc); }
  bool AddRecvStream(const StreamParams& sp) override { return AddStream(false, sp); }
  bool RemoveRecvStream(uint32_t ssrc) override { return RemoveStream(false, ssrc); }
  void ResetUnsignaledRecvStream() override { ++reset_unsignaled_count_; }
  bool SetSendParameters(const DataSendParameters& params) override;
  bool SetRecvParameters(const DataRecvParameters& params) override;
  bool SetSend(bool send) override;
  bool SetReceive(bool receive) override;
  // Records the payload every time; the return value follows sending().
  bool SendData(const SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                SendDataResult* result) override;

 private:
  DataSendParameters send_params_;
  DataRecvParameters recv_params_;
  int send_params_calls_ = 0;
  std::atomic<bool> sending_{false};
  std::atomic<bool> receiving_{false};
  // Guarded by the recorder's mutex_.
  std::vector<std::string> sent_data_;
};

// Codec fixtures: opus 111, PCMU 0; VP8 96 with rtx 97, H264 98, red 116,
// ulpfec 117, flexfec-03 118, rs-fec 119, rq-fec 120 (with rtx 121 when
// `with_upper_case_rtx`, named "RTX").
std::vector<AudioCodec> FakeAudioCodecs();
// Without the flag, the list ends at rq-fec 120.
std::vector<VideoCodec> FakeVideoCodecs(bool with_upper_case_rtx = false);

// A voice engine with one fixed codec list, a count of Init calls, and an echo-dump state that
// tests can inspect.
class FakeVoiceEngine : public VoiceEngineInterface {
 public:
  FakeVoiceEngine();
  ~FakeVoiceEngine() override;

  // Only counts; Init can be called any number of times.
  void Init() override { ++init_calls_; }
  rtc::scoped_refptr<vrtc::AudioState> GetAudioState() const override;
  // A FakeVoiceMediaChannel; null when `fail_create` was set.
  VoiceMediaChannel* CreateMediaChannel(vrtc::Call* call, const MediaConfig& config,
                                        const AudioOptions& options,
                                        const vrtc::CryptoOptions& crypto_options) override;
  // Send and receive return the same list, FakeAudioCodecs().
  const std::vector<AudioCodec>& send_codecs() const override { return codecs_; }
  const std::vector<AudioCodec>& recv_codecs() const override { return codecs_; }
  std::vector<vrtc::RtpHeaderExtensionCapability> GetRtpHeaderExtensions() const override;
  bool StartAecDump(FILE* file, int64_t max_size_bytes) override;
  // Clears the running flag and keeps the last size limit.
  void StopAecDump() override { aec_dump_running_ = false; }
  rtc::scoped_refptr<vrtc::AudioProcessing> GetAudioProcessing() const override;
  rtc::scoped_refptr<vrtc::AudioDeviceModule> GetAudioDeviceModule() const override;

  // While set, CreateMediaChannel returns null.
  void set_fail_create(bool fail) { fail_create_ = fail; }
  int init_calls() const { return init_calls_; }
  bool aec_dump_running() const { return aec_dump_running_; }
  int64_t aec_dump_max_size() const { return aec_dump_max_size_; }

 private:
  std::vector<AudioCodec> codecs_;
  bool fail_create_ = false;
  int init_calls_ = 0;
  bool aec_dump_running_ = false;
  // The size passed to the last StartAecDump.
  int64_t aec_dump_max_size_ = 0;
};

class FakeVideoEngine : public VideoEngineInterface {
 public:
  // Defaults to FakeVideoCodecs() without the upper-case RTX.
  explicit FakeVideoEngine(std::vector<VideoCodec> codecs = FakeVideoCodecs());
  ~FakeVideoEngine() override;

  VideoMediaChannel* CreateMediaChannel(
      vrtc::Call* call, const MediaConfig& config, const VideoOptions& options,
      const vrtc::CryptoOptions& crypto_options,
      vrtc::VideoBitrateAllocatorFactory* video_bitrate_allocator_factory) override;
  // Returns a copy of the list given at construction.
  std::vector<VideoCodec> codecs() const override { return codecs_; }
  std::vector<vrtc::RtpHeaderExtensionCapability> GetRtpHeaderExtensions() const override;

  // While set, CreateMediaChannel returns null.
  void set_fail_create(bool fail) { fail_create_ = fail; }

 private:
  std::vector<VideoCodec> codecs_;
  bool fail_create_ = false;
};

// A media engine of one fake voice and one fake video engine. `destroyed`
// (when given) is set when the engine goes, on the thread it goes on.
class FakeMediaEngine : public CompositeMediaEngine {
 public:
  // The chosen codecs go to the video engine; voice always gets FakeAudioCodecs.
  explicit FakeMediaEngine(std::vector<VideoCodec> video_codecs = FakeVideoCodecs());
  ~FakeMediaEngine() override;

  // The casts hold because the constructor always builds these two fake types.
  FakeVoiceEngine* fake_voice() { return static_cast<FakeVoiceEngine*>(voice()); }
  FakeVideoEngine* fake_video() { return static_cast<FakeVideoEngine*>(video()); }
  void set_init_result(bool result) { init_result_ = result; }
  // Stores the pointer without owning it; pass null to stop reporting.
  void set_destroyed_flag(std::atomic<const void*>* thread_of_destruction) {
    thread_of_destruction_ = thread_of_destruction;
  }
  // Runs the base Init, then returns init_result_.
  bool Init() override;

 private:
  // True unless a test changes it.
  bool init_result_ = true;
  std::atomic<const void*>* thread_of_destruction_ = nullptr;
};

// The RTP data engine's codecs, with fake data media channels.
class FakeDataEngine : public DataEngineInterface {
 public:
  FakeDataEngine();
  ~FakeDataEngine() override;
  DataMediaChannel* CreateChannel(const MediaConfig& config) override;
  // The list copied from the RTP data engine at construction.
  const std::vector<RtpDataCodec>& data_codecs() override { return codecs_; }
  void set_fail_create(bool fail) { fail_create_ = fail; }

 private:
  std::vector<RtpDataCodec> codecs_;
  bool fail_create_ = false;
};

// An RTP transport whose states the test sets and which records what it is
// asked to send. Network thread, as the real ones; the sent lists may be read
// from any thread.
class FakeRtpTransport : public vrtc::RtpTransportInternal {
 public:
  // The name is returned unchanged by GetTransportName.
  explicit FakeRtpTransport(const std::string& name) : name_(name) {}

  // Both emit the matching signal.
  void SetWritable(bool writable);
  void SetReadyToSend(bool ready);
  // Unlike the two setters above, SRTP and RTCP-mux changes emit no signal.
  void SetSrtpActive(bool active) { srtp_active_ = active; }
  void SetRtcpMux(bool enabled) { rtcp_mux_ = enabled; }
  // While false, registrations are counted but refused.
  void set_register_result(bool result) { register_result_ = result; }
  // While false, TransmitRtp and TransmitRtcp record nothing and return false.
  void set_transmit_result(bool result) { transmit_result_ = result; }

  std::vector<std::string> sent_rtp() const;
  std::vector<std::string> sent_rtcp() const;
  std::vector<int> transmit_flags() const;
  // References to unlocked lists in call order. Read them on the network thread or once it is
  // quiet.
  const std::vector<std::pair<rtc::Socket::Option, int>>& rtp_options() const {
    return rtp_options_;
  }
  const std::vector<std::pair<rtc::Socket::Option, int>>& rtcp_options() const {
    return rtcp_options_;
  }
  // The last registration, and how many there were.
  vrtc::DemuxCriteria criteria() const;
  // The last accepted sink, or null before any registration and after a matching RemoveDemuxSink.
  // Read without the lock.
  vrtc::RtpPacketSinkInterface* sink() const { return sink_; }
  // Counts refused registrations as well as accepted ones.
  int register_calls() const { return register_calls_; }
  const std::vector<vrtc::RtpExtension>& header_extensions() const { return header_extensions_; }

  // Writes the same flag as SetRtcpMux, with no signal.
  void EnableRtcpMux(bool enable) override { rtcp_mux_ = enable; }
  const std::string& GetTransportName() const override { return name_; }
  int SetRtpSocketOption(rtc::Socket::Option opt, int value) override;
  int SetRtcpSocketOption(rtc::Socket::Option opt, int value) override;
  bool IsRtcpMuxEnabled() const override { return rtcp_mux_; }
  bool IsReadyForSending() const override { return ready_to_send_; }
  void ForwardAdapterInfo(const rtc::AdapterInfo&) override {}
  // The RTCP argument is ignored: one flag answers for both.
  bool IsWritableFor(bool) const override { return writable_; }
  bool TransmitRtp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                   int flags) override;
  bool TransmitRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                    int flags) override;
  // Keeps a copy of the last extension list given.
  void UpdateRtpHeaderExtensionMap(const std::vector<vrtc::RtpExtension>& header_extensions) override {
    header_extensions_ = header_extensions;
  }
  bool IsSrtpActive() const override { return srtp_active_; }
  bool RegisterRtpDemuxerSink(const vrtc::DemuxCriteria& criteria,
                              vrtc::RtpPacketSinkInterface* sink) override;
  bool RemoveDemuxSink(const vrtc::RtpPacketSinkInterface* sink) override;

 private:
  const std::string name_;
  // The transport starts neither writable nor ready, so sends fail until the test sets these.
  bool writable_ = false;
  bool ready_to_send_ = false;
  bool srtp_active_ = false;
  // RTCP mux starts enabled.
  bool rtcp_mux_ = true;
  bool register_result_ = true;
  // Transmits succeed unless a test turns this off.
  bool transmit_result_ = true;
  // Guards the sent lists, the flags, the criteria, the sink and the registration count.
  mutable std::mutex mutex_;
  std::vector<std::string> sent_rtp_;
  std::vector<std::string> sent_rtcp_;
  // One flags entry per accepted transmit, RTP and RTCP interleaved in call order.
  std::vector<int> flags_;
  std::vector<std::pair<rtc::Socket::Option, int>> rtp_options_;
  std::vector<std::pair<rtc::Socket::Option, int>> rtcp_options_;
  vrtc::DemuxCriteria criteria_;
  vrtc::RtpPacketSinkInterface* sink_ = nullptr;
  int register_calls_ = 0;
  std::vector<vrtc::RtpExtension> header_extensions_;
};

}  // namespace rtcmedia

#endif  // PC_CHANNEL_FAKES_FOR_TESTING_H_
