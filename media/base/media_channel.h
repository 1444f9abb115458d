// rtcmedia::MediaChannel: the media engine's side of one negotiated media
// section. The owning channel object of the transport layer hands it
// parameters, streams and received packets, and lends it a network interface
// through which it sends RTP and RTCP and marks its sockets with DSCP.
// Also here: the interfaces of the voice, video and data media channels and
// the send and receive parameter records with their text forms.
//
//   class MyChannel : public rtcmedia::DataMediaChannel { ... };
//   MyChannel channel(media_config);
//   channel.SetInterface(&network, vrtc::MediaTransportConfig());
//   channel.SetPreferredDscp(34);            // applied to RTP, then RTCP
//   rtcmedia::DataSendParameters params;
//   RTC_LOG(LS_INFO) << params.ToString();   // "{codecs: [], extensions: [], ...}"
//
// The network interface, the media transport configuration and the DSCP are
// guarded by the channel's mutex; a send holds it across the interface's
// send, so the interface must not call back into SetInterface.
#ifndef MEDIA_BASE_MEDIA_CHANNEL_H_
#define MEDIA_BASE_MEDIA_CHANNEL_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_options.h"
#include "api/e2e_delay_info.h"
#include "api/media_types.h"
#include "api/rtc_error.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "api/transport/media_transport_config.h"
#include "media/base/codec.h"
#include "media/base/media_config.h"
#include "media/base/send_data_params.h"
#include "media/base/stream_params.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/network_route.h"
#include "rtc_base/packet_options.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket.h"

namespace rtc {
template <typename VideoFrameT>
class VideoSinkInterface;
template <typename VideoFrameT>
class VideoSourceInterface;
}  // namespace rtc

namespace vrtc {
class AudioSinkInterface;
class DecoderStatsFeedback;
class EncoderStatsFeedback;
class FrameDecryptorInterface;
class FrameEncryptorInterface;
class FrameTransformerInterface;
class RecordableEncodedFrame;
class RtpVideoSenderInterface;
class SceneChangeFeedback;
class VideoFrame;
class VideoPauseStatusObserver;
struct RtpSource;
struct VEXOAudioLevel;
}  // namespace vrtc

namespace rtcmedia {

class AudioSource;
class MediaChannelOwner;
struct BandwidthEstimationInfo;
struct VideoMediaInfo;
struct VideoOptions;
struct VoiceMediaInfo;

class MediaChannel : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Implemented by the owning channel object.
  class NetworkInterface {
   public:
    enum SocketType : int32_t { ST_RTP = 0, ST_RTCP = 1 };
    virtual bool SendPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) = 0;
    virtual bool SendRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) = 0;
    virtual int SetOption(SocketType type, rtc::Socket::Option opt, int option) = 0;

   protected:
    virtual ~NetworkInterface() = default;
  };

  explicit MediaChannel(const MediaConfig& config);
  MediaChannel();
  MediaChannel(const MediaChannel&) = delete;
  MediaChannel& operator=(const MediaChannel&) = delete;
  // The interface and the owning channel are borrowed, never deleted.
  ~MediaChannel() override;

  virtual MediaType media_type() const = 0;

  // Stores both and applies the DSCP; null detaches.
  virtual void SetInterface(NetworkInterface* iface,
                            const vrtc::MediaTransportConfig& media_transport_config);
  // The channel that owns this one (pc's BaseChannel), seen only through
  // what a media channel asks of it.
  virtual void SetBaseChannel(MediaChannelOwner* base_channel);
  virtual MediaChannelOwner* GetBaseChannel();

  virtual void OnPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) = 0;
  virtual void OnReadyToSend(bool ready) = 0;
  virtual void OnNetworkRouteChanged(const std::string& transport_name,
                                     const rtc::NetworkRoute& network_route) = 0;
  virtual bool AddSendStream(const StreamParams& sp) = 0;
  virtual bool RemoveSendStream(uint32_t ssrc) = 0;
  virtual bool AddRecvStream(const StreamParams& sp) = 0;
  virtual bool RemoveRecvStream(uint32_t ssrc) = 0;
  virtual void ResetUnsignaledRecvStream() = 0;
  virtual vrtc::E2eDelayInfo GetE2EDelay(uint32_t ssrc) = 0;
  virtual void SetStreamId(uint32_t ssrc, const std::string& stream_id) = 0;
  // The id of the absolute-send-time extension; -1 when not negotiated.
  virtual int GetRtpSendTimeExtnId() const;
  virtual void SetFrameEncryptor(uint32_t ssrc,
                                 rtc::scoped_refptr<vrtc::FrameEncryptorInterface> encryptor);
  virtual void SetEncoderStatsObserver(rtc::scoped_refptr<vrtc::EncoderStatsFeedback> observer);
  virtual void SetSceneChangeObserver(rtc::scoped_refptr<vrtc::SceneChangeFeedback> observer);
  virtual void SetFrameDecryptor(uint32_t ssrc,
                                 rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor);
  virtual void SetFrameDecodedObserver(rtc::scoped_refptr<vrtc::DecoderStatsFeedback> observer);
  virtual vrtc::RtpParameters GetRtpSendParameters(uint32_t ssrc) const = 0;
  virtual vrtc::RTCError SetRtpSendParameters(uint32_t ssrc,
                                              const vrtc::RtpParameters& parameters) = 0;
  virtual void SetEncoderToPacketizerFrameTransformer(
      uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameTransformerInterface> frame_transformer);
  virtual void SetDepacketizerToDecoderFrameTransformer(
      uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameTransformerInterface> frame_transformer);

  // Whether send streams may mix one- and two-byte header extensions; the
  // owning channel sets it from each local description. Worker thread.
  void SetExtmapAllowMixed(bool extmap_allow_mixed) { extmap_allow_mixed_ = extmap_allow_mixed; }
  bool ExtmapAllowMixed() const { return extmap_allow_mixed_; }

  bool enable_dscp() const { return enable_dscp_; }
  int preferred_dscp() const;
  vrtc::MediaTransportConfig media_transport_config() const;

 protected:
  // False when no interface is attached, otherwise the interface's answer.
  bool SendPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options);
  bool SendRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options);
  // -1 when no interface is attached.
  int SetOption(NetworkInterface::SocketType type, rtc::Socket::Option opt, int option);
  // Applies a changed value (the result of applying it); an unchanged one
  // returns 0 and touches no socket.
  int SetPreferredDscp(int preferred_dscp);

 private:
  int SetOptionLocked(NetworkInterface::SocketType type, rtc::Socket::Option opt, int option);
  // The preferred DSCP when marking is enabled, else the default marking,
  // on RTP first and, only when that worked, on RTCP.
  int ApplyDscpLocked();

  const bool enable_dscp_;
  mutable std::mutex network_interface_mutex_;
  NetworkInterface* network_interface_ = nullptr;
  vrtc::MediaTransportConfig media_transport_config_;
  int preferred_dscp_ = 0;
  MediaChannelOwner* base_channel_ = nullptr;
  bool extmap_allow_mixed_ = false;
};

// Parameters shared by the send and receive side of one media kind.
template <class Codec>
struct RtpParameters {
  virtual ~RtpParameters() = default;

  // "{" + "key: value" in key order, joined by ", " + "}".
  std::string ToString() const;

  std::vector<Codec> codecs;
  std::vector<vrtc::RtpExtension> extensions;
  struct Rtcp {
    bool reduced_size = false;
    bool remote_estimate = false;
  } rtcp;

 protected:
  virtual std::map<std::string, std::string> ToStringMap() const;
};

template <class Codec>
struct RtpSendParameters : RtpParameters<Codec> {
  // -1 = unset.
  int max_bandwidth_bps = -1;
  std::string mid;
  bool extmap_allow_mixed = false;

 protected:
  std::map<std::string, std::string> ToStringMap() const override;
};

struct AudioSendParameters : RtpSendParameters<AudioCodec> {
  AudioOptions options;

 protected:
  std::map<std::string, std::string> ToStringMap() const override;
};

struct VideoSendParameters : RtpSendParameters<VideoCodec> {
  // From the remote description's conference flag.
  bool conference_mode = false;

 protected:
  std::map<std::string, std::string> ToStringMap() const override;
};

using AudioRecvParameters = RtpParameters<AudioCodec>;
using VideoRecvParameters = RtpParameters<VideoCodec>;
using DataSendParameters = RtpSendParameters<RtpDataCodec>;
using DataRecvParameters = RtpParameters<RtpDataCodec>;

extern template struct RtpParameters<AudioCodec>;
extern template struct RtpParameters<VideoCodec>;
extern template struct RtpParameters<RtpDataCodec>;
extern template struct RtpSendParameters<AudioCodec>;
extern template struct RtpSendParameters<VideoCodec>;
extern template struct RtpSendParameters<RtpDataCodec>;

// The base minimum playout delay of receive streams, by SSRC (0 = the
// default for streams not created yet).
class Delayable {
 public:
  virtual bool SetBaseMinimumPlayoutDelayMs(uint32_t ssrc, int delay_ms) = 0;
  virtual absl::optional<int> GetBaseMinimumPlayoutDelayMs(uint32_t ssrc) const = 0;

 protected:
  virtual ~Delayable() = default;
};

// The audio media channel's operations; the statistics records are those of
// the voice channel statistics.
class VoiceMediaChannel : public MediaChannel, public Delayable {
 public:
  VoiceMediaChannel() = default;
  explicit VoiceMediaChannel(const MediaConfig& config) : MediaChannel(config) {}
  ~VoiceMediaChannel() override = default;

  virtual bool SetSendParameters(const AudioSendParameters& params) = 0;
  virtual bool SetRecvParameters(const AudioRecvParameters& params) = 0;
  virtual vrtc::RtpParameters GetRtpReceiveParameters(uint32_t ssrc) const = 0;
  virtual bool SetRtpReceiveParameters(uint32_t ssrc, const vrtc::RtpParameters& parameters) = 0;
  virtual void SetPlayout(bool playout) = 0;
  virtual void SetSend(bool send) = 0;
  virtual bool SetAudioSend(uint32_t ssrc, bool enable, const AudioOptions* options,
                            AudioSource* source) = 0;
  virtual bool SetOutputVolume(uint32_t ssrc, double volume) = 0;
  virtual bool CanInsertDtmf() = 0;
  virtual bool InsertDtmf(uint32_t ssrc, int event, int duration_ms) = 0;
  virtual bool GetStats(VoiceMediaInfo* info) = 0;
  virtual vrtc::VEXOAudioLevel GetAudioLevelBySSrc(uint32_t ssrc, bool is_send) = 0;
  virtual void SetRawAudioSink(uint32_t ssrc, std::unique_ptr<vrtc::AudioSinkInterface> sink) = 0;
  virtual std::vector<vrtc::RtpSource> GetSources(uint32_t ssrc) const = 0;
};

// The video media channel's operations; the statistics records are those of
// the video channel statistics.
class VideoMediaChannel : public MediaChannel, public Delayable {
 public:
  VideoMediaChannel() = default;
  explicit VideoMediaChannel(const MediaConfig& config) : MediaChannel(config) {}
  ~VideoMediaChannel() override = default;

  virtual bool SetSendParameters(const VideoSendParameters& params) = 0;
  virtual bool SetRecvParameters(const VideoRecvParameters& params) = 0;
  virtual vrtc::RtpParameters GetRtpReceiveParameters(uint32_t ssrc) const = 0;
  virtual bool SetRtpReceiveParameters(uint32_t ssrc, const vrtc::RtpParameters& parameters) = 0;
  virtual bool GetSendCodec(VideoCodec* send_codec) = 0;
  virtual bool SetSend(bool send) = 0;
  // The send stream's pause observer, or null.
  virtual vrtc::VideoPauseStatusObserver* SetVideoSend(
      uint32_t ssrc, const VideoOptions* options,
      rtc::VideoSourceInterface<vrtc::VideoFrame>* source) = 0;
  virtual bool SetSink(uint32_t ssrc, rtc::VideoSinkInterface<vrtc::VideoFrame>* sink) = 0;
  virtual void FillBitrateInfo(BandwidthEstimationInfo* bwe_info) = 0;
  virtual bool GetStats(VideoMediaInfo* info) = 0;
  virtual std::vector<vrtc::RtpSource> GetSources(uint32_t ssrc) const = 0;
  virtual void RequestKeyFrame(uint32_t ssrc) = 0;
  virtual void ConsumerPauseOrResume(uint32_t ssrc, bool pause) = 0;
  virtual void SetConsumerIsScreen(uint32_t ssrc, bool is_screen) = 0;
  virtual void ChangeLayer(uint32_t ssrc, int layer) = 0;
  virtual void SetRecordableEncodedFrameCallback(
      uint32_t ssrc, std::function<void(const vrtc::RecordableEncodedFrame&)> callback) = 0;
  virtual void ClearRecordableEncodedFrameCallback(uint32_t ssrc) = 0;
  virtual void GenerateKeyFrame(uint32_t ssrc) = 0;
  // The RTP video sender of that send stream, or null.
  virtual vrtc::RtpVideoSenderInterface* GetRtpVideoSender(uint32_t ssrc) = 0;
};

// Data messages are text (UTF-8) or binary.
struct ReceiveDataParams {
  uint32_t ssrc = 0;
  DataMessageType type = DMT_TEXT;
  int seq_num = 0;
  int timestamp = 0;
};

// The base of data media channels: fixed answers for what data does not do,
// the data operations and the two signals.
class DataMediaChannel : public MediaChannel {
 public:
  DataMediaChannel();
  explicit DataMediaChannel(const MediaConfig& config);
  ~DataMediaChannel() override;

  MediaType media_type() const override;
  void OnNetworkRouteChanged(const std::string& transport_name,
                             const rtc::NetworkRoute& network_route) override;
  vrtc::E2eDelayInfo GetE2EDelay(uint32_t ssrc) override;
  void SetStreamId(uint32_t ssrc, const std::string& stream_id) override;
  vrtc::RtpParameters GetRtpSendParameters(uint32_t ssrc) const override;
  // Data has no RTP parameters to change: unsupported for every SSRC.
  vrtc::RTCError SetRtpSendParameters(uint32_t ssrc,
                                      const vrtc::RtpParameters& parameters) override;

  virtual bool SetSendParameters(const DataSendParameters& params) = 0;
  virtual bool SetRecvParameters(const DataRecvParameters& params) = 0;
  // Nothing to report; true.
  virtual bool GetStats();
  virtual bool SetSend(bool send) = 0;
  virtual bool SetReceive(bool receive) = 0;
  virtual bool SendData(const SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                        SendDataResult* result) = 0;

  // A received message: its parameters and its bytes.
  sigslot::signal<const ReceiveDataParams&, const char*, size_t> SignalDataReceived;
  sigslot::signal<bool> SignalReadyToSend;
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_MEDIA_CHANNEL_H_
