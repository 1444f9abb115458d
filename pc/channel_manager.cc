/*
 * Owns the media and data engines along with every voice, video and RTP-data channel it creates,
 * and keeps their creation and destruction on the worker thread. Public calls made on another
 * thread re-run themselves there through a blocking Invoke. Each Create method asks an engine for
 * a media channel and wraps it in a channel bound to the worker, network and signaling threads. It
 * then runs Init_w, keeps ownership and returns a raw pointer that remains valid until the
 * matching Destroy call, Terminate or destruction. Init and Terminate toggle initialized_, which
 * also decides whether the RTX setting may still change.
 */
#include "pc/channel_manager.h"

#include <algorithm>
#include <utility>

#include "absl/strings/match.h"
#include "media/base/media_channel.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/trace_event.h"

namespace rtcmedia {

namespace {

// Removes (and so destroys) `channel` when `channels` holds it.
template <class Channel>
void EraseChannel(std::vector<std::unique_ptr<Channel>>* channels, Channel* channel) {
  // Matches by address, so a pointer this manager does not hold, or one already destroyed, is
  // ignored. Erasing the unique_ptr destroys the channel on the calling thread.
  auto it = std::find_if(channels->begin(), channels->end(),
                         [channel](const std::unique_ptr<Channel>& c) { return c.get() == channel; });
  if (it != channels->end()) channels->erase(it);
}

// Newest first.
template <class Channel>
void DestroyChannels(std::vector<std::unique_ptr<Channel>>* channels) {
  while (!channels->empty()) channels->pop_back();
}

}  // namespace

ChannelManager::ChannelManager(std::unique_ptr<MediaEngineInterface> media_engine,
                               std::unique_ptr<DataEngineInterface> data_engine,
                               rtc::Thread* worker_thread, rtc::Thread* network_thread)
    : media_engine_(std::move(media_engine)),
      data_engine_(std::move(data_engine)),
      worker_thread_(worker_thread),
      network_thread_(network_thread) {}

ChannelManager::~ChannelManager() {
  // Terminate clears the channel lists only when Init succeeded. The Invoke below therefore
  // empties lists left over from an uninitialized manager, and otherwise finds them already empty.
  if (initialized_) Terminate();
  // The media engine, and every channel still held (created without a
  // successful Init), go on the worker thread, where their media channels
  // live.
  worker_thread_->Invoke<void>(rtc::Location("~ChannelManager", "../../pc/channel_manager.cc:48"),
                               [this] {
                                 // Data channels go first here, whereas DestroyAllChannels_w
                                 // removes video first. The media engine is reset only after all
                                 // channels, on the same thread.
                                 DestroyChannels(&data_channels_);
                                 DestroyChannels(&video_channels_);
                                 DestroyChannels(&voice_channels_);
                                 media_engine_.reset();
                               });
  // The data engine is released on the destructor's own thread, after the worker-thread work has
  // finished.
  data_engine_.reset();
}

bool ChannelManager::Init() {
  // A second Init without Terminate returns false and changes nothing.
  if (initialized_) return false;
  bool result = true;
  // Without a media engine, Init succeeds without using the worker thread at all.
  if (media_engine_ != nullptr) {
    result = worker_thread_->Invoke<bool>(rtc::Location("Init", "../../pc/channel_manager.cc:135"),
                                          [this] { return media_engine_->Init(); });
  }
  // If the engine's Init fails, initialized_ stays false, so Terminate does nothing and any
  // channels wait for the destructor.
  initialized_ = result;
  return result;
}

void ChannelManager::DestroyAllChannels_w() {
  DestroyChannels(&video_channels_);
  DestroyChannels(&voice_channels_);
  DestroyChannels(&data_channels_);
}

void ChannelManager::Terminate() {
  if (!initialized_) return;
  // Only the channels are destroyed, and both engines are kept, so a later Init runs the media
  // engine's Init again.
  worker_thread_->Invoke<void>(rtc::Location("Terminate", "../../pc/channel_manager.cc:149"),
                               [this] { DestroyAllChannels_w(); });
  initialized_ = false;
}

bool ChannelManager::EnableVideoRtx(bool enable) {
  // RTX can change only before Init, or after Terminate. Otherwise the call returns false and
  // keeps the current value.
  if (initialized_) {
    RTC_LOG(LS_WARNING) << "Cannot toggle rtx after initialization!";
    return false;
  }
  enable_rtx_ = enable;
  return true;
}

void ChannelManager::GetSupportedAudioSendCodecList(std::vector<AudioCodec>* codecs) const {
  // With no media engine or no voice engine, `codecs` keeps whatever the caller passed in. The
  // same holds for the other GetSupported methods.
  if (media_engine_ == nullptr || media_engine_->voice() == nullptr) return;
  *codecs = media_engine_->voice()->send_codecs();
}

void ChannelManager::GetSupportedAudioRecvCodecList(std::vector<AudioCodec>* codecs) const {
  if (media_engine_ == nullptr || media_engine_->voice() == nullptr) return;
  *codecs = media_engine_->voice()->recv_codecs();
}

void ChannelManager::GetSupportedAudioHeaderExtensions(
    std::vector<vrtc::RtpHeaderExtensionCapability>* ext) const {
  if (media_engine_ == nullptr || media_engine_->voice() == nullptr) return;
  *ext = media_engine_->voice()->GetRtpHeaderExtensions();
}

void ChannelManager::GetSupportedVideoCodecList(std::vector<VideoCodec>* codecs) const {
  if (media_engine_ == nullptr || media_engine_->video() == nullptr) return;
  // The list is cleared only when a video engine exists; the filtered list is then built from
  // scratch.
  codecs->clear();
  for (const VideoCodec& codec : media_engine_->video()->codecs()) {
    // The comparison ignores case, so "rtx" and "RTX" are both dropped while RTX is disabled.
    if (!enable_rtx_ && absl::EqualsIgnoreCase("rtx", codec.name)) continue;
    codecs->push_back(codec);
  }
}

void ChannelManager::GetSupportedVideoHeaderExtensions(
    std::vector<vrtc::RtpHeaderExtensionCapability>* ext) const {
  if (media_engine_ == nullptr || media_engine_->video() == nullptr) return;
  *ext = media_engine_->video()->GetRtpHeaderExtensions();
}

void ChannelManager::GetSupportedDataCodecList(std::vector<RtpDataCodec>* codecs) const {
  if (data_engine_ == nullptr) return;
  *codecs = data_engine_->data_codecs();
}

VoiceChannel* ChannelManager::CreateVoiceChannel(
    vrtc::Call* call, const MediaConfig& media_config, vrtc::RtpTransportInternal* rtp_transport,
    const vrtc::MediaTransportConfig& media_transport_config, rtc::Thread* signaling_thread,
    const std::string& content_name, bool srtp_required, const vrtc::CryptoOptions& crypto_options,
    rtc::UniqueRandomIdGenerator* ssrc_generator, const AudioOptions& options) {
  if (!worker_thread_->IsCurrent()) {
    // The lambda captures the arguments by reference, which works because Invoke waits for it to
    // finish. It re-runs this method on the worker thread, where the IsCurrent check passes.
    return worker_thread_->Invoke<VoiceChannel*>(
        rtc::Location("CreateVoiceChannel", "../../pc/channel_manager.cc:169"), [&] {
          return CreateVoiceChannel(call, media_config, rtp_transport, media_transport_config,
                                    signaling_thread, content_name, srtp_required, crypto_options,
                                    ssrc_generator, options);
        });
  }
  // Returns null when there is no engine or the engine returns no media channel; nothing is stored
  // in that case.
  if (media_engine_ == nullptr || media_engine_->voice() == nullptr) return nullptr;
  std::unique_ptr<VoiceMediaChannel> media_channel(
      media_engine_->voice()->CreateMediaChannel(call, media_config, options, crypto_options));
  if (media_channel == nullptr) return nullptr;
  auto channel = std::make_unique<VoiceChannel>(worker_thread_, network_thread_, signaling_thread,
                                                std::move(media_channel), content_name,
                                                srtp_required, crypto_options, ssrc_generator);
  // Init_w runs on the worker thread before the channel is stored, and the returned pointer refers
  // to the stored object.
  channel->Init_w(rtp_transport, media_transport_config);
  voice_channels_.push_back(std::move(channel));
  return voice_channels_.back().get();
}

VideoChannel* ChannelManager::CreateVideoChannel(
    vrtc::Call* call, const MediaConfig& media_config, vrtc::RtpTransportInternal* rtp_transport,
    const vrtc::MediaTransportConfig& media_transport_config, rtc::Thread* signaling_thread,
    const std::string& content_name, bool srtp_required, const vrtc::CryptoOptions& crypto_options,
    rtc::UniqueRandomIdGenerator* ssrc_generator, const VideoOptions& options,
    vrtc::VideoBitrateAllocatorFactory* bitrate_allocator_factory) {
  if (!worker_thread_->IsCurrent()) {
    return worker_thread_->Invoke<VideoChannel*>(
        rtc::Location("CreateVideoChannel", "../../pc/channel_manager.cc:240"), [&] {
          return CreateVideoChannel(call, media_config, rtp_transport, media_transport_config,
                                    signaling_thread, content_name, srtp_required, crypto_options,
                                    ssrc_generator, options, bitrate_allocator_factory);
        });
  }
  if (media_engine_ == nullptr || media_engine_->video() == nullptr) return nullptr;
  std::unique_ptr<VideoMediaChannel> media_channel(media_engine_->video()->CreateMediaChannel(
      call, media_config, options, crypto_options, bitrate_allocator_factory));
  if (media_channel == nullptr) return nullptr;
  auto channel = std::make_unique<VideoChannel>(worker_thread_, network_thread_, signaling_thread,
                                                std::move(media_channel), content_name,
                                                srtp_required, crypto_options, ssrc_generator);
  channel->Init_w(rtp_transport, media_transport_config);
  video_channels_.push_back(std::move(channel));
  return video_channels_.back().get();
}

RtpDataChannel* ChannelManager::CreateRtpDataChannel(
    const MediaConfig& media_config, vrtc::RtpTransportInternal* rtp_transport,
    rtc::Thread* signaling_thread, const std::string& content_name, bool srtp_required,
    const vrtc::CryptoOptions& crypto_options, rtc::UniqueRandomIdGenerator* ssrc_generator) {
  if (!worker_thread_->IsCurrent()) {
    return worker_thread_->Invoke<RtpDataChannel*>(
        rtc::Location("CreateRtpDataChannel", "../../pc/channel_manager.cc:308"), [&] {
          return CreateRtpDataChannel(media_config, rtp_transport, signaling_thread, content_name,
                                      srtp_required, crypto_options, ssrc_generator);
        });
  }
  std::unique_ptr<DataMediaChannel> media_channel(
      data_engine_ != nullptr ? data_engine_->CreateChannel(media_config) : nullptr);
  if (media_channel == nullptr) {
    RTC_LOG(LS_WARNING) << "Failed to create RTP data channel.";
    return nullptr;
  }
  auto channel = std::make_unique<RtpDataChannel>(worker_thread_, network_thread_,
                                                  signaling_thread, std::move(media_channel),
                                                  content_name, srtp_required, crypto_options,
                                                  ssrc_generator);
  // Data channels always get a default MediaTransportConfig.
  channel->Init_w(rtp_transport, vrtc::MediaTransportConfig());
  data_channels_.push_back(std::move(channel));
  return data_channels_.back().get();
}

void ChannelManager::DestroyVoiceChannel(VoiceChannel* channel) {
  TRACE_EVENT0("vrtc", "ChannelManager::DestroyVoiceChannel");
  // A null channel returns here, so it neither switches threads nor touches the lists.
  if (channel == nullptr) return;
  if (!worker_thread_->IsCurrent()) {
    worker_thread_->Invoke<void>(
        rtc::Location("DestroyVoiceChannel", "../../pc/channel_manager.cc:208"),
        [this, channel] { DestroyVoiceChannel(channel); });
    return;
  }
  // The channel is destroyed here, on the worker thread, when the vector entry is erased.
  EraseChannel(&voice_channels_, channel);
}

void ChannelManager::DestroyVideoChannel(VideoChannel* channel) {
  TRACE_EVENT0("vrtc", "ChannelManager::DestroyVideoChannel");
  if (channel == nullptr) return;
  if (!worker_thread_->IsCurrent()) {
    worker_thread_->Invoke<void>(
        rtc::Location("DestroyVideoChannel", "../../pc/channel_manager.cc:280"),
        [this, channel] { DestroyVideoChannel(channel); });
    return;
  }
  EraseChannel(&video_channels_, channel);
}

void ChannelManager::DestroyRtpDataChannel(RtpDataChannel* channel) {
  TRACE_EVENT0("vrtc", "ChannelManager::DestroyRtpDataChannel");
  if (channel == nullptr) return;
  if (!worker_thread_->IsCurrent()) {
    worker_thread_->Invoke<void>(
        rtc::Location("DestroyRtpDataChannel", "../../pc/channel_manager.cc:343"),
        [this, channel] { DestroyRtpDataChannel(channel); });
    return;
  }
  EraseChannel(&data_channels_, channel);
}

bool ChannelManager::StartAecDump(FILE* file, int64_t max_size_bytes) {
  // This always goes through the worker thread, with no IsCurrent check, and returns the engine's
  // result or false.
  return worker_thread_->Invoke<bool>(
      rtc::Location("StartAecDump", "../../pc/channel_manager.cc:363"), [&] {
        if (media_engine_ == nullptr || media_engine_->voice() == nullptr) {
          // The dump takes the file over, also when nobody writes it.
          if (file != nullptr) fclose(file);
          return false;
        }
        return media_engine_->voice()->StartAecDump(file, max_size_bytes);
      });
}

void ChannelManager::StopAecDump() {
  worker_thread_->Invoke<void>(rtc::Location("StopAecDump", "../../pc/channel_manager.cc:369"),
                               [this] {
                                 // Without a voice engine, stopping does nothing.
                                 if (media_engine_ != nullptr && media_engine_->voice() != nullptr) {
                                   media_engine_->voice()->StopAecDump();
                                 }
                               });
}

}  // namespace rtcmedia
