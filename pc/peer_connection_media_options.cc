// What vrtc::PeerConnection asks of each m-line of an offer or answer: the
// section options made from its transceivers, senders and RTP data
// channels, before the offer/answer factory writes the description.
#include <string>
#include <vector>

#include "pc/negotiation_needed.h"
#include "pc/peer_connection.h"
#include "pc/rtp_transceiver.h"
#include "rtc_base/logging.h"

namespace vrtc {

// Builds the section options for one transceiver at `mid`. Type, direction, stopped flag and codec
// preferences are copied from the transceiver in every case. A sender entry is added only when the
// transceiver is not stopped and either its direction includes send or it has been used to send
// before.
rtcmedia::SectionOptions PeerConnection::GetMediaDescriptionOptionsForTransceiver(
    rtc::scoped_refptr<TransceiverProxy> transceiver, const std::string& mid) const {
  RtpTransceiver* internal = transceiver->wrapped_object();
  rtcmedia::SectionOptions options(internal->media_type(), mid, internal->direction());
  options.stopped = internal->stopped();
  options.codec_preferences = internal->codec_preferences();
  // A transceiver that once sent keeps its sender (and so its MSID) in later
  // offers even while it only receives.
  if (internal->stopped() ||
      (!DirectionHasSend(internal->direction()) && !internal->has_ever_been_used_to_send())) {
    return options;
  }
  rtc::scoped_refptr<RtpSenderInternal> sender = internal->sender_internal();
  std::vector<rtcmedia::RidEntry> send_rids;
  rtcmedia::SimulcastLayerTable send_layers;
  // Each encoding with a non-empty rid becomes one send RID and one simulcast layer, in encoding
  // order, and an inactive encoding's layer is marked paused. Encodings without a rid are skipped,
  // so a single unnamed encoding yields no RIDs. Example: "hi" active and "lo" inactive give RIDs
  // {hi, lo} and layers hi (not paused) and lo (paused).
  for (const RtpEncodingParameters& encoding : sender->GetParametersInternal().encodings) {
    if (encoding.rid.empty()) continue;
    send_rids.emplace_back(encoding.rid, rtcmedia::RidDirection::kSend);
    send_layers.AppendLayer(rtcmedia::SimulcastLayer(encoding.rid, !encoding.active));
  }
  // With RIDs the count is 0, because the RID list describes the layers; with none it is 1, for
  // one plain stream. An audio track with one unnamed encoding therefore gets 1.
  const int num_sim_layers = send_rids.empty() ? 1 : 0;
  options.AddSender(sender->id(), sender->stream_ids(), send_rids, send_layers, num_sim_layers);
  return options;
}

// Makes one section option per content of `session_desc`, in the same order, so position i in
// `section_options` matches m-line i. The first audio and the first video section take the given
// directions and store their positions in `audio_index` and `video_index`; later ones are inactive
// and stopped. An index that is already set on entry counts as already claimed. Example: audio,
// video, audio, data, data gives indexes 0, 1 and 3.
void PeerConnection::GenerateMediaDescriptionOptions(const SessionDescriptionInterface* session_desc,
                                                     RtpTransceiverDirection audio_direction,
                                                     RtpTransceiverDirection video_direction,
                                                     absl::optional<size_t>* audio_index,
                                                     absl::optional<size_t>* video_index,
                                                     absl::optional<size_t>* data_index,
                                                     rtcmedia::OfferAnswerOptions* session_options) const {
  std::vector<rtcmedia::SectionOptions>& sections = session_options->section_options;
  for (const rtcmedia::ContentInfo& content : session_desc->description()->contents()) {
    const rtcmedia::MediaContentDescription* media = content.media_description();
    // A content with no media description goes down the data branch, as does any type other than
    // audio or video.
    const rtcmedia::MediaType type = media ? media->GetType() : rtcmedia::MEDIA_TYPE_DATA;
    if (type == rtcmedia::MEDIA_TYPE_AUDIO || type == rtcmedia::MEDIA_TYPE_VIDEO) {
      absl::optional<size_t>* index = type == rtcmedia::MEDIA_TYPE_AUDIO ? audio_index : video_index;
      const RtpTransceiverDirection direction =
          type == rtcmedia::MEDIA_TYPE_AUDIO ? audio_direction : video_direction;
      if (*index) {
        // Plan B carries one section per media type; any further one is
        // answered inactive.
        rtcmedia::SectionOptions extra(type, content.name, RtpTransceiverDirection::kInactive);
        extra.stopped = true;
        sections.push_back(extra);
      } else {
        rtcmedia::SectionOptions first(type, content.name, direction);
        // A first section whose requested direction is inactive is also stopped, so passing
        // kInactive for video stops the first video section.
        first.stopped = direction == RtpTransceiverDirection::kInactive;
        sections.push_back(first);
        *index = sections.size() - 1;
      }
    } else if (*data_index) {
      // Second and later data sections get the rejected form, which still lists the RTP data
      // senders.
      sections.push_back(GetMediaDescriptionOptionsForRejectedData(content.name));
    } else {
      sections.push_back(GetMediaDescriptionOptionsForActiveData(content.name));
      *data_index = sections.size() - 1;
    }
  }
}

// The accepted data section is sendrecv and not stopped, with one sender per connecting or open
// RTP data channel.
rtcmedia::SectionOptions PeerConnection::GetMediaDescriptionOptionsForActiveData(const std::string& mid) const {
  rtcmedia::SectionOptions options(rtcmedia::MEDIA_TYPE_DATA, mid, RtpTransceiverDirection::kSendRecv);
  AddRtpDataChannelOptions(&options);
  return options;
}

// Same sender list as the active form, but inactive and stopped, so a rejected data m-line still
// carries the channels.
rtcmedia::SectionOptions PeerConnection::GetMediaDescriptionOptionsForRejectedData(const std::string& mid) const {
  rtcmedia::SectionOptions options(rtcmedia::MEDIA_TYPE_DATA, mid, RtpTransceiverDirection::kInactive);
  options.stopped = true;
  AddRtpDataChannelOptions(&options);
  return options;
}

// Only channels in kConnecting or kOpen are listed; closing and closed ones are left out. The
// label is used as both sender id and stream id, so channel "a" gives track id "a" and stream ids
// {"a"}.
void PeerConnection::AddRtpDataChannelOptions(rtcmedia::SectionOptions* data_options) const {
  for (const auto& entry : rtp_data_channels_) {
    const DataChannel* channel = entry.second.get();
    if (channel->state() == DataChannelInterface::kConnecting || channel->state() == DataChannelInterface::kOpen) {
      data_options->AddDataSender(channel->label(), channel->label());
    }
  }
}

// Adds each sender to the options of its media type. Audio senders get a single-stream entry, and
// every non-audio sender is treated as video, with no RIDs, an empty layer table and
// `num_sim_layers`. A null options pointer drops the senders of that type.
void PeerConnection::AddPlanBRtpSenderOptions(const std::vector<rtc::scoped_refptr<SenderProxy>>& senders,
                                              rtcmedia::SectionOptions* audio_options,
                                              rtcmedia::SectionOptions* video_options, int num_sim_layers) {
  for (const auto& sender : senders) {
    if (sender->media_type() == rtcmedia::MEDIA_TYPE_AUDIO) {
      if (audio_options) audio_options->AddSingleStreamSender(sender->id(), sender->stream_ids());
    } else if (video_options) {
      video_options->AddSender(sender->id(), sender->stream_ids(), {}, rtcmedia::SimulcastLayerTable(),
                               num_sim_layers);
    }
  }
}

// Only audio and video look up a transceiver; any other type leaves it null and returns false.
// Otherwise the result is true when that transceiver has at least one sender.
bool PeerConnection::HasRtpSender(rtcmedia::MediaType type) const {
  rtc::scoped_refptr<TransceiverProxy> transceiver;
  if (type == rtcmedia::MEDIA_TYPE_AUDIO) {
    transceiver = GetAudioTransceiver();
  } else if (type == rtcmedia::MEDIA_TYPE_VIDEO) {
    transceiver = GetVideoTransceiver();
  }
  return transceiver && !transceiver->wrapped_object()->senders().empty();
}

const rtcmedia::ContentInfo* PeerConnection::GetContentByIndex(const SessionDescriptionInterface* sdesc, size_t i) {
  // A null description or an index past the end gives null; index 5 of a five-section description
  // is null.
  if (sdesc == nullptr || i >= sdesc->description()->contents().size()) return nullptr;
  return &sdesc->description()->contents()[i];
}

// True when `new_desc` keeps every current m-line at its position: it may append sections but not
// drop any, and each position keeps its name and media type. An offer may reuse a position whose
// section was rejected in `current_desc` or in `secondary_current_desc`, provided the new section
// is not rejected; such a position skips the name and type checks.
bool PeerConnection::MediaSectionsInSameOrder(const rtcmedia::SessionDescription& current_desc,
                                              const rtcmedia::SessionDescription* secondary_current_desc,
                                              const rtcmedia::SessionDescription& new_desc, SdpType type) {
  // Fewer sections in the new description means one was dropped.
  if (current_desc.contents().size() > new_desc.contents().size()) return false;
  for (size_t i = 0; i < current_desc.contents().size(); ++i) {
    const rtcmedia::ContentInfo& current = current_desc.contents()[i];
    const rtcmedia::ContentInfo& fresh = new_desc.contents()[i];
    // The secondary description may be shorter; positions past its end count as not rejected
    // there.
    const rtcmedia::ContentInfo* secondary =
        secondary_current_desc && i < secondary_current_desc->contents().size()
            ? &secondary_current_desc->contents()[i]
            : nullptr;
    // Only an offer recycles. Example: with current audio "0" and rejected video "1", an offer of
    // audio "0" and audio "5" passes at position 1, while the same text as an answer fails on the
    // name.
    const bool recycled =
        type == SdpType::kOffer && !fresh.rejected && (current.rejected || (secondary && secondary->rejected));
    if (recycled) continue;
    if (fresh.name != current.name) return false;
    const rtcmedia::MediaContentDescription* current_media = current.media_description();
    const rtcmedia::MediaContentDescription* new_media = fresh.media_description();
    // If exactly one side lacks a media description they differ; when both lack one the position
    // passes.
    if (!current_media || !new_media) {
      if (current_media != new_media) return false;
      continue;
    }
    if (current_media->GetType() != new_media->GetType()) return false;
  }
  return true;
}

}  // namespace vrtc
