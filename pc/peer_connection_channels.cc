// Brings transceivers and channels in line with an applied description:
// associates media sections with transceivers (making receive-only ones for
// remote sections, recycling rejected m-lines, simulcast layer status),
// creates and destroys the voice, video and data channels, pushes each
// section into its channel and starts the SCTP transport.
#include <string>
#include <utility>
#include <vector>

#include "pc/channel.h"
#include "pc/channel_manager.h"
#include "pc/data_channel.h"
#include "pc/peer_connection.h"
#include "pc/peer_connection_factory.h"
#include "pc/rtp_transceiver.h"
#include "pc/sctp_transport.h"
#include "rtc_base/helpers.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// The RID header-extension URI. A remote section that keeps simulcast but no longer lists this
// extension is handled like one that dropped simulcast.
constexpr char kRidExtensionUri[] = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";

// Only sendrecv and recvonly count, so sendonly and inactive remote sections never adopt an
// unassociated addTrack transceiver.
bool SectionDirectionHasRecv(RtpTransceiverDirection direction) {
  return direction == RtpTransceiverDirection::kSendRecv || direction == RtpTransceiverDirection::kRecvOnly;
}

// Gives null when there is no earlier description or it has no section at this index, so a section
// newly appended here has no old counterpart.
const rtcmedia::ContentInfo* SectionAt(const SessionDescriptionInterface* description, size_t index) {
  if (!description || index >= description->description()->contents().size()) return nullptr;
  return &description->description()->contents()[index];
}

// An offer may put a new section where an earlier one was rejected.
bool IsMediaSectionBeingRecycled(SdpType type, const rtcmedia::ContentInfo& content,
                                 const rtcmedia::ContentInfo* old_local, const rtcmedia::ContentInfo* old_remote) {
  // Recycling needs an offer, a non-rejected new section, and a rejected section at the same index
  // in either earlier description. Answers never recycle.
  return type == SdpType::kOffer && !content.rejected &&
         ((old_local && old_local->rejected) || (old_remote && old_remote->rejected));
}

// Compares URIs exactly across all of the section's header extensions.
bool ListsRidExtension(const rtcmedia::MediaContentDescription& media) {
  for (const RtpExtension& extension : media.GetHeaderExtensions()) {
    if (extension.uri == kRidExtensionUri) return true;
  }
  return false;
}

// Returns the first non-rejected section carrying SCTP data, or null. The description is
// dereferenced, so callers must pass a non-null one.
const rtcmedia::SctpDataContentDescription* SctpSection(const SessionDescriptionInterface* description) {
  for (const rtcmedia::ContentInfo& content : description->description()->contents()) {
    const rtcmedia::MediaContentDescription* media = content.media_description();
    if (!content.rejected && media && media->AsSctp()) return media->AsSctp();
  }
  return nullptr;
}

// First section of the type whether rejected or not, or null. Callers check the rejected flag
// themselves.
const rtcmedia::ContentInfo* FirstContentOfType(const rtcmedia::SessionDescription* description,
                                                rtcmedia::MediaType type) {
  for (const rtcmedia::ContentInfo& content : description->contents()) {
    const rtcmedia::MediaContentDescription* media = content.media_description();
    if (media && media->GetType() == type) return &content;
  }
  return nullptr;
}

// Builds a fresh channel-level config on each call, so every channel gets the media settings
// current at its creation.
rtcmedia::MediaConfig ChannelMediaConfig(const PeerConnectionInterface::MediaConfig& config) {
  rtcmedia::MediaConfig media_config;
  media_config.enable_dscp = config.enable_dscp;
  media_config.video.enable_cpu_adaptation = config.enable_cpu_adaptation;
  media_config.video.suspend_below_min_bitrate = config.suspend_below_min_bitrate;
  media_config.video.enable_prerenderer_smoothing = config.enable_prerenderer_smoothing;
  media_config.video.periodic_alr_bandwidth_probing = config.periodic_alr_bandwidth_probing;
  media_config.video.experiment_cpu_load_estimator = config.experiment_cpu_load_estimator;
  media_config.video.rtcp_report_interval_ms = config.video_rtcp_report_interval_ms;
  media_config.audio.rtcp_report_interval_ms = config.audio_rtcp_report_interval_ms;
  return media_config;
}

}  // namespace

// Unified Plan matches by mid, so a transceiver with no mid yet has no section. The other plan
// ignores mids and takes the first section of the transceiver's media type.
const rtcmedia::ContentInfo* PeerConnection::FindMediaSectionForTransceiver(
    const rtc::scoped_refptr<TransceiverProxy>& transceiver, const SessionDescriptionInterface* description) const {
  if (!description) return nullptr;
  if (!IsUnifiedPlan()) return FirstContentOfType(description->description(), transceiver->media_type());
  if (!transceiver->mid()) return nullptr;
  return description->description()->FindSection(*transceiver->mid());
}

// Every kind whose enum value lies between DCT_SCTP and DCT_SRTP_SCTP inclusive reports the SCTP
// content mid. RTP data reports a mid only once its channel exists. With no mid, the next data
// section is free to claim the role.
absl::optional<std::string> PeerConnection::GetDataMid() const {
  if (data_channel_kind_ >= rtcmedia::DCT_SCTP && data_channel_kind_ <= rtcmedia::DCT_SRTP_SCTP) {
    return sctp_content_mid();
  }
  if (data_channel_kind_ == rtcmedia::DCT_RTP && rtp_data_channel()) return rtp_data_channel()->GetContentName();
  return absl::nullopt;
}

RTCError PeerConnection::UpdateTransceiversAndDataChannels(DescriptionSource source,
                                                           const SessionDescriptionInterface& description,
                                                           const SessionDescriptionInterface* old_local,
                                                           const SessionDescriptionInterface* old_remote) {
  const SdpType type = description.sdp_type();
  // Under max-bundle, only offers must carry a BUNDLE group; answers are not checked here.
  if (type == SdpType::kOffer && configuration_.bundle_policy == kBundlePolicyMaxBundle &&
      !description.description()->ContainsGroup("BUNDLE")) {
    return LogError(RTCErrorType::INVALID_PARAMETER,
                           "max-bundle configured but session description has no BUNDLE group");
  }
  const rtcmedia::ContentInfos& contents = description.description()->contents();
  // Sections are handled in order and the loop stops at the first error, so earlier sections stay
  // applied when a later one fails.
  for (size_t i = 0; i < contents.size(); ++i) {
    const rtcmedia::ContentInfo& content = contents[i];
    // Every mid is registered, even those of rejected or unknown sections, so generated mids never
    // collide with one.
    mid_generator_.AddKnownId(content.name);
    const rtcmedia::MediaContentDescription* media = content.media_description();
    // A section with no media description maps to -1 and ends in the unknown-type error.
    const int media_type = media ? static_cast<int>(media->GetType()) : -1;
    RTCError error;
    if (media_type == rtcmedia::MEDIA_TYPE_DATA) {
      error = UpdateDataSection(source, content);
    } else if (media_type == rtcmedia::MEDIA_TYPE_AUDIO || media_type == rtcmedia::MEDIA_TYPE_VIDEO) {
      // Old sections are taken at the same index; that is how a rejected m-line reused at index i
      // is detected.
      error = UpdateTransceiverForSection(source, type, i, content, SectionAt(old_local, i), SectionAt(old_remote, i));
    } else {
      error = LogError(RTCErrorType::INTERNAL_ERROR, "Unknown section type.");
    }
    if (!error.ok()) return error;
  }
  return RTCError::OK();
}

RTCError PeerConnection::UpdateDataSection(DescriptionSource source, const rtcmedia::ContentInfo& content) {
  absl::optional<std::string> data_mid = GetDataMid();
  // Only one data section is served. Once a data mid is known, any other data section is logged
  // and skipped without error.
  if (data_mid && *data_mid != content.name) {
    RTC_LOG(LS_INFO) << "Ignoring data media section with MID=" << content.name;
    return RTCError::OK();
  }
  // With data channels disabled, data sections are accepted and ignored.
  if (data_channel_kind_ == rtcmedia::DCT_NONE) return RTCError::OK();
  if (content.rejected) {
    RTC_LOG(LS_INFO) << "Rejected data channel, mid=" << content.name;
    // A rejected data section tears down whichever data channel exists.
    DestroyDataChannel();
    return RTCError::OK();
  }
  // Creation happens only when neither an RTP data channel nor an SCTP mid exists, so repeated
  // descriptions don't create a second one.
  if (!rtp_data_channel() && !sctp_content_mid()) {
    RTC_LOG(LS_INFO) << "Creating data channel, mid=" << content.name;
    if (!CreateDataChannelFor(content.name)) {
      return LogError(RTCErrorType::INTERNAL_ERROR, "Failed to create data channel.");
    }
  }
  const rtcmedia::MediaContentDescription* media = content.media_description();
  // Only remote RTP data sections drive the remote RTP data channels, from the streams they list
  // as active.
  if (source == DescriptionSource::kRemote && media && media->AsRtpData()) {
    UpdateRemoteRtpDataChannels(GetActiveStreams(media));
  }
  return RTCError::OK();
}

RTCError PeerConnection::UpdateTransceiverForSection(DescriptionSource source, SdpType type, size_t index,
                                                     const rtcmedia::ContentInfo& content,
                                                     const rtcmedia::ContentInfo* old_local,
                                                     const rtcmedia::ContentInfo* old_remote) {
  const rtcmedia::MediaContentDescription* media = content.media_description();
  // The transceiver holding the old rejected mid loses its mid and index, so the lookups below
  // can't match it. Example: old section 1 rejected with mid "1", new offer puts mid "3" at index
  // 1; the mid "1" transceiver is dissociated.
  if (IsMediaSectionBeingRecycled(type, content, old_local, old_remote)) {
    // When both old sections are rejected, the local one's mid is used.
    const rtcmedia::ContentInfo* old_content = old_local && old_local->rejected ? old_local : old_remote;
    if (rtc::scoped_refptr<TransceiverProxy> old_transceiver = FindTransceiverByMid(old_content->name)) {
      RTC_LOG(LS_INFO) << "Dissociating transceiver for MID=" << old_content->name
                       << " since the media section is being recycled.";
      old_transceiver->wrapped_object()->set_mid(absl::nullopt);
      old_transceiver->wrapped_object()->set_mline_index(absl::nullopt);
    }
  }
  rtc::scoped_refptr<TransceiverProxy> transceiver = FindTransceiverByMid(content.name);
  if (source == DescriptionSource::kRemote) {
    // A recv-capable remote section with no transceiver first adopts an unassociated, unstopped
    // addTrack transceiver of the same type, the first in transceivers_ order. Simulcast sections
    // always get a new transceiver.
    if (!transceiver && SectionDirectionHasRecv(media->GetDirection()) && !media->UsesSimulcast()) {
      for (const auto& candidate : transceivers_) {
        if (candidate->media_type() == media->GetType() && candidate->wrapped_object()->created_by_addtrack() &&
            !candidate->mid() && !candidate->stopped()) {
          transceiver = candidate;
          break;
        }
      }
    }
    if (!transceiver) {
      RTC_LOG(LS_INFO) << "Adding " << (media->GetType() == rtcmedia::MEDIA_TYPE_AUDIO ? "audio" : "video")
                       << " transceiver for MID=" << content.name << " at i=" << index
                       << " in response to the remote description.";
      std::vector<RtpEncodingParameters> send_encodings;
      // Each remote receive layer becomes one send encoding from its first alternative. Example:
      // layers [[hi],[lo paused]] give rid=hi active and rid=lo inactive. Empty alternative lists
      // are skipped.
      if (media->UsesSimulcast()) {
        for (const auto& alternatives : media->GetSimulcast().receive_layers()) {
          if (alternatives.empty()) continue;
          RtpEncodingParameters encoding;
          encoding.rid = alternatives[0].rid;
          encoding.active = !alternatives[0].is_paused;
          send_encodings.push_back(encoding);
        }
      }
      // The receiver id is the first listed stream id, or a fresh random UUID when none is listed.
      const std::string receiver_id =
          media->GetStreams().empty() ? rtc::CreateRandomUuid() : media->GetStreams()[0].id;
      transceiver = CreateAndAddTransceiver(
          CreateSender(media->GetType(), rtc::CreateRandomUuid(), nullptr, {}, send_encodings),
          CreateReceiver(media->GetType(), receiver_id));
      transceiver->wrapped_object()->set_direction(RtpTransceiverDirection::kRecvOnly);
      // For offers, the new transceiver is recorded as newly created and recvonly, so its
      // pre-offer state is known.
      if (type == SdpType::kOffer) {
        TransceiverStableState state;
        state.direction = RtpTransceiverDirection::kRecvOnly;
        state.newly_created = true;
        transceiver_stable_states_[transceiver] = state;
      }
    }
    // If the old local section at this index used simulcast and the remote now drops simulcast or
    // the RID extension, every encoding after the first is disabled, leaving one layer. The
    // histogram counts each case.
    if (old_local && old_local->media_description() && old_local->media_description()->UsesSimulcast() &&
        (!media->UsesSimulcast() || !ListsRidExtension(*media))) {
      if (MetricsHistogram* histogram = GetEnumerationHistogram("VRTC.PeerConnection.Simulcast.Disabled", 2)) {
        histogram->Add(1);
      }
      rtc::scoped_refptr<RtpSenderInternal> sender = transceiver->wrapped_object()->sender_internal();
      RtpParameters parameters = sender->GetParametersInternal();
      // With fewer than two encodings there is nothing to disable.
      if (parameters.encodings.size() >= 2u) {
        std::vector<std::string> rids;
        for (size_t i = 1; i < parameters.encodings.size(); ++i) rids.push_back(parameters.encodings[i].rid);
        RTCError error = sender->DisableLayersByRid(rids);
        if (!error.ok()) {
          RTC_LOG(LS_ERROR) << "Failed to remove rejected simulcast.";
          return error;
        }
      }
    }
  } else if (!transceiver) {
    for (const auto& candidate : transceivers_) {
      if (candidate->wrapped_object()->mline_index() && *candidate->wrapped_object()->mline_index() == index) {
        transceiver = candidate;
        break;
      }
    }
    if (!transceiver) return LogError(RTCErrorType::INVALID_PARAMETER, "Unknown transceiver");
  }
  // A found or adopted transceiver of the wrong media type fails here, before its simulcast state,
  // mid or index are touched.
  if (transceiver->media_type() != media->GetType()) {
    return LogError(RTCErrorType::INVALID_PARAMETER, "Transceiver type does not match media description type.");
  }
  if (media->UsesSimulcast()) {
    // Local descriptions list our send layers and remote ones list what the peer receives. Both
    // describe this sender's encodings.
    const rtcmedia::SimulcastLayerTable& table = source == DescriptionSource::kLocal
                                                     ? media->GetSimulcast().send_layers()
                                                     : media->GetSimulcast().receive_layers();
    const std::vector<rtcmedia::SimulcastLayer> layers = table.ListAllLayers();
    rtc::scoped_refptr<RtpSenderInternal> sender = transceiver->wrapped_object()->sender_internal();
    // Layer status is not applied from a remote description while the transceiver is sendonly.
    if (source == DescriptionSource::kRemote && transceiver->direction() == RtpTransceiverDirection::kSendOnly) {
      RTC_LOG(LS_INFO) << "Don't update sender parameters now";
    } else {
      RtpParameters parameters = sender->GetParametersInternal();
      std::vector<std::string> disabled;
      // Each encoding whose rid is listed gets active = !is_paused; unlisted rids are disabled.
      // Example: encodings hi, mid, lo with layers hi and lo (paused) leave hi active, lo inactive
      // and mid disabled.
      for (RtpEncodingParameters& encoding : parameters.encodings) {
        bool listed = false;
        for (const rtcmedia::SimulcastLayer& layer : layers) {
          if (layer.rid != encoding.rid) continue;
          encoding.active = !layer.is_paused;
          listed = true;
          break;
        }
        if (!listed) disabled.push_back(encoding.rid);
      }
      RTCError error = sender->SetParametersInternal(parameters);
      // Layers are disabled only after the parameters are set; either failure aborts the section.
      if (error.ok()) error = sender->DisableLayersByRid(disabled);
      if (!error.ok()) {
        RTC_LOG(LS_ERROR) << "Failed updating status for simulcast layers.";
        return error;
      }
    }
  }
  // For offers, the state before the first change is saved once. A transceiver already at this mid
  // and index changes nothing and needs no entry.
  if (type == SdpType::kOffer) {
    const bool already_here = transceiver->mid() && *transceiver->mid() == content.name &&
                              transceiver->wrapped_object()->mline_index() && *transceiver->wrapped_object()->mline_index() == index;
    if (!transceiver_stable_states_.count(transceiver) && !already_here) {
      TransceiverStableState state;
      state.direction = transceiver->direction();
      state.mid = transceiver->mid();
      state.mline_index = transceiver->wrapped_object()->mline_index();
      transceiver_stable_states_[transceiver] = state;
    }
  }
  // The mid and index are set only after every check above passed.
  transceiver->wrapped_object()->set_mid(content.name);
  transceiver->wrapped_object()->set_mline_index(index);
  return UpdateTransceiverChannel(transceiver, content);
}

RTCError PeerConnection::UpdateTransceiverChannel(const rtc::scoped_refptr<TransceiverProxy>& transceiver,
                                                  const rtcmedia::ContentInfo& content) {
  // A rejected section destroys any existing channel. An accepted one creates a channel only when
  // none exists, so channels persist across descriptions.
  rtcmedia::ChannelInterface* channel = transceiver->wrapped_object()->channel();
  if (content.rejected) {
    if (channel) DestroyTransceiverChannel(transceiver);
    return RTCError::OK();
  }
  if (channel) return RTCError::OK();
  if (transceiver->media_type() == rtcmedia::MEDIA_TYPE_AUDIO) {
    channel = CreateVoiceChannel(content.name);
  } else {
    channel = CreateVideoChannel(content.name);
  }
  // A failed creation leaves the transceiver without a channel and fails the section.
  if (!channel) {
    return LogError(RTCErrorType::INTERNAL_ERROR, "Failed to create channel for mid=" + content.name);
  }
  transceiver->wrapped_object()->SetChannel(channel);
  return RTCError::OK();
}

rtcmedia::VoiceChannel* PeerConnection::CreateVoiceChannel(const std::string& mid) {
  // The channel is built on the RTP transport chosen for this mid. The RTP receive checker starts
  // only after creation succeeds.
  RtpTransportInternal* rtp_transport = GetRtpTransport(mid);
  rtcmedia::VoiceChannel* channel = factory_->channel_manager()->CreateVoiceChannel(
      call_ptr_, ChannelMediaConfig(configuration_.media_config), rtp_transport, transport_controller_->MediaTransportConfigForMid(mid),
      signaling_thread(), mid, SrtpRequired(), GetCryptoOptions(), &ssrc_generator_, audio_options_);
  if (!channel) return nullptr;
  StartRtpReceiveChecker();
  // Only audio channels forward received RTP packets to OnAudioRtpPacketReceived.
  channel->SignalRtpPacketReceived.connect(this, &PeerConnection::OnAudioRtpPacketReceived);
  channel->SetRtpTransport(rtp_transport);
  return channel;
}

rtcmedia::VideoChannel* PeerConnection::CreateVideoChannel(const std::string& mid) {
  RtpTransportInternal* rtp_transport = GetRtpTransport(mid);
  // Same steps as the voice channel, plus the bitrate allocator factory and without the packet
  // signal.
  rtcmedia::VideoChannel* channel = factory_->channel_manager()->CreateVideoChannel(
      call_ptr_, ChannelMediaConfig(configuration_.media_config), rtp_transport, transport_controller_->MediaTransportConfigForMid(mid),
      signaling_thread(), mid, SrtpRequired(), GetCryptoOptions(), &ssrc_generator_, video_options_,
      video_bitrate_allocator_factory_.get());
  if (!channel) return nullptr;
  StartRtpReceiveChecker();
  channel->SetRtpTransport(rtp_transport);
  return channel;
}

bool PeerConnection::CreateDataChannelFor(const std::string& mid) {
  // The RTP kind gets a channel-manager channel kept in rtp_data_channel_. Every other kind sets
  // up the data channel transport by a blocking call on the network thread.
  if (data_channel_kind_ == rtcmedia::DCT_RTP) {
    RtpTransportInternal* rtp_transport = GetRtpTransport(mid);
    rtcmedia::RtpDataChannel* channel = factory_->channel_manager()->CreateRtpDataChannel(
        ChannelMediaConfig(configuration_.media_config), rtp_transport, signaling_thread(), mid, SrtpRequired(), GetCryptoOptions(),
        &ssrc_generator_);
    if (!channel) return false;
    rtp_data_channel_ = channel;
    channel->SetRtpTransport(rtp_transport);
    return true;
  }
  const bool set_up = network_thread()->Invoke<bool>(RTC_FROM_HERE_WITH_FUNCTION("CreateDataChannel"),
                                                     [this, &mid] { return SetupDataChannelTransport_n(mid); });
  if (!set_up) return false;
  // After transport set-up, every existing SCTP data channel is told the transport now exists.
  for (const auto& channel : sctp_data_channels_) channel->OnTransportChannelCreated();
  return true;
}

void PeerConnection::DestroyChannelInterface(rtcmedia::ChannelInterface* channel) {
  rtcmedia::ChannelManager* manager = factory_->channel_manager();
  // Dispatches on media type to the matching manager destroy call; any other type is left alone.
  switch (channel->GetMediaType()) {
    case rtcmedia::MEDIA_TYPE_DATA:
      manager->DestroyRtpDataChannel(static_cast<rtcmedia::RtpDataChannel*>(channel));
      break;
    case rtcmedia::MEDIA_TYPE_VIDEO:
      manager->DestroyVideoChannel(static_cast<rtcmedia::VideoChannel*>(channel));
      break;
    case rtcmedia::MEDIA_TYPE_AUDIO:
      manager->DestroyVoiceChannel(static_cast<rtcmedia::VoiceChannel*>(channel));
      break;
  }
}

void PeerConnection::DestroyTransceiverChannel(const rtc::scoped_refptr<TransceiverProxy>& transceiver) {
  rtcmedia::ChannelInterface* channel = transceiver->wrapped_object()->channel();
  if (!channel) return;
  // The pointer is cleared before destruction, so the transceiver never refers to a destroyed
  // channel.
  transceiver->wrapped_object()->SetChannel(nullptr);
  DestroyChannelInterface(channel);
}

void PeerConnection::DestroyAllChannels() {
  // Video channels are destroyed before audio ones, and the data channel last.
  for (rtcmedia::MediaType type : {rtcmedia::MEDIA_TYPE_VIDEO, rtcmedia::MEDIA_TYPE_AUDIO}) {
    for (const auto& transceiver : transceivers_) {
      if (transceiver->media_type() == type) DestroyTransceiverChannel(transceiver);
    }
  }
  DestroyDataChannel();
}

RTCError PeerConnection::CreatePlanBChannels(const rtcmedia::SessionDescription* description) {
  const rtcmedia::ContentInfo* audio = FirstContentOfType(description, rtcmedia::MEDIA_TYPE_AUDIO);
  // The audio and video transceivers get a channel for the first non-rejected section of their
  // type; existing channels are kept.
  if (audio && !audio->rejected && !GetAudioTransceiver()->wrapped_object()->channel()) {
    rtcmedia::VoiceChannel* channel = CreateVoiceChannel(audio->name);
    if (!channel) return LogError(RTCErrorType::INTERNAL_ERROR, "Failed to create voice channel.");
    GetAudioTransceiver()->wrapped_object()->SetChannel(channel);
  }
  const rtcmedia::ContentInfo* video = FirstContentOfType(description, rtcmedia::MEDIA_TYPE_VIDEO);
  if (video && !video->rejected && !GetVideoTransceiver()->wrapped_object()->channel()) {
    rtcmedia::VideoChannel* channel = CreateVideoChannel(video->name);
    if (!channel) return LogError(RTCErrorType::INTERNAL_ERROR, "Failed to create video channel.");
    GetVideoTransceiver()->wrapped_object()->SetChannel(channel);
  }
  const rtcmedia::ContentInfo* data = FirstContentOfType(description, rtcmedia::MEDIA_TYPE_DATA);
  // A data channel is made only when data is enabled and no RTP data channel or SCTP mid exists.
  if (data && data_channel_kind_ != rtcmedia::DCT_NONE && !data->rejected && !rtp_data_channel() &&
      !sctp_content_mid()) {
    if (!CreateDataChannelFor(data->name)) {
      return LogError(RTCErrorType::INTERNAL_ERROR, "Failed to create data channel.");
    }
  }
  return RTCError::OK();
}

void PeerConnection::RemoveUnusedPlanBChannels(const rtcmedia::SessionDescription* description) {
  const rtcmedia::ContentInfo* video = FirstContentOfType(description, rtcmedia::MEDIA_TYPE_VIDEO);
  // A type absent or rejected in the description loses its channel.
  if (!video || video->rejected) DestroyTransceiverChannel(GetVideoTransceiver());
  const rtcmedia::ContentInfo* audio = FirstContentOfType(description, rtcmedia::MEDIA_TYPE_AUDIO);
  if (!audio || audio->rejected) DestroyTransceiverChannel(GetAudioTransceiver());
  const rtcmedia::ContentInfo* data = FirstContentOfType(description, rtcmedia::MEDIA_TYPE_DATA);
  if (!data || data->rejected) DestroyDataChannel();
}

RTCError PeerConnection::PushdownMediaDescription(SdpType type, DescriptionSource source) {
  const bool local = source == DescriptionSource::kLocal;
  const SessionDescriptionInterface* description = local ? local_description() : remote_description();
  // Each transceiver with a channel and a live section receives it. The first refusal fails the
  // call with the channel's message, and earlier channels keep their new content.
  for (const auto& transceiver : transceivers_) {
    const rtcmedia::ContentInfo* section = FindMediaSectionForTransceiver(transceiver, description);
    rtcmedia::ChannelInterface* channel = transceiver->wrapped_object()->channel();
    // Skipped when there is no matching section, no channel yet, a rejected section, or no media
    // description.
    if (!section || !channel || section->rejected || !section->media_description()) continue;
    std::string error;
    const bool applied =
        local ? channel->SetLocalContent(section->media_description(), type, &error)
              : channel->SetRemoteContent(section->media_description(), type, &error, description->transport_flag());
    if (!applied) return LogError(RTCErrorType::INVALID_PARAMETER, error);
  }
  if (rtcmedia::RtpDataChannel* rtp_data = rtp_data_channel()) {
    const rtcmedia::ContentInfo* data = FirstContentOfType(description->description(), rtcmedia::MEDIA_TYPE_DATA);
    if (data && !data->rejected && data->media_description()) {
      std::string error;
      const bool applied = local ? rtp_data->SetLocalContent(data->media_description(), type, &error)
                                 : rtp_data->SetRemoteContent(data->media_description(), type, &error, true);
      if (!applied) return LogError(RTCErrorType::INVALID_PARAMETER, error);
    }
  }
  absl::optional<std::string> sctp_mid = sctp_content_mid();
  // SCTP starts only when both descriptions exist and each has a non-rejected SCTP section.
  if (sctp_mid && local_description() && remote_description()) {
    rtc::scoped_refptr<SctpTransport> sctp = transport_controller_->SctpTransportForMid(*sctp_mid);
    const rtcmedia::SctpDataContentDescription* local_sctp = SctpSection(local_description());
    const rtcmedia::SctpDataContentDescription* remote_sctp = SctpSection(remote_description());
    if (sctp && local_sctp && remote_sctp) {
      // Uses the smaller of the two max message sizes, and a remote size of 0 keeps the local one.
      // Example: local 262144, remote 65536 gives 65536.
      int max_message_size = local_sctp->max_message_size();
      if (remote_sctp->max_message_size() != 0 && remote_sctp->max_message_size() < max_message_size) {
        max_message_size = remote_sctp->max_message_size();
      }
      sctp->Start(local_sctp->port(), remote_sctp->port(), max_message_size);
    }
  }
  return RTCError::OK();
}

}  // namespace vrtc
