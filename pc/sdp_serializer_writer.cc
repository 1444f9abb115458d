// Writing the session description model as SDP text.
#include <sys/socket.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/candidate_sdp.h"
#include "modules/rtp_rtcp/rtc_event_log/media_protocol_names.h"
#include "pc/internal/sdp_serializer_lines.h"
#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"
#include "pc/session_description.h"
#include "pc/simulcast_sdp_serializer.h"
#include "rtc_base/base64.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"

namespace vrtc {
namespace {

// Only a max-message-size other than this value gets an a=max-message-size line, so a port with
// 65536 writes just a=sctp-port.
constexpr int kDefaultSctpMaxMessageSize = 65536;

// A line break or NUL inside a value would end the line early and let the
// rest of the value be read as lines of its own.
bool HasLineBreak(absl::string_view text) {
  // The explicit length of 3 is needed: built from the literal alone, the view would end at the
  // NUL and only \r and \n would be searched for.
  return text.find_first_of(absl::string_view("\r\n\0", 3)) != absl::string_view::npos;
}

// Ids travel as single blank-separated fields.
bool IsWritableId(absl::string_view id) {
  return !HasLineBreak(id) && id.find(' ') == absl::string_view::npos;
}

// On a bad id this logs and returns false, and each caller then drops the one line that would have
// carried the id. The rest of the section is still written.
bool CheckId(absl::string_view id, const char* what) {
  if (IsWritableId(id)) return true;
  RTC_LOG(LS_ERROR) << "Refusing to write a " << what
                    << " holding a line break, NUL or blank; its line is left out";
  return false;
}

// Appends SDP lines to a string it does not own, so the string must outlive the writer. Every line
// goes through Line, which is the single place where a value holding a line break or NUL is turned
// away.
class LineWriter {
 public:
  explicit LineWriter(std::string* out) : out_(out) {}
  // "<type>=<value>\r\n"
  void Line(char type, const std::string& value) {
    // A rejected value drops the whole line, type letter included. Only the log records it, and
    // the caller is not told.
    if (HasLineBreak(value)) {
      RTC_LOG(LS_ERROR) << "Refusing to write an SDP line holding a line break or NUL";
      return;
    }
    out_->push_back(type);
    out_->push_back('=');
    *out_ += value;
    *out_ += "\r\n";
  }
  // "a=<name>[:<value>]\r\n"
  void Attribute(const std::string& name, const std::string& value) { Line('a', name + ":" + value); }
  void Flag(const std::string& name) { Line('a', name); }

 private:
  std::string* const out_;
};

// An address with no resolved IP keeps its hostname text. Otherwise the numeric IP string is used.
std::string AddressText(const rtc::SocketAddress& address) {
  return address.IsUnresolvedIP() ? address.hostname() : address.ipaddr().ToString();
}

// "a=rtcp:" from the best RTCP candidate: relay over server-reflexive over
// host, never IPv6 over IPv4.
std::string RtcpLineValue(const std::vector<rtcmedia::Candidate>& candidates) {
  std::string port = "9", address_type = "IP4", address = "0.0.0.0";
  int preference = 0;
  int family = AF_UNSPEC;
  for (const rtcmedia::Candidate& candidate : candidates) {
    // Only UDP candidates for component 2 can supply the a=rtcp address.
    if (candidate.component() != 2 || candidate.protocol() != "udp") continue;
    const int candidate_preference = sdp_internal::CandidatePreference(candidate);
    const int candidate_family = candidate.address().ipaddr().family();
    // A candidate replaces the current pick when CandidatePreference rates it higher within the
    // same family, or when its family differs. The exception is IPv6 after an IPv4 pick, which is
    // always skipped. Example: an IPv4 host candidate followed by an IPv6 relay candidate keeps
    // the IPv4 host. An IPv6 pick followed by any IPv4 candidate switches to IPv4.
    if ((candidate_preference <= preference && candidate_family == family) ||
        (family == AF_INET && candidate_family == AF_INET6)) {
      continue;
    }
    preference = candidate_preference;
    family = candidate_family;
    address_type = family == AF_INET6 ? "IP6" : "IP4";
    port = std::to_string(candidate.address().port());
    address = AddressText(candidate.address());
  }
  return port + " IN " + address_type + " " + address;
}

std::string CryptoValue(const rtcmedia::CryptoAttribute& crypto) {
  // Writes "<tag> <suite> <key params>", with the session params appended after a blank only when
  // they are non-empty.
  std::string value = std::to_string(crypto.tag) + " " + crypto.suite + " " + crypto.key_params;
  if (!crypto.session_params.empty()) value += " " + crypto.session_params;
  return value;
}

void WriteFeedback(LineWriter* w, const rtcmedia::Codec& codec) {
  // A codec carrying the wildcard payload type writes its feedback lines as "rtcp-fb:* <id>" so
  // they apply to every payload type.
  const std::string payload =
      codec.id == sdp_internal::kWildcardPayloadType ? std::string("*") : std::to_string(codec.id);
  for (const rtcmedia::FeedbackParam& param : codec.feedback_params.params()) {
    std::string value = payload + " " + param.id();
    if (!param.param().empty()) value += " " + param.param();
    w->Attribute("rtcp-fb", value);
  }
}

// Joins the codec parameters in map order, for example apt=96 and x=1 on codec 97 give "fmtp:97
// apt=96;x=1". A codec whose only parameters are ptime or maxptime gets no fmtp line.
void WriteFmtp(LineWriter* w, const rtcmedia::Codec& codec) {
  std::string parameters;
  for (const auto& entry : codec.params) {  // a std::map: name order
    // These two leave the fmtp line because WriteAudioCodecs turns them into the section-wide
    // a=ptime and a=maxptime lines.
    if (entry.first == "ptime" || entry.first == "maxptime") continue;
    if (!parameters.empty()) parameters += ";";
    parameters += entry.first + "=" + entry.second;
  }
  if (parameters.empty()) return;
  w->Attribute("fmtp", std::to_string(codec.id) + " " + parameters);
}

// Writes rtpmap, rtcp-fb and fmtp per codec in list order, then a single maxptime and ptime for
// the whole section, derived across all codecs.
void WriteAudioCodecs(LineWriter* w, const rtcmedia::AudioContentDescription& audio) {
  int largest_minptime = 0;
  absl::optional<int> smallest_ptime, smallest_maxptime;
  for (const rtcmedia::AudioCodec& codec : audio.GetCodecs()) {
    std::string value = std::to_string(codec.id) + " " + codec.name + "/" +
                        std::to_string(codec.clockrate);
    // Mono is the default, so the channel count is appended only when it differs from 1, as in
    // "111 opus/48000/2".
    if (codec.channels != 1) value += "/" + std::to_string(codec.channels);
    w->Attribute("rtpmap", value);
    WriteFeedback(w, codec);
    WriteFmtp(w, codec);
    int number = 0;
    if (codec.GetParam("minptime", &number)) largest_minptime = std::max(largest_minptime, number);
    if (codec.GetParam("ptime", &number)) {
      smallest_ptime = smallest_ptime ? std::min(*smallest_ptime, number) : number;
    }
    if (codec.GetParam("maxptime", &number)) {
      smallest_maxptime = smallest_maxptime ? std::min(*smallest_maxptime, number) : number;
    }
  }
  // maxptime is the smallest maxptime of any codec and is written before ptime.
  if (smallest_maxptime) w->Attribute("maxptime", std::to_string(*smallest_maxptime));
  // ptime is the smallest codec ptime, capped by that maxptime and then raised to the largest
  // minptime. Example: ptimes 20 and 40, maxptime 60 and minptime 30 give min(20,60)=20, then
  // max(20,30)=30. No ptime line is written unless some codec has a ptime.
  if (smallest_ptime) {
    int ptime = *smallest_ptime;
    if (smallest_maxptime) ptime = std::min(ptime, *smallest_maxptime);
    ptime = std::max(ptime, largest_minptime);
    w->Attribute("ptime", std::to_string(ptime));
  }
}

void WriteVideoCodecs(LineWriter* w, const rtcmedia::VideoContentDescription& video) {
  for (const rtcmedia::VideoCodec& codec : video.GetCodecs()) {
    // The wildcard codec has no rtpmap line, but its packetization, feedback and fmtp lines are
    // still written. Video clock rate is always written as 90000.
    if (codec.id != sdp_internal::kWildcardPayloadType) {
      w->Attribute("rtpmap", std::to_string(codec.id) + " " + codec.name + "/90000");
    }
    if (codec.packetization) {
      w->Attribute("packetization", std::to_string(codec.id) + " " + *codec.packetization);
    }
    WriteFeedback(w, codec);
    WriteFmtp(w, codec);
  }
}

// For each stream, the ssrc-group lines come before its per-SSRC lines, followed by its send rids.
// The receive rids and the simulcast line come last for the section.
void WriteStreams(LineWriter* w, const rtcmedia::MediaContentDescription& media,
                  int msid_signaling) {
  const SimulcastSdpSerializer simulcast_writer;
  for (const rtcmedia::StreamParams& stream : media.GetStreams()) {
    for (const rtcmedia::SsrcGroup& group : stream.ssrc_groups) {
      if (group.ssrcs.empty() || !CheckId(group.semantics, "ssrc-group semantics")) continue;
      std::string value = group.semantics;
      for (uint32_t ssrc : group.ssrcs) value += " " + std::to_string(ssrc);
      w->Attribute("ssrc-group", value);
    }
    // A stream with no first stream id is signalled with "-".
    const std::string stream_id = stream.first_stream_id().empty() ? "-" : stream.first_stream_id();
    // Checked once per stream. If the stream id fails, the track id is not checked, and the msid,
    // mslabel and label lines are dropped for every SSRC while cname lines are still written.
    const bool ids_ok = CheckId(stream_id, "stream id") && CheckId(stream.id, "track id");
    for (uint32_t ssrc : stream.ssrcs) {
      const std::string prefix = std::to_string(ssrc) + " ";
      if (CheckId(stream.cname, "cname")) w->Attribute("ssrc", prefix + "cname:" + stream.cname);
      // msid_signaling is a bit set. These legacy per-SSRC lines appear only when the
      // SSRC-attribute bit is set.
      if ((msid_signaling & rtcmedia::kMsidSignalingSsrcAttribute) && ids_ok) {
        w->Attribute("ssrc", prefix + "msid:" + stream_id + " " + stream.id);
        w->Attribute("ssrc", prefix + "mslabel:" + stream_id);
        w->Attribute("ssrc", prefix + "label:" + stream.id);
      }
    }
    for (const rtcmedia::RidDescription& rid : stream.rids) {
      if (CheckId(rid.rid, "rid")) w->Attribute("rid", simulcast_writer.WriteRid(rid));
    }
  }
  for (const rtcmedia::RidDescription& rid : media.GetReceiveRids()) {
    if (CheckId(rid.rid, "rid")) w->Attribute("rid", simulcast_writer.WriteRid(rid));
  }
  if (media.UsesSimulcast()) {
    w->Attribute("simulcast", simulcast_writer.WriteSimulcast(media.GetSimulcast()));
  }
}

// "a=msid:<stream id> <track id>" per stream id, "-" standing for none. The
// reader refuses an empty stream or track id, so neither is written: empty
// stream ids are left out, and without a track id there is no line at all.
void WriteMsidLines(LineWriter* w, const rtcmedia::StreamParams& stream) {
  // An empty track id is tested before CheckId, so it only produces this warning and not an error.
  if (stream.id.empty()) {
    RTC_LOG(LS_WARNING) << "A stream without a track id gets no a=msid line";
    return;
  }
  if (!CheckId(stream.id, "track id")) return;
  bool written = false;
  for (const std::string& stream_id : stream.stream_ids) {
    // Example: stream ids "" and "s1" with track "t" write only "msid:s1 t". Stream ids holding
    // only "" fall through to "msid:- t".
    if (stream_id.empty() || !CheckId(stream_id, "stream id")) continue;
    w->Attribute("msid", stream_id + " " + stream.id);
    written = true;
  }
  if (!written) w->Attribute("msid", "- " + stream.id);
}

// Attribute order here is extmap-allow-mixed, extmaps, direction, msid, rtcp flags, crypto, codecs
// and then streams.
void WriteRtpAttributes(LineWriter* w, const rtcmedia::MediaContentDescription& media,
                        int msid_signaling) {
  if (media.GetExtmapAllowMixedMode() == rtcmedia::ExtmapMixedMode::kMedia) {
    w->Flag("extmap-allow-mixed");
  }
  for (const RtpExtension& extension : media.GetHeaderExtensions()) {
    std::string value = std::to_string(extension.id);
    // An encrypted extension is written as "<id> <encrypt uri> <uri>", with the encryption URI
    // placed before the extension's own URI.
    if (extension.encrypt) value += std::string(" ") + RtpExtension::kEncryptHeaderExtensionsUri;
    w->Attribute("extmap", value + " " + extension.uri);
  }
  switch (media.GetDirection()) {
    case RtpTransceiverDirection::kSendOnly:
      w->Flag("sendonly");
      break;
    case RtpTransceiverDirection::kRecvOnly:
      w->Flag("recvonly");
      break;
    case RtpTransceiverDirection::kInactive:
      w->Flag("inactive");
      break;
    // Any direction other than the three above is written as sendrecv.
    default:
      w->Flag("sendrecv");
      break;
  }
  // The per-section a=msid is written only when the media-section bit is set and the section holds
  // exactly one stream. Zero streams write nothing, and more than one logs a warning.
  if (msid_signaling & rtcmedia::kMsidSignalingMediaSection) {
    const std::vector<rtcmedia::StreamParams>& streams = media.GetStreams();
    if (streams.size() == 1) {
      WriteMsidLines(w, streams[0]);
    } else if (streams.size() > 1) {
      RTC_LOG(LS_WARNING) << "Trying to serialize Unified Plan SDP with more than one track in a "
                             "media section. Omitting 'a=msid'.";
    }
  }
  if (media.GetRtcpMux()) w->Flag("rtcp-mux");
  if (media.GetRtcpReducedSize()) w->Flag("rtcp-rsize");
  if (media.GetConferenceMode()) w->Attribute("x-vrtc-flag", "conference");
  if (media.GetRemoteEstimate()) w->Flag("remote-net-estimate");
  for (const rtcmedia::CryptoAttribute& crypto : media.GetCryptos()) {
    w->Attribute("crypto", CryptoValue(crypto));
  }
  // The casts are tried in order video, audio, RTP data, so at most one codec writer runs. RTP
  // data codecs get only rtpmap lines.
  if (const rtcmedia::VideoContentDescription* video = media.AsVideo()) {
    WriteVideoCodecs(w, *video);
  } else if (const rtcmedia::AudioContentDescription* audio = media.AsAudio()) {
    WriteAudioCodecs(w, *audio);
  } else if (const rtcmedia::RtpDataContentDescription* data = media.AsRtpData()) {
    for (const rtcmedia::RtpDataCodec& codec : data->GetCodecs()) {
      w->Attribute("rtpmap", std::to_string(codec.id) + " " + codec.name + "/" +
                                 std::to_string(codec.clockrate));
    }
  }
  WriteStreams(w, media, msid_signaling);
}

const char* MediaKindName(rtcmedia::MediaType type) {
  switch (type) {
    case rtcmedia::MEDIA_TYPE_AUDIO:
      return "audio";
    case rtcmedia::MEDIA_TYPE_VIDEO:
      return "video";
    // Every type other than audio and video, data included, is named "application".
    default:
      return "application";
  }
}

void WriteMediaSection(const rtcmedia::ContentInfo* content,
                       const rtcmedia::TransportInfo* transport_info,
                       const std::vector<rtcmedia::Candidate>& candidates, int msid_signaling,
                       std::string* out) {
  // A null content, output or media description writes nothing at all, not even the m-line.
  if (!content || !out || !content->media_description()) return;
  const rtcmedia::MediaContentDescription& media = *content->media_description();
  LineWriter w(out);

  std::string formats;
  if (const rtcmedia::SctpDataContentDescription* sctp = media.AsSctp()) {
    // A legacy sctpmap section lists its SCTP port as the format. Otherwise the fixed
    // "vrtc-datachannel" token is used.
    formats = sctp->use_sctpmap() ? " " + std::to_string(sctp->port()) : " vrtc-datachannel";
  } else if (const rtcmedia::VideoContentDescription* video = media.AsVideo()) {
    for (const auto& codec : video->GetCodecs()) formats += " " + std::to_string(codec.id);
  } else if (const rtcmedia::AudioContentDescription* audio = media.AsAudio()) {
    for (const auto& codec : audio->GetCodecs()) formats += " " + std::to_string(codec.id);
  } else if (const rtcmedia::RtpDataContentDescription* data = media.AsRtpData()) {
    for (const auto& codec : data->GetCodecs()) formats += " " + std::to_string(codec.id);
  }
  // An m-line always needs a format, so a section without codecs lists "0".
  if (formats.empty()) formats = " 0";

  const rtc::SocketAddress& address = media.GetConnectionAddress();
  std::string port = "9";
  // Rejected and bundle-only sections get port 0. Others use the connection address port, or 9
  // when no connection address is set.
  if (content->rejected || content->bundle_only) {
    port = "0";
  } else if (!address.IsNil()) {
    port = std::to_string(address.port());
  }
  w.Line('m', std::string(MediaKindName(media.GetType())) + " " + port + " " +
                  media.GetProtocol() + formats);

  const int family = address.ipaddr().family();
  if (family == AF_INET) {
    w.Line('c', "IN IP4 " + address.ipaddr().ToString());
  } else if (family == AF_INET6) {
    w.Line('c', "IN IP6 " + address.ipaddr().ToString());
  } else {
    w.Line('c', "IN IP4 0.0.0.0");
  }
  // The bandwidth is divided by 1000 with truncation, so 1999 gives "AS:1" and anything under 1000
  // writes no b-line.
  if (media.GetBandwidth() >= 1000) w.Line('b', "AS:" + std::to_string(media.GetBandwidth() / 1000));
  if (content->bundle_only) w.Flag("bundle-only");

  const bool rtp = rtcmedia::IsRtpProtocol(media.GetProtocol());
  // For RTP protocols, a=rtcp comes before the candidate lines.
  if (rtp) w.Attribute("rtcp", RtcpLineValue(candidates));
  // The candidate lines are appended straight to out and do not pass through LineWriter's check.
  sdp_internal::WriteCandidateLines(candidates, /*include_ufrag=*/false, out);

  if (transport_info) {
    const rtcmedia::TransportDescription& transport = transport_info->description;
    // Empty credentials are skipped before CheckId, so they are left out silently and without an
    // error log.
    if (!transport.username_fragment.empty() && CheckId(transport.username_fragment, "ice-ufrag")) {
      w.Attribute("ice-ufrag", transport.username_fragment);
    }
    if (!transport.password.empty() && CheckId(transport.password, "ice-pwd")) {
      w.Attribute("ice-pwd", transport.password);
    }
    if (!transport.ice_options.empty()) {
      std::string options;
      for (const std::string& option : transport.ice_options) {
        options += (options.empty() ? "" : " ") + option;
      }
      w.Attribute("ice-options", options);
    }
    if (transport.fingerprint) {
      w.Attribute("fingerprint", transport.fingerprint->algorithm + " " +
                                     transport.fingerprint->GetRfc4572Fingerprint());
      std::string role;
      // a=setup is written only alongside a fingerprint, and only for a role other than none that
      // converts to text.
      if (transport.connection_role != rtcmedia::CONNECTIONROLE_NONE &&
          rtcmedia::SetupRoleToString(transport.connection_role, &role)) {
        w.Attribute("setup", role);
      }
    } else if (media.GetProtocol() == "SRTP/SCTP") {
      for (const rtcmedia::CryptoAttribute& crypto : media.GetCryptos()) {
        w.Attribute("crypto", CryptoValue(crypto));
      }
    }
    // Opaque transport parameters are Base64-encoded, so the binary bytes cannot break the line.
    if (transport.transport_parameters) {
      w.Attribute("x-opaque", transport.transport_parameters->protocol + ":" +
                                  rtc::Base64Encode(transport.transport_parameters->parameters));
    }
  }
  if (media.GetAltProtocol()) w.Attribute("x-alt-protocol", *media.GetAltProtocol());
  // a=mid comes after the transport attributes. A mid that fails the check leaves the section
  // without a mid line.
  if (CheckId(content->name, "mid")) w.Attribute("mid", content->name);

  // DTLS-SCTP sections take this branch and never get RTP attributes, even when rtp is also true.
  if (rtcmedia::IsDtlsSctp(media.GetProtocol())) {
    if (const rtcmedia::SctpDataContentDescription* sctp = media.AsSctp()) {
      // These flags are written as "1" or "0" for every SCTP section, whether it uses sctpmap or
      // sctp-port.
      w.Attribute("qz-sctp", sctp->use_qzsctp() ? "1" : "0");
      w.Attribute("optimize-sctp", sctp->optimize_sctp() ? "1" : "0");
      if (sctp->use_sctpmap()) {
        // The legacy form puts the port, the protocol token and the fixed stream count 1024 on one
        // line. max-message-size is then never written.
        w.Attribute("sctpmap", std::to_string(sctp->port()) + " vrtc-datachannel 1024");
      } else {
        w.Attribute("sctp-port", std::to_string(sctp->port()));
        if (sctp->max_message_size() != kDefaultSctpMaxMessageSize) {
          w.Attribute("max-message-size", std::to_string(sctp->max_message_size()));
        }
      }
    }
  } else if (rtp) {
    WriteRtpAttributes(&w, media, msid_signaling);
  }
}

// Reports candidates that went missing from a section's collection.
void PostCandidateCrash(const std::string& text) {
  // The text is posted as the third field between fixed values. For a missing collection the text
  // names the section count and index, and for missing entries it lists the candidates that are
  // present.
  std::vector<std::string> fields = {"100029", "SDP:ICECandidateCrash", text, "1004"};
  PostRtcEvent("rtcEvent", 0, fields);
}

}  // namespace

// Writes the session lines, then one media section per content in the order the contents are
// stored. A description with no content model yields an empty string.
std::string SessionDescriptionToSdp(const JsepSessionDescription& jdesc) {
  const rtcmedia::SessionDescription* desc = jdesc.description();
  if (!desc) return std::string();
  std::string out;
  LineWriter w(&out);
  w.Line('v', "0");
  // An empty session id or version is written as "0" so the o-line keeps its field count.
  const std::string id = jdesc.session_id().empty() ? "0" : jdesc.session_id();
  const std::string version = jdesc.session_version().empty() ? "0" : jdesc.session_version();
  w.Line('o', "- " + id + " " + version + " IN IP4 127.0.0.1");
  w.Line('s', "-");
  w.Line('t', "0 0");
  for (const rtcmedia::TransportSettingEntry& entry : desc->media_transport_settings()) {
    w.Attribute("x-mt", entry.transport_name + ":" + rtc::Base64Encode(entry.transport_setting));
  }
  // Names that fail the check are dropped from the group, but the BUNDLE line is still written
  // with the names that remain.
  if (desc->ContainsGroup("BUNDLE")) {
    std::string value = "BUNDLE";
    for (const std::string& name : desc->FindGroup("BUNDLE")->content_names()) {
      if (CheckId(name, "BUNDLE group name")) value += " " + name;
    }
    w.Attribute("group", value);
  }
  if (desc->extmap_allow_mixed()) w.Flag("extmap-allow-mixed");

  // Only the first audio and the first video section add stream ids. Storing them in a std::set
  // sorts them and removes duplicates: audio "s2" and "s1" plus video "s1" give "msid-semantic:
  // WMS s1 s2".
  std::set<std::string> stream_ids;
  for (const rtcmedia::ContentInfo* content :
       {rtcmedia::FirstAudioSection(desc->contents()), rtcmedia::FirstVideoSection(desc->contents())}) {
    if (!content || !content->media_description()) continue;
    for (const rtcmedia::StreamParams& stream : content->media_description()->GetStreams()) {
      for (const std::string& stream_id : stream.stream_ids) {
        if (CheckId(stream_id, "stream id")) stream_ids.insert(stream_id);
      }
    }
  }
  // The leading blank makes the line "a=msid-semantic: WMS ...". With no stream ids it is just
  // "WMS".
  std::string semantic = " WMS";
  for (const std::string& stream_id : stream_ids) semantic += " " + stream_id;
  w.Attribute("msid-semantic", semantic);

  // a=ice-lite is written once, at session level, if any transport is lite.
  for (const rtcmedia::TransportInfo& info : desc->transport_infos()) {
    if (info.description.ice_mode == rtcmedia::ICEMODE_LITE) {
      w.Flag("ice-lite");
      break;
    }
  }

  // The first transport info of each name, looked up once: a walk per section
  // would make writing quadratic in sections.
  std::unordered_map<std::string, const rtcmedia::TransportInfo*> transport_infos;
  for (const rtcmedia::TransportInfo& info : desc->transport_infos()) {
    // emplace keeps the first transport info for each content name and ignores later duplicates.
    transport_infos.emplace(info.content_name, &info);
  }
  const rtcmedia::ContentInfos& contents = desc->contents();
  for (size_t i = 0; i < contents.size(); ++i) {
    const rtcmedia::ContentInfo& content = contents[i];
    std::vector<rtcmedia::Candidate> candidates;
    // Candidate collections are matched to sections by position. A section with no collection is
    // reported and then written without candidates.
    const IceCandidateCollection* collection = jdesc.candidates_at(i);
    if (!collection) {
      PostCandidateCrash("missing candidate collection, sections:" +
                         std::to_string(contents.size()) + " index:" + std::to_string(i));
    } else {
      bool missing = false;
      for (size_t j = 0; j < collection->count(); ++j) {
        const IceCandidateInterface* candidate = collection->at(j);
        // Null entries are skipped, so the section is still written with the candidates that are
        // present.
        if (candidate) {
          candidates.push_back(candidate->candidate());
        } else {
          missing = true;
        }
      }
      if (missing) {
        std::string present;
        for (const rtcmedia::Candidate& candidate : candidates) {
          // Each present candidate is added as a tab-separated SDP line so that the report shows
          // what survived.
          present += "\t" + CandidateToSdp(candidate);
        }
        PostCandidateCrash(present);
      }
    }
    auto info = transport_infos.find(content.name);
    // A section with no matching transport info is written without ICE credentials, fingerprint or
    // setup.
    WriteMediaSection(&content, info == transport_infos.end() ? nullptr : info->second,
                      candidates, desc->msid_signaling(), &out);
  }
  return out;
}

}  // namespace vrtc
