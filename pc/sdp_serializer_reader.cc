// Reading SDP text into the session description model: the session-level
// lines, the loop over the m= lines and the attributes of each section.
#include <algorithm>
#include <bitset>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "modules/rtp_rtcp/rtc_event_log/media_protocol_names.h"
#include "pc/internal/sdp_serializer_lines.h"
#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"
#include "pc/session_description.h"
#include "pc/simulcast_sdp_serializer.h"
#include "rtc_base/base64.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/string_to_number.h"

namespace vrtc {
namespace {

using namespace sdp_internal;  // NOLINT: the line helpers are this file's vocabulary.

// The max message size each SCTP section starts with before its attributes are read; an
// a=max-message-size line replaces it.
constexpr int kMaxSctpMessageSize = 65536;
// Ceiling for b=AS on a data section that runs over RTP; a larger value fails the whole read
// rather than being clamped.
constexpr int kMaxRtpDataBandwidthKbps = 30;
// Worked out: 2147483 kbps times 1000 is 2147483000, just under the int32 maximum of 2147483647.
constexpr int kMaxBandwidthKbps = 2147483;  // keeps the value in bits per second an int
// Stream id given to SSRC streams that signal neither msid nor mslabel.
constexpr char kDefaultStreamId[] = "default";
// Length of the random track id created for an SSRC stream that names none.
constexpr size_t kRandomTrackIdLength = 8;

// What a peer can make one read cost is bounded: the text's size, and the
// entries that are copied into every section or checked on every add.
constexpr size_t kMaxDescriptionBytes = 1 << 20;
// Real codecs carry a handful ("nack", "nack pli", "ccm fir", "goog-remb",
// "transport-cc"); each add compares against all held.
constexpr size_t kMaxFeedbackPerCodec = 32;
// Session-level lists that every section's descriptions receive a copy of.
constexpr size_t kMaxSessionIceOptions = 64;
constexpr size_t kMaxSessionCryptos = 64;
constexpr size_t kMaxSessionHeaderExtensions = 255;  // one per usable id
// Payload types are 7-bit, so ids 0 to 127 size both the listed-type bitset and the per-type codec
// index.
constexpr int kPayloadTypeCount = 128;

// Selects which content description a section builds and which attribute readers apply; kData
// covers both SCTP and RTP data sections.
enum class SectionKind { kAudio = 0, kVideo = 1, kData = 2 };

// One row of the static audio table, indexed directly by payload type; channels 0 marks the
// reserved rows.
struct StaticPayloadType {
  const char* name;
  int clock_rate;
  size_t channels;
};

// RFC 3551, including the two reserved numbers.
constexpr StaticPayloadType kStaticPayloadTypes[] = {
    {"PCMU", 8000, 1},  {"reserved", 0, 0}, {"reserved", 0, 0}, {"GSM", 8000, 1},
    {"G723", 8000, 1},  {"DVI4", 8000, 1},  {"DVI4", 16000, 1}, {"LPC", 8000, 1},
    {"PCMA", 8000, 1},  {"G722", 8000, 1},  {"L16", 44100, 2},  {"L16", 44100, 1},
    {"QCELP", 8000, 1}, {"CN", 8000, 1},    {"MPA", 90000, 1},  {"G728", 8000, 1},
    {"DVI4", 11025, 1}, {"DVI4", 22050, 1}, {"G729", 8000, 1},
};

// What the session level gives every section.
struct SessionValues {
  // Taken from the second and third fields of the o= line.
  std::string session_id;
  std::string session_version;
  // Session-level ICE, DTLS and crypto settings; each section starts from its own copy.
  rtcmedia::TransportDescription transport;
  // Session-level extmaps, given to every RTP section that declares none of its own.
  std::vector<RtpExtension> header_extensions;
  // Used by a section with no c= line of its own; its port is always replaced by the m= port.
  rtc::SocketAddress connection_address;
};

// Everything the a=ssrc lines said about one SSRC. Records are kept in first-seen order and are
// turned into streams only when the section ends.
struct SsrcRecord {
  uint32_t ssrc = 0;
  std::string cname;
  std::string stream_id;
  std::string track_id;
  std::string label;
  std::string mslabel;
};

// What one media section leaves behind besides its descriptions.
struct SectionResult {
  // From a=mid; names both the section and its transport info, and stays empty without that line.
  std::string content_name;
  // Only honored when the m= port is 0; ReadMediaSections clears it otherwise.
  bool bundle_only = false;
  // The kMsidSignaling bits seen in this section, OR-ed into the session's value.
  int msid_signaling = 0;
  // When false, ReadMediaSections falls back to the session-level address.
  bool has_connection_line = false;
};

bool IsSecureSctp(const std::string& protocol) {
  return rtcmedia::IsDtlsSctp(protocol);
}

// A data section carried over SCTP: the secure protocols, and plain "SCTP",
// which offers without DTLS and SDES use for their data section and which
// must read back as the SCTP section it was written from.
bool IsSctpDataSection(const std::string& protocol) {
  return IsSecureSctp(protocol) || protocol == "SCTP";
}

// Drops the two-character type prefix such as "a=". Lines framed by NextSdpLine carry a type
// letter, '=' and a value, so the offset is in range.
absl::string_view AttributeText(const std::string& line) {
  return absl::string_view(line).substr(2);
}

// ---- Media-section attributes ----

class SectionReader {
 public:
  // Reads the lines of one m= section into `media_` and the section's own transport copy, and
  // appends candidates to the shared list owned by DescriptionReader. Reading starts just after
  // the m= line. The m= payload types are copied and marked in a bitset, so the rtpmap and RID
  // checks cost constant time.
  SectionReader(absl::string_view text, SectionKind kind, int section_index,
                const std::string& protocol, const std::vector<int>& payload_types,
                rtcmedia::MediaContentDescription* media, rtcmedia::TransportDescription* transport,
                std::vector<std::unique_ptr<JsepIceCandidate>>* candidates, SdpReadError* error)
      : text_(text),
        kind_(kind),
        section_index_(section_index),
        protocol_(protocol),
        payload_types_(payload_types),
        media_(media),
        transport_(transport),
        candidates_(candidates),
        error_(error) {
    // Ids outside 0 to 127 are left unmarked, so the bitset is never indexed past its size.
    for (int payload_type : payload_types_) {
      if (payload_type >= 0 && payload_type < kPayloadTypeCount) {
        listed_payload_types_.set(payload_type);
      }
    }
    // -1 in every slot means no codec has been made for that payload type yet.
    std::fill(std::begin(codec_index_), std::end(codec_index_), -1);
  }

  // Consumes lines until the next m= line or the end of text; returns false with `error_` set at
  // the first bad line.
  bool Read(size_t* pos, SectionResult* result);

 private:
  bool ReadLine(const std::string& line, SectionResult* result);
  bool ReadCommonAttribute(const std::string& line, SectionResult* result, bool* handled);
  bool ReadSctpAttribute(const std::string& line);
  bool ReadRtpAttribute(const std::string& line, SectionResult* result);
  bool ReadBandwidth(const std::string& line);
  bool ReadFmtp(const std::string& line);
  bool ReadRtpmap(const std::string& line);
  bool ReadPacketization(const std::string& line);
  bool ReadRtcpFb(const std::string& line);
  bool ReadSsrc(const std::string& line, SectionResult* result);
  bool ReadSsrcGroup(const std::string& line);
  bool ReadMsid(const std::string& line, SectionResult* result);
  bool ReadRidLine(const std::string& line);
  bool ReadSimulcastLine(const std::string& line);
  // Runs once after the last line, pruning RIDs before streams are built, since streams take the
  // pruned send RIDs.
  bool Finish(SectionResult* result);
  void PruneRidsAndSimulcast(std::vector<rtcmedia::RidDescription>* send_rids);
  void BuildStreams(const std::vector<rtcmedia::RidDescription>& send_rids,
                    const SectionResult& result);
  template <class C>
  bool FinishCodecs(rtcmedia::MediaContentDescriptionImpl<C>* description, const char* failure);

  bool InPayloadTypes(int payload_type) const {
    return payload_type >= 0 && payload_type < kPayloadTypeCount &&
           listed_payload_types_[payload_type];
  }
  // The codec of `payload_type` (-1 for the wildcard), appended with
  // `new_clock_rate` when the section has none yet; edited in place.
  template <class C>
  C* CodecFor(rtcmedia::MediaContentDescriptionImpl<C>* description, int payload_type,
              int new_clock_rate);
  // Caps each codec at kMaxFeedbackPerCodec entries, counting refused new entries in
  // `feedback_dropped_`.
  void AddFeedback(rtcmedia::Codec* codec, const rtcmedia::FeedbackParam& feedback);
  bool IsMediaKind() const { return kind_ == SectionKind::kAudio || kind_ == SectionKind::kVideo; }

  const absl::string_view text_;
  const SectionKind kind_;
  const int section_index_;
  const std::string protocol_;
  // Copy of the m= line's payload types in their listed order, repeats included.
  const std::vector<int> payload_types_;
  rtcmedia::MediaContentDescription* const media_;
  rtcmedia::TransportDescription* const transport_;
  std::vector<std::unique_ptr<JsepIceCandidate>>* const candidates_;
  SdpReadError* const error_;

  std::bitset<kPayloadTypeCount> listed_payload_types_;
  // Index in the section's codec list per payload type + 1 (0 is the
  // wildcard), -1 for none.
  int codec_index_[kPayloadTypeCount + 1];
  // Feedback entries refused by AddFeedback across the section, logged once in FinishCodecs.
  size_t feedback_dropped_ = 0;
  // One record per distinct SSRC in first-seen order; ssrc_record_index_ maps an SSRC to its slot
  // here.
  std::vector<SsrcRecord> ssrc_records_;
  std::unordered_map<uint32_t, size_t> ssrc_record_index_;
  std::vector<rtcmedia::SsrcGroup> ssrc_groups_;
  // Stream ids from a=msid lines, without the "-" placeholder.
  std::vector<std::string> stream_ids_;
  // The one track id that the section's a=msid lines may name; set by the first such line.
  std::string track_id_;
  std::vector<rtcmedia::RidDescription> rids_;
  absl::optional<rtcmedia::SimulcastDescription> simulcast_;
  // Raw a=maxptime and a=ptime values, copied as parameters onto every audio codec at the end.
  std::string maxptime_;
  std::string ptime_;
  // Held until the section ends so they receive the section's final ICE credentials, whatever the
  // line order.
  std::vector<rtcmedia::Candidate> section_candidates_;
};

// Each audio payload type below the static table's size first gets a codec from that table,
// reserved rows included. A later rtpmap or fmtp then edits that codec in place through
// codec_index_. The ContainsCodec check skips a type that the m= line repeats.
bool SectionReader::Read(size_t* pos, SectionResult* result) {
  if (kind_ == SectionKind::kAudio) {
    rtcmedia::AudioContentDescription* audio = media_->AsAudio();
    for (int payload_type : payload_types_) {
      if (payload_type < 0 || payload_type >= static_cast<int>(std::size(kStaticPayloadTypes)) ||
          audio->ContainsCodec(payload_type)) {
        continue;
      }
      const StaticPayloadType& entry = kStaticPayloadTypes[payload_type];
      audio->AddCodec(
          rtcmedia::AudioCodec(payload_type, entry.name, entry.clock_rate, 0, entry.channels));
      // Slot is payload type + 1 because slot 0 belongs to the wildcard: PCMU, type 0, lands in
      // slot 1.
      codec_index_[payload_type + 1] = static_cast<int>(audio->GetCodecs().size() - 1);
    }
  }
  // The m= test looks at raw characters without consuming anything, so the caller's NextLineOfType
  // can read that m= line next.
  while (true) {
    // The next m= line ends the section.
    if (*pos + 1 < text_.size() && text_[*pos] == 'm' && text_[*pos + 1] == '=') break;
    std::string line;
    const size_t line_start = *pos;
    // NextSdpLine keeps `pos` on failure, so a failure at the end of text ends the section
    // normally. Anywhere else it is an error reported at the line's start.
    if (!NextSdpLine(text_, pos, &line)) {
      if (*pos >= text_.size()) break;
      return ReportError(text_, line_start, "Invalid SDP line.", error_);
    }
    if (!ReadLine(line, result)) return false;
  }
  return Finish(result);
}

// Dispatches on the type letter. b= and c= are read here, and any other non-a line is logged and
// skipped. An a= line goes through the common attributes first, then to the SCTP or RTP readers
// according to the m= protocol. For any other protocol, the remaining attributes are ignored.
bool SectionReader::ReadLine(const std::string& line, SectionResult* result) {
  switch (line[0]) {
    case 'b':
      return ReadBandwidth(line);
    case 'c': {
      rtc::SocketAddress address;
      if (!ReadConnectionLine(line, &address, error_)) return false;
      // The address keeps whatever port the c= line gave; ReadMediaSections later replaces it with
      // the m= port.
      media_->SetConnectionAddress(address);
      result->has_connection_line = true;
      return true;
    }
    case 'a':
      break;
    default:
      RTC_LOG(LS_INFO) << "Ignored line: " << line;
      return true;
  }
  bool handled = false;
  if (!ReadCommonAttribute(line, result, &handled)) return false;
  if (handled) return true;
  if (IsSecureSctp(protocol_)) return ReadSctpAttribute(line);
  if (!rtcmedia::IsRtpProtocol(protocol_)) {
    RTC_LOG(LS_SENSITIVE) << "Ignored line: " << line;
    return true;
  }
  return ReadRtpAttribute(line, result);
}

// Only b=AS is read; other bandwidth types, or a line without ':', are skipped without error. -1
// means no limit and every other negative fails. The stored value is in bits per second: b=AS:500
// becomes 500000, and anything above kMaxBandwidthKbps is clamped before multiplying so the
// product fits an int.
bool SectionReader::ReadBandwidth(const std::string& line) {
  std::string type, value;
  if (!SplitFirst(AttributeText(line), ':', &type, &value) || type != "AS") return true;
  int32_t kbps = 0;
  if (!ReadInt(line, value, &kbps, error_)) return false;
  if (kbps == -1) {
    RTC_LOG(LS_WARNING) << "Ignoring \"b=AS:-1\"; will be treated as \"no bandwidth limit\".";
    return true;
  }
  if (kbps < 0) return ReportLineError(line, "b=AS value can't be negative.", error_);
  // Only RTP data sections are capped; SCTP data sections and media sections accept any
  // non-negative value.
  if (kind_ == SectionKind::kData && rtcmedia::IsRtpProtocol(protocol_) &&
      kbps > kMaxRtpDataBandwidthKbps) {
    return ReportLineError(line,
                           "RTP-based data channels may not send more than " +
                               std::to_string(kMaxRtpDataBandwidthKbps) + "kbps.",
                           error_);
  }
  media_->SetBandwidth(std::min(kbps, kMaxBandwidthKbps) * 1000);
  return true;
}

// Reads the attributes that apply to every section kind. `*handled` tells the caller whether the
// line was consumed. The return value only reports errors, so false with `*handled` true is a
// parse failure, not an unhandled line.
bool SectionReader::ReadCommonAttribute(const std::string& line, SectionResult* result,
                                        bool* handled) {
  *handled = true;
  if (LineHasAttribute(line, "mid")) {
    return AttributeValue(line, "mid", &result->content_name, error_);
  }
  if (LineHasAttribute(line, "bundle-only")) {
    result->bundle_only = true;
    return true;
  }
  if (LineHasAttribute(line, "candidate")) {
    rtcmedia::Candidate candidate;
    // The candidate goes to a local list; it reaches `candidates_` only in Finish, after the
    // section has read without error.
    if (!ReadCandidateLine(line, &candidate, error_, /*raw=*/false)) return false;
    // The section's own credentials are set when the section ends.
    candidate.set_username("");
    candidate.set_password("");
    section_candidates_.push_back(candidate);
    return true;
  }
  if (LineHasAttribute(line, "ice-ufrag")) {
    return AttributeValue(line, "ice-ufrag", &transport_->username_fragment, error_);
  }
  if (LineHasAttribute(line, "ice-pwd")) {
    return AttributeValue(line, "ice-pwd", &transport_->password, error_);
  }
  if (LineHasAttribute(line, "ice-options")) {
    return ReadIceOptionsLine(line, &transport_->ice_options, error_);
  }
  if (LineHasAttribute(line, "x-opaque")) {
    std::string value, protocol, encoded, decoded;
    // The value is <protocol>:<base64>, decoded strictly; a missing value, a missing colon and bad
    // Base64 all give the same error.
    if (!AttributeValue(line, "x-opaque", &value, error_) ||
        !SplitFirst(value, ':', &protocol, &encoded) ||
        !rtc::Base64DecodeFromArray(encoded.data(), encoded.size(), rtc::kBase64DecodeStrict,
                                    &decoded, nullptr)) {
      return ReportLineError(line, "Failed to get the value of attribute: x-opaque", error_);
    }
    transport_->transport_parameters = rtcmedia::TransportParameters{protocol, decoded};
    return true;
  }
  if (LineHasAttribute(line, "x-alt-protocol")) {
    std::string value;
    if (!AttributeValue(line, "x-alt-protocol", &value, error_)) return false;
    media_->SetAltProtocol(value);
    return true;
  }
  if (LineHasAttribute(line, "fmtp")) {
    // fmtp in a data section is accepted and ignored.
    return IsMediaKind() ? ReadFmtp(line) : true;
  }
  if (LineHasAttribute(line, "fingerprint")) {
    return ReadFingerprintLine(line, &transport_->fingerprint, error_);
  }
  if (LineHasAttribute(line, "setup")) {
    return ReadSetupLine(line, &transport_->connection_role, error_);
  }
  *handled = false;
  return true;
}

// Reached only for secure SCTP protocols. Each known attribute fails unless the section is an SCTP
// data section, so a video m= line with such a protocol rejects a=sctp-port. Crypto lines go into
// a local list first, so a failing line adds nothing to the description.
bool SectionReader::ReadSctpAttribute(const std::string& line) {
  rtcmedia::SctpDataContentDescription* sctp = media_->AsSctp();
  const bool data = kind_ == SectionKind::kData && sctp != nullptr;
  if (LineHasAttribute(line, "sctp-port")) {
    if (!data) {
      return ReportLineError(line, "sctp-port attribute found in non-data media description.",
                             error_);
    }
    if (sctp->use_sctpmap()) {
      return ReportLineError(line, "sctp-port attribute can't be used with sctpmap.", error_);
    }
    // Both "a=sctp-port:5000" and "a=sctp-port 5000" are read. The space split is tried only when
    // the colon split gives a single field, as in the second form, which then yields ["sctp-port",
    // "5000"].
    std::vector<std::string> fields = Split(AttributeText(line), ':');
    if (fields.size() < 2) fields = Split(AttributeText(line), ' ');
    if (fields.size() < 2) return ReportMinFieldCount(line, 2, error_);
    absl::optional<int32_t> value = rtc::StringToNumber<int32_t>(fields[1]);
    if (!value) return ReportLineError(line, "Invalid sctp port value.", error_);
    sctp->set_port(*value);
    return true;
  }
  if (LineHasAttribute(line, "max-message-size")) {
    if (!data) {
      return ReportLineError(
          line, "max-message-size attribute found in non-data media description.", error_);
    }
    // Unlike sctp-port, only the colon form is accepted here.
    std::vector<std::string> fields = Split(AttributeText(line), ':');
    if (fields.size() < 2) return ReportMinFieldCount(line, 2, error_);
    absl::optional<int32_t> value = rtc::StringToNumber<int32_t>(fields[1]);
    if (!value) return ReportLineError(line, "Invalid SCTP max message size.", error_);
    sctp->set_max_message_size(*value);
    return true;
  }
  if (LineHasAttribute(line, "optimize-sctp")) {
    if (!data) {
      return ReportLineError(
          line, "optimize sctp option attribute found in non-data media description.", error_);
    }
    bool flag = false;
    if (!ReadSctpFlagLine(line, &flag, error_)) return false;
    sctp->set_optimize_sctp(flag);
    return true;
  }
  if (LineHasAttribute(line, "qz-sctp")) {
    if (!data) {
      return ReportLineError(line, "qzsctp option attribute found in non-data media description.",
                             error_);
    }
    bool flag = false;
    if (!ReadSctpFlagLine(line, &flag, error_)) return false;
    sctp->set_use_qzsctp(flag);
    return true;
  }
  if (LineHasAttribute(line, "crypto")) {
    if (!data) {
      return ReportLineError(line, "sctp crypto attribute found in non-data media description.",
                             error_);
    }
    std::vector<rtcmedia::CryptoAttribute> read;
    if (!ReadCryptoLine(line, &read, error_)) {
      return ReportLineError(line, "sctp crypto attribute parse faield.", error_);
    }
    for (const rtcmedia::CryptoAttribute& crypto : read) sctp->AppendCrypto(crypto);
    return true;
  }
  return true;  // Every other attribute of an SCTP section is of no interest.
}

// Reads the attributes of RTP sections. Flag attributes set their value and fall through to the
// final return true. Direction attributes overwrite one another, so the last one in the section
// wins. Lines it does not know are logged and accepted.
bool SectionReader::ReadRtpAttribute(const std::string& line, SectionResult* result) {
  if (LineHasAttribute(line, "rtcp-mux")) {
    media_->SetRtcpMux(true);
  } else if (LineHasAttribute(line, "rtcp-rsize")) {
    media_->SetRtcpReducedSize(true);
  } else if (LineHasAttribute(line, "remote-net-estimate")) {
    media_->SetRemoteEstimate(true);
  } else if (LineHasAttribute(line, "ssrc-group")) {
    return ReadSsrcGroup(line);
  } else if (LineHasAttribute(line, "ssrc")) {
    return ReadSsrc(line, result);
  } else if (LineHasAttribute(line, "crypto")) {
    std::vector<rtcmedia::CryptoAttribute> read;
    if (!ReadCryptoLine(line, &read, error_)) return false;
    for (const rtcmedia::CryptoAttribute& crypto : read) media_->AppendCrypto(crypto);
  } else if (LineHasAttribute(line, "rtpmap")) {
    return ReadRtpmap(line);
  } else if (LineHasAttribute(line, "maxptime")) {
    return AttributeValue(line, "maxptime", &maxptime_, error_);
  } else if (LineHasAttribute(line, "packetization")) {
    // packetization only matters for video; in audio and data sections it is accepted and ignored.
    return kind_ == SectionKind::kVideo ? ReadPacketization(line) : true;
  } else if (LineHasAttribute(line, "rtcp-fb")) {
    return IsMediaKind() ? ReadRtcpFb(line) : true;
  } else if (LineHasAttribute(line, "ptime")) {
    return AttributeValue(line, "ptime", &ptime_, error_);
  } else if (LineHasAttribute(line, "sendonly")) {
    media_->SetDirection(RtpTransceiverDirection::kSendOnly);
  } else if (LineHasAttribute(line, "recvonly")) {
    media_->SetDirection(RtpTransceiverDirection::kRecvOnly);
  } else if (LineHasAttribute(line, "inactive")) {
    media_->SetDirection(RtpTransceiverDirection::kInactive);
  } else if (LineHasAttribute(line, "sendrecv")) {
    media_->SetDirection(RtpTransceiverDirection::kSendRecv);
  } else if (LineHasAttribute(line, "extmap-allow-mixed")) {
    media_->SetExtmapAllowMixedMode(rtcmedia::ExtmapMixedMode::kMedia);
  } else if (LineHasAttribute(line, "extmap")) {
    RtpExtension extension;
    if (!ReadExtmapLine(line, &extension, error_)) return false;
    media_->AddHeaderExtension(extension);
  } else if (LineHasAttribute(line, "x-vrtc-flag")) {
    std::string value;
    if (!AttributeValue(line, "x-vrtc-flag", &value, error_)) return false;
    // Only the value "conference" has an effect; any other value is accepted and ignored.
    if (value == "conference") media_->SetConferenceMode(true);
  } else if (LineHasAttribute(line, "msid")) {
    return ReadMsid(line, result);
  } else if (LineHasAttribute(line, "rid")) {
    return ReadRidLine(line);
  } else if (LineHasAttribute(line, "simulcast")) {
    return ReadSimulcastLine(line);
  } else {
    RTC_LOG(LS_SENSITIVE) << "Ignored line: " << line;
  }
  return true;
}

// Reads a=fmtp:<pt> <k=v;k=v...>. Parts without '=' are skipped, and each part is trimmed and
// split at its first '=', so "a=b=c" gives key a, value b=c. The map keeps the last value of a
// repeated key and applies keys in sorted order. A payload type with no codec yet gets one, even
// if the m= line does not list it. That codec still has no name unless rtpmap or the static table
// supplies one, and FinishCodecs then fails the section.
bool SectionReader::ReadFmtp(const std::string& line) {
  std::string head, parameters;
  if (!SplitFirst(AttributeText(line), ' ', &head, &parameters)) {
    return ReportMinFieldCount(line, 2, error_);
  }
  std::string payload_text;
  int payload_type = 0;
  if (!AttributeValue(head, "fmtp", &payload_text, error_) ||
      !ReadPayloadType(line, payload_text, &payload_type, error_)) {
    return false;
  }
  std::map<std::string, std::string> read;
  for (const std::string& part : Split(parameters, ';')) {
    if (part.find('=') == std::string::npos) continue;
    const std::string trimmed(absl::StripAsciiWhitespace(part));
    const size_t equals = trimmed.find('=');
    read[trimmed.substr(0, equals)] = trimmed.substr(equals + 1);
  }
  // The pointer points into the codec vector, so it is used before anything else can append to it.
  rtcmedia::Codec* codec = kind_ == SectionKind::kVideo
                               ? static_cast<rtcmedia::Codec*>(
                                     CodecFor(media_->AsVideo(), payload_type, 90000))
                               : CodecFor(media_->AsAudio(), payload_type, 0);
  for (const auto& entry : read) codec->SetParam(entry.first, entry.second);
  return true;
}

// Reads a=rtpmap:<pt> <name>/<clock>[/<channels>]. A payload type absent from the m= line is
// skipped with a warning rather than failing. Video keeps only the name, with the clock rate still
// 90000. RTP data appends a new codec. Audio overwrites name, clock rate, bitrate and channels,
// with channels defaulting to 1. Example: "a=rtpmap:111 opus/48000/2" makes audio codec 111, opus,
// 48000 Hz, 2 channels.
bool SectionReader::ReadRtpmap(const std::string& line) {
  std::vector<std::string> fields = Split(AttributeText(line), ' ');
  if (fields.size() < 2) return ReportMinFieldCount(line, 2, error_);
  std::string payload_text;
  int payload_type = 0;
  if (!AttributeValue(fields[0], "rtpmap", &payload_text, error_) ||
      !ReadPayloadType(line, payload_text, &payload_type, error_)) {
    return false;
  }
  if (!InPayloadTypes(payload_type)) {
    RTC_LOG(LS_WARNING) << "Ignore rtpmap line that did not appear in the <fmt> of the m-line: "
                        << line;
    return true;
  }
  std::vector<std::string> parts = Split(fields[1], '/');
  if (parts.size() < 2 || parts.size() > 3) {
    return ReportLineError(
        line, "Expected format \"<encoding name>/<clock rate>[/<encodingparameters>]\".", error_);
  }
  const std::string& name = parts[0];
  int32_t clock_rate = 0;
  // The clock rate is validated for every kind even though only audio stores it.
  if (!ReadInt(line, parts[1], &clock_rate, error_)) return false;
  switch (kind_) {
    case SectionKind::kVideo:
      CodecFor(media_->AsVideo(), payload_type, 90000)->name = name;
      break;
    case SectionKind::kData:
      if (rtcmedia::RtpDataContentDescription* data = media_->AsRtpData()) {
        data->AddCodec(rtcmedia::RtpDataCodec(payload_type, name));
      }
      break;
    case SectionKind::kAudio: {
      uint32_t channels = 1;
      if (parts.size() == 3 && !ReadUint32(line, parts[2], &channels, error_)) return false;
      rtcmedia::AudioCodec* codec = CodecFor(media_->AsAudio(), payload_type, 0);
      codec->name = name;
      codec->clockrate = clock_rate;
      codec->bitrate = 0;
      codec->channels = channels;
      break;
    }
  }
  return true;
}

// The whole line is split, so fields[0] is "a=packetization:<pt>". Only the value raw is stored;
// any other value is accepted and dropped.
bool SectionReader::ReadPacketization(const std::string& line) {
  std::vector<std::string> fields = Split(line, ' ');
  if (fields.size() < 2) {
    return ReportLineError(line, "Failed to get the value of attribute: packetization", error_);
  }
  std::string payload_text;
  int payload_type = 0;
  if (!AttributeValue(fields[0], "packetization", &payload_text, error_) ||
      !ReadPayloadType(line, payload_text, &payload_type, error_)) {
    return false;
  }
  if (fields[1] != "raw") return true;
  CodecFor(media_->AsVideo(), payload_type, 90000)->packetization = "raw";
  return true;
}

// Reads a=rtcp-fb:<pt|*> <type> [<param>...]. '*' becomes the wildcard id, whose feedback
// FinishCodecs later copies onto every codec. Fields after the type are joined without separators.
// So "a=rtcp-fb:96 nack pli" gives type nack, parameter pli, while two parameter fields "a" and
// "b" would give "ab".
bool SectionReader::ReadRtcpFb(const std::string& line) {
  std::vector<std::string> fields = Split(line, ' ');
  if (fields.size() < 2) {
    return ReportLineError(line, "Failed to get the value of attribute: rtcp-fb", error_);
  }
  std::string payload_text;
  if (!AttributeValue(fields[0], "rtcp-fb", &payload_text, error_)) return false;
  int payload_type = kWildcardPayloadType;
  if (payload_text != "*" && !ReadPayloadType(line, payload_text, &payload_type, error_)) {
    return false;
  }
  std::string parameter;
  for (size_t i = 2; i < fields.size(); ++i) parameter += fields[i];
  const rtcmedia::FeedbackParam feedback(fields[1], parameter);
  if (kind_ == SectionKind::kVideo) {
    AddFeedback(CodecFor(media_->AsVideo(), payload_type, 90000), feedback);
  } else {
    AddFeedback(CodecFor(media_->AsAudio(), payload_type, 0), feedback);
  }
  return true;
}

// Callers pass an id accepted by ReadPayloadType or the wildcard, so payload_type + 1 stays within
// the table. For example the wildcard goes to slot 0 and type 96 to slot 97. A returned pointer is
// invalidated by the next codec appended to the same description.
template <class C>
C* SectionReader::CodecFor(rtcmedia::MediaContentDescriptionImpl<C>* description,
                           int payload_type, int new_clock_rate) {
  std::vector<C>& codecs = description->MutableCodecs();
  int& index = codec_index_[payload_type + 1];
  if (index < 0) {
    C codec;
    codec.id = payload_type;
    codec.clockrate = new_clock_rate;
    codecs.push_back(codec);
    index = static_cast<int>(codecs.size() - 1);
  }
  return &codecs[index];
}

// An entry already held is still passed to AddFeedbackParam at the cap; only new entries beyond
// kMaxFeedbackPerCodec are dropped and counted.
void SectionReader::AddFeedback(rtcmedia::Codec* codec, const rtcmedia::FeedbackParam& feedback) {
  if (codec->feedback_params.params().size() >= kMaxFeedbackPerCodec &&
      !codec->HasFeedbackParam(feedback)) {
    ++feedback_dropped_;
    return;
  }
  codec->AddFeedbackParam(feedback);
}

// Reads a=ssrc-group:<semantics> <ssrc>..., with at least one SSRC and every one a valid uint32.
// BuildStreams later attaches each group to the stream owning its first SSRC.
bool SectionReader::ReadSsrcGroup(const std::string& line) {
  std::vector<std::string> fields = Split(AttributeText(line), ' ');
  if (fields.size() < 2) return ReportMinFieldCount(line, 2, error_);
  std::string semantics;
  if (!AttributeValue(fields[0], "ssrc-group", &semantics, error_)) return false;
  std::vector<uint32_t> ssrcs;
  for (size_t i = 1; i < fields.size(); ++i) {
    uint32_t ssrc = 0;
    if (!ReadUint32(line, fields[i], &ssrc, error_)) return false;
    ssrcs.push_back(ssrc);
  }
  ssrc_groups_.emplace_back(semantics, ssrcs);
  return true;
}

// Reads a=ssrc:<ssrc> <attribute>:<value>. Lines for the same SSRC accumulate in one record, and
// the record is created even for an unknown attribute. Only records that end up with a cname
// become streams. An ssrc msid value is "<stream id>[ <track id>]" and sets the SSRC-attribute
// signaling bit.
bool SectionReader::ReadSsrc(const std::string& line, SectionResult* result) {
  std::string head, rest;
  if (!SplitFirst(AttributeText(line), ' ', &head, &rest)) return ReportFieldCount(line, 2, error_);
  std::string ssrc_text;
  uint32_t ssrc = 0;
  if (!AttributeValue(head, "ssrc", &ssrc_text, error_) ||
      !ReadUint32(line, ssrc_text, &ssrc, error_)) {
    return false;
  }
  std::string attribute, value;
  if (!SplitFirst(rest, ':', &attribute, &value)) {
    return ReportLineError(line,
                           "Failed to get the ssrc attribute value from " + rest +
                               ". Expected format <attribute>:<value>.",
                           error_);
  }
  // emplace returns the existing slot for a known SSRC, or reserves the next slot, which is filled
  // right below.
  auto found = ssrc_record_index_.emplace(ssrc, ssrc_records_.size());
  if (found.second) {
    ssrc_records_.push_back(SsrcRecord());
    ssrc_records_.back().ssrc = ssrc;
  }
  SsrcRecord* it = &ssrc_records_[found.first->second];
  if (attribute == "cname") {
    it->cname = value;
  } else if (attribute == "msid") {
    std::vector<std::string> fields = Split(value, ' ');
    if (fields.empty() || fields.size() > 2) {
      return ReportLineError(line, "Expected format \"msid:<identifier>[ <appdata>]\".", error_);
    }
    it->stream_id = fields[0];
    if (fields.size() == 2) it->track_id = fields[1];
    result->msid_signaling |= rtcmedia::kMsidSignalingSsrcAttribute;
  } else if (attribute == "mslabel") {
    it->mslabel = value;
  } else if (attribute == "label") {
    it->label = value;
  }
  return true;
}

// Reads a=msid:<stream id> <track id>. A section may list several stream ids but only one track
// id. The stream id "-" adds no stream yet still marks media-section signaling.
bool SectionReader::ReadMsid(const std::string& line, SectionResult* result) {
  std::string head, track_id;
  if (!SplitFirst(AttributeText(line), ' ', &head, &track_id)) {
    return ReportFieldCount(line, 2, error_);
  }
  if (track_id.empty()) return ReportLineError(line, "Missing track ID in msid attribute.", error_);
  if (!track_id_.empty() && track_id != track_id_) {
    return ReportLineError(line, "Two different track IDs in msid attribute in one m= section",
                           error_);
  }
  track_id_ = track_id;
  std::string stream_id;
  if (!AttributeValue(head, "msid", &stream_id, error_)) return false;
  if (stream_id.empty()) return ReportLineError(line, "Missing stream ID in msid attribute.", error_);
  if (stream_id != "-") stream_ids_.push_back(stream_id);
  result->msid_signaling |= rtcmedia::kMsidSignalingMediaSection;
  return true;
}

// A malformed or empty RID line is logged and skipped rather than failing the description; a line
// of only "a=rid:" counts as empty.
bool SectionReader::ReadRidLine(const std::string& line) {
  constexpr size_t kPrefix = 6;  // "a=rid:"
  if (line.size() <= kPrefix) {
    RTC_LOG(LS_INFO) << "Ignoring empty RID attribute: " << line;
    return true;
  }
  RTCErrorOr<rtcmedia::RidDescription> rid =
      SimulcastSdpSerializer().ReadRid(absl::string_view(line).substr(kPrefix));
  if (!rid.ok()) {
    RTC_LOG(LS_INFO) << "Ignoring malformed RID line: '" << line
                     << "'. Error: " << rid.error().message();
    return true;
  }
  rids_.push_back(rid.MoveValue());
  return true;
}

// Unlike rid, an empty, malformed or second simulcast line fails the section.
bool SectionReader::ReadSimulcastLine(const std::string& line) {
  constexpr size_t kPrefix = 12;  // "a=simulcast:"
  if (line.size() <= kPrefix) return ReportLineError(line, "Simulcast attribute is empty.", error_);
  if (simulcast_) return ReportLineError(line, "Multiple Simulcast attributes specified.", error_);
  RTCErrorOr<rtcmedia::SimulcastDescription> simulcast =
      SimulcastSdpSerializer().ReadSimulcast(absl::string_view(line).substr(kPrefix));
  if (!simulcast.ok()) {
    return ReportLineError(
        line, std::string("Malformed simulcast line: ") + simulcast.error().message(), error_);
  }
  simulcast_ = simulcast.MoveValue();
  return true;
}

// Keeps the layers of `table` for which `keep` holds, dropping emptied
// alternative lists.
template <typename Keep>
rtcmedia::SimulcastLayerTable FilterLayers(const rtcmedia::SimulcastLayerTable& table, Keep keep) {
  rtcmedia::SimulcastLayerTable kept;
  for (const auto& alternatives : table) {
    std::vector<rtcmedia::SimulcastLayer> layers;
    for (const rtcmedia::SimulcastLayer& layer : alternatives) {
      if (keep(layer)) layers.push_back(layer);
    }
    if (!layers.empty()) kept.AppendAlternatives(layers);
  }
  return kept;
}

// Drops every RID whose name occurs more than once. Also drops a RID whose payload restriction
// keeps no m= type, while an unrestricted one stays. With a simulcast line, a layer stays only if
// its name is in one direction of that line alone and a kept RID of that name has the same
// direction. Send and receive RIDs then follow the kept layers' order. Without a simulcast line
// every kept RID becomes a send RID and the receive list is empty.
void SectionReader::PruneRidsAndSimulcast(std::vector<rtcmedia::RidDescription>* send_rids) {
  std::map<std::string, int> occurrences;
  for (const rtcmedia::RidDescription& rid : rids_) ++occurrences[rid.rid];
  std::vector<rtcmedia::RidDescription> kept;
  for (rtcmedia::RidDescription rid : rids_) {
    // Every copy of a repeated name is dropped, not only the later ones.
    if (occurrences[rid.rid] > 1) continue;
    if (!rid.payload_types.empty()) {
      std::vector<int> listed;
      for (int pt : rid.payload_types) {
        if (InPayloadTypes(pt)) listed.push_back(pt);
      }
      if (listed.empty()) continue;
      rid.payload_types = listed;
    }
    kept.push_back(rid);
  }

  std::vector<rtcmedia::RidDescription> receive_rids;
  if (simulcast_) {
    std::set<std::string> send_names, receive_names;
    for (const auto& layer : simulcast_->send_layers().ListAllLayers()) send_names.insert(layer.rid);
    for (const auto& layer : simulcast_->receive_layers().ListAllLayers()) {
      receive_names.insert(layer.rid);
    }
    // Kept RIDs are unique by name (repeated ones were dropped above).
    std::unordered_map<std::string, size_t> kept_index;
    for (size_t i = 0; i < kept.size(); ++i) kept_index.emplace(kept[i].rid, i);
    // Yields end unless a kept RID has this name and the requested direction.
    auto find_kept = [&](const std::string& name, rtcmedia::RidDirection direction) {
      auto found = kept_index.find(name);
      return found == kept_index.end() || kept[found->second].direction != direction
                 ? kept.end()
                 : kept.begin() + found->second;
    };
    rtcmedia::SimulcastDescription pruned;
    pruned.send_layers() =
        FilterLayers(simulcast_->send_layers(), [&](const rtcmedia::SimulcastLayer& layer) {
          // A name listed for both send and receive is dropped from both directions.
          return receive_names.count(layer.rid) == 0 &&
                 find_kept(layer.rid, rtcmedia::RidDirection::kSend) != kept.end();
        });
    pruned.receive_layers() =
        FilterLayers(simulcast_->receive_layers(), [&](const rtcmedia::SimulcastLayer& layer) {
          return send_names.count(layer.rid) == 0 &&
                 find_kept(layer.rid, rtcmedia::RidDirection::kReceive) != kept.end();
        });
    for (const auto& layer : pruned.send_layers().ListAllLayers()) {
      // The dereference holds because the filters kept only layers for which find_kept found a
      // RID.
      send_rids->push_back(*find_kept(layer.rid, rtcmedia::RidDirection::kSend));
    }
    for (const auto& layer : pruned.receive_layers().ListAllLayers()) {
      receive_rids.push_back(*find_kept(layer.rid, rtcmedia::RidDirection::kReceive));
    }
    media_->SetSimulcast(pruned);
  } else {
    *send_rids = kept;
  }
  media_->SetReceiveRids(receive_rids);
}

// Groups the SSRC records that have a cname into streams keyed by track id, so records sharing a
// track id become one stream with several SSRCs. Track and stream ids come from, in order: a=msid,
// the ssrc msid attribute, mslabel with label, or else a random track and "default". Each stream
// then takes the cname and stream ids of the last record that joined it. Example: ssrc 1 and 2
// both with "msid:s t" become one stream t holding SSRCs 1 and 2.
void SectionReader::BuildStreams(const std::vector<rtcmedia::RidDescription>& send_rids,
                                 const SectionResult& result) {
  std::vector<rtcmedia::StreamParams> streams;
  std::unordered_map<std::string, size_t> stream_of_track;
  std::unordered_map<uint32_t, size_t> stream_of_ssrc;
  // The record that last named each stream gives it its CNAME and stream
  // ids, set once per stream at the end rather than copied per record.
  std::vector<const SsrcRecord*> last_record;
  std::vector<std::vector<std::string>> last_stream_ids;
  for (const SsrcRecord& record : ssrc_records_) {
    if (record.cname.empty()) continue;
    std::vector<std::string> stream_ids;
    std::string track_id;
    if (result.msid_signaling & rtcmedia::kMsidSignalingMediaSection) {
      track_id = track_id_;  // the media-level stream ids are set below
    } else if (result.msid_signaling & rtcmedia::kMsidSignalingSsrcAttribute) {
      stream_ids = {record.stream_id};
      track_id = record.track_id;
    } else if (!record.mslabel.empty()) {
      stream_ids = {record.mslabel};
      track_id = record.label;
    } else {
      stream_ids = {kDefaultStreamId};
    }
    if (track_id.empty()) {
      track_id = rtc::CreateRandomString(kRandomTrackIdLength);
      // "/" is the one Base64 character that is no SDP token character.
      std::replace(track_id.begin(), track_id.end(), '/', '+');
    }
    // Finds the stream already made for this track id or reserves a new slot; the two side vectors
    // grow in step with `streams`.
    auto found = stream_of_track.emplace(track_id, streams.size());
    if (found.second) {
      streams.emplace_back();
      streams.back().id = track_id;
      last_record.push_back(nullptr);
      last_stream_ids.emplace_back();
    }
    const size_t index = found.first->second;
    streams[index].add_ssrc(record.ssrc);
    stream_of_ssrc.emplace(record.ssrc, index);
    last_record[index] = &record;
    last_stream_ids[index] = std::move(stream_ids);
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    // last_record is non-null for every stream, because each stream is created by a record that
    // sets it.
    streams[i].cname = last_record[i]->cname;
    streams[i].stream_ids = (result.msid_signaling & rtcmedia::kMsidSignalingMediaSection)
                                ? stream_ids_
                                : std::move(last_stream_ids[i]);
  }
  // The section's send RIDs belong to its sender: with SSRC lines that is the
  // first stream. Left out, the RID lines would not be written again and the
  // simulcast line would lose its layers on the next read.
  if (!streams.empty() && IsMediaKind()) streams[0].rids = send_rids;
  // With a=msid but no SSRC lines, one stream without SSRCs is built from the section's track and
  // stream ids. It is built when there is a track id or send RIDs, so its track id may be empty.
  if (ssrc_records_.empty() && IsMediaKind() &&
      (result.msid_signaling & rtcmedia::kMsidSignalingMediaSection)) {
    if (!track_id_.empty() || !send_rids.empty()) {
      rtcmedia::StreamParams stream;
      stream.stream_ids = stream_ids_;
      stream.id = track_id_;
      stream.rids = send_rids;
      streams.push_back(stream);
    } else {
      RTC_LOG(LS_INFO) << "MSID not signaled, skipping creation of StreamParams";
    }
  }
  // A group whose first SSRC has no stream, because that SSRC had no cname, is dropped.
  for (const rtcmedia::SsrcGroup& group : ssrc_groups_) {
    if (group.ssrcs.empty()) continue;
    auto found = stream_of_ssrc.find(group.ssrcs[0]);
    if (found != stream_of_ssrc.end()) streams[found->second].ssrc_groups.push_back(group);
  }
  for (const rtcmedia::StreamParams& stream : streams) media_->AddStream(stream);
}

// Removes the wildcard pseudo-codec and copies its feedback onto every remaining codec through
// AddFeedback, so the per-codec cap still applies. The feedback is copied out before erase
// invalidates the iterator. Then every codec needs a name, which only rtpmap or the static table
// gives; a nameless codec fails the section with `failure` and an empty line.
template <class C>
bool SectionReader::FinishCodecs(rtcmedia::MediaContentDescriptionImpl<C>* description,
                                 const char* failure) {
  std::vector<C>& codecs = description->MutableCodecs();
  auto wildcard = std::find_if(codecs.begin(), codecs.end(),
                               [](const C& c) { return c.id == kWildcardPayloadType; });
  if (wildcard != codecs.end()) {
    const rtcmedia::FeedbackParams feedback = wildcard->feedback_params;
    codecs.erase(wildcard);
    for (C& codec : codecs) {
      for (const rtcmedia::FeedbackParam& param : feedback.params()) AddFeedback(&codec, param);
    }
  }
  if (feedback_dropped_ > 0) {
    RTC_LOG(LS_WARNING) << "Ignored " << feedback_dropped_ << " a=rtcp-fb entries beyond "
                        << kMaxFeedbackPerCodec << " per codec";
  }
  for (const C& codec : codecs) {
    if (codec.name.empty()) return ReportLineError("", failure, error_);
  }
  return true;
}

// Rids are pruned before streams are built, and codecs are finished afterwards. Candidates receive
// the final ICE credentials here, since an a=ice-ufrag may follow the a=candidate lines. Session
// crypto, kept on the transport copy, reaches the section only when the section has none of its
// own.
bool SectionReader::Finish(SectionResult* result) {
  std::vector<rtcmedia::RidDescription> send_rids;
  PruneRidsAndSimulcast(&send_rids);
  BuildStreams(send_rids, *result);

  if (kind_ == SectionKind::kVideo) {
    if (!FinishCodecs(media_->AsVideo(), "Failed to parse video codecs correctly.")) return false;
  } else if (kind_ == SectionKind::kAudio) {
    rtcmedia::AudioContentDescription* audio = media_->AsAudio();
    if (!FinishCodecs(audio, "Failed to parse audio codecs correctly.")) return false;
    for (rtcmedia::AudioCodec& codec : audio->MutableCodecs()) {
      // The values are applied as strings to every audio codec, static ones included.
      if (!maxptime_.empty()) codec.SetParam("maxptime", maxptime_);
      if (!ptime_.empty()) codec.SetParam("ptime", ptime_);
    }
  }

  for (rtcmedia::Candidate& candidate : section_candidates_) {
    candidate.set_username(transport_->username_fragment);
    candidate.set_password(transport_->password);
    candidates_->push_back(
        std::make_unique<JsepIceCandidate>(result->content_name, section_index_, candidate));
  }
  if (!transport_->crypto_attributes.empty() && media_->GetCryptos().empty()) {
    media_->SetCryptos(transport_->crypto_attributes);
  }
  return true;
}

// ---- Session level and the m= loop ----

class DescriptionReader {
 public:
  // Reads one whole description: the session lines, then every m= section in order. It collects
  // the session description and candidates, which Read hands over only when the whole text was
  // read.
  DescriptionReader(absl::string_view text, SdpReadError* error) : text_(text), error_(error) {}

  bool Read(JsepSessionDescription* jdesc);

 private:
  bool ReadSessionLines();
  // False when the session attribute list ends early (a repeated x-mt name).
  bool ReadSessionAttribute(const std::string& line, bool* stop);
  // Counts every m= line met, including ones with an unsupported media type.
  bool ReadMediaSections(int* sections_read);
  template <class C>
  void OrderCodecs(rtcmedia::MediaContentDescriptionImpl<C>* description,
                   const std::vector<int>& payload_types);
  void ApplyExtensionIdRange(rtcmedia::MediaContentDescription* media);

  const absl::string_view text_;
  SdpReadError* const error_;
  // Offset of the next unread line, shared by the session lines and every SectionReader.
  size_t pos_ = 0;
  SessionValues session_;
  std::unique_ptr<rtcmedia::SessionDescription> description_ =
      std::make_unique<rtcmedia::SessionDescription>();
  std::vector<std::unique_ptr<JsepIceCandidate>> candidates_;
  // x-mt names seen so far; a repeated name stops the session attributes.
  std::unordered_set<std::string> transport_setting_names_;
  // Entries removed by the session caps, logged once after the session lines.
  size_t session_entries_dropped_ = 0;
};

bool DescriptionReader::Read(JsepSessionDescription* jdesc) {
  // Input over 1 << 20 bytes (1048576) is rejected before any line is read.
  if (text_.size() > kMaxDescriptionBytes) {
    return ReportLineError("",
                           "The description is " + std::to_string(text_.size()) +
                               " bytes long; at most " + std::to_string(kMaxDescriptionBytes) +
                               " are read.",
                           error_);
  }
  // msid support and extmap-allow-mixed start false and become true only through their session
  // attributes.
  description_->set_msid_supported(false);
  description_->SetExtmapAllowMixed(false);
  if (!ReadSessionLines()) return false;
  if (session_entries_dropped_ > 0) {
    RTC_LOG(LS_WARNING) << "Ignored " << session_entries_dropped_
                        << " session-level ice-options, crypto or extmap entries beyond "
                        << kMaxSessionIceOptions << ", " << kMaxSessionCryptos << " and "
                        << kMaxSessionHeaderExtensions;
  }
  int sections_read = 0;
  if (!ReadMediaSections(&sections_read)) return false;
  // Text left over with no m= line read is an error, while text that ends after the session lines
  // gives a description with no sections.
  if (sections_read == 0 && pos_ < text_.size()) {
    return ReportError(text_, pos_, "Expects m line.", error_);
  }
  // A null jdesc means the text is only checked; nothing is handed over.
  if (!jdesc) return true;
  jdesc->TakeDescription(std::move(description_), session_.session_id, session_.session_version);
  jdesc->InsertCandidates(candidates_);
  return true;
}

// Reads the session lines in their fixed order. v, o and s are required, then optional i, u, e and
// p once each, and an optional c. Any number of b lines follow, then at least one t with its r
// lines, optional z and k, and finally a lines. A line of the wrong type is left unconsumed for
// the next check, because NextLineOfType keeps pos_ on failure.
bool DescriptionReader::ReadSessionLines() {
  std::string line;
  if (!NextLineOfType(text_, &pos_, &line, 'v')) return ReportExpectLine(text_, pos_, "v=", error_);
  if (!NextLineOfType(text_, &pos_, &line, 'o')) return ReportExpectLine(text_, pos_, "o=", error_);
  std::vector<std::string> origin = Split(AttributeText(line), ' ');
  if (origin.size() != 6) return ReportFieldCount(line, 6, error_);
  session_.session_id = origin[1];
  session_.session_version = origin[2];
  if (!NextLineOfType(text_, &pos_, &line, 's')) return ReportExpectLine(text_, pos_, "s=", error_);
  for (char optional : {'i', 'u', 'e', 'p'}) NextLineOfType(text_, &pos_, &line, optional);
  if (NextLineOfType(text_, &pos_, &line, 'c') &&
      !ReadConnectionLine(line, &session_.connection_address, error_)) {
    return false;
  }
  // Session bandwidth lines are consumed without being parsed.
  while (NextLineOfType(text_, &pos_, &line, 'b')) {
  }
  if (!NextLineOfType(text_, &pos_, &line, 't')) return ReportExpectLine(text_, pos_, "t=", error_);
  while (NextLineOfType(text_, &pos_, &line, 'r')) {
  }
  // Each further t= line may bring its own r= lines.
  while (NextLineOfType(text_, &pos_, &line, 't')) {
    while (NextLineOfType(text_, &pos_, &line, 'r')) {
    }
  }
  NextLineOfType(text_, &pos_, &line, 'z');
  NextLineOfType(text_, &pos_, &line, 'k');
  while (NextLineOfType(text_, &pos_, &line, 'a')) {
    bool stop = false;
    if (!ReadSessionAttribute(line, &stop)) return false;
    // After a stop the remaining a= lines stay unread. If any remain, ReadMediaSections finds no
    // m= line and Read reports "Expects m line."
    if (stop) break;
  }
  return true;
}

// Session attributes fill session_.transport, which every section copies, or go straight into the
// session description. Unknown attributes are accepted silently.
bool DescriptionReader::ReadSessionAttribute(const std::string& line, bool* stop) {
  rtcmedia::TransportDescription& transport = session_.transport;
  if (LineHasAttribute(line, "group")) {
    std::vector<std::string> fields = Split(AttributeText(line), ' ');
    std::string semantics;
    if (!AttributeValue(fields[0], "group", &semantics, error_)) return false;
    rtcmedia::SectionGroup group(semantics);
    group.AppendNames(std::vector<std::string>(fields.begin() + 1, fields.end()));
    description_->AppendGroup(group);
  } else if (LineHasAttribute(line, "ice-ufrag")) {
    return AttributeValue(line, "ice-ufrag", &transport.username_fragment, error_);
  } else if (LineHasAttribute(line, "ice-pwd")) {
    return AttributeValue(line, "ice-pwd", &transport.password, error_);
  } else if (LineHasAttribute(line, "ice-lite")) {
    transport.ice_mode = rtcmedia::ICEMODE_LITE;
  } else if (LineHasAttribute(line, "ice-options")) {
    if (!ReadIceOptionsLine(line, &transport.ice_options, error_)) return false;
    // The cap applies after the line is read, so one long ice-options line keeps its first 64
    // options and counts the rest.
    if (transport.ice_options.size() > kMaxSessionIceOptions) {
      session_entries_dropped_ += transport.ice_options.size() - kMaxSessionIceOptions;
      transport.ice_options.resize(kMaxSessionIceOptions);
    }
  } else if (LineHasAttribute(line, "fingerprint")) {
    // A second session-level fingerprint fails instead of replacing the first.
    if (transport.fingerprint) {
      return ReportLineError(line, "Can't have multiple fingerprint attributes at the same level.",
                             error_);
    }
    return ReadFingerprintLine(line, &transport.fingerprint, error_);
  } else if (LineHasAttribute(line, "crypto")) {
    if (!ReadCryptoLine(line, &transport.crypto_attributes, error_)) {
      return ReportLineError(line, "Parse crypto Transport Info Failed", error_);
    }
    // Each crypto line read past the cap removes one entry, the newest, and counts it.
    if (transport.crypto_attributes.size() > kMaxSessionCryptos) {
      ++session_entries_dropped_;
      transport.crypto_attributes.pop_back();
    }
  } else if (LineHasAttribute(line, "setup")) {
    return ReadSetupLine(line, &transport.connection_role, error_);
  } else if (LineHasAttribute(line, "msid-semantic")) {
    std::string value;
    if (!AttributeValue(line, "msid-semantic", &value, error_)) return false;
    // "wms" is searched for anywhere in the value, ignoring case.
    description_->set_msid_supported(absl::AsciiStrToLower(value).find("wms") !=
                                     std::string::npos);
  } else if (LineHasAttribute(line, "extmap-allow-mixed")) {
    description_->SetExtmapAllowMixed(true);
  } else if (LineHasAttribute(line, "extmap")) {
    RtpExtension extension;
    if (!ReadExtmapLine(line, &extension, error_)) return false;
    if (session_.header_extensions.size() < kMaxSessionHeaderExtensions) {
      session_.header_extensions.push_back(extension);
    } else {
      ++session_entries_dropped_;
    }
  } else if (LineHasAttribute(line, "x-mt")) {
    std::string value, name, encoded, decoded;
    // The value is <name>:<base64>, decoded strictly; the decoded bytes are stored under the name.
    if (!AttributeValue(line, "x-mt", &value, error_) || !SplitFirst(value, ':', &name, &encoded) ||
        !rtc::Base64DecodeFromArray(encoded.data(), encoded.size(), rtc::kBase64DecodeStrict,
                                    &decoded, nullptr)) {
      return ReportLineError(line, "Failed to get the value of attribute: x-mt", error_);
    }
    if (!transport_setting_names_.insert(name).second) {
      RTC_LOG(LS_INFO) << "x-mt line with repeated transport, transport_name=" << name;
      *stop = true;
      return true;
    }
    description_->AppendTransportSetting(name, decoded);
  }
  return true;
}

// Reorders codecs to follow the m= line with a stable sort on each id's first position. The order
// of the rtpmap and fmtp lines therefore does not matter. Codecs not on the line keep their
// relative order at the end. Example: m= lists 111 0 8 and codecs were made as 0, 8, 111; the
// result is 111, 0, 8.
template <class C>
void DescriptionReader::OrderCodecs(rtcmedia::MediaContentDescriptionImpl<C>* description,
                                    const std::vector<int>& payload_types) {
  // The first position of each payload type on the m= line; unlisted ones
  // sort last.
  std::vector<size_t> first_position(kPayloadTypeCount, payload_types.size());
  // Walking backwards leaves the earliest position for an id that is listed twice.
  for (size_t i = payload_types.size(); i-- > 0;) {
    const int id = payload_types[i];
    if (id >= 0 && id < kPayloadTypeCount) first_position[id] = i;
  }
  auto rank = [&](int id) {
    return id >= 0 && id < kPayloadTypeCount ? first_position[id] : payload_types.size();
  };
  std::vector<C>& codecs = description->MutableCodecs();
  std::stable_sort(codecs.begin(), codecs.end(),
                   [&rank](const C& a, const C& b) { return rank(a.id) < rank(b.id); });
}

// Remote ids outside what the header form allows would reach the
// header-extension map out of range; such lines are dropped here.
void DescriptionReader::ApplyExtensionIdRange(rtcmedia::MediaContentDescription* media) {
  // Mixed mode counts as on when either the session or this section declared extmap-allow-mixed.
  const bool allow_mixed = description_->extmap_allow_mixed() ||
                           media->GetExtmapAllowMixedMode() != rtcmedia::ExtmapMixedMode::kNone;
  std::vector<RtpExtension> kept;
  bool dropped = false;
  for (const RtpExtension& extension : media->GetHeaderExtensions()) {
    if (IsUsableExtensionId(extension.id, allow_mixed)) {
      kept.push_back(extension);
      continue;
    }
    dropped = true;
    RTC_LOG(LS_WARNING) << "Ignoring a=extmap with id " << extension.id << " for " << extension.uri
                        << ": ids are 1-14, or 1-255 with a=extmap-allow-mixed";
  }
  // The list is rewritten only when something was dropped.
  if (dropped) media->SetHeaderExtensions(kept);
}

// Handles each m= line in turn. It parses port, protocol and payload types, builds the content
// description for the media kind and copies the session transport. SectionReader then consumes the
// section's lines. Afterwards codecs are ordered, bundle-only and rejection settled, session
// extmaps merged and the address set. The section and its transport info are appended last. The
// loop ends at the first line that is not m=.
bool DescriptionReader::ReadMediaSections(int* sections_read) {
  int msid_signaling = 0;
  std::string line;
  while (true) {
    if (!NextLineOfType(text_, &pos_, &line, 'm')) break;
    const int section_index = (*sections_read)++;
    std::vector<std::string> fields = Split(AttributeText(line), ' ');
    // m=<media> <port> <proto> <fmt>... needs at least four fields.
    if (fields.size() < 4) return ReportMinFieldCount(line, 4, error_);
    absl::optional<int32_t> port = rtc::StringToNumber<int32_t>(fields[1]);
    if (!port || *port < 0 || *port > 65535) {
      return ReportLineError(line, "The port number is invalid", error_);
    }
    const bool port_rejected = fields[1] == "0";
    const std::string& protocol = fields[2];
    std::vector<int> payload_types;
    // Only RTP protocols carry payload types; for any other protocol the format fields are not
    // parsed.
    if (rtcmedia::IsRtpProtocol(protocol)) {
      for (size_t i = 3; i < fields.size(); ++i) {
        // A single trailing empty field, left by a trailing space, is tolerated; an empty field
        // elsewhere fails as a payload type.
        if (fields[i].empty() && i + 1 == fields.size()) break;
        int payload_type = 0;
        if (!ReadPayloadType(line, fields[i], &payload_type, error_)) return false;
        payload_types.push_back(payload_type);
      }
    }
    // Each section edits its own copy, so one section's ICE or DTLS attributes do not reach
    // another.
    rtcmedia::TransportDescription transport(session_.transport);

    std::unique_ptr<rtcmedia::MediaContentDescription> media;
    SectionKind kind;
    if (LineHasAttribute(line, "video")) {
      media = std::make_unique<rtcmedia::VideoContentDescription>();
      kind = SectionKind::kVideo;
    } else if (LineHasAttribute(line, "audio")) {
      media = std::make_unique<rtcmedia::AudioContentDescription>();
      kind = SectionKind::kAudio;
    } else if (LineHasAttribute(line, "application") && IsSctpDataSection(protocol)) {
      auto sctp = std::make_unique<rtcmedia::SctpDataContentDescription>();
      sctp->set_max_message_size(kMaxSctpMessageSize);
      // A numeric format field is the SCTP port, the token vrtc-datachannel turns sctpmap use off,
      // and any other token leaves both defaults.
      if (absl::optional<int32_t> sctp_port = rtc::StringToNumber<int32_t>(fields[3])) {
        sctp->set_port(*sctp_port);
      } else if (fields[3] == "vrtc-datachannel") {
        sctp->set_use_sctpmap(false);
      }
      sctp->SetProtocol(protocol);
      media = std::move(sctp);
      kind = SectionKind::kData;
    } else if (LineHasAttribute(line, "application")) {
      media = std::make_unique<rtcmedia::RtpDataContentDescription>();
      kind = SectionKind::kData;
    } else {
      RTC_LOG(LS_WARNING) << "Unsupported media type: " << line;
      // This section's lines are not consumed. Unless the next line is itself an m= line, the loop
      // ends at the next check and later sections stay unread. Read still succeeds because this
      // section was counted.
      continue;
    }

    SectionResult result;
    SectionReader section(text_, kind, section_index, protocol, payload_types, media.get(),
                          &transport, &candidates_, error_);
    // On success pos_ sits at the next m= line or the end of text.
    if (!section.Read(&pos_, &result)) return false;

    if (rtcmedia::AudioContentDescription* audio = media->AsAudio()) {
      OrderCodecs(audio, payload_types);
    } else if (rtcmedia::VideoContentDescription* video = media->AsVideo()) {
      OrderCodecs(video, payload_types);
    } else if (rtcmedia::RtpDataContentDescription* data = media->AsRtpData()) {
      OrderCodecs(data, payload_types);
    }

    if (result.bundle_only && !port_rejected) {
      result.bundle_only = false;
      RTC_LOG(LS_WARNING) << "a=bundle-only attribute observed with a nonzero port; this usage is "
                             "unspecified so the attribute is being ignored.";
    }
    // Port 0 together with bundle-only is kept as a live, bundled section rather than a rejected
    // one.
    const bool rejected = port_rejected && !result.bundle_only;
    msid_signaling |= result.msid_signaling;

    const bool is_sctp = media->AsSctp() != nullptr;
    // RTP sections take the m= protocol here, while SCTP sections set theirs when built. A section
    // that is neither fails the whole read.
    if (rtcmedia::IsRtpProtocol(protocol) && !is_sctp) {
      media->SetProtocol(protocol);
      // Extmaps come either all from the session level or all from sections. A section with its
      // own extmaps fails when session extmaps exist, and one without them receives the session
      // list.
      if (!media->GetHeaderExtensions().empty() && !session_.header_extensions.empty()) {
        return ReportLineError(
            line, "The a=extmap MUST be either all session level or all media level.", error_);
      }
      if (media->GetHeaderExtensions().empty()) {
        for (const RtpExtension& extension : session_.header_extensions) {
          media->AddHeaderExtension(extension);
        }
      }
      ApplyExtensionIdRange(media.get());
    } else if (!is_sctp) {
      RTC_LOG(LS_WARNING) << "Parse failed with unknown protocol " << protocol;
      return false;
    }

    rtc::SocketAddress address =
        result.has_connection_line ? media->GetConnectionAddress() : session_.connection_address;
    // The port always comes from the m= line, whichever source gave the address.
    address.SetPort(*port);
    media->SetConnectionAddress(address);

    // content_name stays empty when the section had no a=mid.
    description_->AppendSection(result.content_name,
                                is_sctp ? rtcmedia::ContentProtocol::kSctp : rtcmedia::ContentProtocol::kRtp,
                                rejected, result.bundle_only, std::move(media));
    description_->AppendTransportInfo(rtcmedia::TransportInfo(result.content_name, transport));
  }
  // The OR of every section's msid signaling bits.
  description_->set_msid_signaling(msid_signaling);
  return true;
}

}  // namespace

// Reads `sdp` into `jdesc`, which may be null to only check the text; `error` receives the first
// failure.
bool SdpToSessionDescription(const std::string& sdp, JsepSessionDescription* jdesc,
                             SdpReadError* error) {
  return DescriptionReader(sdp, error).Read(jdesc);
}

}  // namespace vrtc
