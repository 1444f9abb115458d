// rtcmedia::VrtcVideoChannel: the video media channel of one video channel of
// a peer connection, the video side's single entry point. It negotiates the
// send and receive codecs (with RTX and the RED/ULPFEC, RS-FEC, RQ-FEC and
// FlexFEC payload types), header-extension ids and bitrate limits; owns one
// send-stream holder per send SSRC and one receive-stream holder per receive
// SSRC; makes a default receive stream for a packet of an unsignalled SSRC;
// sends the call streams' RTP and RTCP through its network interface; and
// forwards the consumer operations (pause, layer, key frame, ...) to the
// call stream named by an SSRC.
//
//   std::unique_ptr<rtcmedia::VrtcVideoChannel> channel(engine.CreateMediaChannel(
//       &video_call, media_config, rtcmedia::VideoOptions(), crypto_options, nullptr));
//   channel->SetInterface(&network, vrtc::MediaTransportConfig());
//   channel->SetSendParameters(send_params);            // VP8 96, rtx 97, ...
//   rtcmedia::StreamParams sp;
//   sp.add_ssrc(1234);
//   channel->AddSendStream(sp);
//   channel->SetSend(true);
//
// Everything runs on the thread that created the channel (the worker
// thread); encoder switch requests and first-frame events come from other
// threads and are re-posted to it.
#ifndef MEDIA_ENGINE_VRTC_VIDEO_MEDIA_CHANNEL_H_
#define MEDIA_ENGINE_VRTC_VIDEO_MEDIA_CHANNEL_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/call/transport.h"
#include "api/crypto/crypto_options.h"
#include "api/rtp_parameters.h"
#include "api/video_codecs/encoder_switch_request_callback.h"
#include "media/base/codec.h"
#include "media/base/first_frame_callback.h"
#include "media/base/media_channel.h"
#include "media/base/media_config.h"
#include "media/base/stream_params.h"
#include "media/base/video_options.h"
#include "media/engine/unknown_ssrc_packet_buffer.h"
#include "media/engine/video_channel_call.h"
#include "media/engine/video_channel_parameters.h"
#include "media/engine/vrtc_video_channel_stats.h"
#include "media/engine/vrtc_video_receive_stream.h"
#include "media/engine/vrtc_video_send_stream.h"
#include "rtc_base/async_invoker.h"

namespace vrtc {
class VideoBitrateAllocatorFactory;

}  // namespace vrtc

namespace rtcmedia {

class VideoFirstFrameReceivedCallback;
class VideoFirstFrameSentCallback;
class VrtcVideoEngine;
class VrtcVideoChannel;

// Decides what happens to a packet of an SSRC no receive stream claims.
class UnsignalledSsrcHandler {
 public:
  enum Action { kDropPacket = 0, kDeliverPacket = 1 };
  virtual ~UnsignalledSsrcHandler() = default;
  virtual Action HandleUnsignalledSsrc(VrtcVideoChannel* channel, uint32_t ssrc) = 0;
};

// Replaces the one default receive stream with one for the new SSRC and
// gives it the default sink and base minimum playout delay.
class DefaultUnsignalledSsrcHandler : public UnsignalledSsrcHandler {
 public:
  Action HandleUnsignalledSsrc(VrtcVideoChannel* channel, uint32_t ssrc) override;
  rtc::VideoSinkInterface<vrtc::VideoFrame>* default_sink() const { return default_sink_; }
  // Hands the sink to the current default stream too.
  void SetDefaultSink(VrtcVideoChannel* channel, rtc::VideoSinkInterface<vrtc::VideoFrame>* sink);

 private:
  rtc::VideoSinkInterface<vrtc::VideoFrame>* default_sink_ = nullptr;
};

class VrtcVideoChannel : public VideoMediaChannel,
                         public vrtc::Transport,
                         public vrtc::EncoderSwitchRequestCallback,
                         public VideoFirstFrameSentCallback,
                         public VideoFirstFrameReceivedCallback {
 public:
  // The holder names the channel uses (the Part's nested names).
  using VrtcVideoSendStream = rtcmedia::VrtcVideoSendStream;
  using VrtcVideoReceiveStream = rtcmedia::VrtcVideoReceiveStream;

  static constexpr size_t kPacketCopyCapacity = 2048;
  static constexpr int kDefaultReceiveBufferBytes = 262144;
  static constexpr int kSendBufferBytes = 65536;
  static constexpr uint32_t kDefaultReceiverReportsSsrc = 1;

  // `call` is borrowed and outlives the channel; `engine` too.
  VrtcVideoChannel(VideoChannelCall* call, const MediaConfig& config, const VideoOptions& options,
                   const vrtc::CryptoOptions& crypto_options,
                   vrtc::VideoBitrateAllocatorFactory* bitrate_allocator_factory,
                   VrtcVideoEngine* engine);
  // The channel owns `call`.
  VrtcVideoChannel(std::unique_ptr<VideoChannelCall> call, const MediaConfig& config,
                   const VideoOptions& options, const vrtc::CryptoOptions& crypto_options,
                   vrtc::VideoBitrateAllocatorFactory* bitrate_allocator_factory,
                   VrtcVideoEngine* engine);
  ~VrtcVideoChannel() override;

  // MediaChannel.
  MediaType media_type() const override { return MEDIA_TYPE_VIDEO; }
  void SetInterface(NetworkInterface* iface,
                    const vrtc::MediaTransportConfig& media_transport_config) override;
  void OnPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override;
  void OnReadyToSend(bool ready) override;
  void OnNetworkRouteChanged(const std::string& transport_name,
                             const rtc::NetworkRoute& network_route) override;
  bool AddSendStream(const StreamParams& sp) override;
  bool RemoveSendStream(uint32_t ssrc) override;
  bool AddRecvStream(const StreamParams& sp) override;
  bool RemoveRecvStream(uint32_t ssrc) override;
  void ResetUnsignaledRecvStream() override;
  vrtc::E2eDelayInfo GetE2EDelay(uint32_t ssrc) override;
  void SetStreamId(uint32_t ssrc, const std::string& stream_id) override;
  void SetFrameEncryptor(uint32_t ssrc,
                         rtc::scoped_refptr<vrtc::FrameEncryptorInterface> encryptor) override;
  void SetEncoderStatsObserver(rtc::scoped_refptr<vrtc::EncoderStatsFeedback> observer) override;
  void SetSceneChangeObserver(rtc::scoped_refptr<vrtc::SceneChangeFeedback> observer) override;
  void SetFrameDecryptor(uint32_t ssrc,
                         rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor) override;
  void SetFrameDecodedObserver(rtc::scoped_refptr<vrtc::DecoderStatsFeedback> observer) override;
  vrtc::RtpParameters GetRtpSendParameters(uint32_t ssrc) const override;
  vrtc::RTCError SetRtpSendParameters(uint32_t ssrc,
                                      const vrtc::RtpParameters& parameters) override;
  void SetEncoderToPacketizerFrameTransformer(
      uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) override;
  void SetDepacketizerToDecoderFrameTransformer(
      uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) override;

  // VideoMediaChannel.
  bool SetSendParameters(const VideoSendParameters& params) override;
  bool SetRecvParameters(const VideoRecvParameters& params) override;
  vrtc::RtpParameters GetRtpReceiveParameters(uint32_t ssrc) const override;
  bool SetRtpReceiveParameters(uint32_t ssrc, const vrtc::RtpParameters& parameters) override;
  bool GetSendCodec(VideoCodec* send_codec) override;
  bool SetSend(bool send) override;
  vrtc::VideoPauseStatusObserver* SetVideoSend(
      uint32_t ssrc, const VideoOptions* options,
      rtc::VideoSourceInterface<vrtc::VideoFrame>* source) override;
  bool SetSink(uint32_t ssrc, rtc::VideoSinkInterface<vrtc::VideoFrame>* sink) override;
  void FillBitrateInfo(BandwidthEstimationInfo* bwe_info) override;
  bool GetStats(VideoMediaInfo* info) override;
  std::vector<vrtc::RtpSource> GetSources(uint32_t ssrc) const override;
  void RequestKeyFrame(uint32_t ssrc) override;
  void ConsumerPauseOrResume(uint32_t ssrc, bool pause) override;
  void SetConsumerIsScreen(uint32_t ssrc, bool is_screen) override;
  void ChangeLayer(uint32_t ssrc, int layer) override;
  void SetRecordableEncodedFrameCallback(
      uint32_t ssrc, std::function<void(const vrtc::RecordableEncodedFrame&)> callback) override;
  void ClearRecordableEncodedFrameCallback(uint32_t ssrc) override;
  void GenerateKeyFrame(uint32_t ssrc) override;
  vrtc::RtpVideoSenderInterface* GetRtpVideoSender(uint32_t ssrc) override;

  // Delayable.
  bool SetBaseMinimumPlayoutDelayMs(uint32_t ssrc, int delay_ms) override;
  absl::optional<int> GetBaseMinimumPlayoutDelayMs(uint32_t ssrc) const override;

  // vrtc::EncoderSwitchRequestCallback: re-posted to the worker thread.
  void RequestEncoderFallback() override;
  void RequestEncoderSwitch(const std::string& codec_name,
                            const absl::optional<std::string>& param,
                            const absl::optional<std::string>& value) override;

  // First-frame events, from capture, encoder and decoder threads: all
  // re-posted to the worker thread, where the owning video channel is read.
  void OnVideoFirstFrameCapture(void* source, int64_t abs_tm) override;
  void OnVideoFirstFramePreEncode(void* source, int64_t abs_tm) override;
  void OnVideoFirstFrameEncoded(void* source, int64_t abs_tm) override;
  void OnVideoFirstPacketSent(void*, uint32_t, int64_t) override {}
  void OnVideoFirstFrameSent(void*, uint32_t, int64_t) override {}
  void OnVideoFirstPacketReceived(void*, uint32_t, int64_t) override {}
  void OnVideoFirstKeyPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstKeyFrameComplete(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFramePreDecode(void* source, int64_t abs_tm) override;
  void OnVideoFirstFrameDecoded(void* source, int64_t abs_tm) override;

  // vrtc::Transport: the call streams' RTP and RTCP out.
  bool SendRtp(const uint8_t* data, size_t len, const vrtc::PacketOptions& options) override;
  bool SendRtcp(const uint8_t* data, size_t len) override;

  // The RTP socket's receive buffer for the text of the trial
  // "VRTC-IncreasedReceivebuffers": one positive decimal integer, else the
  // default (with a warning when the text is not empty).
  static int ReceiveBufferSizeFromTrial(const std::string& text);

  // Inspection, for the owner and tests.
  uint32_t receiver_reports_ssrc() const { return receiver_reports_ssrc_; }
  bool sending() const { return sending_; }
  const absl::optional<CodecSettings>& send_codec() const { return send_codec_; }
  const std::vector<CodecSettings>& negotiated_codecs() const { return negotiated_codecs_; }
  const std::vector<CodecSettings>& recv_codecs() const { return recv_codecs_; }
  const std::vector<vrtc::RtpExtension>& recv_rtp_extensions() const {
    return recv_rtp_extensions_;
  }
  const absl::optional<std::vector<vrtc::RtpExtension>>& send_rtp_extensions() const {
    return send_rtp_extensions_;
  }
  int recv_flexfec_payload_type() const { return recv_flexfec_payload_type_; }
  int recv_rsfec_payload_type() const { return recv_rsfec_payload_type_; }
  int recv_rqfec_payload_type() const { return recv_rqfec_payload_type_; }
  const vrtc::BitrateConstraints& bitrate_config() const { return bitrate_config_; }
  const VideoSendParameters& send_params() const { return send_params_; }
  const std::set<uint32_t>& send_ssrcs() const { return send_ssrcs_; }
  const std::set<uint32_t>& receive_ssrcs() const { return receive_ssrcs_; }
  VrtcVideoSendStream* send_stream(uint32_t ssrc) const;
  VrtcVideoReceiveStream* receive_stream(uint32_t ssrc) const;
  // The first receive stream (in SSRC order) made for an unsignalled SSRC.
  VrtcVideoReceiveStream* default_stream() const;
  const UnknownSsrcPacketBuffer* unknown_ssrc_packet_buffer() const {
    return unknown_ssrc_packet_buffer_.get();
  }
  rtc::Thread* worker_thread() const { return worker_thread_; }

 private:
  friend class DefaultUnsignalledSsrcHandler;

  // `owned_call` by reference: the delegating constructor passes both
  // `owned_call.get()` and the pointer itself, and moving it into a by-value
  // parameter before the other argument is read would leave `call` null.
  VrtcVideoChannel(VideoChannelCall* call, std::unique_ptr<VideoChannelCall>&& owned_call,
                   const MediaConfig& config, const VideoOptions& options,
                   const vrtc::CryptoOptions& crypto_options,
                   vrtc::VideoBitrateAllocatorFactory* bitrate_allocator_factory,
                   VrtcVideoEngine* engine);

  bool GetChangedSendParameters(const VideoSendParameters& params,
                                SendParameterChanges* changes) const;
  void ApplyChangedParams(const SendParameterChanges& changes);
  bool ValidateStreamParams(const StreamParams& sp) const;
  bool AddRecvStream(const StreamParams& sp, bool default_stream);
  void ConfigureReceiverRtp(vrtc::VideoReceiveStream::Config* config,
                            vrtc::FlexfecReceiveStream::Config* flexfec_config,
                            vrtc::FlexfecReceiveStream::Config* rsfec_config,
                            vrtc::FlexfecReceiveStream::Config* rqfec_config,
                            const StreamParams& sp) const;
  void BackfillBufferedPackets(const StreamParams& sp);
  void SetLocalSsrcOnReceiveStreams(uint32_t ssrc);
  // Where the owning channel takes first-frame reports of each kind; null
  // without an owner or when it relays no video reports.
  VideoFirstFrameReceivedCallback* FirstFrameReceivedRelay();
  VideoFirstFrameSentCallback* FirstFrameSentRelay();
  bool IsRtxOrFecPayloadType(int payload_type) const;
  VrtcVideoReceiveStream* FindReceiveStream(uint32_t ssrc) const;
  // The call stream of the receive holder for `ssrc`, or null; logs
  // "[Error] <what> can`t find ssrc:" for an unknown SSRC.
  VideoReceiveStreamInterface* ConsumerStream(uint32_t ssrc, const char* what,
                                              VrtcVideoReceiveStream** holder) const;

  rtc::Thread* const worker_thread_;
  VrtcVideoEngine* const engine_;
  std::unique_ptr<VideoChannelCall> owned_call_;
  VideoChannelCall* const call_;
  const VexoGlobalConfig* const global_config_;
  const bool support_first_frame_callback_;

  uint32_t receiver_reports_ssrc_ = kDefaultReceiverReportsSsrc;
  bool sending_ = false;
  DefaultUnsignalledSsrcHandler default_unsignalled_ssrc_handler_;
  UnsignalledSsrcHandler* const unsignalled_ssrc_handler_;
  int default_recv_base_minimum_delay_ms_ = 0;
  const MediaConfig::Video video_config_;

  std::map<uint32_t, std::unique_ptr<VrtcVideoSendStream>> send_streams_;
  std::map<uint32_t, std::unique_ptr<VrtcVideoReceiveStream>> receive_streams_;
  std::set<uint32_t> send_ssrcs_;
  std::set<uint32_t> receive_ssrcs_;

  absl::optional<CodecSettings> send_codec_;
  std::vector<CodecSettings> negotiated_codecs_;
  absl::optional<std::vector<vrtc::RtpExtension>> send_rtp_extensions_;
  vrtc::VideoEncoderFactory* const encoder_factory_;
  vrtc::VideoDecoderFactory* const decoder_factory_;
  vrtc::VideoBitrateAllocatorFactory* const bitrate_allocator_factory_;
  std::vector<CodecSettings> recv_codecs_;
  std::vector<vrtc::RtpExtension> recv_rtp_extensions_;
  int recv_flexfec_payload_type_ = -1;
  int recv_rsfec_payload_type_ = -1;
  int recv_rqfec_payload_type_ = -1;
  vrtc::BitrateConstraints bitrate_config_;
  VideoSendParameters send_params_;
  const VideoOptions default_send_options_;
  VideoRecvParameters recv_params_;
  VideoStatsLogGate stats_log_gate_;
  const bool discard_unknown_ssrc_packets_;
  StreamParams unsignaled_stream_params_;
  const vrtc::CryptoOptions crypto_options_;
  std::unique_ptr<UnknownSsrcPacketBuffer> unknown_ssrc_packet_buffer_;
  // Last member: destroyed first, so no closure posted by this channel runs
  // on a channel being destroyed.
  rtc::AsyncInvoker invoker_;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VRTC_VIDEO_MEDIA_CHANNEL_H_
