/*
 * Builds SDP offers and answers as SessionDescription trees from per-section options, the
 * factory's supported codecs and header extensions, and an optional current description.
 * CreateOffer and CreateAnswer each fill a Work record first. Streams, codecs and extension ids of
 * still-active current sections go in first, then the supported codecs (offers) or the
 * offered-and-supported ones (answers), all through one shared payload-type pool. Each section
 * option is then turned, in order, into one media section plus one transport entry by the
 * Add*Section or Answer*Section methods, which share the stream, crypto and direction steps. Last,
 * the BUNDLE group copies its lead's ufrag, password, connection role and transport parameters to
 * the other members and narrows SDES cryptos to the suites all members share, and the msid
 * signaling mode is set.
 */
#include "pc/media_session.h"

#include <algorithm>
#include <set>
#include <utility>

#include "absl/strings/match.h"
#include "modules/rtp_rtcp/rtc_event_log/media_protocol_names.h"
#include "p2p/base/ice_credentials_iterator.h"
#include "pc/codec_negotiation.h"
#include "pc/used_ids.h"
#include "rtc_base/base64.h"
#include "rtc_base/checks.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/unique_id_generator.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {

using vrtc::RtpExtension;
using vrtc::RtpTransceiverDirection;

namespace {

constexpr char kBundleSemantics[] = "BUNDLE";
// Serves both as the max message size offered for SCTP and as the cap on an answer's: 256 * 1024 =
// 262144 bytes.
constexpr int kSctpMaxMessageSize = 256 * 1024;
// Set as the bandwidth of each RTP data section in an offer, and of each non-rejected data section
// in an answer.
constexpr int kRtpDataMaxBandwidth = 30720;
constexpr char kMediaProtocolSavpf[] = "RTP/SAVPF";
constexpr char kMediaProtocolDtlsSavpf[] = "UDP/TLS/RTP/SAVPF";
constexpr char kMediaProtocolAvpf[] = "RTP/AVPF";
constexpr char kMediaProtocolUdpDtlsSctp[] = "UDP/DTLS/SCTP";
constexpr char kMediaProtocolSrtpSctp[] = "SRTP/SCTP";
constexpr char kMediaProtocolSctp[] = "SCTP";
// Only one of these two data codec names survives into a call's codec lists: with DCT_SCTP the
// first is removed, with any other kind the second.
constexpr char kVrtcDataCodecName[] = "vrtc-data";
constexpr char kVrtcSctpDataCodecName[] = "vrtc-sctp-data";

// True for the three data channel kinds that make AddDataSection build an SCTP section; any other
// kind builds RTP data, unless DCT_NONE meets a current data section.
bool IsSctpKind(int32_t kind) {
  return kind == DCT_SCTP || kind == DCT_DATA_CHANNEL_TRANSPORT_SCTP || kind == DCT_SRTP_SCTP;
}

// Exact, case-sensitive comparison against each listed name; an empty list gives false.
bool OneOf(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

bool IsDtlsRtp(const std::string& p) {
  return OneOf(p, {"UDP/TLS/RTP/SAVPF", "TCP/TLS/RTP/SAVPF", "UDP/TLS/RTP/SAVP", "TCP/TLS/RTP/SAVP"});
}
bool IsPlainRtp(const std::string& p) {
  return OneOf(p, {"RTP/SAVPF", "RTP/AVPF", "RTP/SAVP", "RTP/AVP"});
}

// Decides whether an answer may keep a section's transport protocol; an empty protocol is always
// accepted. Data sections accept SCTP forms and RTP profiles: with a secure transport the
// DTLS-SCTP, TLS-RTP and plain RTP profiles, without one only SRTP/SCTP, SCTP and plain RTP
// profiles. Audio and video accept the TLS-RTP profiles only when secure and plain RTP profiles
// always. Example: video with "UDP/TLS/RTP/SAVPF" over an insecure transport returns false, so the
// answer rejects it.
bool IsMediaProtocolSupported(MediaType type, const std::string& protocol, bool secure) {
  if (protocol.empty()) return true;
  if (type == MEDIA_TYPE_DATA) {
    if (secure) return IsDtlsSctp(protocol) || IsDtlsRtp(protocol) || IsPlainRtp(protocol);
    return protocol == kMediaProtocolSrtpSctp || protocol == kMediaProtocolSctp ||
           IsPlainRtp(protocol);
  }
  if (secure) return IsDtlsRtp(protocol) || IsPlainRtp(protocol);
  return IsPlainRtp(protocol);
}

// Swaps send-only and receive-only to turn the offerer's view into the answerer's; send-receive
// and inactive are their own reverse.
RtpTransceiverDirection Reversed(RtpTransceiverDirection d) {
  if (d == RtpTransceiverDirection::kSendOnly) return RtpTransceiverDirection::kRecvOnly;
  if (d == RtpTransceiverDirection::kRecvOnly) return RtpTransceiverDirection::kSendOnly;
  return d;
}

// Drops every codec whose name CodecNameIs matches, keeping the order of the rest.
template <class C>
void RemoveCodecsNamed(std::vector<C>* codecs, const char* name) {
  codecs->erase(std::remove_if(codecs->begin(), codecs->end(),
                               [name](const C& c) { return CodecNameIs(c, name); }),
                codecs->end());
}

template <class C>
bool HasCodecNamed(const std::vector<C>& codecs, const char* name) {
  for (const C& c : codecs)
    if (CodecNameIs(c, name)) return true;
  return false;
}

// Compares through the codec's RTP parameter form. A preference matches only when name, kind,
// channel count, clock rate and the whole parameter map agree; the payload type is not compared.
bool SameCapability(const Codec& codec, const vrtc::RtpCodecCapability& preference) {
  const vrtc::RtpCodecParameters own = codec.ToCodecParameters();
  return own.name == preference.name && own.kind == preference.kind &&
         own.num_channels == preference.num_channels && own.clock_rate == preference.clock_rate &&
         own.parameters == preference.parameters;
}

// The supported codecs named by `preferences`, in their order; "rtx" codecs
// of the chosen ones at the end when an "rtx" preference asks for them.
template <class C>
std::vector<C> MatchCodecPreference(const std::vector<vrtc::RtpCodecCapability>& preferences,
                                    const std::vector<C>& supported) {
  std::vector<C> filtered;
  std::set<std::string> chosen_payload_types;
  bool want_rtx = false;
  for (const vrtc::RtpCodecCapability& preference : preferences) {
    auto it = std::find_if(supported.begin(), supported.end(),
                           [&](const C& c) { return SameCapability(c, preference); });
    if (it != supported.end()) {
      filtered.push_back(*it);
      // Payload types are stored as decimal strings because they are later compared with the "apt"
      // parameter text of rtx codecs. Example: preferences [opus, rtx] against supported opus at
      // 111, rtx with apt=111 and rtx with apt=96, where the rtx preference matches no entry
      // exactly, give [opus, rtx apt=111].
      chosen_payload_types.insert(std::to_string(it->id));
    } else if (absl::EqualsIgnoreCase(preference.name, "rtx")) {
      want_rtx = true;
    }
  }
  if (want_rtx) {
    for (const C& c : supported) {
      std::string apt;
      if (CodecNameIs(c, "rtx") && c.GetParam(kCodecParamAssociatedPayloadType, &apt) &&
          chosen_payload_types.count(apt) != 0) {
        filtered.push_back(c);
      }
    }
  }
  return filtered;
}

// Returns the section's codec list when its description is of kind C and null otherwise, so
// callers can try every kind on every section and only the matching kind merges.
template <class C>
const std::vector<C>* CodecsOf(const MediaContentDescription* d);
template <>
const std::vector<AudioCodec>* CodecsOf<AudioCodec>(const MediaContentDescription* d) {
  return d && d->AsAudio() ? &d->AsAudio()->GetCodecs() : nullptr;
}
template <>
const std::vector<VideoCodec>* CodecsOf<VideoCodec>(const MediaContentDescription* d) {
  return d && d->AsVideo() ? &d->AsVideo()->GetCodecs() : nullptr;
}
template <>
const std::vector<RtpDataCodec>* CodecsOf<RtpDataCodec>(const MediaContentDescription* d) {
  return d && d->AsRtpData() ? &d->AsRtpData()->GetCodecs() : nullptr;
}

// A current section counts only when it exists, is not rejected and still carries the mid that the
// options give at the same position.
bool ContentUsable(const ContentInfo* content, const std::string& mid) {
  return content != nullptr && !content->rejected && content->name == mid;
}

const TransportDescription* TransportOf(const SessionDescription* desc, const std::string& mid) {
  if (desc == nullptr) return nullptr;
  const TransportInfo* info = desc->FindTransportInfo(mid);
  return info ? &info->description : nullptr;
}

// With a crypto generator in use, the same suite yields the same key in every section that asks
// for it; otherwise each call draws a fresh random key.
bool CreateCryptoFor(int tag, const std::string& suite, const OfferAnswerOptions& options,
                     CryptoAttribute* out) {
  if (options.use_crypto_generator && options.crypto_generator != nullptr)
    return options.crypto_generator->CreateCryptoAttribute(tag, suite, out);
  return CreateSdesCryptoAttribute(tag, suite, out);
}

// The answer's pick among the offered crypto attributes.
bool SelectCrypto(const MediaContentDescription& offer, bool bundle, const OfferAnswerOptions& options,
                  CryptoAttribute* chosen) {
  const bool audio = offer.GetType() == MEDIA_TYPE_AUDIO;
  const vrtc::CryptoOptions::Srtp& srtp = options.crypto_options.srtp;
  // Offered attributes are tried in the offer's order, and the first acceptable one decides the
  // result, carrying the offer's tag. The 32-bit AES-CM suite is acceptable only for audio outside
  // BUNDLE with that cipher enabled, and the GCM suites only when GCM is enabled. If creating our
  // key for the chosen suite fails, later offered suites are not tried.
  for (const CryptoAttribute& crypto : offer.GetCryptos()) {
    const bool acceptable =
        (srtp.enable_gcm_crypto_suites && rtc::IsGcmCryptoSuiteName(crypto.suite)) ||
        crypto.suite == rtc::kCsAesCm128HmacSha1_80 ||
        (crypto.suite == rtc::kCsAesCm128HmacSha1_32 && audio && !bundle &&
         srtp.enable_aes128_sha1_32_crypto_cipher);
    if (acceptable) return CreateCryptoFor(crypto.tag, crypto.suite, options, chosen);
  }
  return false;
}

// Makes every other member of the group share the lead section's transport credentials: ufrag,
// password, connection role and transport parameters. Sections outside the group are left
// untouched. Fails when the group has no lead or the lead has no transport entry.
bool UpdateTransportInfoForBundle(const SectionGroup& group, SessionDescription* desc) {
  const std::string* lead = group.LeadName();
  if (lead == nullptr) return false;
  const TransportInfo* lead_info = desc->FindTransportInfo(*lead);
  if (lead_info == nullptr) return false;
  // Copied out, so that the loop below can write to transport_infos without invalidating the
  // values it reads.
  const TransportDescription lead_desc = lead_info->description;
  for (TransportInfo& info : desc->transport_infos()) {
    if (info.content_name == *lead || !group.ContainsName(info.content_name)) continue;
    info.description.username_fragment = lead_desc.username_fragment;
    info.description.password = lead_desc.password;
    info.description.connection_role = lead_desc.connection_role;
    info.description.transport_parameters = lead_desc.transport_parameters;
  }
  return true;
}

bool IsRtpContent(const SessionDescription* desc, const std::string& name) {
  const ContentInfo* content = desc->FindSection(name);
  return content != nullptr && content->media_description() != nullptr &&
         IsRtpProtocol(content->media_description()->GetProtocol());
}

// Gives every RTP section of the group the same SDES crypto list. The list is the first RTP
// member's, kept in its order and filtered to suites that every later RTP member also carries.
// Example: a first member with [GCM, 80] and a second with [80, 32] leave [80], with the first
// member's tag and key. Non-RTP members are skipped.
bool UpdateCryptoParamsForBundle(const SectionGroup& group, SessionDescription* desc) {
  if (group.LeadName() == nullptr) return false;
  bool common_needed = false;
  bool first = true;
  std::vector<CryptoAttribute> common;
  for (const std::string& name : group.content_names()) {
    if (!IsRtpContent(desc, name)) continue;
    const TransportInfo* info = desc->FindTransportInfo(name);
    // An RTP member whose transport is not secure relies on SDES, so an empty intersection then
    // becomes a failure.
    if (info != nullptr && !info->description.secure()) common_needed = true;
    const MediaContentDescription* media = desc->FindSection(name)->media_description();
    if (first) {
      first = false;
      common = media->GetCryptos();
      // When the first RTP member carries no crypto at all, nothing is rewritten and the group is
      // accepted.
      if (common.empty()) return true;
      continue;
    }
    std::vector<CryptoAttribute> pruned;
    for (const CryptoAttribute& c : common) {
      for (const CryptoAttribute& own : media->GetCryptos()) {
        if (own.suite == c.suite) {
          pruned.push_back(c);
          break;
        }
      }
    }
    common.swap(pruned);
  }
  // An empty common list is a failure only when some member needs SDES. With secure transports
  // everywhere, each RTP member is simply given the empty list.
  if (common.empty() && common_needed) return false;
  for (const std::string& name : group.content_names()) {
    if (!IsRtpContent(desc, name)) continue;
    ContentInfo* content = desc->FindSection(name);
    if (content->type != ContentProtocol::kRtp && content->type != ContentProtocol::kSctp) continue;
    content->media_description()->SetCryptos(common);
  }
  return true;
}

}  // namespace

// Working values of one CreateOffer or CreateAnswer call.
struct OfferAnswerFactory::Work {
  explicit Work(const std::vector<IceParameters>& pooled) : ice_credentials(pooled) {}
  // Built from the options' pooled credentials and handed to every transport offer or answer of
  // the call.
  IceCredentialsIterator ice_credentials;
  // Streams of the active current sections, plus each stream created during the call;
  // AddStreamParams searches here so that a known track id reuses its stream and SSRCs.
  std::vector<StreamParams> current_streams;
  // Per-kind codec lists drawn from one payload-type pool per call: current sections' codecs
  // first, then the local lists (offers) or the offered-and-supported codecs (answers).
  std::vector<AudioCodec> audio_codecs;
  std::vector<VideoCodec> video_codecs;
  std::vector<RtpDataCodec> data_codecs;
  // Header extensions with ids assigned for an offer; answers leave these empty and negotiate from
  // the factory's lists.
  std::vector<RtpExtension> audio_extensions;
  std::vector<RtpExtension> video_extensions;
  // The offer's BUNDLE group while answering; it points into the offer, so it is valid only during
  // the call.
  const SectionGroup* offer_bundle = nullptr;
  // Copy of the transport of the latest section that joined the answer's BUNDLE group. Once it is
  // set, later transport answers are requested with require_transport_attributes true, and
  // SectionSecure judges security from it.
  std::unique_ptr<TransportInfo> bundle_transport;
};

namespace {

// Streams for the senders of a section (none for SCTP).
bool AddStreamParams(const std::vector<SenderSpec>& senders, const std::string& cname,
                     rtc::UniqueRandomIdGenerator* ssrc_generator,
                     std::vector<StreamParams>* current_streams, MediaContentDescription* desc,
                     const std::vector<std::string>& codec_names) {
  // SCTP data sections carry no SSRC streams, so senders are ignored there.
  if (IsSctpProtocol(desc->GetProtocol())) return true;
  auto has = [&codec_names](const char* name) {
    for (const std::string& n : codec_names)
      if (absl::EqualsIgnoreCase(n, name)) return true;
    return false;
  };
  // FEC and rtx SSRCs are generated only for the kinds whose codec is in this section's list.
  const bool has_rtx = has("rtx");
  bool has_flexfec = has("flexfec-03");
  const bool has_rsfec = has("rs-fec");
  const bool has_rqfec = has("rq-fec");
  for (const SenderSpec& sender : senders) {
    // A known stream with an empty group id and this track id is reused with only its stream ids
    // refreshed, so its SSRCs stay stable across renegotiation.
    auto current = std::find_if(current_streams->begin(), current_streams->end(),
                                [&sender](const StreamParams& s) {
                                  return s.groupid.empty() && s.id == sender.track_id;
                                });
    if (current != current_streams->end()) {
      current->stream_ids = sender.stream_ids;
      if (!desc->AddStream(*current)) return false;
      continue;
    }
    StreamParams stream;
    stream.id = sender.track_id;
    stream.cname = cname;
    stream.stream_ids = sender.stream_ids;
    stream.is_need_sync = true;
    // Without RIDs, the stream gets SSRCs for max(1, layer count) layers, so a count of 0 still
    // gives one layer. With two or more RIDs no SSRCs are generated and the RIDs are carried
    // instead; a single RID gets neither.
    if (sender.rids.empty()) {
      if (has_flexfec && sender.simulcast_layer_count >= 2) {
        RTC_LOG(LS_WARNING)
            << "Our FlexFEC implementation only supports protecting a single media streams. "
               "This session has multiple media streams however, so no FlexFEC SSRC will be "
               "generated.";
        // Once cleared, FlexFEC stays off for the remaining senders of this section as well.
        has_flexfec = false;
      }
      stream.GenerateSsrcs(std::max(1, sender.simulcast_layer_count), has_rtx, has_flexfec, has_rsfec,
                           has_rqfec, ssrc_generator);
    } else if (sender.rids.size() > 1) {
      stream.rids = sender.rids;
    }
    if (!desc->AddStream(stream)) return false;
    // Recorded where the lookup above searches, so a later section with the same track id reuses
    // this stream.
    current_streams->push_back(stream);
  }
  return true;
}

template <class C>
std::vector<std::string> NamesOf(const std::vector<C>& codecs) {
  std::vector<std::string> names;
  for (const C& c : codecs) names.push_back(c.name);
  return names;
}

// Adds a simulcast description only when the first stream has at least two RIDs, taking the send
// layers from the first sender alone. The any_of check also guarantees that streams is non-empty
// before streams[0] is read.
void ApplySimulcast(const std::vector<SenderSpec>& senders, MediaContentDescription* desc) {
  const std::vector<StreamParams>& streams = desc->GetStreams();
  const bool any_rids = std::any_of(streams.begin(), streams.end(),
                                    [](const StreamParams& s) { return !s.rids.empty(); });
  if (!any_rids || streams[0].rids.size() < 2 || senders.empty()) return;
  SimulcastDescription simulcast;
  simulcast.send_layers() = senders[0].simulcast_layers;
  desc->SetSimulcast(simulcast);
}

// The offer's section steps shared by every kind.
bool CreateContentOffer(const SectionOptions& section, const OfferAnswerOptions& options,
                        SecurityPolicy sdes_policy, const std::vector<CryptoAttribute>* current_cryptos,
                        const std::vector<std::string>& crypto_suites,
                        const std::vector<RtpExtension>& extensions, MediaContentDescription* desc) {
  // In offers, RTCP mux follows the options alone; answers also need the offer to ask for it.
  desc->SetRtcpMux(options.rtcp_mux_enabled);
  // Reduced-size RTCP is offered for video only.
  if (desc->GetType() == MEDIA_TYPE_VIDEO) desc->SetRtcpReducedSize(true);
  desc->SetHeaderExtensions(extensions);
  // Streams must already be added by this point, because ApplySimulcast inspects them.
  ApplySimulcast(section.sender_list, desc);
  // Current cryptos are reused so a renegotiation keeps its keys. Fresh ones are made only when
  // none carried over, tagged 0, 1, 2 in suite order. Example: audio with GCM and the 32-bit
  // cipher both enabled gets four attributes, tagged 0 to 3.
  if (sdes_policy != SEC_DISABLED) {
    if (current_cryptos != nullptr)
      for (const CryptoAttribute& c : *current_cryptos) desc->AppendCrypto(c);
    if (desc->GetCryptos().empty()) {
      int tag = 0;
      for (const std::string& suite : crypto_suites) {
        CryptoAttribute crypto;
        if (!CreateCryptoFor(tag++, suite, options, &crypto)) return false;
        desc->AppendCrypto(crypto);
      }
    }
  }
  desc->SetAltProtocol(section.alt_protocol);
  // Fails only when SDES is required yet no crypto was produced; with SEC_DISABLED an empty list
  // is fine.
  return !(sdes_policy == SEC_REQUIRED && desc->GetCryptos().empty());
}

// The answer's section steps shared by every kind.
bool CreateContentAnswer(const MediaContentDescription& offer, const SectionOptions& section,
                         const OfferAnswerOptions& options,
                         const std::vector<RtpExtension>& local_extensions,
                         bool prefer_encrypted_extensions,
                         const std::vector<CryptoAttribute>* current_cryptos, SecurityPolicy sdes_policy,
                         bool bundle_enabled, MediaContentDescription* answer) {
  answer->SetExtmapAllowMixedMode(offer.GetExtmapAllowMixedMode());
  std::vector<RtpExtension> extensions;
  // Extensions are negotiated from our list against the offer's, and only the result is written to
  // the answer.
  NegotiateHeaderExtensions(local_extensions, offer.GetHeaderExtensions(),
                            prefer_encrypted_extensions, &extensions);
  answer->SetHeaderExtensions(extensions);
  // RTCP mux is answered only when both the options and the offer want it.
  answer->SetRtcpMux(options.rtcp_mux_enabled && offer.GetRtcpMux());
  if (answer->GetType() == MEDIA_TYPE_VIDEO) answer->SetRtcpReducedSize(offer.GetRtcpReducedSize());
  answer->SetRemoteEstimate(offer.GetRemoteEstimate());
  if (sdes_policy != SEC_DISABLED) {
    CryptoAttribute crypto;
    // When a current crypto has the same suite as the selected one, that whole current attribute,
    // tag included, replaces the new one, so an established SRTP session keeps its key.
    if (SelectCrypto(offer, bundle_enabled, options, &crypto)) {
      if (current_cryptos != nullptr) {
        for (const CryptoAttribute& current : *current_cryptos) {
          if (current.suite == crypto.suite) {
            crypto = current;
            break;
          }
        }
      }
      answer->AppendCrypto(crypto);
    }
    // Under SEC_REQUIRED, an offer without an acceptable suite fails the answer; under any other
    // enabled policy the section simply has no crypto.
    if (sdes_policy == SEC_REQUIRED && answer->GetCryptos().empty()) return false;
  }
  ApplySimulcast(section.sender_list, answer);
  answer->SetDirection(NegotiateRtpTransceiverDirection(offer.GetDirection(), section.direction));
  // The alternative protocol survives only when the offer names exactly the one these options
  // want; otherwise it is cleared.
  if (offer.GetAltProtocol() == section.alt_protocol)
    answer->SetAltProtocol(section.alt_protocol);
  else
    answer->SetAltProtocol(absl::nullopt);
  return true;
}

}  // namespace

// Validates one sender before appending it to sender_list; any failure logs and leaves the list
// unchanged. It needs exactly one stream id, track and stream ids that pass IsSdpTokenId, and
// legal names for every RID. The layer table and count are stored as given; AddStreamParams later
// treats a count below 1 as 1.
bool SectionOptions::AddSender(const std::string& track_id,
                               const std::vector<std::string>& stream_ids,
                               const std::vector<RidEntry>& rids,
                               const SimulcastLayerTable& simulcast_layers,
                               int num_sim_layers) {
  if (stream_ids.size() != 1) {
    RTC_LOG(LS_ERROR) << "A sender needs exactly one stream id, got " << stream_ids.size();
    return false;
  }
  if (!IsSdpTokenId(track_id) || !IsSdpTokenId(stream_ids[0])) {
    RTC_LOG(LS_ERROR) << "Sender refused: its track or stream id cannot be written into SDP.";
    return false;
  }
  for (const RidEntry& rid : rids) {
    if (!IsLegalRidName(rid.rid)) {
      RTC_LOG(LS_ERROR) << "Sender refused: illegal RID.";
      return false;
    }
  }
  SenderSpec sender;
  sender.track_id = track_id;
  sender.stream_ids = stream_ids;
  sender.rids = rids;
  sender.simulcast_layers = simulcast_layers;
  sender.simulcast_layer_count = num_sim_layers;
  sender_list.push_back(std::move(sender));
  return true;
}

// A plain sender: no RIDs, an empty layer table and one layer.
bool SectionOptions::AddSingleStreamSender(const std::string& track_id,
                                           const std::vector<std::string>& stream_ids) {
  return AddSender(track_id, stream_ids, {}, SimulcastLayerTable(), 1);
}

// Same as AddSingleStreamSender, with the single stream id wrapped into a list.
bool SectionOptions::AddDataSender(const std::string& track_id, const std::string& stream_id) {
  return AddSender(track_id, {stream_id}, {}, SimulcastLayerTable(), 1);
}

// Creates an SDES attribute with a fresh random master key: key-plus-salt-length random bytes,
// Base64-encoded after "inline:", with empty session parameters. Example: a suite with a 16-byte
// key and a 14-byte salt draws 30 bytes, which encode to 40 characters. An unknown suite or a
// failed random draw returns false and leaves out untouched.
bool CreateSdesCryptoAttribute(int tag, const std::string& suite, CryptoAttribute* out) {
  int key_length = 0;
  int salt_length = 0;
  if (!rtc::GetSrtpKeyAndSaltLengths(rtc::SrtpCryptoSuiteFromName(suite), &key_length,
                                     &salt_length)) {
    RTC_LOG(LS_WARNING) << "No key lengths known for crypto suite " << suite;
    return false;
  }
  const size_t master_key_len = static_cast<size_t>(key_length + salt_length);
  std::string master_key;
  if (!rtc::CreateRandomData(master_key_len, &master_key)) {
    RTC_LOG(LS_WARNING) << "Failed to create SRTP master key";
    return false;
  }
  // Aborts the process if the random source returned a different length than was asked for.
  RTC_CHECK(master_key_len == master_key.size());
  *out = CryptoAttribute(tag, suite, "inline:" + rtc::Base64Encode(master_key), "");
  return true;
}

// Caches one attribute per suite, so every section created through this session with the same
// suite shares one key. Only the tag varies per call and is overwritten after the copy. Example: a
// suite first created with tag 0 and later asked for with tag 2 returns the same key under tag 2.
bool CryptoGeneratorSession::CreateCryptoAttribute(int tag, const std::string& suite,
                                                   CryptoAttribute* out) {
  const int id = rtc::SrtpCryptoSuiteFromName(suite);
  auto it = attributes_.find(id);
  if (it == attributes_.end()) {
    CryptoAttribute created;
    if (!CreateSdesCryptoAttribute(tag, suite, &created)) return false;
    it = attributes_.emplace(id, created).first;
  }
  *out = it->second;
  out->tag = tag;
  return true;
}

// Lists SDES suites in preference order, which becomes the tag order in offers. Both GCM suites
// come first when enabled, then, for audio only, the 32-bit-tag AES-CM suite when enabled, and
// always AES-CM with the 80-bit tag, so the list is never empty.
std::vector<std::string> SdesCryptoSuiteNames(MediaType type, const vrtc::CryptoOptions& options) {
  std::vector<std::string> names;
  if (options.srtp.enable_gcm_crypto_suites) {
    names.push_back(rtc::kCsAeadAes256Gcm);
    names.push_back(rtc::kCsAeadAes128Gcm);
  }
  if (type == MEDIA_TYPE_AUDIO && options.srtp.enable_aes128_sha1_32_crypto_cipher)
    names.push_back(rtc::kCsAesCm128HmacSha1_32);
  names.push_back(rtc::kCsAesCm128HmacSha1_80);
  // The SM4-GCM suite protects nothing in an SRTP session, so SDES never
  // offers it even with `enable_gm_security`.
  return names;
}

// A side sends only if it wants to and the other side receives. Example: an offer of sendonly with
// wanted sendrecv gives send false (the offer does not receive) and recv true, so recvonly; an
// offer of recvonly with wanted recvonly gives inactive.
RtpTransceiverDirection NegotiateRtpTransceiverDirection(RtpTransceiverDirection offer,
                                                         RtpTransceiverDirection wanted) {
  auto sends = [](RtpTransceiverDirection d) {
    return d == RtpTransceiverDirection::kSendRecv || d == RtpTransceiverDirection::kSendOnly;
  };
  auto receives = [](RtpTransceiverDirection d) {
    return d == RtpTransceiverDirection::kSendRecv || d == RtpTransceiverDirection::kRecvOnly;
  };
  const bool send = receives(offer) && sends(wanted);
  const bool recv = sends(offer) && receives(wanted);
  if (send && recv) return RtpTransceiverDirection::kSendRecv;
  if (send) return RtpTransceiverDirection::kSendOnly;
  if (recv) return RtpTransceiverDirection::kRecvOnly;
  return RtpTransceiverDirection::kInactive;
}

// Copies the capability lists and keeps the two pointers for later calls, so these must stay valid
// as long as the factory is used. The combined audio lists are computed here so offers and answers
// can use them at once.
OfferAnswerFactory::OfferAnswerFactory(const MediaCapabilities& capabilities,
                                       const TransportDescriptionFactory* transport_desc_factory,
                                       rtc::UniqueRandomIdGenerator* ssrc_generator)
    : audio_send_codecs_(capabilities.audio_send_codecs),
      audio_recv_codecs_(capabilities.audio_recv_codecs),
      audio_rtp_extensions_(capabilities.audio_rtp_extensions),
      video_codecs_(capabilities.video_codecs),
      video_rtp_extensions_(capabilities.video_rtp_extensions),
      rtp_data_codecs_(capabilities.rtp_data_codecs),
      ssrc_generator_(ssrc_generator),
      transport_desc_factory_(transport_desc_factory) {
  ComputeAudioCodecsIntersectionAndUnion();
}

// Both lists are replaced together so the union and the send-receive list are recomputed from a
// consistent pair.
void OfferAnswerFactory::set_audio_codecs(const std::vector<AudioCodec>& send,
                                          const std::vector<AudioCodec>& recv) {
  audio_send_codecs_ = send;
  audio_recv_codecs_ = recv;
  ComputeAudioCodecsIntersectionAndUnion();
}

// all_audio_codecs_ is the send list followed by each receive codec with no match in it;
// audio_sendrecv_codecs_ is NegotiateCodecs of the receive list against the send list. Example:
// send [opus, G722] and receive [opus, PCMU] give a union of [opus, G722, PCMU].
void OfferAnswerFactory::ComputeAudioCodecsIntersectionAndUnion() {
  all_audio_codecs_ = audio_send_codecs_;
  for (const AudioCodec& recv : audio_recv_codecs_) {
    if (!MatchCodec(audio_recv_codecs_, audio_send_codecs_, recv, nullptr))
      all_audio_codecs_.push_back(recv);
  }
  audio_sendrecv_codecs_.clear();
  NegotiateCodecs(audio_recv_codecs_, audio_send_codecs_, &audio_sendrecv_codecs_, true);
}

// Picks the list that fits what the section will do: send-only offers what we can send,
// receive-only what we can receive, and send-receive or inactive the list usable both ways.
const std::vector<AudioCodec>& OfferAnswerFactory::AudioCodecsForOffer(
    RtpTransceiverDirection direction) const {
  if (direction == RtpTransceiverDirection::kSendOnly) return audio_send_codecs_;
  if (direction == RtpTransceiverDirection::kRecvOnly) return audio_recv_codecs_;
  return audio_sendrecv_codecs_;
}

// A send-only or receive-only answer uses our send or receive list; otherwise the choice follows
// the reversed offer direction. Example: an offer of sendonly negotiated to an inactive answer
// gives Reversed(sendonly) = recvonly, so the receive list.
const std::vector<AudioCodec>& OfferAnswerFactory::AudioCodecsForAnswer(
    RtpTransceiverDirection offer, RtpTransceiverDirection answer) const {
  if (answer == RtpTransceiverDirection::kSendOnly) return audio_send_codecs_;
  if (answer == RtpTransceiverDirection::kRecvOnly) return audio_recv_codecs_;
  return AudioCodecsForOffer(Reversed(offer));
}

// Returns a copy; outside unified plan the MID, RID and repaired-RID extensions are removed from
// it.
std::vector<RtpExtension> OfferAnswerFactory::audio_rtp_header_extensions() const {
  std::vector<RtpExtension> list = audio_rtp_extensions_;
  if (!unified_plan_) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const RtpExtension& e) {
                                return e.uri == RtpExtension::kMidUri || e.uri == RtpExtension::kRidUri ||
                                       e.uri == RtpExtension::kRepairedRidUri;
                              }),
               list.end());
  }
  return list;
}

std::vector<RtpExtension> OfferAnswerFactory::video_rtp_header_extensions() const {
  std::vector<RtpExtension> list = video_rtp_extensions_;
  if (!unified_plan_) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const RtpExtension& e) {
                                return e.uri == RtpExtension::kMidUri || e.uri == RtpExtension::kRidUri ||
                                       e.uri == RtpExtension::kRepairedRidUri;
                              }),
               list.end());
  }
  return list;
}

namespace {

// The current description's sections still in use by the options.
std::vector<const ContentInfo*> CurrentActiveSections(const SessionDescription* current,
                                                      const OfferAnswerOptions& options) {
  std::vector<const ContentInfo*> active;
  if (current == nullptr) return active;
  const ContentInfos& contents = current->contents();
  // Sections are paired with options by position, and the scan ends at the shorter list. A section
  // counts only when it is not rejected, its option is not stopped and the mids agree.
  for (size_t i = 0; i < contents.size() && i < options.section_options.size(); ++i) {
    const ContentInfo& c = contents[i];
    if (!c.rejected && !options.section_options[i].stopped &&
        c.name == options.section_options[i].mid) {
      active.push_back(&c);
    }
  }
  return active;
}

}  // namespace

std::unique_ptr<SessionDescription> OfferAnswerFactory::CreateOffer(
    const OfferAnswerOptions& options, const SessionDescription* current) const {
  // An empty CNAME is allowed; a non-empty one must pass IsSdpCname.
  if (!options.rtcp_cname.empty() && !IsSdpCname(options.rtcp_cname)) {
    RTC_LOG(LS_ERROR) << "CreateOffer refused: the CNAME cannot be written into SDP.";
    return nullptr;
  }
  Work work(options.pooled_credentials);
  const std::vector<const ContentInfo*> active = CurrentActiveSections(current, options);
  // Current streams are gathered first so that AddStreamParams reuses their SSRCs.
  for (const ContentInfo* c : active) {
    const std::vector<StreamParams>& streams = c->media_description()->GetStreams();
    work.current_streams.insert(work.current_streams.end(), streams.begin(), streams.end());
  }

  UsedPayloadTypes used_pts;
  // Current sections' codecs are merged before the factory's lists, all through one
  // UsedPayloadTypes shared by audio, video and data.
  for (const ContentInfo* c : active) {
    const MediaContentDescription* d = c->media_description();
    if (auto* codecs = CodecsOf<AudioCodec>(d)) MergeCodecList(*codecs, &work.audio_codecs, &used_pts);
    if (auto* codecs = CodecsOf<VideoCodec>(d)) MergeCodecList(*codecs, &work.video_codecs, &used_pts);
    if (auto* codecs = CodecsOf<RtpDataCodec>(d)) MergeCodecList(*codecs, &work.data_codecs, &used_pts);
  }
  MergeCodecList(all_audio_codecs_, &work.audio_codecs, &used_pts);
  MergeCodecList(video_codecs_, &work.video_codecs, &used_pts);
  MergeCodecList(rtp_data_codecs_, &work.data_codecs, &used_pts);
  // These removals come after merging, so a dropped codec's payload type stays taken in used_pts
  // for this call.
  if (!options.vad_enabled) RemoveCodecsNamed(&work.audio_codecs, "CN");
  if (!vrtc::IsAudioFecFieldTrialEnabled()) RemoveCodecsNamed(&work.audio_codecs, "rs-fec");
  if (!vrtc::IsAudioRtxFieldTrialEnabled()) RemoveCodecsNamed(&work.audio_codecs, "rtx");
  RemoveCodecsNamed(&work.data_codecs, options.data_channel_kind == DCT_SCTP ? kVrtcDataCodecName
                                                                             : kVrtcSctpDataCodecName);

  // Offering mixed extmap allows ids from the two-byte range; otherwise ids stay in the one-byte
  // range.
  UsedRtpHeaderExtensionIds used_ids(options.offer_mixed_extmap
                                         ? UsedRtpHeaderExtensionIds::IdDomain::kTwoByteAllowed
                                         : UsedRtpHeaderExtensionIds::IdDomain::kOneByteOnly);
  std::vector<RtpExtension> all_unencrypted, all_encrypted;
  // Current sections' extensions are merged before the factory's lists, and all kinds draw from
  // one used_ids pool.
  for (const ContentInfo* c : active) {
    const MediaContentDescription* d = c->media_description();
    if (d->GetType() == MEDIA_TYPE_AUDIO)
      MergeHeaderExtensions(d->GetHeaderExtensions(), &work.audio_extensions, &all_unencrypted,
                            &all_encrypted, &used_ids);
    else if (d->GetType() == MEDIA_TYPE_VIDEO)
      MergeHeaderExtensions(d->GetHeaderExtensions(), &work.video_extensions, &all_unencrypted,
                            &all_encrypted, &used_ids);
  }
  MergeHeaderExtensions(audio_rtp_header_extensions(), &work.audio_extensions, &all_unencrypted,
                        &all_encrypted, &used_ids);
  MergeHeaderExtensions(video_rtp_header_extensions(), &work.video_extensions, &all_unencrypted,
                        &all_encrypted, &used_ids);
  // Encrypted variants are added only on an initial offer, when no current section is active.
  if (enable_encrypted_rtp_header_extensions_ && active.empty()) {
    AddEncryptedVersions(&work.audio_extensions, &all_encrypted, &used_ids);
    AddEncryptedVersions(&work.video_extensions, &all_encrypted, &used_ids);
  }

  auto offer = std::make_unique<SessionDescription>();
  // Sections are built in option order, each paired with the current section at the same index.
  // Any section that fails aborts the whole offer with null; an unknown media type adds nothing.
  for (size_t i = 0; i < options.section_options.size(); ++i) {
    const SectionOptions& section = options.section_options[i];
    const ContentInfo* current_content =
        current && i < current->contents().size() ? &current->contents()[i] : nullptr;
    bool ok = true;
    switch (section.type) {
      case MEDIA_TYPE_AUDIO:
        ok = AddAudioSection(section, options, current_content, current, &work, offer.get());
        break;
      case MEDIA_TYPE_VIDEO:
        ok = AddVideoSection(section, options, current_content, current, &work, offer.get());
        break;
      case MEDIA_TYPE_DATA:
        ok = AddDataSection(section, options, current_content, current, &work, offer.get());
        break;
      default:
        break;
    }
    if (!ok) return nullptr;
  }

  // Every non-rejected section joins one BUNDLE group, which is added only when it is non-empty; a
  // failure to unify transports or cryptos fails the offer.
  if (options.bundle_enabled) {
    SectionGroup bundle(kBundleSemantics);
    for (const ContentInfo& c : offer->contents())
      if (!c.rejected) bundle.AppendName(c.name);
    if (!bundle.content_names().empty()) {
      offer->AppendGroup(bundle);
      if (!UpdateTransportInfoForBundle(bundle, offer.get())) {
        RTC_LOG(LS_ERROR) << "CreateOffer failed to UpdateTransportInfoForBundle.";
        return nullptr;
      }
      if (!UpdateCryptoParamsForBundle(bundle, offer.get())) {
        RTC_LOG(LS_ERROR) << "CreateOffer failed to UpdateCryptoParamsForBundle.";
        return nullptr;
      }
    }
  }
  // Unified plan signals msid both in the media section and as SSRC attributes; otherwise only as
  // SSRC attributes.
  offer->set_msid_signaling(unified_plan_ ? (kMsidSignalingMediaSection | kMsidSignalingSsrcAttribute)
                                          : kMsidSignalingSsrcAttribute);
  offer->SetExtmapAllowMixed(options.offer_mixed_extmap);
  if (options.media_transport_setting) {
    offer->AppendTransportSetting(options.media_transport_setting->transport_name,
                                  options.media_transport_setting->transport_setting);
  }
  return offer;
}

namespace {

// Offer codecs of a section: the current section's, then the supported ones
// (or the preferred ones) with the payload types of this offer.
template <class C>
std::vector<C> OfferCodecsForSection(const SectionOptions& section, const std::vector<C>& supported,
                                     const std::vector<C>& offer_list,
                                     const ContentInfo* current_content) {
  std::vector<C> filtered;
  const std::vector<C>* source = &supported;
  std::vector<C> preferred;
  // Preferences replace the current section's codecs; without preferences, current codecs still
  // present in this offer's list come first, in their old order.
  if (!section.codec_preferences.empty()) {
    preferred = MatchCodecPreference(section.codec_preferences, supported);
    source = &preferred;
  } else if (ContentUsable(current_content, section.mid)) {
    if (const std::vector<C>* current = CodecsOf<C>(current_content->media_description())) {
      for (const C& c : *current)
        if (MatchCodec(*current, offer_list, c, nullptr)) filtered.push_back(c);
    }
  }
  // Each source codec is added as its counterpart from offer_list, which carries this call's
  // payload type, unless an equal codec is already in the result.
  for (const C& c : *source) {
    C in_offer;
    if (MatchCodec(*source, offer_list, c, &in_offer) &&
        !MatchCodec(offer_list, filtered, in_offer, nullptr)) {
      filtered.push_back(in_offer);
    }
  }
  return filtered;
}

// A section whose current transport entry is secure is offered without SDES; otherwise the
// factory's policy applies. The entry is looked up at the content's position within the current
// description.
SecurityPolicy OfferSdesPolicy(const ContentInfo* current_content, const SessionDescription* current,
                               SecurityPolicy policy) {
  if (current_content != nullptr) {
    const size_t index = static_cast<size_t>(current_content - &current->contents()[0]);
    if (index < current->transport_infos().size() &&
        current->transport_infos()[index].description.secure()) {
      return SEC_DISABLED;
    }
  }
  return policy;
}

}  // namespace

// Asks the transport factory for a transport offer, passing the current transport of this mid when
// there is one; it fails with no factory or a null result.
bool OfferAnswerFactory::AddTransportOffer(const std::string& mid,
                                           const TransportCreationOptions& transport_options,
                                           const SessionDescription* current, Work* work,
                                           SessionDescription* offer) const {
  if (transport_desc_factory_ == nullptr) return false;
  std::unique_ptr<TransportDescription> desc = transport_desc_factory_->CreateOffer(
      transport_options, TransportOf(current, mid), &work->ice_credentials);
  if (!desc) {
    RTC_LOG(LS_ERROR) << "Failed to AddTransportOffer, content name=" << mid;
    return false;
  }
  offer->AppendTransportInfo(TransportInfo(mid, *desc));
  return true;
}

// Builds one audio section from codecs for the section's direction, SSRC streams and the shared
// offer steps, then sets protocol and direction and adds its transport. A usable current section
// at this position must have been audio.
bool OfferAnswerFactory::AddAudioSection(const SectionOptions& section,
                                         const OfferAnswerOptions& options,
                                         const ContentInfo* current_content,
                                         const SessionDescription* current, Work* work,
                                         SessionDescription* offer) const {
  if (ContentUsable(current_content, section.mid) && !IsAudioSection(current_content)) {
    RTC_LOG(LS_ERROR) << "Section " << section.mid << " was not audio before.";
    return false;
  }
  const std::vector<AudioCodec> codecs = OfferCodecsForSection(
      section, AudioCodecsForOffer(section.direction), work->audio_codecs, current_content);
  const SecurityPolicy sdes = OfferSdesPolicy(current_content, current, sdes_policy_);
  auto audio = std::make_unique<AudioContentDescription>();
  audio->AppendCodecs(codecs);
  if (!AddStreamParams(section.sender_list, options.rtcp_cname, ssrc_generator_,
                       &work->current_streams, audio.get(), NamesOf(codecs)) ||
      !CreateContentOffer(section, options, sdes,
                          current_content ? &current_content->media_description()->GetCryptos()
                                          : nullptr,
                          SdesCryptoSuiteNames(MEDIA_TYPE_AUDIO, options.crypto_options),
                          work->audio_extensions, audio.get())) {
    return false;
  }
  // SDES cryptos select RTP/SAVPF; otherwise a transport factory with security enabled selects
  // UDP/TLS/RTP/SAVPF; otherwise RTP/AVPF. Example: DTLS on and SDES disabled give
  // UDP/TLS/RTP/SAVPF.
  audio->SetProtocol(!audio->GetCryptos().empty() ? kMediaProtocolSavpf
                     : transport_desc_factory_ && transport_desc_factory_->secure() != SEC_DISABLED
                         ? kMediaProtocolDtlsSavpf
                         : kMediaProtocolAvpf);
  audio->SetDirection(section.direction);
  // A stopped section is still appended, marked rejected through the stopped flag, and still gets
  // a transport entry.
  offer->AppendSection(section.mid, ContentProtocol::kRtp, section.stopped, std::move(audio));
  return AddTransportOffer(section.mid, section.transport_options, current, work, offer);
}

// Same steps as the audio section, but the factory's single video list is used whatever the
// direction.
bool OfferAnswerFactory::AddVideoSection(const SectionOptions& section,
                                         const OfferAnswerOptions& options,
                                         const ContentInfo* current_content,
                                         const SessionDescription* current, Work* work,
                                         SessionDescription* offer) const {
  if (ContentUsable(current_content, section.mid) && !IsVideoSection(current_content)) {
    RTC_LOG(LS_ERROR) << "Section " << section.mid << " was not video before.";
    return false;
  }
  std::vector<VideoCodec> codecs =
      OfferCodecsForSection(section, video_codecs_, work->video_codecs, current_content);
  // Raw packetization is set only on codecs of the video type, not on entries of other codec
  // types.
  if (options.raw_video_packetization) {
    for (VideoCodec& c : codecs)
      if (c.GetCodecType() == VideoCodec::CODEC_VIDEO) c.packetization = "raw";
  }
  const SecurityPolicy sdes = OfferSdesPolicy(current_content, current, sdes_policy_);
  auto video = std::make_unique<VideoContentDescription>();
  video->AppendCodecs(codecs);
  if (!AddStreamParams(section.sender_list, options.rtcp_cname, ssrc_generator_,
                       &work->current_streams, video.get(), NamesOf(codecs)) ||
      !CreateContentOffer(section, options, sdes,
                          current_content ? &current_content->media_description()->GetCryptos()
                                          : nullptr,
                          SdesCryptoSuiteNames(MEDIA_TYPE_VIDEO, options.crypto_options),
                          work->video_extensions, video.get())) {
    return false;
  }
  video->SetBandwidth(-1);
  video->SetProtocol(!video->GetCryptos().empty() ? kMediaProtocolSavpf
                     : transport_desc_factory_ && transport_desc_factory_->secure() != SEC_DISABLED
                         ? kMediaProtocolDtlsSavpf
                         : kMediaProtocolAvpf);
  video->SetDirection(section.direction);
  offer->AppendSection(section.mid, ContentProtocol::kRtp, section.stopped, std::move(video));
  return AddTransportOffer(section.mid, section.transport_options, current, work, offer);
}

// Chooses between an SCTP and an RTP data section. When DCT_NONE meets a current section, that
// section must be data, and it keeps SCTP only if its protocol is exactly "SCTP".
bool OfferAnswerFactory::AddDataSection(const SectionOptions& section,
                                        const OfferAnswerOptions& options,
                                        const ContentInfo* current_content,
                                        const SessionDescription* current, Work* work,
                                        SessionDescription* offer) const {
  bool use_sctp = IsSctpKind(options.data_channel_kind);
  if (options.data_channel_kind == DCT_NONE && current_content != nullptr) {
    const MediaContentDescription* d = current_content->media_description();
    if (d == nullptr || d->GetType() != MEDIA_TYPE_DATA) {
      RTC_LOG(LS_ERROR) << "Section " << section.mid << " was not data before.";
      return false;
    }
    use_sctp = d->GetProtocol() == kMediaProtocolSctp;
  }
  const bool dtls = transport_desc_factory_ && transport_desc_factory_->secure() != SEC_DISABLED;
  const std::vector<CryptoAttribute>* current_cryptos =
      current_content && current_content->media_description()
          ? &current_content->media_description()->GetCryptos()
          : nullptr;
  if (use_sctp) {
    auto sctp = std::make_unique<SctpDataContentDescription>();
    const bool srtp_sctp = options.data_channel_kind == DCT_SRTP_SCTP;
    // UDP/DTLS/SCTP with a secure transport factory; otherwise SRTP/SCTP for DCT_SRTP_SCTP, else
    // SCTP.
    sctp->SetProtocol(dtls ? kMediaProtocolUdpDtlsSctp
                           : srtp_sctp ? kMediaProtocolSrtpSctp : kMediaProtocolSctp);
    sctp->set_use_qzsctp(options.use_qzsctp);
    sctp->set_optimize_sctp(options.optimize_sctp);
    sctp->set_use_sctpmap(options.legacy_sctp_sdp);
    sctp->set_max_message_size(kSctpMaxMessageSize);
    // SDES is required exactly when SRTP-SCTP runs without DTLS; SCTP sections offer no header
    // extensions.
    const bool sdes = srtp_sctp && !dtls;
    if (!CreateContentOffer(section, options, sdes ? SEC_REQUIRED : SEC_DISABLED, current_cryptos,
                            sdes ? SdesCryptoSuiteNames(MEDIA_TYPE_DATA, options.crypto_options)
                                 : std::vector<std::string>(),
                            {}, sctp.get())) {
      return false;
    }
    // A stopped SCTP section stays in the offer: data channels are closed by
    // their own protocol, not by rejecting the section.
    offer->AppendSection(section.mid, ContentProtocol::kSctp, false, std::move(sctp));
    return AddTransportOffer(section.mid, section.transport_options, current, work, offer);
  }
  // RTP data offers every data codec of this call rather than a per-section selection.
  const SecurityPolicy sdes = OfferSdesPolicy(current_content, current, sdes_policy_);
  auto data = std::make_unique<RtpDataContentDescription>();
  data->AppendCodecs(work->data_codecs);
  if (!AddStreamParams(section.sender_list, options.rtcp_cname, ssrc_generator_,
                       &work->current_streams, data.get(), NamesOf(work->data_codecs)) ||
      !CreateContentOffer(section, options, sdes, current_cryptos,
                          SdesCryptoSuiteNames(MEDIA_TYPE_DATA, options.crypto_options), {},
                          data.get())) {
    return false;
  }
  data->SetBandwidth(kRtpDataMaxBandwidth);
  data->SetProtocol(!data->GetCryptos().empty() ? kMediaProtocolSavpf
                    : dtls                      ? kMediaProtocolDtlsSavpf
                                                : kMediaProtocolAvpf);
  offer->AppendSection(section.mid, ContentProtocol::kRtp, section.stopped, std::move(data));
  return AddTransportOffer(section.mid, section.transport_options, current, work, offer);
}

// ---- Answers ----

std::unique_ptr<TransportDescription> OfferAnswerFactory::CreateTransportAnswer(
    const std::string& mid, const SessionDescription* offer,
    const TransportCreationOptions& transport_options, const SessionDescription* current,
    bool require_transport_attributes, Work* work) const {
  // Without a transport factory no answer can be made; otherwise the offer's and the current
  // transport of this mid are passed to the factory.
  if (transport_desc_factory_ == nullptr) return nullptr;
  return transport_desc_factory_->CreateAnswer(TransportOf(offer, mid), transport_options,
                                               require_transport_attributes,
                                               TransportOf(current, mid), &work->ice_credentials);
}

namespace {

// Candidate answer codecs: the current section's that are still supported,
// then the supported ones (or the preferred ones).
template <class C>
std::vector<C> AnswerCandidates(const SectionOptions& section, const std::vector<C>& supported,
                                const std::vector<C>& work_list, const ContentInfo* current_content) {
  // Preferences bypass both the current section and the work list.
  if (!section.codec_preferences.empty())
    return MatchCodecPreference(section.codec_preferences, supported);
  std::vector<C> candidates;
  if (ContentUsable(current_content, section.mid)) {
    if (const std::vector<C>* current = CodecsOf<C>(current_content->media_description())) {
      for (const C& c : *current)
        if (MatchCodec(*current, work_list, c, nullptr)) candidates.push_back(c);
    }
  }
  // Supported codecs present in the work list follow, skipping any already taken from the current
  // section.
  for (const C& c : supported) {
    if (MatchCodec(supported, work_list, c, nullptr) &&
        !MatchCodec(supported, candidates, c, nullptr)) {
      candidates.push_back(c);
    }
  }
  return candidates;
}

// Adds each offered codec that we support and have not collected yet, so a codec offered in
// several sections appears once, in first-offered order.
template <class C>
void CollectOfferedCodecs(const std::vector<C>& offered, const std::vector<C>& supported,
                          std::vector<C>* collected) {
  for (const C& c : offered) {
    if (!MatchCodec(offered, *collected, c, nullptr) && MatchCodec(offered, supported, c, nullptr))
      collected->push_back(c);
  }
}

}  // namespace

std::unique_ptr<SessionDescription> OfferAnswerFactory::CreateAnswer(
    const SessionDescription* offer, const OfferAnswerOptions& options,
    const SessionDescription* current) const {
  if (offer == nullptr) return nullptr;
  if (!options.rtcp_cname.empty() && !IsSdpCname(options.rtcp_cname)) {
    RTC_LOG(LS_ERROR) << "CreateAnswer refused: the CNAME cannot be written into SDP.";
    return nullptr;
  }
  // Answers are built position by position, so exactly one option per offered section is required.
  if (options.section_options.size() != offer->contents().size()) {
    RTC_LOG(LS_ERROR) << "CreateAnswer needs one section option per offered section.";
    return nullptr;
  }
  Work work(options.pooled_credentials);
  const std::vector<const ContentInfo*> active = CurrentActiveSections(current, options);
  for (const ContentInfo* c : active) {
    const std::vector<StreamParams>& streams = c->media_description()->GetStreams();
    work.current_streams.insert(work.current_streams.end(), streams.begin(), streams.end());
  }
  UsedPayloadTypes used_pts;
  for (const ContentInfo* c : active) {
    const MediaContentDescription* d = c->media_description();
    if (auto* codecs = CodecsOf<AudioCodec>(d)) MergeCodecList(*codecs, &work.audio_codecs, &used_pts);
    if (auto* codecs = CodecsOf<VideoCodec>(d)) MergeCodecList(*codecs, &work.video_codecs, &used_pts);
    if (auto* codecs = CodecsOf<RtpDataCodec>(d)) MergeCodecList(*codecs, &work.data_codecs, &used_pts);
  }
  // Only offered codecs we also support enter the work lists, after the current sections' codecs.
  std::vector<AudioCodec> offered_audio;
  std::vector<VideoCodec> offered_video;
  std::vector<RtpDataCodec> offered_data;
  for (const ContentInfo& c : offer->contents()) {
    const MediaContentDescription* d = c.media_description();
    if (auto* codecs = CodecsOf<AudioCodec>(d)) CollectOfferedCodecs(*codecs, all_audio_codecs_, &offered_audio);
    if (auto* codecs = CodecsOf<VideoCodec>(d)) CollectOfferedCodecs(*codecs, video_codecs_, &offered_video);
    if (auto* codecs = CodecsOf<RtpDataCodec>(d)) CollectOfferedCodecs(*codecs, rtp_data_codecs_, &offered_data);
  }
  MergeCodecList(offered_audio, &work.audio_codecs, &used_pts);
  MergeCodecList(offered_video, &work.video_codecs, &used_pts);
  MergeCodecList(offered_data, &work.data_codecs, &used_pts);
  if (!options.vad_enabled) RemoveCodecsNamed(&work.audio_codecs, "CN");
  RemoveCodecsNamed(&work.data_codecs, options.data_channel_kind == DCT_SCTP ? kVrtcDataCodecName
                                                                             : kVrtcSctpDataCodecName);

  auto answer = std::make_unique<SessionDescription>();
  // Points into the offer and is valid for this call only.
  work.offer_bundle = offer->FindGroup(kBundleSemantics);
  SectionGroup answer_bundle(kBundleSemantics);
  // Mixed extmap in the answer mirrors the offer.
  answer->SetExtmapAllowMixed(offer->extmap_allow_mixed());

  for (size_t i = 0; i < options.section_options.size(); ++i) {
    const SectionOptions& section = options.section_options[i];
    const ContentInfo* offer_content = &offer->contents()[i];
    const ContentInfo* current_content =
        current && i < current->contents().size() ? &current->contents()[i] : nullptr;
    bool ok = true;
    switch (section.type) {
      case MEDIA_TYPE_AUDIO:
        ok = AnswerAudioSection(section, options, offer_content, offer, current_content, current,
                                &work, answer.get());
        break;
      case MEDIA_TYPE_VIDEO:
        ok = AnswerVideoSection(section, options, offer_content, offer, current_content, current,
                                &work, answer.get());
        break;
      case MEDIA_TYPE_DATA:
        ok = AnswerDataSection(section, options, offer_content, offer, current_content, current,
                               &work, answer.get());
        break;
      default:
        break;
    }
    if (!ok) return nullptr;
    // The section just appended joins the answer's BUNDLE only when it is accepted, bundling is
    // enabled and the offer bundled it. Its transport is then remembered, so later sections
    // request transport attributes and judge security by the bundle.
    const ContentInfo& added = answer->contents().back();
    if (!added.rejected && options.bundle_enabled && work.offer_bundle != nullptr &&
        work.offer_bundle->ContainsName(added.name)) {
      answer_bundle.AppendName(added.name);
      if (const TransportInfo* info = answer->FindTransportInfo(added.name))
        work.bundle_transport = std::make_unique<TransportInfo>(*info);
    }
  }
  // The group is appended whenever the offer had one, even when it is empty; transports and
  // cryptos are unified only when it has a lead.
  if (work.offer_bundle != nullptr) {
    answer->AppendGroup(answer_bundle);
    if (answer_bundle.LeadName() != nullptr) {
      if (!UpdateTransportInfoForBundle(answer_bundle, answer.get())) {
        RTC_LOG(LS_ERROR) << "CreateAnswer failed to UpdateTransportInfoForBundle.";
        return nullptr;
      }
      if (!UpdateCryptoParamsForBundle(answer_bundle, answer.get())) {
        RTC_LOG(LS_ERROR) << "CreateAnswer failed to UpdateCryptoParamsForBundle.";
        return nullptr;
      }
    }
  }
  // If the offer signalled nothing (0), the answer uses both ways; if it used both, media-section
  // only; otherwise its single mode is echoed. Without unified plan the answer always uses SSRC
  // attributes.
  if (unified_plan_) {
    const int offered = offer->msid_signaling();
    const int both = kMsidSignalingMediaSection | kMsidSignalingSsrcAttribute;
    answer->set_msid_signaling(offered == 0      ? both
                               : offered == both ? kMsidSignalingMediaSection
                                                 : offered);
  } else {
    answer->set_msid_signaling(kMsidSignalingSsrcAttribute);
  }
  return answer;
}

namespace {

// Once a bundle transport exists, security is judged by it rather than by this section's own
// transport.
bool SectionSecure(const TransportInfo* bundle_transport, const TransportDescription& transport) {
  return bundle_transport ? bundle_transport->description.secure() : transport.secure();
}

// An RTP section without a codec both sides support cannot carry media: it
// is rejected (port 0, outside BUNDLE) as RFC 3264 section 6 and RFC 8829
// section 5.3.1 ask, rather than accepted with an empty format list.
template <class C>
bool HasCommonCodec(const std::vector<C>& negotiated, const std::string& mid) {
  if (!negotiated.empty()) return true;
  RTC_LOG(LS_INFO) << "No codec in common with the offered m= section '" << mid << "'.";
  return false;
}

}  // namespace

// Shared body of audio and video answers: negotiates codecs, copies the offer's protocol, adds
// streams and the common answer steps, then decides on rejection. A false return fails the whole
// answer, while a rejection is reported through rejected so the section is still appended. SDES is
// disabled whenever the answer transport is secure.
template <class C, class D>
bool OfferAnswerFactory::NegotiateRtpAnswer(const SectionOptions& section,
                                            const OfferAnswerOptions& options,
                                            const ContentInfo& offer_content,
                                            const std::vector<C>& offered_codecs,
                                            const std::vector<C>& candidates,
                                            const std::vector<vrtc::RtpExtension>& extensions,
                                            const ContentInfo* current_content,
                                            const TransportDescription& transport, Work* work,
                                            D* desc, bool* rejected) const {
  const MediaContentDescription& offer_media = *offer_content.media_description();
  const bool bundle = work->offer_bundle != nullptr && options.bundle_enabled;
  const SecurityPolicy sdes = transport.secure() ? SEC_DISABLED : sdes_policy_;
  std::vector<C> negotiated;
  NegotiateCodecs(candidates, offered_codecs, &negotiated, section.codec_preferences.empty());
  desc->AppendCodecs(negotiated);
  // The offer's protocol is echoed; IsMediaProtocolSupported below decides whether the section may
  // stay accepted with it.
  desc->SetProtocol(offer_media.GetProtocol());
  if (!AddStreamParams(section.sender_list, options.rtcp_cname, ssrc_generator_,
                       &work->current_streams, desc, NamesOf(negotiated)) ||
      !CreateContentAnswer(offer_media, section, options, extensions,
                           enable_encrypted_rtp_header_extensions_,
                           ContentUsable(current_content, section.mid)
                               ? &current_content->media_description()->GetCryptos()
                               : nullptr,
                           sdes, bundle, desc)) {
    return false;
  }
  // Rejected when stopped locally, rejected in the offer, using a protocol unsupported under the
  // computed security, or with no codec in common. Example: an offered "UDP/TLS/RTP/SAVPF" while
  // SectionSecure is false rejects the section.
  const bool secure = SectionSecure(work->bundle_transport.get(), transport);
  *rejected = section.stopped || offer_content.rejected ||
              !IsMediaProtocolSupported(desc->GetType(), desc->GetProtocol(), secure) ||
              !HasCommonCodec(negotiated, section.mid);
  return true;
}

// Answers an audio section, failing when the offered section is not audio. Direction is negotiated
// first because it selects the send, receive or both-way codec list.
bool OfferAnswerFactory::AnswerAudioSection(const SectionOptions& section,
                                            const OfferAnswerOptions& options,
                                            const ContentInfo* offer_content,
                                            const SessionDescription* offer,
                                            const ContentInfo* current_content,
                                            const SessionDescription* current, Work* work,
                                            SessionDescription* answer) const {
  const MediaContentDescription* offer_media = offer_content->media_description();
  if (offer_media == nullptr || offer_media->AsAudio() == nullptr) {
    RTC_LOG(LS_ERROR) << "Offered section " << offer_content->name << " is not audio.";
    return false;
  }
  std::unique_ptr<TransportDescription> transport =
      CreateTransportAnswer(section.mid, offer, section.transport_options, current,
                            work->bundle_transport != nullptr, work);
  // A failed transport answer fails the whole answer, not just this section.
  if (!transport) return false;
  const RtpTransceiverDirection direction =
      NegotiateRtpTransceiverDirection(offer_media->GetDirection(), section.direction);
  const std::vector<AudioCodec>& supported =
      AudioCodecsForAnswer(offer_media->GetDirection(), direction);
  const std::vector<AudioCodec> candidates =
      AnswerCandidates(section, supported, work->audio_codecs, current_content);
  auto audio = std::make_unique<AudioContentDescription>();
  bool rejected = false;
  if (!NegotiateRtpAnswer(section, options, *offer_content, offer_media->AsAudio()->GetCodecs(),
                          candidates, audio_rtp_header_extensions(), current_content, *transport,
                          work, audio.get(), &rejected)) {
    return false;
  }
  // The transport entry is appended even for a rejected section, so transport_infos stays aligned
  // with contents.
  answer->AppendTransportInfo(TransportInfo(section.mid, *transport));
  if (rejected) RTC_LOG(LS_INFO) << "Audio m= section '" << section.mid << "' being rejected in answer.";
  answer->AppendSection(section.mid, offer_content->type, rejected, std::move(audio));
  return true;
}

bool OfferAnswerFactory::AnswerVideoSection(const SectionOptions& section,
                                            const OfferAnswerOptions& options,
                                            const ContentInfo* offer_content,
                                            const SessionDescription* offer,
                                            const ContentInfo* current_content,
                                            const SessionDescription* current, Work* work,
                                            SessionDescription* answer) const {
  const MediaContentDescription* offer_media = offer_content->media_description();
  if (offer_media == nullptr || offer_media->AsVideo() == nullptr) {
    RTC_LOG(LS_ERROR) << "Offered section " << offer_content->name << " is not video.";
    return false;
  }
  std::unique_ptr<TransportDescription> transport =
      CreateTransportAnswer(section.mid, offer, section.transport_options, current,
                            work->bundle_transport != nullptr, work);
  if (!transport) return false;
  // Video candidates ignore direction and always use the single video list.
  std::vector<VideoCodec> candidates =
      AnswerCandidates(section, video_codecs_, work->video_codecs, current_content);
  if (options.raw_video_packetization) {
    for (VideoCodec& c : candidates)
      if (c.GetCodecType() == VideoCodec::CODEC_VIDEO) c.packetization = "raw";
  }
  auto video = std::make_unique<VideoContentDescription>();
  bool rejected = false;
  if (!NegotiateRtpAnswer(section, options, *offer_content, offer_media->AsVideo()->GetCodecs(),
                          candidates, video_rtp_header_extensions(), current_content, *transport,
                          work, video.get(), &rejected)) {
    return false;
  }
  // Bandwidth is set only on accepted video sections.
  if (!rejected) video->SetBandwidth(-1);
  answer->AppendTransportInfo(TransportInfo(section.mid, *transport));
  if (rejected)
    RTC_LOG(LS_SENSITIVE) << "Video m= section '" << section.mid << "' being rejected in answer.";
  answer->AppendSection(section.mid, offer_content->type, rejected, std::move(video));
  return true;
}

// The answer keeps the offer's data flavour, SCTP or RTP data; any other description fails the
// whole answer.
bool OfferAnswerFactory::AnswerDataSection(const SectionOptions& section,
                                           const OfferAnswerOptions& options,
                                           const ContentInfo* offer_content,
                                           const SessionDescription* offer,
                                           const ContentInfo* current_content,
                                           const SessionDescription* current, Work* work,
                                           SessionDescription* answer) const {
  const MediaContentDescription* offer_media = offer_content->media_description();
  if (offer_media == nullptr || offer_media->GetType() != MEDIA_TYPE_DATA) {
    RTC_LOG(LS_ERROR) << "Offered section " << offer_content->name << " is not data.";
    return false;
  }
  std::unique_ptr<TransportDescription> transport =
      CreateTransportAnswer(section.mid, offer, section.transport_options, current,
                            work->bundle_transport != nullptr, work);
  if (!transport) return false;
  const bool bundle = work->offer_bundle != nullptr && options.bundle_enabled;
  // As for RTP sections, a secure answer transport turns SDES off.
  const SecurityPolicy sdes = transport->secure() ? SEC_DISABLED : sdes_policy_;
  const std::vector<CryptoAttribute>* current_cryptos =
      ContentUsable(current_content, section.mid) && current_content->media_description()
          ? &current_content->media_description()->GetCryptos()
          : nullptr;
  std::unique_ptr<MediaContentDescription> data;
  if (const SctpDataContentDescription* offer_sctp = offer_media->AsSctp()) {
    auto sctp = std::make_unique<SctpDataContentDescription>();
    sctp->SetProtocol(offer_sctp->GetProtocol());
    sctp->set_use_qzsctp(offer_sctp->use_qzsctp());
    sctp->set_optimize_sctp(offer_sctp->optimize_sctp());
    // Max message size is the smaller of the offered one and ours, or ours when the offer gives 0.
    // Example: an offered 65536 gives 65536, and an offered 1048576 gives 262144.
    const int offered_size = offer_sctp->max_message_size();
    sctp->set_max_message_size(offered_size != 0 ? std::min(offered_size, kSctpMaxMessageSize)
                                                 : kSctpMaxMessageSize);
    if (!CreateContentAnswer(*offer_media, section, options, {}, false, current_cryptos, sdes, bundle,
                             sctp.get())) {
      return false;
    }
    // sctpmap usage mirrors the offer and is set after the shared answer steps.
    sctp->set_use_sctpmap(offer_sctp->use_sctpmap());
    data = std::move(sctp);
  } else if (const RtpDataContentDescription* offer_rtp = offer_media->AsRtpData()) {
    auto rtp = std::make_unique<RtpDataContentDescription>();
    std::vector<RtpDataCodec> negotiated;
    // RTP data negotiates straight from the work list, without AnswerCandidates.
    NegotiateCodecs(work->data_codecs, offer_rtp->GetCodecs(), &negotiated,
                    section.codec_preferences.empty());
    rtp->AppendCodecs(negotiated);
    rtp->SetProtocol(offer_media->GetProtocol());
    if (!AddStreamParams(section.sender_list, options.rtcp_cname, ssrc_generator_,
                         &work->current_streams, rtp.get(), NamesOf(negotiated)) ||
        !CreateContentAnswer(*offer_media, section, options, {}, false, current_cryptos, sdes,
                             bundle, rtp.get())) {
      return false;
    }
    data = std::move(rtp);
  } else {
    RTC_LOG(LS_ERROR) << "Offered data section " << offer_content->name << " has no data description.";
    return false;
  }
  const bool secure = SectionSecure(work->bundle_transport.get(), *transport);
  // DCT_NONE rejects any data section, and the common-codec test applies to RTP data only.
  const bool rejected =
      options.data_channel_kind == DCT_NONE || section.stopped || offer_content->rejected ||
      !IsMediaProtocolSupported(MEDIA_TYPE_DATA, data->GetProtocol(), secure) ||
      (data->AsRtpData() && !HasCommonCodec(data->AsRtpData()->GetCodecs(), section.mid));
  answer->AppendTransportInfo(TransportInfo(section.mid, *transport));
  if (rejected)
    RTC_LOG(LS_INFO) << "Data is not supported in the answer.";
  else
    data->SetBandwidth(kRtpDataMaxBandwidth);
  answer->AppendSection(section.mid, offer_content->type, rejected, std::move(data));
  return true;
}

}  // namespace rtcmedia
