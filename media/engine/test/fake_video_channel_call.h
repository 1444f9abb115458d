// A recording stand-in for the call a video media channel works for: the
// stream fakes of FakeVideoCall, plus a packet receiver that answers like the
// call's (delivered when a live receive stream has the packet's SSRC as
// remote or RTX SSRC, packet error below 12 bytes, else unknown SSRC) and
// records every delivery, the SDP bitrate limits, network state, route and
// overhead, and every consumer operation on a call stream. Also fake video
// encoder and decoder factories with a fixed format list.
//
//   rtcmedia::FakeVideoChannelCall call;
//   std::unique_ptr<rtcmedia::VrtcVideoChannel> channel(engine.CreateMediaChannel(&call, ...));
//   channel->OnPacketReceived(packet, 0);
//   EXPECT_EQ(2u, call.deliveries.size());   // unknown SSRC, then re-delivered
#ifndef MEDIA_ENGINE_TEST_FAKE_VIDEO_CHANNEL_CALL_H_
#define MEDIA_ENGINE_TEST_FAKE_VIDEO_CHANNEL_CALL_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "media/engine/test/fake_video_call.h"
#include "media/engine/video_channel_call.h"

namespace rtcmedia {

// Answers GetSupportedFormats with the formats given at construction, in order; QueryVideoEncoder
// returns a default CodecInfo and CreateVideoEncoder returns null for any format.
class FakeVideoEncoderFactory : public vrtc::VideoEncoderFactory {
 public:
  explicit FakeVideoEncoderFactory(std::vector<vrtc::SdpVideoFormat> formats)
      : formats_(std::move(formats)) {}
  std::vector<vrtc::SdpVideoFormat> GetSupportedFormats() const override { return formats_; }
  CodecInfo QueryVideoEncoder(const vrtc::SdpVideoFormat&) const override { return {}; }
  std::unique_ptr<vrtc::VideoEncoder> CreateVideoEncoder(const vrtc::SdpVideoFormat&) override {
    return nullptr;
  }

 private:
  const std::vector<vrtc::SdpVideoFormat> formats_;
};

// Supports no formats and returns a null decoder for any format asked for.
class FakeVideoDecoderFactory : public vrtc::VideoDecoderFactory {
 public:
  std::vector<vrtc::SdpVideoFormat> GetSupportedFormats() const override { return {}; }
  std::unique_ptr<vrtc::VideoDecoder> CreateVideoDecoder(const vrtc::SdpVideoFormat&) override {
    return nullptr;
  }
};

// streams() returns this object, so stream calls go to the FakeVideoCall base; DeliverPacket
// matches packets against that base's receive_streams.
class FakeVideoChannelCall : public FakeVideoCall, public VideoChannelCall {
 public:
  // One entry per DeliverPacket call. ssrc stays 0 when the packet is shorter than 12 bytes and no
  // SSRC could be read.
  struct Delivery {
    uint32_t ssrc = 0;
    size_t size = 0;
    int64_t packet_time_us = 0;
    DeliveryStatus status = DeliveryStatus::kOk;
  };
  // value is the layer for ChangeLayer, 1 or 0 for the two boolean calls, and 0 for the others.
  struct ConsumerOp {
    const VideoReceiveStreamInterface* stream;
    std::string what;
    int value;
  };

  VideoCallInterface* streams() override { return this; }
  bool VideoStreamsAvailable() const override { return video_streams_available; }

  // Reads the SSRC big-endian from bytes 8 to 11, where an RTP fixed header keeps it. For example,
  // bytes 00 00 04 D2 give SSRC 1234. Any receive stream with 1234 as remote SSRC, or as a nonzero
  // RTX SSRC, makes the answer kOk.
  DeliveryStatus DeliverPacket(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override {
    Delivery delivery;
    delivery.size = packet.size();
    delivery.packet_time_us = packet_time_us;
    // Too short for the SSRC: the packet is recorded as a packet error and forced_status is not
    // applied.
    if (packet.size() < 12) {
      delivery.status = DeliveryStatus::kPacketError;
    } else {
      const uint8_t* d = packet.cdata();
      delivery.ssrc = (uint32_t{d[8]} << 24) | (uint32_t{d[9]} << 16) | (uint32_t{d[10]} << 8) | d[11];
      delivery.status = DeliveryStatus::kUnknownSsrc;
      for (const FakeVideoReceiveStream* stream : receive_streams) {
        // The nonzero check keeps an RTX SSRC of 0 from matching a packet whose SSRC is 0. A
        // remote_ssrc of 0 can still match it.
        if (stream->config.rtp.remote_ssrc == delivery.ssrc ||
            (stream->config.rtp.rtx_ssrc != 0 && stream->config.rtp.rtx_ssrc == delivery.ssrc)) {
          delivery.status = DeliveryStatus::kOk;
        }
      }
      // Only an unknown-SSRC answer is overridden. Packets that match a stream stay kOk even when
      // forced_status is set.
      if (delivery.status == DeliveryStatus::kUnknownSsrc && forced_status) {
        delivery.status = *forced_status;
      }
    }
    // Every call is recorded, errors included, before the status is returned.
    deliveries.push_back(delivery);
    return delivery.status;
  }
  void SetSdpBitrateParameters(const vrtc::BitrateConstraints& constraints) override {
    sdp_bitrates.push_back(constraints);
  }
  void SignalNetworkState(bool up) override { network_states.push_back(up); }
  void OnNetworkRouteChanged(const std::string& transport_name,
                             const rtc::NetworkRoute&) override {
    route_changes.push_back(transport_name);
  }
  void OnTransportOverheadChanged(int overhead) override { overheads.push_back(overhead); }

  // Records the call, then answers with whatever the test put in sources.
  std::vector<vrtc::RtpSource> GetSources(VideoReceiveStreamInterface* stream) override {
    Record(stream, "GetSources", 0);
    return sources;
  }
  void RequestKeyFrame(VideoReceiveStreamInterface* stream) override {
    Record(stream, "RequestKeyFrame", 0);
  }
  void GenerateKeyFrame(VideoReceiveStreamInterface* stream) override {
    Record(stream, "GenerateKeyFrame", 0);
  }
  void ChangeLayer(VideoReceiveStreamInterface* stream, int layer) override {
    Record(stream, "ChangeLayer", layer);
  }
  void ConsumerPauseOrResume(VideoReceiveStreamInterface* stream, bool pause) override {
    Record(stream, "ConsumerPauseOrResume", pause ? 1 : 0);
  }
  void SetConsumerIsScreen(VideoReceiveStreamInterface* stream, bool is_screen) override {
    Record(stream, "SetConsumerIsScreen", is_screen ? 1 : 0);
  }
  vrtc::E2eDelayInfo GetE2EDelay(VideoReceiveStreamInterface* stream) override {
    Record(stream, "GetE2EDelay", 0);
    return e2e_delay;
  }
  void SetStreamId(VideoReceiveStreamInterface* stream, const std::string& id) override {
    // The id is folded into the recorded name and the value is 0, so tests compare strings such as
    // "SetStreamId:abc".
    Record(stream, "SetStreamId:" + id, 0);
  }
  // Only counts calls; neither the stream nor the observer is kept.
  void SetEncoderStatsObserver(VideoSendStreamInterface*,
                               rtc::scoped_refptr<vrtc::EncoderStatsFeedback>) override {
    ++encoder_stats_observers_set;
  }
  void SetSceneChangeObserver(VideoSendStreamInterface*,
                              rtc::scoped_refptr<vrtc::SceneChangeFeedback>) override {
    ++scene_change_observers_set;
  }
  // Always null, so callers get no RTP sender from this call.
  vrtc::RtpVideoSenderInterface* GetRtpVideoSender(VideoSendStreamInterface*) override {
    return nullptr;
  }

  // Deliveries of unknown SSRCs answer this instead, when set.
  absl::optional<DeliveryStatus> forced_status;
  // What VideoStreamsAvailable reports; a test clears it to make stream use unavailable.
  bool video_streams_available = true;
  std::vector<Delivery> deliveries;
  std::vector<vrtc::BitrateConstraints> sdp_bitrates;
  std::vector<bool> network_states;
  std::vector<std::string> route_changes;
  std::vector<int> overheads;
  // Consumer calls on receive streams, in the order they were made, with the stream pointer as
  // passed.
  std::vector<ConsumerOp> consumer_ops;
  std::vector<vrtc::RtpSource> sources;
  vrtc::E2eDelayInfo e2e_delay;
  int encoder_stats_observers_set = 0;
  int scene_change_observers_set = 0;

 private:
  // Shared by every consumer operation above, so consumer_ops keeps one ordered log across all of
  // them.
  void Record(const VideoReceiveStreamInterface* stream, const std::string& what, int value) {
    consumer_ops.push_back({stream, what, value});
  }
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_TEST_FAKE_VIDEO_CHANNEL_CALL_H_
