// rtcmedia::BaseChannel and its kinds: the object that joins one media
// channel of the media engine (voice, video or RTP data) to the RTP transport
// of one negotiated media section. Every packet the media channel sends goes
// through the channel's send path to the network thread; every RTP packet the
// transport's demultiplexer assigns to the section goes through its receive
// path to the worker thread. The kinds apply negotiated descriptions to their
// media channel and decide when it may send and play out.
//
//   // On the worker thread, through the channel manager:
//   rtcmedia::VoiceChannel* voice = manager.CreateVoiceChannel(
//       call, media_config, rtp_transport, vrtc::MediaTransportConfig(), signaling_thread,
//       "audio", /*srtp_required=*/true, crypto_options, &ssrc_generator, audio_options);
//   std::string error;
//   voice->SetLocalContent(offer_audio, vrtc::SdpType::kOffer, &error);
//   voice->SetRemoteContent(answer_audio, vrtc::SdpType::kAnswer, &error);
//   voice->Enable(true);
//
// Three threads, none owned: the worker thread (media channel, descriptions,
// send and receive state), the network thread (transport, send path,
// writability) and the signalling thread (notifications to the owner). The
// network thread never blocks on the worker thread.
#ifndef PC_CHANNEL_H_
#define PC_CHANNEL_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/crypto/crypto_options.h"
#include "api/jsep.h"
#include "api/media_types.h"
#include "api/rtp_parameters.h"
#include "api/transport/media_transport_config.h"
#include "media/base/first_frame_callback.h"
#include "media/base/media_channel.h"
#include "media/base/stream_params.h"
#include "pc/rtp_transceiver_direction.h"
#include "pc/rtp_transport_internal.h"
#include "pc/session_description.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/network/sent_packet.h"
#include "rtc_base/network_route.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/run_rate_limited.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/unique_id_generator.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace rtcmedia {

class FirstPacketDetector;

// What the peer connection sees of a channel.
class ChannelInterface {
 public:
  virtual MediaType GetMediaType() const = 0;
  virtual MediaChannel* GetMediaChannel() const = 0;
  virtual const std::string& GetTransportName() const = 0;
  virtual const std::string& GetContentName() const = 0;
  virtual bool IsEnabled() const = 0;
  // Always true; any thread.
  virtual bool Enable(bool enable) = 0;
  // Any thread; run on the worker thread. `error_desc` may be null.
  virtual bool SetLocalContent(const MediaContentDescription* content, vrtc::SdpType type,
                               std::string* error_desc) = 0;
  // `stream_flag` marks every remote stream (video: whether it takes part in
  // synchronisation).
  virtual bool SetRemoteContent(const MediaContentDescription* content, vrtc::SdpType type,
                                std::string* error_desc, bool stream_flag = true) = 0;
  virtual const std::vector<StreamParams>& GetLocalStreams() const = 0;
  virtual const std::vector<StreamParams>& GetRemoteStreams() const = 0;
  // Any thread; rebinds the channel to `rtp_transport` (null unbinds).
  virtual bool SetRtpTransport(vrtc::RtpTransportInternal* rtp_transport) = 0;

 protected:
  virtual ~ChannelInterface() = default;
};

class BaseChannel : public ChannelInterface,
                    public rtc::MessageHandler,
                    public sigslot::has_slots<sigslot::single_threaded>,
                    public MediaChannel::NetworkInterface,
                    public MediaChannelOwner,
                    public vrtc::RtpPacketSinkInterface {
 public:
  // Ids of the messages the channel posts to itself; the kinds use 3 to 10.
  enum : uint32_t {
    MSG_SEND_RTP_PACKET = 1,
    MSG_SEND_RTCP_PACKET = 2,
    MSG_READYTOSENDDATA = 3,
    MSG_DATARECEIVED = 4,
    MSG_FIRST_PACKET_RECEIVED = 5,
    MSG_FIRST_KEY_FRAME_COMPLETE = 6,
    MSG_FIRST_FRAME_DECODED = 7,
    MSG_FIRST_FRAME_CAPTURE = 8,
    MSG_FIRST_FRAME_ENCODED = 9,
    MSG_FIRST_PACKET_SENT = 10,
  };

  // On the worker thread. Takes `media_channel` over.
  BaseChannel(rtc::Thread* worker_thread, rtc::Thread* network_thread,
              rtc::Thread* signaling_thread, std::unique_ptr<MediaChannel> media_channel,
              const std::string& content_name, bool srtp_required,
              const vrtc::CryptoOptions& crypto_options,
              rtc::UniqueRandomIdGenerator* ssrc_generator);
  ~BaseChannel() override;
  BaseChannel(const BaseChannel&) = delete;
  BaseChannel& operator=(const BaseChannel&) = delete;

  // Worker thread, once, right after construction.
  virtual void Init_w(vrtc::RtpTransportInternal* rtp_transport,
                      const vrtc::MediaTransportConfig& media_transport_config);
  // Worker thread; the kinds' destructors call it before the base goes.
  void Deinit();

  rtc::Thread* worker_thread() const { return worker_thread_; }
  rtc::Thread* network_thread() const { return network_thread_; }
  rtc::Thread* signaling_thread() const { return signaling_thread_; }
  vrtc::RtpTransportInternal* rtp_transport() const { return rtp_transport_; }
  bool writable() const { return writable_; }
  bool srtp_active() const;
  // A copy, for tests and diagnostics (worker thread).
  vrtc::DemuxCriteria demux_criteria() const { return demuxer_criteria_; }

  // ChannelInterface.
  MediaChannel* GetMediaChannel() const override { return media_channel_.get(); }
  const std::string& GetTransportName() const override { return transport_name_; }
  const std::string& GetContentName() const override { return content_name_; }
  bool IsEnabled() const override { return enabled_; }
  bool Enable(bool enable) override;
  bool SetLocalContent(const MediaContentDescription* content, vrtc::SdpType type,
                       std::string* error_desc) override;
  bool SetRemoteContent(const MediaContentDescription* content, vrtc::SdpType type,
                        std::string* error_desc, bool stream_flag = true) override;
  const std::vector<StreamParams>& GetLocalStreams() const override { return local_streams_; }
  const std::vector<StreamParams>& GetRemoteStreams() const override { return remote_streams_; }
  bool SetRtpTransport(vrtc::RtpTransportInternal* rtp_transport) override;

  // MediaChannel::NetworkInterface: the send path, from any thread.
  bool SendPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) override;
  bool SendRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) override;
  int SetOption(SocketType type, rtc::Socket::Option opt, int value) override;

  // vrtc::RtpPacketSinkInterface: the receive path, on the network thread.
  void OnRtpPacket(const vrtc::RtpPacketReceived& packet) override;

  void OnMessage(rtc::Message* msg) override;

  // Called by the media channels: a send stream with `ssrcs` was added
  // (`record` true) or one was removed (false).
  void RecordSendStreamForFirstFrame(const std::vector<uint32_t>& ssrcs, bool record) override;

  // Route changes from a media transport.
  virtual void OnNetworkRouteChanged(absl::optional<rtc::NetworkRoute> network_route);

  // Emitted on the worker thread for every packet the transport reports sent.
  sigslot::signal<const rtc::SentPacket&> SignalPacketSent;
  // Emitted on the network thread for every RTP packet received, before it
  // is handed on (the connection's receive watchdog listens).
  sigslot::signal<> SignalRtpPacketReceived;

 protected:
  virtual void ApplyMediaSendRecvState_w() = 0;
  virtual bool SetLocalContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                                 std::string* error_desc) = 0;
  virtual bool SetRemoteContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                                  std::string* error_desc, bool stream_flag) = 0;
  // Network thread, at the start of every send; the voice and video kinds
  // report first packets.
  virtual void DetectFirstPacketSent(bool rtcp, const rtc::CopyOnWriteBuffer& packet,
                                     const rtc::PacketOptions& options);

  // Shared by the kinds (worker thread).
  std::vector<vrtc::RtpExtension> FilterHeaderExtensionsForTransport(
      const std::vector<vrtc::RtpExtension>& extensions) const;
  void UpdateRtpHeaderExtensionMap(const std::vector<vrtc::RtpExtension>& extensions);
  bool RegisterRtpDemuxerSink();
  void AddDemuxPayloadType(int payload_type);
  void ClearDemuxPayloadTypes();
  bool CanReceiveMedia_w() const;
  bool IsReadyToSendMedia_w() const;
  // Network thread: schedules ApplyMediaSendRecvState_w on the worker thread.
  void UpdateMediaSendRecvState();
  bool ApplyLocalStreams_w(const std::vector<StreamParams>& streams, vrtc::SdpType type,
                           std::string* error_desc);
  bool UpdateRemoteStreams_w(const std::vector<StreamParams>& streams, vrtc::SdpType type,
                             std::string* error_desc);
  void set_local_direction(vrtc::RtpTransceiverDirection direction) {
    local_direction_ = direction;
  }
  void set_remote_direction(vrtc::RtpTransceiverDirection direction) {
    remote_direction_ = direction;
  }

  // Held while the switch and the detector are used.
  std::recursive_mutex first_frame_mutex_;
  std::unique_ptr<FirstPacketDetector> packet_detector_;
  bool first_frame_switch_ = false;

 private:
  struct SendPacketMessageData;

  bool SendPacketOnNetwork(bool rtcp, rtc::CopyOnWriteBuffer* packet,
                           const rtc::PacketOptions& options);
  void DisconnectFromRtpTransport();
  void OnTransportReadyToSend(bool ready);
  void OnTransportWritableState(bool writable);
  void OnTransportRouteChanged(absl::optional<rtc::NetworkRoute> network_route);
  void SignalSentPacket_n(const rtc::SentPacket& sent_packet);
  void MarkWritable_n();
  void MarkNotWritable_n();
  void FlushRtcpMessages_n();
  void LogSendRates(int64_t now_ms);

  rtc::Thread* const worker_thread_;
  rtc::Thread* const network_thread_;
  rtc::Thread* const signaling_thread_;
  rtc::AsyncInvoker invoker_;
  const std::string content_name_;
  std::string transport_name_;
  vrtc::RtpTransportInternal* rtp_transport_ = nullptr;
  vrtc::MediaTransportConfig media_transport_config_;
  std::vector<std::pair<rtc::Socket::Option, int>> socket_options_;
  std::vector<std::pair<rtc::Socket::Option, int>> rtcp_socket_options_;
  bool writable_ = false;
  bool was_ever_writable_ = false;
  const bool srtp_required_;
  const vrtc::CryptoOptions crypto_options_;
  std::unique_ptr<MediaChannel> media_channel_;
  bool enabled_ = false;
  std::vector<StreamParams> local_streams_;
  std::vector<StreamParams> remote_streams_;
  vrtc::RtpTransceiverDirection local_direction_ = vrtc::RtpTransceiverDirection::kInactive;
  vrtc::RtpTransceiverDirection remote_direction_ = vrtc::RtpTransceiverDirection::kInactive;
  vrtc::DemuxCriteria demuxer_criteria_;
  rtc::UniqueRandomIdGenerator* const ssrc_generator_;
  rtc::RateLimitedRuns send_rate_log_runs_;
  // Bytes handed to the send path (RTP) and bytes the transport took.
  vrtc::RateStatistics send_input_rate_;
  vrtc::RateStatistics send_output_rate_;
};

// The message posted to the signalling thread for a first-frame moment.
struct FirstPacketMessageData : public rtc::MessageData {
  FirstPacketMessageData(uint32_t ssrc, int64_t abs_tm) : ssrc(ssrc), abs_tm(abs_tm) {}
  uint32_t ssrc;
  int64_t abs_tm;
};

class VoiceChannel : public BaseChannel,
                     public AudioFirstFrameReceivedCallback,
                     public AudioFirstFrameSentCallback {
 public:
  VoiceChannel(rtc::Thread* worker_thread, rtc::Thread* network_thread,
               rtc::Thread* signaling_thread, std::unique_ptr<VoiceMediaChannel> media_channel,
               const std::string& content_name, bool srtp_required,
               const vrtc::CryptoOptions& crypto_options,
               rtc::UniqueRandomIdGenerator* ssrc_generator);
  ~VoiceChannel() override;

  VoiceMediaChannel* media_channel() const {
    return static_cast<VoiceMediaChannel*>(BaseChannel::GetMediaChannel());
  }
  MediaType GetMediaType() const override { return MEDIA_TYPE_AUDIO; }

  // Not owned; null: nobody listens. Set on the signalling thread.
  void SetAudioFirstFrameReceivedObserver(AudioFirstFrameReceivedCallback* observer) {
    audio_received_observer_ = observer;
  }
  void SetAudioFirstFrameSentObserver(AudioFirstFrameSentCallback* observer) {
    audio_sent_observer_ = observer;
  }

  // From the media channel, on its thread.
  void OnAudioFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnAudioFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  AudioFirstFrameReceivedCallback* audio_first_frame_received() override { return this; }
  // From a media transport: reports nothing to the observer.
  virtual void OnFirstAudioPacketReceived(int64_t channel_id);

  void OnMessage(rtc::Message* msg) override;

 protected:
  void ApplyMediaSendRecvState_w() override;
  bool SetLocalContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                         std::string* error_desc) override;
  bool SetRemoteContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                          std::string* error_desc, bool stream_flag) override;
  void DetectFirstPacketSent(bool rtcp, const rtc::CopyOnWriteBuffer& packet,
                             const rtc::PacketOptions& options) override;

 private:
  AudioSendParameters last_send_params_;
  AudioRecvParameters last_recv_params_;
  AudioFirstFrameReceivedCallback* audio_received_observer_ = nullptr;
  AudioFirstFrameSentCallback* audio_sent_observer_ = nullptr;
};

class VideoChannel : public BaseChannel,
                     public VideoFirstFrameReceivedCallback,
                     public VideoFirstFrameSentCallback {
 public:
  VideoChannel(rtc::Thread* worker_thread, rtc::Thread* network_thread,
               rtc::Thread* signaling_thread, std::unique_ptr<VideoMediaChannel> media_channel,
               const std::string& content_name, bool srtp_required,
               const vrtc::CryptoOptions& crypto_options,
               rtc::UniqueRandomIdGenerator* ssrc_generator);
  ~VideoChannel() override;

  VideoMediaChannel* media_channel() const {
    return static_cast<VideoMediaChannel*>(BaseChannel::GetMediaChannel());
  }
  MediaType GetMediaType() const override { return MEDIA_TYPE_VIDEO; }

  // Any thread; runs on the worker thread.
  void FillBitrateInfo(BandwidthEstimationInfo* bwe_info);

  void SetVideoFirstFrameReceivedObserver(VideoFirstFrameReceivedCallback* observer) {
    video_received_observer_ = observer;
  }
  void SetVideoFirstFrameSentObserver(VideoFirstFrameSentCallback* observer) {
    video_sent_observer_ = observer;
  }

  void OnVideoFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstKeyPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstKeyFrameComplete(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFramePreDecode(void* source, int64_t abs_tm) override;
  void OnVideoFirstFrameDecoded(void* source, int64_t abs_tm) override;
  void OnVideoFirstFrameCapture(void* source, int64_t abs_tm) override;
  void OnVideoFirstFramePreEncode(void* source, int64_t abs_tm) override;
  void OnVideoFirstFrameEncoded(void* source, int64_t abs_tm) override;
  void OnVideoFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFrameSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  VideoFirstFrameReceivedCallback* video_first_frame_received() override { return this; }
  VideoFirstFrameSentCallback* video_first_frame_sent() override { return this; }

  void OnMessage(rtc::Message* msg) override;

 protected:
  void ApplyMediaSendRecvState_w() override;
  bool SetLocalContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                         std::string* error_desc) override;
  bool SetRemoteContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                          std::string* error_desc, bool stream_flag) override;
  void DetectFirstPacketSent(bool rtcp, const rtc::CopyOnWriteBuffer& packet,
                             const rtc::PacketOptions& options) override;

 private:
  VideoSendParameters last_send_params_;
  VideoRecvParameters last_recv_params_;
  VideoFirstFrameReceivedCallback* video_received_observer_ = nullptr;
  VideoFirstFrameSentCallback* video_sent_observer_ = nullptr;
};

class RtpDataChannel : public BaseChannel {
 public:
  RtpDataChannel(rtc::Thread* worker_thread, rtc::Thread* network_thread,
                 rtc::Thread* signaling_thread, std::unique_ptr<DataMediaChannel> media_channel,
                 const std::string& content_name, bool srtp_required,
                 const vrtc::CryptoOptions& crypto_options,
                 rtc::UniqueRandomIdGenerator* ssrc_generator);
  ~RtpDataChannel() override;

  void Init_w(vrtc::RtpTransportInternal* rtp_transport,
              const vrtc::MediaTransportConfig& media_transport_config) override;

  DataMediaChannel* media_channel() const {
    return static_cast<DataMediaChannel*>(BaseChannel::GetMediaChannel());
  }
  MediaType GetMediaType() const override { return MEDIA_TYPE_DATA; }

  // Any thread; blocks until the worker thread has run the media channel's
  // send.
  virtual bool SendData(const SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                        SendDataResult* result);
  // Signalling thread.
  bool ready_to_send_data() const { return ready_to_send_data_; }

  // Both emitted on the signalling thread.
  sigslot::signal<const ReceiveDataParams&, const rtc::CopyOnWriteBuffer&> SignalDataReceived;
  sigslot::signal<bool> SignalReadyToSendData;

  void OnMessage(rtc::Message* msg) override;

 protected:
  void ApplyMediaSendRecvState_w() override;
  bool SetLocalContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                         std::string* error_desc) override;
  bool SetRemoteContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                          std::string* error_desc, bool stream_flag) override;

 private:
  struct DataReceivedMessageData;

  bool CheckDataChannelType(const MediaContentDescription* content, std::string* error_desc) const;
  void OnDataReceived(const ReceiveDataParams& params, const char* data, size_t len);
  void OnDataChannelReadyToSend(bool writable);

  bool ready_to_send_data_ = false;
  DataSendParameters last_send_params_;
  DataRecvParameters last_recv_params_;
};

}  // namespace rtcmedia

#endif  // PC_CHANNEL_H_
