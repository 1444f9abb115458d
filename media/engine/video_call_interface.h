// rtcmedia::VideoCallInterface: what the video media channel's stream holders
// need of the call they work for: creating and destroying the video send and
// receive streams and the FlexFEC, RS-FEC and RQ-FEC receive streams from
// their configuration records, the video streams' own operations, and the
// call-wide statistics.
//
// The holders are written against this interface so that they can be
// exercised against recording fakes (media/engine/test/recording_video_call.h)
// until the video streams themselves exist; an adapter to vrtc::Call then
// joins the two, as voice_call_adapter does for the voice side.
//
//   rtcmedia::VideoSendStreamInterface* stream =
//       video_call->CreateVideoSendStream(config, encoder_config);
//   stream->UpdateActiveSimulcastLayers({true, false, true});
//   stream->ReconfigureVideoEncoder(new_encoder_config);
//   video_call->DestroyVideoSendStream(stream);
//
// Every operation runs on the worker thread, except the active-layer callback,
// which the encoder side calls on its own thread.
#ifndef MEDIA_ENGINE_VIDEO_CALL_INTERFACE_H_
#define MEDIA_ENGINE_VIDEO_CALL_INTERFACE_H_

#include <stdint.h>

#include <functional>
#include <vector>

#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/video_encoder_config.h"
#include "call/call.h"
#include "call/flexfec_receive_stream.h"
#include "call/rtp_packet_sink_interface.h"
#include "call/video_receive_stream.h"
#include "call/video_send_stream.h"

namespace vrtc {
class FrameDecryptorInterface;
class FrameTransformerInterface;
class DecoderStatsFeedback;
class RecordableEncodedFrame;
class VideoFrame;
class VideoPauseStatusObserver;
}  // namespace vrtc

namespace rtcmedia {

// What the send side needs beside the configuration records: whether fewer
// layers are active than configured, and the track's pause-status observer.
struct VideoSendStreamExtras {
  bool not_all_layers_active = false;
  vrtc::VideoPauseStatusObserver* pause_status_observer = nullptr;
};

// The degradation preference the system adds beyond BALANCED: the encoder
// falls back from simulcast to one stream under load.
constexpr vrtc::DegradationPreference kDegradationSimulcastFallback =
    vrtc::DegradationPreference::ADAPT_LAYERS;

// One video send stream of the call.
class VideoSendStreamInterface {
 public:
  // One flag per layer: starts, stops or reshapes sending.
  virtual void UpdateActiveSimulcastLayers(const std::vector<bool>& active_layers) = 0;
  // Called from the encoder side when the quality controller changes the
  // active layers; an empty function removes it.
  using ActiveLayersCallback = std::function<void(const std::vector<bool>&)>;
  virtual void SetActiveLayersCallback(ActiveLayersCallback callback) = 0;
  virtual void Stop() = 0;
  // Null source: detach.
  virtual void SetSource(rtc::VideoSourceInterface<vrtc::VideoFrame>* source,
                         vrtc::DegradationPreference preference) = 0;
  virtual void ReconfigureVideoEncoder(vrtc::VideoEncoderConfig config) = 0;
  virtual vrtc::VideoSendStream::Stats GetStats() = 0;

 protected:
  virtual ~VideoSendStreamInterface() = default;
};

// What the encoded-frame recording of a receive stream consists of; moved
// from an old stream to its replacement.
using VideoRecordingState = vrtc::VideoReceiveStream::RecordingState;

// One video receive stream of the call.
class VideoReceiveStreamInterface {
 public:
  virtual void Start() = 0;
  virtual vrtc::VideoReceiveStream::Stats GetStats(bool log_and_reset) const = 0;
  // The FEC receive streams see every packet of the stream.
  virtual void AddSecondarySink(vrtc::RtpPacketSinkInterface* sink) = 0;
  virtual void RemoveSecondarySink(const vrtc::RtpPacketSinkInterface* sink) = 0;
  // Null clears.
  virtual void SetRSfecStream(vrtc::RSfecReceiveStream* stream) = 0;
  virtual void SetRQfecStream(vrtc::RQfecReceiveStream* stream) = 0;
  virtual bool SetBaseMinimumPlayoutDelayMs(int delay_ms) = 0;
  virtual int GetBaseMinimumPlayoutDelayMs() const = 0;
  // Installs `state` and returns the previous one.
  virtual VideoRecordingState SetAndGetRecordingState(VideoRecordingState state,
                                                      bool generate_key_frame) = 0;
  virtual void SetFrameDecryptor(rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor) = 0;
  virtual void SetFrameDecodedObserver(rtc::scoped_refptr<vrtc::DecoderStatsFeedback> observer) = 0;
  virtual void SetDepacketizerToDecoderFrameTransformer(
      rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) = 0;

 protected:
  virtual ~VideoReceiveStreamInterface() = default;
};

class VideoCallInterface {
 public:
  virtual ~VideoCallInterface() = default;

  // The call owns each stream until the matching destroy.
  virtual VideoSendStreamInterface* CreateVideoSendStream(
      const vrtc::VideoSendStream::Config& config,
      const vrtc::VideoEncoderConfig& encoder_config,
      const VideoSendStreamExtras& extras) = 0;
  virtual void DestroyVideoSendStream(VideoSendStreamInterface* stream) = 0;
  virtual VideoReceiveStreamInterface* CreateVideoReceiveStream(
      const vrtc::VideoReceiveStream::Config& config) = 0;
  virtual void DestroyVideoReceiveStream(VideoReceiveStreamInterface* stream) = 0;

  virtual vrtc::FlexfecReceiveStream* CreateFlexfecReceiveStream(
      const vrtc::FlexfecReceiveStream::Config& config) = 0;
  virtual void DestroyFlexfecReceiveStream(vrtc::FlexfecReceiveStream* stream) = 0;
  virtual vrtc::RSfecReceiveStream* CreateRSfecReceiveStream(
      const vrtc::FlexfecReceiveStream::Config& config) = 0;
  virtual void DestroyRSfecReceiveStream(vrtc::RSfecReceiveStream* stream) = 0;
  virtual vrtc::RQfecReceiveStream* CreateRQfecReceiveStream(
      const vrtc::FlexfecReceiveStream::Config& config) = 0;
  virtual void DestroyRQfecReceiveStream(vrtc::RQfecReceiveStream* stream) = 0;

  virtual vrtc::Call::Stats GetStats() = 0;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VIDEO_CALL_INTERFACE_H_
