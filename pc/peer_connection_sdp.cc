// The offer/answer half of the peer connection: creating offers and answers,
// checking and applying local and remote descriptions, rollback, the
// signalling-state transitions and the sticky session error.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pc/channel.h"
#include "pc/data_channel.h"
#include "pc/peer_connection.h"
#include "pc/rtp_transceiver.h"
#include "pc/rtp_transceiver_direction.h"
#include "pc/stats_collector.h"
#include "rtc_base/vexo_global_config.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// Looks up the enumeration histogram for the name and boundary and adds one sample. When the
// lookup yields null the sample is dropped silently, so callers never check.
void RecordSdpHistogram(const char* name, int boundary, int sample) {
  if (MetricsHistogram* histogram = GetEnumerationHistogram(name, boundary)) histogram->Add(sample);
}

// Maps the sticky session error to its printable name by indexing the table. Any value below 0 or
// above 2 yields an empty string instead of reading past the three entries.
const char* SessionErrorName(int error) {
  static const char* const kNames[] = {"ERROR_NONE", "ERROR_CONTENT", "ERROR_TRANSPORT"};
  return error >= 0 && error < 3 ? kNames[error] : "";
}

// True only for the two directions that include receiving; sendonly and inactive return false.
// Used both to pick transceivers offered as receiving and to detect when an applied answer stops
// receiving.
bool OfferedDirectionReceives(RtpTransceiverDirection direction) {
  return direction == RtpTransceiverDirection::kSendRecv || direction == RtpTransceiverDirection::kRecvOnly;
}

// Drops the receive half of a direction: sendrecv becomes sendonly and every other input becomes
// inactive. Callers pass only receiving directions, so the other case seen is recvonly, which
// turns into inactive.
RtpTransceiverDirection WithoutRecv(RtpTransceiverDirection direction) {
  return direction == RtpTransceiverDirection::kSendRecv ? RtpTransceiverDirection::kSendOnly
                                                         : RtpTransceiverDirection::kInactive;
}

// Gives the lowercase type name used in logs and, in Plan B, as a filled-in MID. A value outside
// the three cases returns an empty string.
const char* MediaTypeName(rtcmedia::MediaType type) {
  switch (type) {
    case rtcmedia::MEDIA_TYPE_AUDIO:
      return "audio";
    case rtcmedia::MEDIA_TYPE_VIDEO:
      return "video";
    case rtcmedia::MEDIA_TYPE_DATA:
      return "data";
  }
  return "";
}

// A section without a media description is treated as data. That sends it down the data branches
// of the offer and answer builders instead of the transceiver lookup.
rtcmedia::MediaType ContentMediaType(const rtcmedia::ContentInfo& content) {
  const rtcmedia::MediaContentDescription* media = content.media_description();
  return media ? media->GetType() : rtcmedia::MEDIA_TYPE_DATA;
}

// Builds the message the setters report. For example, side "remote", an offer and message "bad"
// give "Failed to set remote ", then the offer's type string, then " sdp: bad".
std::string FailedToSet(const char* side, SdpType type, const std::string& message) {
  return std::string("Failed to set ") + side + " " + SdpTypeToString(type) + " sdp: " + message;
}

// Logs the message at error level and wraps it in an RTCError of the given type, so validation
// failures are logged and returned in one step.
RTCError LogAndReturn(RTCErrorType type, const std::string& message) {
  RTC_LOG(LS_ERROR) << message;
  return RTCError(type, message);
}

// One sample of "VRTC.PeerConnection.Simulcast.Apply*Description".
void ReportSimulcastApiVersion(const char* name, const rtcmedia::SessionDescription& description) {
  // A description with no sections records sample 0 and returns.
  if (description.contents().empty()) {
    RecordSdpHistogram(name, 3, 0);
    return;
  }
  // sim_group is set when any stream in any section has a "SIM" ssrc group. simulcast is set when
  // any section reports UsesSimulcast. Sections without a media description are skipped.
  bool sim_group = false;
  bool simulcast = false;
  for (const rtcmedia::ContentInfo& content : description.contents()) {
    const rtcmedia::MediaContentDescription* media = content.media_description();
    if (!media) continue;
    for (const rtcmedia::StreamParams& stream : media->GetStreams()) {
      if (stream.get_ssrc_group("SIM")) sim_group = true;
    }
    if (media->UsesSimulcast()) simulcast = true;
  }
  // With a SIM group, sample 1 is recorded, and when simulcast is also used a second sample 2 is
  // added, so one description can count twice. Without a SIM group exactly one sample is recorded:
  // 2 for simulcast, else 0.
  if (sim_group) {
    RecordSdpHistogram(name, 3, 1);
    if (simulcast) RecordSdpHistogram(name, 3, 2);
  } else {
    RecordSdpHistogram(name, 3, simulcast ? 2 : 0);
  }
}

// Records one sample for the negotiated msid signaling value: 1 maps to sample 2, 2 to 1 and 3 to
// 3, and any other value stays at 0. Called only after an answer is applied.
void ReportNegotiatedSdpSemantic(const SessionDescriptionInterface& description) {
  int sample = 0;
  switch (description.description()->msid_signaling()) {
    case 1:
      sample = 2;
      break;
    case 2:
      sample = 1;
      break;
    case 3:
      sample = 3;
      break;
  }
  RecordSdpHistogram("VRTC.PeerConnection.SdpSemanticNegotiated", 4, sample);
}

// Classifies a received offer into one of four samples by counting audio and video sections and
// tracks. Other media types and sections without a media description are ignored.
void ReportSdpFormatReceived(const SessionDescriptionInterface& description) {
  int audio_sections = 0, video_sections = 0, audio_tracks = 0, video_tracks = 0;
  for (const rtcmedia::ContentInfo& content : description.description()->contents()) {
    const rtcmedia::MediaContentDescription* media = content.media_description();
    if (!media) continue;
    // A section with no streams still counts as one track, so a bare recvonly section is not
    // counted as zero tracks.
    const int tracks = std::max<int>(1, static_cast<int>(media->GetStreams().size()));
    if (media->GetType() == rtcmedia::MEDIA_TYPE_AUDIO) {
      ++audio_sections;
      audio_tracks += tracks;
    } else if (media->GetType() == rtcmedia::MEDIA_TYPE_VIDEO) {
      ++video_sections;
      video_tracks += tracks;
    }
  }
  // Sections are checked before tracks. Two audio sections give 3 even with one track each. One
  // video section listing two streams gives 2. One audio section with one stream gives 1. No audio
  // or video gives 0.
  int sample = 0;
  if (audio_sections > 1 || video_sections > 1) {
    sample = 3;
  } else if (audio_tracks > 1 || video_tracks > 1) {
    sample = 2;
  } else if (audio_tracks > 0 || video_tracks > 0) {
    sample = 1;
  }
  RecordSdpHistogram("VRTC.PeerConnection.SdpFormatReceived", 4, sample);
}

}  // namespace

// Formats the sticky error for logs and error results; the name part is empty when the code is
// outside the table. For example, code 1 with description "x" gives "Session error code:
// ERROR_CONTENT. Session error description: x."
std::string PeerConnection::SessionErrorText() const {
  return std::string("Session error code: ") + SessionErrorName(session_error_) + ". " +
         "Session error description: " + session_error_desc_ + ".";
}

// Linear search that returns the first transceiver whose MID equals mid. Transceivers without a
// MID are skipped, and nullptr comes back when none matches.
rtc::scoped_refptr<PeerConnection::TransceiverProxy> PeerConnection::FindTransceiverByMid(
    const std::string& mid) const {
  for (const auto& transceiver : transceivers_) {
    if (transceiver->mid() && *transceiver->mid() == mid) return transceiver;
  }
  return nullptr;
}

// Checks run in a fixed order, and each failure is posted to the observer asynchronously through
// the message handler rather than returned. Only a null observer returns without any callback,
// since there is nothing to notify.
void PeerConnection::CreateOffer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) {
  TRACE_EVENT0("vrtc", "PeerConnection::CreateOffer");
  if (!observer) {
    RTC_LOG(LS_ERROR) << "CreateOffer - observer is NULL.";
    return;
  }
  if (IsClosed()) {
    message_handler_->PostCreateSessionDescriptionFailure(
        observer, RTCError(RTCErrorType::INVALID_STATE, "CreateOffer called when PeerConnection is closed."));
    return;
  }
  // Once a failed apply has set a session error, every later offer fails with the stored error
  // text.
  if (session_error_ != ERROR_NONE) {
    RTC_LOG(LS_ERROR) << "CreateOffer: " << SessionErrorText();
    message_handler_->PostCreateSessionDescriptionFailure(observer,
                                                          RTCError(RTCErrorType::INTERNAL_ERROR, SessionErrorText()));
    return;
  }
  // Each offer_to_receive value must lie in -1..1. Anything else, such as 2, fails the whole call
  // before any transceiver is touched.
  auto valid_offer_to_receive = [](int value) { return value >= -1 && value <= 1; };
  if (!valid_offer_to_receive(options.offer_to_receive_audio) ||
      !valid_offer_to_receive(options.offer_to_receive_video)) {
    RTC_LOG(LS_ERROR) << "CreateOffer called with invalid options.";
    message_handler_->PostCreateSessionDescriptionFailure(
        observer, RTCError(RTCErrorType::INVALID_PARAMETER, "CreateOffer called with invalid options."));
    return;
  }
  // In Unified Plan the legacy options become transceiver changes first, so transceivers added or
  // redirected here are seen when the sections are built below.
  if (IsUnifiedPlan()) ApplyOfferToReceive(options);
  rtcmedia::OfferAnswerOptions session_options;
  RTCError error = GetOptionsForOffer(options, &session_options);
  if (!error.ok()) {
    RTC_LOG(LS_ERROR) << "CreateOffer: " << error.message();
    message_handler_->PostCreateSessionDescriptionFailure(observer, std::move(error));
    return;
  }
  // The factory produces the description and reports to the observer; this method does not wait
  // for it.
  offer_answer_factory_->CreateOffer(observer, session_options);
}

// Runs once for audio and once for video. -1 leaves transceivers alone; 0 removes receiving from
// each receiving transceiver; 1 adds a recvonly transceiver only when none already receives.
void PeerConnection::ApplyOfferToReceive(const RTCOfferAnswerOptions& options) {
  for (rtcmedia::MediaType type : {rtcmedia::MEDIA_TYPE_AUDIO, rtcmedia::MEDIA_TYPE_VIDEO}) {
    const int offer_to_receive =
        type == rtcmedia::MEDIA_TYPE_AUDIO ? options.offer_to_receive_audio : options.offer_to_receive_video;
    // Collects only transceivers that are not stopped, have this media type and currently receive.
    // The list is built first, so the direction changes below cannot alter which transceivers are
    // selected.
    std::vector<rtc::scoped_refptr<TransceiverProxy>> receiving;
    for (const auto& transceiver : transceivers_) {
      if (!transceiver->stopped() && transceiver->media_type() == type &&
          OfferedDirectionReceives(transceiver->direction())) {
        receiving.push_back(transceiver);
      }
    }
    if (offer_to_receive == 0) {
      for (const auto& transceiver : receiving) {
        const RtpTransceiverDirection old_direction = transceiver->direction();
        const RtpTransceiverDirection new_direction = WithoutRecv(old_direction);
        RTC_LOG(LS_INFO) << "Changing " << MediaTypeName(type) << " transceiver (MID="
                         << transceiver->mid().value_or("<not set>") << ") from " << DirectionName(old_direction)
                         << " to " << DirectionName(new_direction) << " since CreateOffer specified offer_to_receive=0";
        // Sets the direction on the wrapped transceiver directly. For example, with
        // offer_to_receive_audio=0 a sendrecv audio transceiver becomes sendonly and a recvonly
        // one becomes inactive.
        transceiver->wrapped_object()->set_direction(new_direction);
      }
    } else if (offer_to_receive == 1 && receiving.empty()) {
      RTC_LOG(LS_INFO) << "Adding one recvonly " << MediaTypeName(type)
                       << " transceiver since CreateOffer specified offer_to_receive=1";
      RtpTransceiverInit init;
      init.direction = RtpTransceiverDirection::kRecvOnly;
      // Adds the transceiver with no track and without flagging negotiation as needed, since an
      // offer is already being created.
      AddTransceiver(type, nullptr, init, /*update_negotiation_needed=*/false);
    }
  }
}

// Adds the settings shared by offers and answers. It must run after the section options are built,
// because the datagram step below walks those sections by MID.
void PeerConnection::FillCommonSessionOptions(rtcmedia::OfferAnswerOptions* session_options,
                                              const char* call_site) {
  // The data-channel settings are copied in every case but one: the kind is RTP and no RTP data
  // channel exists.
  if (!(data_channel_kind_ == rtcmedia::DCT_RTP && !rtp_data_channel())) {
    session_options->data_channel_kind = data_channel_kind_;
    session_options->use_qzsctp = !configuration_.disable_qz_sctp;
    session_options->optimize_sctp = configuration_.optimize_sctp;
  }
  // The options hold a raw pointer into the object owned by sdes_crypto_params_, so that object
  // must outlive the description creation.
  if (sdes_crypto_params_) {
    session_options->use_crypto_generator = true;
    session_options->crypto_generator = sdes_crypto_params_.get();
  }
  session_options->rtcp_cname = rtcp_cname_;
  session_options->crypto_options = GetCryptoOptions();
  rtcmedia::PortAllocator* allocator = port_allocator_.get();
  // Fetches pooled ICE credentials synchronously on the network thread. The allocator is captured
  // by raw pointer, so it must stay alive for the blocking call.
  session_options->pooled_credentials = network_thread()->Invoke<std::vector<rtcmedia::IceParameters>>(
      RTC_FROM_HERE_WITH_FUNCTION(call_site), [allocator] { return allocator->GetPooledIceCredentials(); });
  // Every section for which the controller has a datagram transport offer gets those parameters.
  // alt_protocol is set only for audio/video when use_datagram_transport is on, or for data when
  // the data-channel flag is on.
  if (transport_choices_.use_datagram_transport || transport_choices_.use_datagram_transport_for_data_channels) {
    for (rtcmedia::SectionOptions& section : session_options->section_options) {
      absl::optional<rtcmedia::TransportParameters> parameters =
          transport_controller_->GetDatagramTransportOffer(section.mid);
      if (!parameters) continue;
      section.transport_options.transport_parameters = parameters;
      const bool media = section.type == rtcmedia::MEDIA_TYPE_AUDIO || section.type == rtcmedia::MEDIA_TYPE_VIDEO;
      if ((transport_choices_.use_datagram_transport && media) ||
          (transport_choices_.use_datagram_transport_for_data_channels && section.type == rtcmedia::MEDIA_TYPE_DATA)) {
        section.alt_protocol = parameters->protocol;
      }
    }
  }
}

// Rebuilds one section per already-negotiated m-line index. It then places transceivers that have
// no MID yet, reusing slots of rejected and stopped sections before appending. Last, it adds a
// data section when data channels exist but none has been negotiated.
RTCError PeerConnection::GetUnifiedPlanOfferSections(rtcmedia::OfferAnswerOptions* session_options) {
  const SessionDescriptionInterface* local = local_description();
  const SessionDescriptionInterface* remote = remote_description();
  // Walks the longer of the two descriptions. For example, a local description with 3 sections and
  // a remote one with 2 give 3 iterations, and the last sees only the local section.
  const size_t count = std::max(local ? local->description()->contents().size() : 0,
                                remote ? remote->description()->contents().size() : 0);
  std::vector<size_t> recyclable;
  for (size_t i = 0; i < count; ++i) {
    const rtcmedia::ContentInfo* local_content = GetContentByIndex(local, i);
    const rtcmedia::ContentInfo* remote_content = GetContentByIndex(remote, i);
    const bool had_been_rejected =
        (local_content && local_content->rejected) || (remote_content && remote_content->rejected);
    // At least one of the two contents exists because i is below the larger count. The local one
    // wins when both exist.
    const rtcmedia::ContentInfo& content = local_content ? *local_content : *remote_content;
    const std::string& mid = content.name;
    const rtcmedia::MediaType type = ContentMediaType(content);
    if (type == rtcmedia::MEDIA_TYPE_AUDIO || type == rtcmedia::MEDIA_TYPE_VIDEO) {
      rtc::scoped_refptr<TransceiverProxy> transceiver = FindTransceiverByMid(mid);
      if (!transceiver) {
        // A section applied without a transceiver must not take the process
        // down; the offer cannot describe it.
        return RTCError(RTCErrorType::INTERNAL_ERROR, "No transceiver for applied media section with MID=" + mid);
      }
      // A section that was rejected and whose transceiver has stopped becomes an inactive, stopped
      // placeholder. Its index is saved so a new transceiver can take over that m-line below.
      if (had_been_rejected && transceiver->stopped()) {
        rtcmedia::SectionOptions section(transceiver->media_type(), mid, RtpTransceiverDirection::kInactive);
        section.stopped = true;
        session_options->section_options.push_back(std::move(section));
        recyclable.push_back(i);
      } else {
        session_options->section_options.push_back(GetMediaDescriptionOptionsForTransceiver(transceiver, mid));
        // Records the index so the transceiver knows which m-line it occupies in this offer.
        transceiver->wrapped_object()->set_mline_index(i);
      }
    } else {
      absl::optional<std::string> data_mid = GetDataMid();
      if (!data_mid) {
        return RTCError(RTCErrorType::INTERNAL_ERROR, "No data channel for applied data section with MID=" + mid);
      }
      // Only the current, unrejected data MID stays active. Any other data section is offered as
      // rejected so its position is kept.
      session_options->section_options.push_back(!had_been_rejected && mid == *data_mid
                                                     ? GetMediaDescriptionOptionsForActiveData(mid)
                                                     : GetMediaDescriptionOptionsForRejectedData(mid));
    }
  }
  // New transceivers get a fresh MID from the generator. With recyclable = {1} and two new
  // transceivers, the first replaces the placeholder at index 1 and the second is appended.
  // Stopped transceivers and those with a MID are skipped.
  size_t next_recyclable = 0;
  for (const auto& transceiver : transceivers_) {
    if (transceiver->mid() || transceiver->stopped()) continue;
    const std::string mid = mid_generator_.GenerateString();
    size_t index;
    if (next_recyclable < recyclable.size()) {
      index = recyclable[next_recyclable++];
      session_options->section_options[index] = GetMediaDescriptionOptionsForTransceiver(transceiver, mid);
    } else {
      index = session_options->section_options.size();
      session_options->section_options.push_back(GetMediaDescriptionOptionsForTransceiver(transceiver, mid));
    }
    transceiver->wrapped_object()->set_mline_index(index);
  }
  // A new data section with a fresh MID is appended only when no data section has been negotiated
  // yet and an RTP data channel or at least one SCTP channel exists.
  if (!GetDataMid() && (rtp_data_channel() || !sctp_channel_list().empty())) {
    session_options->section_options.push_back(GetMediaDescriptionOptionsForActiveData(mid_generator_.GenerateString()));
  }
  return RTCError::OK();
}

// Builds the legacy options with one section per media type. The send halves come from existing
// senders and the receive halves from offer_to_receive, which is read differently for offers and
// answers.
void PeerConnection::GetPlanBSections(const RTCOfferAnswerOptions& options, bool for_offer,
                                      rtcmedia::OfferAnswerOptions* session_options) {
  auto direction = [](bool send, bool receive) {
    if (send && receive) return RtpTransceiverDirection::kSendRecv;
    if (send) return RtpTransceiverDirection::kSendOnly;
    return receive ? RtpTransceiverDirection::kRecvOnly : RtpTransceiverDirection::kInactive;
  };
  const bool send_audio = HasRtpSender(rtcmedia::MEDIA_TYPE_AUDIO);
  const bool send_video = HasRtpSender(rtcmedia::MEDIA_TYPE_VIDEO);
  // An offer receives when the option is unset or 1; an answer when it is
  // unset or positive.
  auto receives = [for_offer](int offer_to_receive) {
    // For example, offer_to_receive_video=2 receives in an answer but not in an offer; CreateOffer
    // rejects 2 earlier anyway.
    return offer_to_receive == RTCOfferAnswerOptions::kUndefined || (for_offer ? offer_to_receive == 1
                                                                               : offer_to_receive > 0);
  };
  const RtpTransceiverDirection audio_direction = direction(send_audio, receives(options.offer_to_receive_audio));
  const RtpTransceiverDirection video_direction = direction(send_video, receives(options.offer_to_receive_video));
  absl::optional<size_t> audio_index, video_index, data_index;
  // Sections already present in the previous local description (for an offer) or in the remote
  // offer (for an answer) are reproduced first. Their positions come back in the three indices.
  GenerateMediaDescriptionOptions(for_offer ? local_description() : remote_description(), audio_direction,
                                  video_direction, &audio_index, &video_index, &data_index, session_options);
  if (for_offer) {
    // New audio or video sections are added to an offer only when there is a sender or the option
    // is explicitly 1. An unset option receives in an existing section but does not create one.
    if (!audio_index && (send_audio || options.offer_to_receive_audio == 1)) {
      session_options->section_options.emplace_back(rtcmedia::MEDIA_TYPE_AUDIO, "audio", audio_direction);
      audio_index = session_options->section_options.size() - 1;
    }
    if (!video_index && (send_video || options.offer_to_receive_video == 1)) {
      session_options->section_options.emplace_back(rtcmedia::MEDIA_TYPE_VIDEO, "video", video_direction);
      video_index = session_options->section_options.size() - 1;
    }
    if (!data_index && (rtp_data_channel_ || !sctp_data_channels_.empty())) {
      session_options->section_options.push_back(GetMediaDescriptionOptionsForActiveData("data"));
    }
  }
  // Collects the senders of all transceivers into one list for the sender options.
  std::vector<rtc::scoped_refptr<SenderProxy>> senders;
  for (const auto& transceiver : transceivers_) {
    for (const auto& sender : transceiver->wrapped_object()->senders()) senders.push_back(sender);
  }
  // The section pointers are taken only after the last push into section_options, because any
  // later growth of the vector could move its elements.
  AddPlanBRtpSenderOptions(senders, audio_index ? &session_options->section_options[*audio_index] : nullptr,
                           video_index ? &session_options->section_options[*video_index] : nullptr,
                           options.num_simulcast_layers);
}

// Fills the codec-level flags, builds the sections for the active semantics, then adds the shared
// options and per-section transport flags. A Unified Plan section error stops the offer before
// anything else is filled.
RTCError PeerConnection::GetOptionsForOffer(const RTCOfferAnswerOptions& options,
                                            rtcmedia::OfferAnswerOptions* session_options) {
  session_options->vad_enabled = options.voice_activity_detection;
  session_options->bundle_enabled = options.use_rtp_mux;
  session_options->raw_video_packetization = options.raw_packetization_for_video;
  if (IsUnifiedPlan()) {
    RTCError error = GetUnifiedPlanOfferSections(session_options);
    if (!error.ok()) return error;
  } else {
    GetPlanBSections(options, /*for_offer=*/true, session_options);
  }
  FillCommonSessionOptions(session_options, "GetOptionsForOffer");
  // ICE restarts when requested, or while ice_credentials_to_replace_ still holds credentials that
  // no applied answer has replaced. The flag is applied to every section alike.
  const bool ice_restart = options.ice_restart || !ice_credentials_to_replace_.empty();
  for (rtcmedia::SectionOptions& section : session_options->section_options) {
    section.transport_options.restart_ice = ice_restart;
    section.transport_options.request_renomination = configuration_.enable_renomination;
  }
  session_options->offer_mixed_extmap = configuration_.offer_extmap_allow_mixed;
  if (configuration_.use_media_transport || configuration_.use_media_transport_for_data_channels) {
    session_options->media_transport_setting = transport_controller_->GetMediaTransportOffer();
  }
  session_options->legacy_sctp_sdp = options.use_obsolete_sctp_sdp;
  return RTCError::OK();
}

// Same flow as CreateOffer, with a signaling-state check in place of the closed check. Errors are
// posted to the observer asynchronously.
void PeerConnection::CreateAnswer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) {
  TRACE_EVENT0("vrtc", "PeerConnection::CreateAnswer");
  if (!observer) {
    RTC_LOG(LS_ERROR) << "CreateAnswer - observer is NULL.";
    return;
  }
  if (session_error_ != ERROR_NONE) {
    RTC_LOG(LS_ERROR) << "CreateAnswer: " << SessionErrorText();
    message_handler_->PostCreateSessionDescriptionFailure(observer,
                                                          RTCError(RTCErrorType::INTERNAL_ERROR, SessionErrorText()));
    return;
  }
  // An answer needs a remote offer in place, so the only allowed states are have-remote-offer and
  // have-local-pranswer.
  if (signaling_state_ != kHaveRemoteOffer && signaling_state_ != kHaveLocalPrAnswer) {
    const char* text =
        "PeerConnection cannot create an answer in a state other than have-remote-offer or have-local-pranswer.";
    RTC_LOG(LS_ERROR) << text;
    message_handler_->PostCreateSessionDescriptionFailure(observer, RTCError(RTCErrorType::INVALID_STATE, text));
    return;
  }
  // In Unified Plan these options only produce warnings; the answer builder never reads them
  // there.
  if (IsUnifiedPlan()) {
    if (options.offer_to_receive_audio != RTCOfferAnswerOptions::kUndefined) {
      RTC_LOG(LS_WARNING) << "CreateAnswer: offer_to_receive_audio is not supported with Unified Plan semantics. "
                             "Use the RtpTransceiver API instead.";
    }
    if (options.offer_to_receive_video != RTCOfferAnswerOptions::kUndefined) {
      RTC_LOG(LS_WARNING) << "CreateAnswer: offer_to_receive_video is not supported with Unified Plan semantics. "
                             "Use the RtpTransceiver API instead.";
    }
  }
  rtcmedia::OfferAnswerOptions session_options;
  RTCError error = GetOptionsForAnswer(options, &session_options);
  if (!error.ok()) {
    RTC_LOG(LS_ERROR) << "CreateAnswer: " << error.message();
    message_handler_->PostCreateSessionDescriptionFailure(observer, std::move(error));
    return;
  }
  offer_answer_factory_->CreateAnswer(observer, session_options);
}

RTCError PeerConnection::GetOptionsForAnswer(const RTCOfferAnswerOptions& options,
                                             rtcmedia::OfferAnswerOptions* session_options) {
  session_options->vad_enabled = options.voice_activity_detection;
  session_options->bundle_enabled = options.use_rtp_mux;
  session_options->raw_video_packetization = options.raw_packetization_for_video;
  if (IsUnifiedPlan()) {
    // The remote offer is dereferenced without a null check; it is expected to exist in the states
    // CreateAnswer allows. One section is produced per remote section, in the same order and with
    // the remote MID.
    for (const rtcmedia::ContentInfo& content : remote_description()->description()->contents()) {
      const rtcmedia::MediaType type = ContentMediaType(content);
      if (type == rtcmedia::MEDIA_TYPE_AUDIO || type == rtcmedia::MEDIA_TYPE_VIDEO) {
        rtc::scoped_refptr<TransceiverProxy> transceiver = FindTransceiverByMid(content.name);
        if (!transceiver) {
          return RTCError(RTCErrorType::INTERNAL_ERROR,
                          "No transceiver for applied media section with MID=" + content.name);
        }
        session_options->section_options.push_back(GetMediaDescriptionOptionsForTransceiver(transceiver, content.name));
      } else {
        absl::optional<std::string> data_mid = GetDataMid();
        // A data section is answered as rejected when data channels are off, the offer rejected
        // it, there is no data MID, or it is not the current data MID.
        const bool rejected = data_channel_kind_ == rtcmedia::DCT_NONE || content.rejected || !data_mid ||
                              content.name != *data_mid;
        session_options->section_options.push_back(rejected ? GetMediaDescriptionOptionsForRejectedData(content.name)
                                                            : GetMediaDescriptionOptionsForActiveData(content.name));
      }
    }
  } else {
    GetPlanBSections(options, /*for_offer=*/false, session_options);
  }
  FillCommonSessionOptions(session_options, "GetOptionsForAnswer");
  // Unlike offers, answers set no ICE restart flag; only renomination is copied to each section.
  for (rtcmedia::SectionOptions& section : session_options->section_options) {
    section.transport_options.request_renomination = configuration_.enable_renomination;
  }
  return RTCError::OK();
}

// Checks a description before anything is applied: sticky error, presence, signaling state, MIDs,
// crypto, ICE credentials, BUNDLE rtcp-mux, section order and, in Unified Plan, the one-track
// limit. The first failure is logged and returned.
RTCError PeerConnection::ValidateSessionDescription(const SessionDescriptionInterface* description,
                                                    DescriptionSource source) {
  if (session_error_ != ERROR_NONE) return LogAndReturn(RTCErrorType::INTERNAL_ERROR, SessionErrorText());
  if (!description || !description->description()) {
    return LogAndReturn(RTCErrorType::INVALID_PARAMETER, "Invalid session description.");
  }
  const SdpType type = description->sdp_type();
  const bool local = source == DescriptionSource::kLocal;
  const SignalingState state = signaling_state_;
  bool state_ok = false;
  // A local offer is allowed in stable or have-local-offer, a remote offer in stable or
  // have-remote-offer. A local answer or pranswer is allowed in have-remote-offer or
  // have-local-pranswer, a remote one in have-local-offer or have-remote-pranswer. Any other type,
  // rollback included, fails here.
  if (type == SdpType::kOffer) {
    state_ok = local ? (state == kStable || state == kHaveLocalOffer) : (state == kStable || state == kHaveRemoteOffer);
  } else if (type == SdpType::kPrAnswer || type == SdpType::kAnswer) {
    state_ok = local ? (state == kHaveRemoteOffer || state == kHaveLocalPrAnswer)
                     : (state == kHaveLocalOffer || state == kHaveRemotePrAnswer);
  }
  if (!state_ok) {
    return LogAndReturn(RTCErrorType::INVALID_STATE,
                        std::string("Called in wrong state: ") + PeerConnectionSignalingStateName(state));
  }
  const rtcmedia::SessionDescription& session = *description->description();
  std::set<std::string> names;
  // Every section needs a non-empty, unique MID. Missing remote MIDs are filled in before this
  // runs, so this catches local descriptions and duplicates.
  for (const rtcmedia::ContentInfo& content : session.contents()) {
    if (content.name.empty()) {
      return LogAndReturn(RTCErrorType::INVALID_PARAMETER, "A media section is missing a MID attribute.");
    }
    if (!names.insert(content.name).second) {
      return LogAndReturn(RTCErrorType::INVALID_PARAMETER, "Duplicate a=mid value '" + content.name + "'.");
    }
  }
  const rtcmedia::SectionGroup* bundle = session.FindGroup("BUNDLE");
  // Only the first section of the BUNDLE group carries the shared transport
  // attributes; the others may leave them out.
  auto bundled_but_not_first = [bundle](const std::string& name) {
    // Sections outside the group are never skipped. A group member is skipped when it is not the
    // lead, and when the group has no lead name every member is skipped.
    if (!bundle || !bundle->ContainsName(name)) return false;
    const std::string* lead = bundle->LeadName();
    return !lead || *lead != name;
  };
  // Checked before the controller sees the description: the controller would
  // otherwise run a section without keys unencrypted.
  if (offer_answer_factory_->offer_answer_factory()->secure() == rtcmedia::SEC_REQUIRED || dtls_enabled_) {
    // Rejected sections are not checked. The key protocol histograms are recorded for each
    // remaining section before the BUNDLE skip, so bundled sections are counted too.
    for (const rtcmedia::ContentInfo& content : session.contents()) {
      if (content.rejected) continue;
      const int protocol_sample = dtls_enabled_ ? 0 : 1;
      RecordSdpHistogram("VRTC.PeerConnection.KeyProtocol", 2, protocol_sample);
      // The by-media sample combines both facts as 3 times the protocol sample plus the media type
      // value, with a boundary of 6.
      RecordSdpHistogram("VRTC.PeerConnection.KeyProtocolByMedia", 6,
                         3 * protocol_sample + static_cast<int>(ContentMediaType(content)));
      if (bundled_but_not_first(content.name)) continue;
      const rtcmedia::MediaContentDescription* media = content.media_description();
      const rtcmedia::TransportInfo* transport = session.FindTransportInfo(content.name);
      // A checked section that lacks a media description or a transport info is reported as an
      // invalid description.
      if (!media || !transport) return LogAndReturn(RTCErrorType::INVALID_PARAMETER, "Invalid session description.");
      // Without DTLS the section needs SDES crypto lines; with DTLS its transport needs a
      // fingerprint.
      if (!dtls_enabled_) {
        if (media->GetCryptos().empty()) {
          RTC_LOG(LS_WARNING) << "Session description must have SDES when DTLS disabled.";
          return LogAndReturn(RTCErrorType::INVALID_PARAMETER, "Called with SDP without SDES crypto.");
        }
      } else if (!transport->description.fingerprint) {
        RTC_LOG(LS_WARNING) << "Session description must have DTLS fingerprint if DTLS enabled.";
        return LogAndReturn(RTCErrorType::INVALID_PARAMETER, "Called with SDP without DTLS fingerprint.");
      }
    }
  }
  // Every non-rejected section that carries its own transport must have both ice-ufrag and
  // ice-pwd.
  for (const rtcmedia::ContentInfo& content : session.contents()) {
    if (content.rejected || bundled_but_not_first(content.name)) continue;
    const rtcmedia::TransportInfo* transport = session.FindTransportInfo(content.name);
    if (!transport || transport->description.username_fragment.empty() || transport->description.password.empty()) {
      return LogAndReturn(RTCErrorType::INVALID_PARAMETER, "Called with SDP without ice-ufrag and ice-pwd.");
    }
  }
  if (bundle) {
    for (const rtcmedia::ContentInfo& content : session.contents()) {
      // Only non-rejected RTP sections inside the BUNDLE group need rtcp-mux. Sections without a
      // media description pass.
      if (content.rejected || !bundle->ContainsName(content.name) || content.type != rtcmedia::ContentProtocol::kRtp) {
        continue;
      }
      const rtcmedia::MediaContentDescription* media = content.media_description();
      if (media && !media->GetRtcpMux()) {
        return LogAndReturn(RTCErrorType::INVALID_PARAMETER, "rtcp-mux must be enabled when BUNDLE is enabled.");
      }
    }
  }
  const SessionDescriptionInterface* own = local ? local_description() : remote_description();
  const SessionDescriptionInterface* other = local ? remote_description() : local_description();
  // An offer is compared against the local description when there is one, with the remote as the
  // second reference, and otherwise against the remote alone. Nothing is compared on the first
  // negotiation.
  if (type == SdpType::kOffer || type == SdpType::kRollback) {
    const SessionDescriptionInterface* current = local_description() ? local_description() : remote_description();
    const SessionDescriptionInterface* secondary = local_description() ? remote_description() : nullptr;
    if (current && !MediaSectionsInSameOrder(*current->description(),
                                             secondary ? secondary->description() : nullptr, session, type)) {
      return LogAndReturn(RTCErrorType::INVALID_PARAMETER,
                          "The order of m-lines in subsequent offer doesn't match order from previous offer/answer.");
    }
  } else if (other) {
    // An answer must have exactly as many sections as the other side's description, in the same
    // order. For example, a 3-section offer answered with 2 sections fails here.
    if (other->description()->contents().size() != session.contents().size() ||
        !MediaSectionsInSameOrder(*other->description(), nullptr, session, type)) {
      return LogAndReturn(RTCErrorType::INVALID_PARAMETER,
                          "The order of m-lines in answer doesn't match order in offer. Rejecting answer.");
    }
  }
  (void)own;
  if (IsUnifiedPlan()) {
    for (const rtcmedia::ContentInfo& content : session.contents()) {
      const rtcmedia::MediaContentDescription* media = content.media_description();
      if (!media || media->GetType() == rtcmedia::MEDIA_TYPE_DATA) continue;
      // Audio and video sections may list at most one stream. Data sections and sections without a
      // media description are not counted.
      if (media->GetStreams().size() > 1u) {
        return LogAndReturn(RTCErrorType::INVALID_PARAMETER,
                            "Media section has more than one track specified with a=ssrc lines which is not supported "
                            "with Unified Plan.");
      }
    }
  }
  return RTCError::OK();
}

// Takes ownership at once, so the description is freed on every early return, including a null
// observer. Every other outcome is posted to the observer asynchronously.
void PeerConnection::SetLocalDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) {
  TRACE_EVENT0("vrtc", "PeerConnection::SetLocalDescription");
  std::unique_ptr<SessionDescriptionInterface> description(desc);
  if (!observer) {
    RTC_LOG(LS_ERROR) << "SetLocalDescription - observer is NULL.";
    return;
  }
  if (!description) {
    message_handler_->PostSetSessionDescriptionFailure(
        observer, RTCError(RTCErrorType::INTERNAL_ERROR, "SessionDescription is NULL."));
    return;
  }
  if (session_error_ != ERROR_NONE) {
    RTC_LOG(LS_ERROR) << "SetLocalDescription: " << SessionErrorText();
    message_handler_->PostSetSessionDescriptionFailure(observer,
                                                       RTCError(RTCErrorType::INTERNAL_ERROR, SessionErrorText()));
    return;
  }
  // Rollback skips validation and never sets the session error; a failed rollback is only
  // reported.
  if (description->sdp_type() == SdpType::kRollback) {
    if (!IsUnifiedPlan()) {
      message_handler_->PostSetSessionDescriptionFailure(
          observer, RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "Rollback not supported in Plan B"));
      return;
    }
    RTCError error = Rollback();
    if (error.ok()) {
      message_handler_->PostSetSessionDescriptionSuccess(observer);
    } else {
      message_handler_->PostSetSessionDescriptionFailure(observer, std::move(error));
    }
    return;
  }
  const SdpType type = description->sdp_type();
  RTCError error = ValidateSessionDescription(description.get(), DescriptionSource::kLocal);
  // A validation failure is reported as INTERNAL_ERROR whatever its original type. It does not set
  // the sticky session error, so a corrected description can still be tried.
  if (!error.ok()) {
    std::string message = FailedToSet("local", type, error.message());
    RTC_LOG(LS_ERROR) << message;
    message_handler_->PostSetSessionDescriptionFailure(observer,
                                                       RTCError(RTCErrorType::INTERNAL_ERROR, std::move(message)));
    return;
  }
  // Stats are refreshed while the previous description is still in place, and only when the global
  // config asks for it.
  if (VexoGlobalConfig::GetInstance()->SetSdpCallGetStat) stats_->Refresh();
  error = ApplyLocalDescription(std::move(description));
  // A failure while applying sets ERROR_CONTENT, after which every Create and Set call fails with
  // that text.
  if (!error.ok()) {
    std::string message = FailedToSet("local", type, error.message());
    SetSessionError(ERROR_CONTENT, error.message());
    RTC_LOG(LS_ERROR) << message;
    message_handler_->PostSetSessionDescriptionFailure(observer,
                                                       RTCError(RTCErrorType::INTERNAL_ERROR, std::move(message)));
    return;
  }
  // Success is posted before gathering starts and before the follow-up work runs.
  message_handler_->PostSetSessionDescriptionSuccess(observer);
  transport_controller_->MaybeStartGathering();
  FinishSetDescription(DescriptionSource::kLocal, type);
}

// Post-apply work shared by both setters. For an answer it discards the pooled candidates
// synchronously on the network thread and records the negotiated semantic.
void PeerConnection::FinishSetDescription(DescriptionSource source, SdpType type) {
  if (type == SdpType::kAnswer) {
    rtcmedia::PortAllocator* allocator = port_allocator_.get();
    network_thread()->Invoke<void>(
        RTC_FROM_HERE_WITH_FUNCTION(source == DescriptionSource::kLocal ? "SetLocalDescription"
                                                                        : "SetRemoteDescription"),
        [allocator] { allocator->DiscardCandidatePool(); });
    ReportNegotiatedSdpSemantic(source == DescriptionSource::kLocal ? *local_description() : *remote_description());
  }
  // Renegotiation is signalled here only when negotiation was needed before this update, is still
  // needed after it, and the state is stable.
  if (IsUnifiedPlan()) {
    const bool was_needed = is_negotiation_needed_;
    UpdateNegotiationNeeded();
    if (signaling_state_ == kStable && was_needed && is_negotiation_needed_) Observer()->OnRenegotiationNeeded();
  }
  // Local and remote sets note different usage event values.
  NoteUsageEvent(source == DescriptionSource::kLocal ? 0x20 : 0x40);
}

// Installs the description, pushes it to the transports, updates transceivers or Plan B channels
// and moves the signaling state. It then applies candidates, SCTP ids, senders and the ICE
// credential bookkeeping. Any error returned makes the caller set the sticky error.
RTCError PeerConnection::ApplyLocalDescription(std::unique_ptr<SessionDescriptionInterface> description) {
  const SdpType type = description->sdp_type();
  // The replaced description lives until the end of this operation: the
  // channels and the controller may still point into it.
  std::unique_ptr<SessionDescriptionInterface> old_local;
  // An answer becomes the current local description, clears the pending local one and promotes a
  // pending remote offer to current. Offers and pranswers replace only the pending local
  // description.
  if (type == SdpType::kAnswer) {
    old_local = std::move(current_local_description_);
    current_local_description_ = std::move(description);
    pending_local_description_ = nullptr;
    if (pending_remote_description_) current_remote_description_ = std::move(pending_remote_description_);
  } else {
    old_local = std::move(pending_local_description_);
    pending_local_description_ = std::move(description);
  }
  // The description the transceivers compare against. For an answer it is the previous current
  // one; otherwise it is the previous pending one, or the current one when nothing was pending.
  const SessionDescriptionInterface* old_local_for_update =
      type == SdpType::kAnswer ? old_local.get() : (old_local ? old_local.get() : current_local_description_.get());
  ReportSimulcastApiVersion("VRTC.PeerConnection.Simulcast.ApplyLocalDescription", *local_description()->description());
  // Evaluated only while is_caller_ tests false. A local description set while no remote one is
  // present marks this side as the caller.
  if (!is_caller_) is_caller_ = remote_description() == nullptr;

  // Transports are updated first, so the per-MID DTLS transports looked up below exist.
  RTCError error = PushdownTransportDescription(DescriptionSource::kLocal, type);
  if (!error.ok()) return error;
  if (IsUnifiedPlan()) {
    error = UpdateTransceiversAndDataChannels(DescriptionSource::kLocal, *local_description(), old_local_for_update,
                                              remote_description());
    if (!error.ok()) return error;
    std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> removed_receivers;
    std::vector<rtc::scoped_refptr<MediaStreamInterface>> removed_streams;
    for (const auto& transceiver : transceivers_) {
      if (transceiver->mid()) {
        rtc::scoped_refptr<DtlsTransport> dtls = transport_controller_->DtlsTransportApiForMid(*transceiver->mid());
        transceiver->wrapped_object()->sender_internal()->SetDtlsTransport(dtls);
        transceiver->wrapped_object()->receiver_internal()->SetDtlsTransport(dtls);
      }
      const rtcmedia::ContentInfo* section = FindMediaSectionForTransceiver(transceiver, local_description());
      // Direction bookkeeping happens only for answers and pranswers, and only for transceivers
      // that have a section with a media description.
      if (!section || !section->media_description() || (type != SdpType::kPrAnswer && type != SdpType::kAnswer)) {
        continue;
      }
      const RtpTransceiverDirection direction = section->media_description()->GetDirection();
      // A transceiver whose last fired direction received but whose new direction does not has its
      // remote track removed, for example when it fired sendrecv and is then answered sendonly.
      if (!OfferedDirectionReceives(direction) && transceiver->fired_direction() &&
          OfferedDirectionReceives(*transceiver->fired_direction())) {
        ProcessRemovalOfRemoteTrack(transceiver, &removed_receivers, &removed_streams);
      }
      transceiver->wrapped_object()->set_current_direction(direction);
      transceiver->wrapped_object()->set_fired_direction(direction);
    }
    // Observer callbacks are made only after all transceivers are updated, receivers first and
    // then streams.
    for (const auto& transceiver : removed_receivers) Observer()->OnRemoveTrack(transceiver->receiver());
    for (const auto& stream : removed_streams) Observer()->OnRemoveStream(stream);
  } else {
    // Plan B creates channels only for offers and keeps the existing ones for answers. In both
    // cases, channels not in the description are removed.
    if (type == SdpType::kOffer) {
      error = CreatePlanBChannels(local_description()->description());
      if (!error.ok()) return error;
    }
    RemoveUnusedPlanBChannels(local_description()->description());
  }
  error = UpdateSessionState(type, DescriptionSource::kLocal);
  if (!error.ok()) return error;
  // Remote candidates are applied only once both descriptions exist.
  if (remote_description() && !UseCandidatesInSessionDescription(remote_description())) {
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Description contains invalid candidates.");
  }
  pending_ice_restarts_.clear();
  // The steps above may have set a session error without returning one; it is turned into a
  // failure here.
  if (session_error_ != ERROR_NONE) return RTCError(RTCErrorType::INTERNAL_ERROR, SessionErrorText());
  // SCTP stream ids are allocated only for SCTP-based kinds, and only once the DTLS role is known.
  if (data_channel_kind_ >= rtcmedia::DCT_SCTP && data_channel_kind_ <= rtcmedia::DCT_SRTP_SCTP) {
    rtc::SSLRole role;
    if (GetSctpSslRole(&role)) AllocateSctpSids(role);
  }
  UpdateLocalSenders(type, local_description()->description());
  // The pending credentials are cleared only when no current local transport still uses any of
  // them. For example, if {u1,p1} is pending and the answer still carries u1/p1, it stays and the
  // next offer requests an ICE restart.
  if (type == SdpType::kAnswer) {
    bool satisfied = true;
    for (const rtcmedia::TransportInfo& info : current_local_description_->description()->transport_infos()) {
      if (ice_credentials_to_replace_.count({info.description.username_fragment, info.description.password})) {
        satisfied = false;
      }
    }
    if (satisfied) ice_credentials_to_replace_.clear();
  }
  return RTCError::OK();
}

// Adapts the older observer type. The adapter keeps a reference to this connection and reports
// through the message handler; the newer overload does the work.
void PeerConnection::SetRemoteDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) {
  std::unique_ptr<SessionDescriptionInterface> description(desc);
  rtc::scoped_refptr<SetRemoteDescriptionObserverInterface> adapter(
      new rtc::RefCountedObject<SetRemoteDescriptionObserverAdapter>(
          rtc::scoped_refptr<rtc::RefCountInterface>(static_cast<PeerConnectionInterface*>(this)),
          message_handler_.get(), observer));
  SetRemoteDescription(std::move(description), adapter);
}

// Unlike the local setter, this one calls the observer directly with the outcome, and validation
// and apply errors keep their original type.
void PeerConnection::SetRemoteDescription(std::unique_ptr<SessionDescriptionInterface> description,
                                          rtc::scoped_refptr<SetRemoteDescriptionObserverInterface> observer) {
  TRACE_EVENT0("vrtc", "PeerConnection::SetRemoteDescription");
  if (!observer) {
    RTC_LOG(LS_ERROR) << "SetRemoteDescription - observer is NULL.";
    return;
  }
  if (!description) {
    observer->OnSetRemoteDescriptionComplete(
        RTCError(RTCErrorType::INVALID_PARAMETER, "SessionDescription is NULL."));
    return;
  }
  if (session_error_ != ERROR_NONE) {
    RTC_LOG(LS_ERROR) << "SetRemoteDescription: " << SessionErrorText();
    observer->OnSetRemoteDescriptionComplete(RTCError(RTCErrorType::INTERNAL_ERROR, SessionErrorText()));
    return;
  }
  if (IsUnifiedPlan()) {
    // With implicit rollback, a remote offer arriving while a local offer is pending first rolls
    // that offer back. The rollback result is ignored, and the offer is then handled as if the
    // state were stable.
    if (configuration_.implicit_rollback && description->sdp_type() == SdpType::kOffer &&
        signaling_state_ == kHaveLocalOffer) {
      Rollback();
    }
    if (description->sdp_type() == SdpType::kRollback) {
      observer->OnSetRemoteDescriptionComplete(Rollback());
      return;
    }
  } else if (description->sdp_type() == SdpType::kRollback) {
    observer->OnSetRemoteDescriptionComplete(
        RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "Rollback not supported in Plan B"));
    return;
  }
  const SdpType type = description->sdp_type();
  // Only offers are counted, and they are counted before MIDs are filled in.
  if (type == SdpType::kOffer) ReportSdpFormatReceived(*description);
  // Must run before validation, which rejects empty MIDs.
  FillInMissingRemoteMids(description->description());
  RTCError error = ValidateSessionDescription(description.get(), DescriptionSource::kRemote);
  if (!error.ok()) {
    std::string message = FailedToSet("remote", type, error.message());
    RTC_LOG(LS_ERROR) << message;
    observer->OnSetRemoteDescriptionComplete(RTCError(error.type(), std::move(message)));
    return;
  }
  if (VexoGlobalConfig::GetInstance()->SetSdpCallGetStat) stats_->Refresh();
  error = ApplyRemoteDescription(std::move(description));
  // An apply failure sets ERROR_CONTENT, so every later Create and Set call fails.
  if (!error.ok()) {
    SetSessionError(ERROR_CONTENT, error.message());
    std::string message = FailedToSet("remote", type, error.message());
    RTC_LOG(LS_ERROR) << message;
    observer->OnSetRemoteDescriptionComplete(RTCError(error.type(), std::move(message)));
    return;
  }
  // Unlike the local path, the follow-up work finishes before the observer hears of success.
  FinishSetDescription(DescriptionSource::kRemote, type);
  observer->OnSetRemoteDescriptionComplete(RTCError::OK());
}

// Names each remote section that lacks an a=mid. Plan B uses the media type name. Unified Plan
// takes the MID at the same index in the local description, then in the previous remote one, and
// otherwise generates one.
void PeerConnection::FillInMissingRemoteMids(rtcmedia::SessionDescription* description) {
  const SessionDescriptionInterface* local = local_description();
  const SessionDescriptionInterface* remote = remote_description();
  rtcmedia::ContentInfos& contents = description->contents();
  for (size_t i = 0; i < contents.size(); ++i) {
    rtcmedia::ContentInfo& content = contents[i];
    if (!content.name.empty()) continue;
    std::string mid;
    const char* reason;
    if (!IsUnifiedPlan()) {
      // For example, an unnamed video section becomes "video", and a section without a media
      // description becomes "data".
      mid = MediaTypeName(ContentMediaType(content));
      reason = "to match pre-existing behavior";
    } else if (const rtcmedia::ContentInfo* local_content = GetContentByIndex(local, i)) {
      mid = local_content->name;
      reason = "from the matching local media section";
    } else if (const rtcmedia::ContentInfo* remote_content = GetContentByIndex(remote, i)) {
      mid = remote_content->name;
      reason = "from the matching previous remote media section";
    } else {
      mid = mid_generator_.GenerateString();
      reason = "generated just now";
    }
    // The transport description without a name belongs to this section.
    for (rtcmedia::TransportInfo& info : description->transport_infos()) {
      if (info.content_name.empty()) {
        info.content_name = mid;
        break;
      }
    }
    content.name = mid;
    RTC_LOG(LS_WARNING) << "SetRemoteDescription: Remote media section at i=" << i
                        << " is missing an a=mid line. Filling in the value '" << mid << "' " << reason << ".";
  }
}

// Mirrors ApplyLocalDescription for the remote side. It installs the description, pushes
// transports, updates transceivers or channels and moves the state. It then handles candidates,
// ICE restarts, ICE state, SCTP ids, remote media and the credential bookkeeping.
RTCError PeerConnection::ApplyRemoteDescription(std::unique_ptr<SessionDescriptionInterface> description) {
  const SdpType type = description->sdp_type();
  std::unique_ptr<SessionDescriptionInterface> old_remote;
  // An answer becomes current, clears the pending remote and promotes a pending local offer to
  // current; other types only replace the pending remote. old_remote keeps the replaced
  // description alive until this call ends.
  if (type == SdpType::kAnswer) {
    old_remote = std::move(current_remote_description_);
    current_remote_description_ = std::move(description);
    pending_remote_description_ = nullptr;
    if (pending_local_description_) current_local_description_ = std::move(pending_local_description_);
  } else {
    old_remote = std::move(pending_remote_description_);
    pending_remote_description_ = std::move(description);
  }
  // For answers this is the previous current description; otherwise the previous pending one, or
  // else the current one. It is null on the first remote description, which skips restart
  // detection below.
  const SessionDescriptionInterface* previous_remote =
      type == SdpType::kAnswer ? old_remote.get() : (old_remote ? old_remote.get() : current_remote_description_.get());
  ReportSimulcastApiVersion("VRTC.PeerConnection.Simulcast.ApplyRemoteDescription",
                            *remote_description()->description());
  RTCError error = PushdownTransportDescription(DescriptionSource::kRemote, type);
  if (!error.ok()) return error;
  if (IsUnifiedPlan()) {
    error = UpdateTransceiversAndDataChannels(DescriptionSource::kRemote, *remote_description(), local_description(),
                                              previous_remote);
    if (!error.ok()) return error;
  } else {
    if (type == SdpType::kOffer) {
      error = CreatePlanBChannels(remote_description()->description());
      if (!error.ok()) return error;
    }
    RemoveUnusedPlanBChannels(remote_description()->description());
  }
  error = UpdateSessionState(type, DescriptionSource::kRemote);
  if (!error.ok()) return error;
  // Candidates are applied only once a local description exists.
  if (local_description() && !UseCandidatesInSessionDescription(remote_description())) {
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Description contains invalid candidates.");
  }
  if (previous_remote) ReportRemoteIceRestarts(previous_remote, mutable_remote_description(), type);
  if (session_error_ != ERROR_NONE) return RTCError(RTCErrorType::INTERNAL_ERROR, SessionErrorText());
  // The first remote answer or pranswer with at least one section moves ICE from new to checking;
  // offers leave it unchanged.
  if (type != SdpType::kOffer && !remote_description()->description()->contents().empty() &&
      ice_connection_state_ == kIceConnectionNew) {
    SetIceConnectionState(kIceConnectionChecking);
  }
  if (data_channel_kind_ >= rtcmedia::DCT_SCTP && data_channel_kind_ <= rtcmedia::DCT_SRTP_SCTP) {
    rtc::SSLRole role;
    if (GetSctpSslRole(&role)) AllocateSctpSids(role);
  }
  ApplyRemoteMedia(type, remote_description()->description());
  // Same credential check as the local path, but only when a current local description exists;
  // without one the set is cleared.
  if (type == SdpType::kAnswer) {
    bool satisfied = true;
    if (current_local_description_) {
      for (const rtcmedia::TransportInfo& info : current_local_description_->description()->transport_infos()) {
        if (ice_credentials_to_replace_.count({info.description.username_fragment, info.description.password})) {
          satisfied = false;
        }
      }
    }
    if (satisfied) ice_credentials_to_replace_.clear();
  }
  return RTCError::OK();
}

// Compares each section of the old remote description with the new one. A changed ufrag or pwd in
// a surviving, unrejected section counts as a remote ICE restart; otherwise the old candidates are
// copied into the new description.
void PeerConnection::ReportRemoteIceRestarts(const SessionDescriptionInterface* old_remote,
                                             SessionDescriptionInterface* new_remote, SdpType type) {
  for (const rtcmedia::ContentInfo& old_content : old_remote->description()->contents()) {
    const std::string& name = old_content.name;
    const rtcmedia::ContentInfo* new_content = new_remote->description()->FindSection(name);
    const rtcmedia::TransportInfo* old_transport = old_remote->description()->FindTransportInfo(name);
    const rtcmedia::TransportInfo* new_transport = new_remote->description()->FindTransportInfo(name);
    // For example, old ufrag "a" and new ufrag "b" for the same MID is a restart. Identical
    // credentials, a missing transport, or a rejected or missing new section carry candidates over
    // instead.
    if (new_content && !new_content->rejected && old_transport && new_transport &&
        (old_transport->description.username_fragment != new_transport->description.username_fragment ||
         old_transport->description.password != new_transport->description.password)) {
      RTC_LOG(LS_WARNING) << "Remote peer requests ICE restart for " << name << ".";
      // Only restarts seen in an offer are kept; the set is cleared the next time a local
      // description is applied.
      if (type == SdpType::kOffer) pending_ice_restarts_.insert(name);
    } else {
      CarryOverCandidates(old_remote, name, new_remote);
    }
  }
}

// Hands the just-installed description of the given side to the transport controller. The remote
// call also passes the description's transport flag.
RTCError PeerConnection::PushdownTransportDescription(DescriptionSource source, SdpType type) {
  if (source == DescriptionSource::kLocal) {
    return transport_controller_->SetLocalDescription(type, local_description()->description());
  }
  return transport_controller_->SetRemoteDescription(type, remote_description()->description(),
                                                     remote_description()->transport_flag());
}

// Enables channels on answers, moves the signaling state, then pushes media descriptions. The
// state changes before the media push, so a push failure leaves the new state in place.
RTCError PeerConnection::UpdateSessionState(SdpType type, DescriptionSource source) {
  const bool local = source == DescriptionSource::kLocal;
  // Channels are enabled once any answer, provisional or final, is applied.
  if (type == SdpType::kPrAnswer || type == SdpType::kAnswer) {
    for (const auto& transceiver : transceivers_) {
      rtcmedia::ChannelInterface* channel = transceiver->wrapped_object()->channel();
      if (channel && !channel->IsEnabled()) channel->Enable(true);
    }
    if (rtcmedia::RtpDataChannel* rtp_data = rtp_data_channel()) {
      if (!rtp_data->IsEnabled()) rtp_data->Enable(true);
    }
  }
  if (type == SdpType::kOffer) {
    ChangeSignalingState(local ? kHaveLocalOffer : kHaveRemoteOffer);
  } else if (type == SdpType::kPrAnswer) {
    ChangeSignalingState(local ? kHaveLocalPrAnswer : kHaveRemotePrAnswer);
  } else {
    ChangeSignalingState(kStable);
    transceiver_stable_states_.clear();
  }
  return PushdownMediaDescription(type, source);
}

// Applies the candidates embedded in each section of the remote description. Candidates not yet
// usable are skipped, with a log line only when they are valid.
bool PeerConnection::UseCandidatesInSessionDescription(const SessionDescriptionInterface* remote) {
  bool result = true;
  for (size_t m = 0; m < remote->media_section_count(); ++m) {
    const IceCandidateCollection* candidates = remote->candidates_at(m);
    for (size_t n = 0; candidates && n < candidates->count(); ++n) {
      const IceCandidateInterface* candidate = candidates->at(n);
      bool valid = false;
      if (!ReadyToUseRemoteCandidate(candidate, remote, &valid)) {
        if (valid) RTC_LOG(LS_VERBOSE) << "UseCandidatesInSessionDescription: Not ready to use candidate.";
        continue;
      }
      // A failure stops the walk over the current section's candidates only; the result reflects
      // the last candidate applied.
      result = UseCandidate(candidate);
      if (!result) break;
    }
  }
  return result;
}

// Undoes a pending offer using the snapshot saved per transceiver. Only have-local-offer and
// have-remote-offer can roll back.
RTCError PeerConnection::Rollback() {
  if (signaling_state_ != kHaveLocalOffer && signaling_state_ != kHaveRemoteOffer) {
    return LogAndReturn(RTCErrorType::INVALID_STATE, std::string("Called in wrong signalingState: ") +
                                                         PeerConnectionSignalingStateName(signaling_state_));
  }
  for (const auto& entry : transceiver_stable_states_) {
    const rtc::scoped_refptr<TransceiverProxy>& transceiver = entry.first;
    const TransceiverStableState& state = entry.second;
    if (transceiver->mid()) transport_controller_->RollbackTransportForMid(*transceiver->mid());
    DestroyTransceiverChannel(transceiver);
    // A transceiver created during the offer is kept, now marked as created by AddTrack, when it
    // has a track, and removed otherwise.
    if (state.newly_created) {
      if (transceiver->wrapped_object()->sender_internal()->track()) {
        transceiver->wrapped_object()->set_created_by_addtrack(true);
      } else {
        RemoveTransceiver(transceiver);
      }
    }
    // With its channel destroyed, the transceiver's sender and receiver lose their DTLS transport,
    // and its direction, MID and m-line index return to the saved values.
    transceiver->wrapped_object()->sender_internal()->SetDtlsTransport(nullptr);
    transceiver->wrapped_object()->receiver_internal()->SetDtlsTransport(nullptr);
    transceiver->wrapped_object()->set_direction(state.direction);
    transceiver->wrapped_object()->set_mid(state.mid);
    transceiver->wrapped_object()->set_mline_index(state.mline_index);
  }
  // Cleared so a second rollback finds nothing to undo.
  transceiver_stable_states_.clear();
  // The transport controller still points at the dropped descriptions until
  // the next ones are pushed to it: they must live that long.
  if (pending_local_description_) rolled_back_local_description_ = std::move(pending_local_description_);
  if (pending_remote_description_) rolled_back_remote_description_ = std::move(pending_remote_description_);
  ChangeSignalingState(kStable);
  return RTCError::OK();
}

// Erases every entry equal to this pointer; nothing happens when it is absent.
void PeerConnection::RemoveTransceiver(const rtc::scoped_refptr<TransceiverProxy>& transceiver) {
  transceivers_.erase(std::remove(transceivers_.begin(), transceivers_.end(), transceiver), transceivers_.end());
}

}  // namespace vrtc
