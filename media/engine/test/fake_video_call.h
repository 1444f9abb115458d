// A recording stand-in for the call a video media channel works for, until
// the call's video streams exist: send streams that remember their
// configuration, every active-layer update, stop, source (with its
// degradation preference) and encoder reconfiguration and answer scripted
// statistics; receive streams that remember their configuration, secondary
// sinks, FEC stream references, playout delay and recording state; FEC
// receive streams with a settable bitrate; and a call that counts every
// creation and destruction.
//
//   rtcmedia::FakeVideoCall call;
//   rtcmedia::VrtcVideoSendStream stream(&call, ...);
//   EXPECT_EQ(1, call.send_streams_created);
//   rtcmedia::FakeVideoSendStream* sent = call.send_streams.back();
//   sent->stats.media_bitrate_bps = 500000;   // what GetStats answers
#ifndef MEDIA_ENGINE_TEST_FAKE_VIDEO_CALL_H_
#define MEDIA_ENGINE_TEST_FAKE_VIDEO_CALL_H_

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "api/frame_transformer_interface.h"
#include "api/rtp_receiver_interface.h"
#include "media/engine/video_call_interface.h"

namespace rtcmedia {

// Records each call into public fields that tests read or preset. GetStats answers with whatever
// `stats` holds.
class FakeVideoSendStream : public VideoSendStreamInterface {
 public:
  // `call_reconfigurations` is an optional counter shared with the creating call. It is null when
  // the stream is built directly, and it must outlive the stream.
  FakeVideoSendStream(const vrtc::VideoSendStream::Config& config,
                      const vrtc::VideoEncoderConfig& encoder_config,
                      const VideoSendStreamExtras& extras,
                      int* call_reconfigurations = nullptr)
      : config(config),
        encoder_config(encoder_config),
        extras(extras),
        call_reconfigurations_(call_reconfigurations) {}
  ~FakeVideoSendStream() override = default;

  // Appends rather than overwrites, so a test sees every update in order.
  void UpdateActiveSimulcastLayers(const std::vector<bool>& active_layers) override {
    active_layer_updates.push_back(active_layers);
  }
  void SetActiveLayersCallback(ActiveLayersCallback callback) override {
    active_layers_callback = std::move(callback);
  }
  void Stop() override { ++stops; }
  // Stores the source pointer without owning it. The preference is appended on every call, a null
  // source included.
  void SetSource(rtc::VideoSourceInterface<vrtc::VideoFrame>* new_source,
                 vrtc::DegradationPreference preference) override {
    source = new_source;
    source_changes.push_back(preference);
  }
  // Counts on the stream and, when present, on the call. The call's count survives the stream's
  // destruction. Only encoder_config changes, since `config` is const.
  void ReconfigureVideoEncoder(vrtc::VideoEncoderConfig new_config) override {
    ++reconfigurations;
    if (call_reconfigurations_ != nullptr) ++*call_reconfigurations_;
    encoder_config = std::move(new_config);
  }
  vrtc::VideoSendStream::Stats GetStats() override { return stats; }

  const vrtc::VideoSendStream::Config config;
  vrtc::VideoEncoderConfig encoder_config;
  const VideoSendStreamExtras extras;
  std::vector<std::vector<bool>> active_layer_updates;
  // Stored but never invoked here. A test calls it to simulate the stream reporting layers.
  ActiveLayersCallback active_layers_callback;
  int stops = 0;
  rtc::VideoSourceInterface<vrtc::VideoFrame>* source = nullptr;
  std::vector<vrtc::DegradationPreference> source_changes;
  int reconfigurations = 0;
  vrtc::VideoSendStream::Stats stats;

 private:
  int* const call_reconfigurations_;
};

// Records each call for tests. GetStats returns the preset `stats`.
class FakeVideoReceiveStream : public VideoReceiveStreamInterface {
 public:
  explicit FakeVideoReceiveStream(const vrtc::VideoReceiveStream::Config& config) : config(config) {}
  ~FakeVideoReceiveStream() override = default;

  void Start() override { ++starts; }
  // GetStats is const, so the flag it records is mutable and holds the value from the latest call.
  vrtc::VideoReceiveStream::Stats GetStats(bool log_and_reset) const override {
    last_stats_flag = log_and_reset;
    return stats;
  }
  void AddSecondarySink(vrtc::RtpPacketSinkInterface* sink) override { sinks.push_back(sink); }
  void RemoveSecondarySink(const vrtc::RtpPacketSinkInterface* sink) override {
    // Removes every copy of the pointer, so a sink added twice is gone after one removal.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  }
  void SetRSfecStream(vrtc::RSfecReceiveStream* stream) override { rsfec = stream; }
  void SetRQfecStream(vrtc::RQfecReceiveStream* stream) override { rqfec = stream; }
  // Accepts any value, negative included, and always reports success.
  bool SetBaseMinimumPlayoutDelayMs(int delay_ms) override {
    base_minimum_playout_delay_ms = delay_ms;
    return true;
  }
  int GetBaseMinimumPlayoutDelayMs() const override { return base_minimum_playout_delay_ms; }
  VideoRecordingState SetAndGetRecordingState(VideoRecordingState state,
                                              bool generate_key_frame) override {
    key_frame_requested_with_state = generate_key_frame;
    // Stores the new state and returns the old one. The first call returns a default-constructed
    // VideoRecordingState.
    std::swap(state, recording_state);
    return state;
  }
  void SetFrameDecryptor(rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor) override {
    frame_decryptor = decryptor;
  }
  void SetFrameDecodedObserver(rtc::scoped_refptr<vrtc::DecoderStatsFeedback> observer) override {
    frame_decoded_observer = observer;
  }
  void SetDepacketizerToDecoderFrameTransformer(
      rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) override {
    frame_transformer = transformer;
  }

  const vrtc::VideoReceiveStream::Config config;
  int starts = 0;
  mutable bool last_stats_flag = false;
  vrtc::VideoReceiveStream::Stats stats;
  std::vector<vrtc::RtpPacketSinkInterface*> sinks;
  vrtc::RSfecReceiveStream* rsfec = nullptr;
  vrtc::RQfecReceiveStream* rqfec = nullptr;
  int base_minimum_playout_delay_ms = 0;
  VideoRecordingState recording_state;
  bool key_frame_requested_with_state = false;
  rtc::scoped_refptr<vrtc::FrameDecryptorInterface> frame_decryptor;
  rtc::scoped_refptr<vrtc::DecoderStatsFeedback> frame_decoded_observer;
  rtc::scoped_refptr<vrtc::FrameTransformerInterface> frame_transformer;
};

// One fake for the three FEC kinds: FlexFEC uses the base operations only.
class FakeFecReceiveStream : public vrtc::RQfecReceiveStream {
 public:
  explicit FakeFecReceiveStream(const Config& config) : config(config) {}
  // Packets are dropped. packets_received changes only when a test sets it.
  void OnRtpPacket(const vrtc::RtpPacketReceived&) override {}
  Stats GetStats() const override {
    Stats stats;
    stats.bitrate_bps = bitrate_bps;
    stats.packets_received = packets_received;
    return stats;
  }
  const Config& GetConfig() const override { return config; }
  uint32_t GetRemoteSsrc() const override { return config.remote_ssrc; }
  // Ignores the window and flag and returns the preset bitrate_bps.
  uint32_t GetBitrateInWindow(int64_t, bool) const override { return bitrate_bps; }

  const Config config;
  uint32_t bitrate_bps = 0;
  uint64_t packets_received = 0;
};

// Owns every stream it creates through unique_ptr and exposes raw pointers in the public vectors.
// Destroying a stream deletes it, so any pointer to it a test kept dangles afterwards.
class FakeVideoCall : public VideoCallInterface {
 public:
  ~FakeVideoCall() override = default;

  VideoSendStreamInterface* CreateVideoSendStream(const vrtc::VideoSendStream::Config& config,
                                                  const vrtc::VideoEncoderConfig& encoder_config,
                                                  const VideoSendStreamExtras& extras) override {
    ++send_streams_created;
    // Passes &send_reconfigurations so reconfigurations on every stream add up in one call-wide
    // counter.
    owned_send_.push_back(std::make_unique<FakeVideoSendStream>(config, encoder_config, extras,
                                                                &send_reconfigurations));
    send_streams.push_back(owned_send_.back().get());
    return owned_send_.back().get();
  }
  void DestroyVideoSendStream(VideoSendStreamInterface* stream) override {
    // The counter rises even when the stream is not one of this call's. In that case Erase and the
    // remove find nothing.
    ++send_streams_destroyed;
    Erase(&owned_send_, stream);
    send_streams.erase(std::remove(send_streams.begin(), send_streams.end(), stream),
                       send_streams.end());
  }
  VideoReceiveStreamInterface* CreateVideoReceiveStream(
      const vrtc::VideoReceiveStream::Config& config) override {
    // Refuses before counting, so receive_streams_created stays unchanged for a refused request.
    if (fail_receive_streams) return nullptr;
    ++receive_streams_created;
    owned_receive_.push_back(std::make_unique<FakeVideoReceiveStream>(config));
    receive_streams.push_back(owned_receive_.back().get());
    return owned_receive_.back().get();
  }
  void DestroyVideoReceiveStream(VideoReceiveStreamInterface* stream) override {
    ++receive_streams_destroyed;
    Erase(&owned_receive_, stream);
    receive_streams.erase(std::remove(receive_streams.begin(), receive_streams.end(), stream),
                          receive_streams.end());
  }

  vrtc::FlexfecReceiveStream* CreateFlexfecReceiveStream(
      const vrtc::FlexfecReceiveStream::Config& config) override {
    ++flexfec_created;
    // All three FEC kinds share one list, `fec_streams`, and CreateFec. Only their counters
    // differ.
    return CreateFec(config);
  }
  void DestroyFlexfecReceiveStream(vrtc::FlexfecReceiveStream* stream) override {
    ++flexfec_destroyed;
    DestroyFec(stream);
  }
  vrtc::RSfecReceiveStream* CreateRSfecReceiveStream(
      const vrtc::FlexfecReceiveStream::Config& config) override {
    ++rsfec_created;
    return CreateFec(config);
  }
  void DestroyRSfecReceiveStream(vrtc::RSfecReceiveStream* stream) override {
    ++rsfec_destroyed;
    DestroyFec(stream);
  }
  vrtc::RQfecReceiveStream* CreateRQfecReceiveStream(
      const vrtc::FlexfecReceiveStream::Config& config) override {
    ++rqfec_created;
    return CreateFec(config);
  }
  void DestroyRQfecReceiveStream(vrtc::RQfecReceiveStream* stream) override {
    ++rqfec_destroyed;
    DestroyFec(stream);
  }

  // Returns the preset call_stats.
  vrtc::Call::Stats GetStats() override { return call_stats; }

  // Streams alive now, in creation order.
  std::vector<FakeVideoSendStream*> send_streams;
  std::vector<FakeVideoReceiveStream*> receive_streams;
  std::vector<FakeFecReceiveStream*> fec_streams;
  int send_streams_created = 0;
  int send_streams_destroyed = 0;
  // Encoder reconfigurations of every send stream, destroyed ones included.
  int send_reconfigurations = 0;
  int receive_streams_created = 0;
  // Set: video receive streams are refused (the call answers null).
  bool fail_receive_streams = false;
  int receive_streams_destroyed = 0;
  int flexfec_created = 0;
  int flexfec_destroyed = 0;
  int rsfec_created = 0;
  int rsfec_destroyed = 0;
  int rqfec_created = 0;
  int rqfec_destroyed = 0;
  vrtc::Call::Stats call_stats;

 private:
  // Matches by converting each owned pointer to the interface type `U*` the caller holds, so the
  // comparison uses the same base-class address. A match is deleted when its unique_ptr is erased.
  template <typename T, typename U>
  static void Erase(std::vector<std::unique_ptr<T>>* owned, U* stream) {
    owned->erase(std::remove_if(owned->begin(), owned->end(),
                                [stream](const std::unique_ptr<T>& p) {
                                  return static_cast<U*>(p.get()) == stream;
                                }),
                 owned->end());
  }
  // Returns the fake, which the public Create methods hand out as the requested FEC interface
  // pointer.
  FakeFecReceiveStream* CreateFec(const vrtc::FlexfecReceiveStream::Config& config) {
    owned_fec_.push_back(std::make_unique<FakeFecReceiveStream>(config));
    fec_streams.push_back(owned_fec_.back().get());
    return owned_fec_.back().get();
  }
  void DestroyFec(vrtc::FlexfecReceiveStream* stream) {
    // Drops the raw pointer from the public list before Erase deletes the object.
    fec_streams.erase(std::remove_if(fec_streams.begin(), fec_streams.end(),
                                     [stream](FakeFecReceiveStream* p) {
                                       return static_cast<vrtc::FlexfecReceiveStream*>(p) == stream;
                                     }),
                      fec_streams.end());
    Erase(&owned_fec_, stream);
  }

  // Destroying the call deletes any streams still alive.
  std::vector<std::unique_ptr<FakeVideoSendStream>> owned_send_;
  std::vector<std::unique_ptr<FakeVideoReceiveStream>> owned_receive_;
  std::vector<std::unique_ptr<FakeFecReceiveStream>> owned_fec_;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_TEST_FAKE_VIDEO_CALL_H_
