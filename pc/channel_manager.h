// rtcmedia::ChannelManager: owns the media engine and the RTP data engine of
// one peer-connection factory, answers which codecs and header extensions
// they support, and creates and destroys the voice, video and RTP-data
// channels of the factory's peer connections.
//
//   rtcmedia::ChannelManager manager(std::move(media_engine),
//                                    std::make_unique<rtcmedia::RtpDataEngine>(),
//                                    worker_thread, network_thread);
//   manager.EnableVideoRtx(true);   // before Init
//   manager.Init();
//   rtcmedia::VideoChannel* video = manager.CreateVideoChannel(
//       call, media_config, rtp_transport, vrtc::MediaTransportConfig(), signaling_thread,
//       "video", true, crypto_options, &ssrcs, rtcmedia::VideoOptions(), nullptr);
//   ...
//   manager.DestroyVideoChannel(video);
//
// Channels live and die on the worker thread; the manager keeps them, the
// caller keeps only the pointer. The capability queries run on the caller's
// thread.
#ifndef PC_CHANNEL_MANAGER_H_
#define PC_CHANNEL_MANAGER_H_

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "api/audio_options.h"
#include "api/crypto/crypto_options.h"
#include "api/rtp_parameters.h"
#include "api/transport/media_transport_config.h"
#include "media/base/codec.h"
#include "media/base/media_config.h"
#include "media/base/media_engine.h"
#include "media/base/rtp_data_engine.h"
#include "pc/channel.h"
#include "rtc_base/unique_id_generator.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace vrtc {
class Call;
class RtpTransportInternal;
class VideoBitrateAllocatorFactory;
}  // namespace vrtc

namespace rtcmedia {

struct VideoOptions;

class ChannelManager {
 public:
  // Takes both engines over; `media_engine` may be null (no voice, no video).
  ChannelManager(std::unique_ptr<MediaEngineInterface> media_engine,
                 std::unique_ptr<DataEngineInterface> data_engine, rtc::Thread* worker_thread,
                 rtc::Thread* network_thread);
  ~ChannelManager();
  ChannelManager(const ChannelManager&) = delete;
  ChannelManager& operator=(const ChannelManager&) = delete;

  rtc::Thread* worker_thread() const { return worker_thread_; }
  rtc::Thread* network_thread() const { return network_thread_; }
  MediaEngineInterface* media_engine() { return media_engine_.get(); }

  // False when already initialised; true without a media engine.
  bool Init();
  // Destroys every channel (video, then voice, then data, newest first).
  void Terminate();
  bool initialized() const { return initialized_; }

  // Only before Init; false afterwards, keeping the old value.
  bool EnableVideoRtx(bool enable);

  void GetSupportedAudioSendCodecList(std::vector<AudioCodec>* codecs) const;
  void GetSupportedAudioRecvCodecList(std::vector<AudioCodec>* codecs) const;
  void GetSupportedAudioHeaderExtensions(std::vector<vrtc::RtpHeaderExtensionCapability>* ext) const;
  // Without "rtx" entries unless RTX was enabled.
  void GetSupportedVideoCodecList(std::vector<VideoCodec>* codecs) const;
  void GetSupportedVideoHeaderExtensions(std::vector<vrtc::RtpHeaderExtensionCapability>* ext) const;
  void GetSupportedDataCodecList(std::vector<RtpDataCodec>* codecs) const;

  // Null without an engine or when the engine refuses the media channel.
  VoiceChannel* CreateVoiceChannel(vrtc::Call* call, const MediaConfig& media_config,
                                   vrtc::RtpTransportInternal* rtp_transport,
                                   const vrtc::MediaTransportConfig& media_transport_config,
                                   rtc::Thread* signaling_thread, const std::string& content_name,
                                   bool srtp_required, const vrtc::CryptoOptions& crypto_options,
                                   rtc::UniqueRandomIdGenerator* ssrc_generator,
                                   const AudioOptions& options);
  VideoChannel* CreateVideoChannel(vrtc::Call* call, const MediaConfig& media_config,
                                   vrtc::RtpTransportInternal* rtp_transport,
                                   const vrtc::MediaTransportConfig& media_transport_config,
                                   rtc::Thread* signaling_thread, const std::string& content_name,
                                   bool srtp_required, const vrtc::CryptoOptions& crypto_options,
                                   rtc::UniqueRandomIdGenerator* ssrc_generator,
                                   const VideoOptions& options,
                                   vrtc::VideoBitrateAllocatorFactory* bitrate_allocator_factory);
  RtpDataChannel* CreateRtpDataChannel(const MediaConfig& media_config,
                                       vrtc::RtpTransportInternal* rtp_transport,
                                       rtc::Thread* signaling_thread,
                                       const std::string& content_name, bool srtp_required,
                                       const vrtc::CryptoOptions& crypto_options,
                                       rtc::UniqueRandomIdGenerator* ssrc_generator);
  // Null, or a channel this manager does not hold: nothing.
  void DestroyVoiceChannel(VoiceChannel* channel);
  void DestroyVideoChannel(VideoChannel* channel);
  void DestroyRtpDataChannel(RtpDataChannel* channel);

  // Takes `file` over.
  bool StartAecDump(FILE* file, int64_t max_size_bytes);
  void StopAecDump();

 private:
  void DestroyAllChannels_w();

  std::unique_ptr<MediaEngineInterface> media_engine_;
  std::unique_ptr<DataEngineInterface> data_engine_;
  bool initialized_ = false;
  rtc::Thread* const worker_thread_;
  rtc::Thread* const network_thread_;
  std::vector<std::unique_ptr<VoiceChannel>> voice_channels_;
  std::vector<std::unique_ptr<VideoChannel>> video_channels_;
  std::vector<std::unique_ptr<RtpDataChannel>> data_channels_;
  bool enable_rtx_ = false;
};

}  // namespace rtcmedia

#endif  // PC_CHANNEL_MANAGER_H_
