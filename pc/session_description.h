// The in-memory form of one SDP offer or answer: sections (content infos)
// each with a polymorphic media description, content groups, transport
// infos and session-level settings.
//
//   auto session = std::make_unique<rtcmedia::SessionDescription>();
//   auto audio = std::make_unique<rtcmedia::AudioContentDescription>();
//   audio->AddCodec(rtcmedia::AudioCodec(111, "opus", 48000, 0, 2));
//   session->AppendSection("0", rtcmedia::ContentProtocol::kRtp, std::move(audio));
//   rtcmedia::SectionGroup bundle("BUNDLE");
//   bundle.AppendName("0");
//   session->AppendGroup(bundle);
//   const rtcmedia::AudioContentDescription* first =
//       rtcmedia::FirstAudioDescription(session.get());
//
// Used on the signalling thread only; nothing here locks.
#ifndef PC_SESSION_DESCRIPTION_H_
#define PC_SESSION_DESCRIPTION_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/media_types.h"
#include "api/rtp_parameters.h"
#include "api/rtp_transceiver_init.h"
#include "media/base/codec.h"
#include "media/base/stream_params.h"
#include "p2p/base/transport_description.h"
#include "pc/simulcast_description.h"
#include "rtc_base/socket_address.h"

namespace rtcmedia {

// MSID signalling styles, combined as bits.
enum MsidSignaling : int32_t {
  kMsidSignalingMediaSection = 0x1,  // "a=msid"
  kMsidSignalingSsrcAttribute = 0x2,  // "a=ssrc:<ssrc> msid:"
};

enum class ExtmapMixedMode : int32_t {
  kNone = 0,
  kSession = 1,  // declared at session level
  kMedia = 2,    // declared by the section itself
};

class AudioContentDescription;
class VideoContentDescription;
class RtpDataContentDescription;
class SctpDataContentDescription;

class MediaContentDescription {
 public:
  MediaContentDescription();
  virtual ~MediaContentDescription();

  virtual MediaType GetType() const = 0;

  virtual AudioContentDescription* AsAudio() { return nullptr; }
  virtual const AudioContentDescription* AsAudio() const { return nullptr; }
  virtual VideoContentDescription* AsVideo() { return nullptr; }
  virtual const VideoContentDescription* AsVideo() const { return nullptr; }
  virtual RtpDataContentDescription* AsRtpData() { return nullptr; }
  virtual const RtpDataContentDescription* AsRtpData() const { return nullptr; }
  virtual SctpDataContentDescription* AsSctp() { return nullptr; }
  virtual const SctpDataContentDescription* AsSctp() const { return nullptr; }

  virtual bool HasCodecs() const = 0;

  // A heap copy of the concrete object.
  virtual MediaContentDescription* CloneRaw() const = 0;
  std::unique_ptr<MediaContentDescription> Clone() const {
    return std::unique_ptr<MediaContentDescription>(CloneRaw());
  }

  const std::string& GetProtocol() const { return protocol_; }
  void SetProtocol(const std::string& protocol) { protocol_ = protocol; }
  vrtc::RtpTransceiverDirection GetDirection() const { return direction_; }
  void SetDirection(vrtc::RtpTransceiverDirection direction) { direction_ = direction; }
  bool GetRtcpMux() const { return rtcp_mux_; }
  void SetRtcpMux(bool mux) { rtcp_mux_ = mux; }
  bool GetRtcpReducedSize() const { return rtcp_reduced_size_; }
  void SetRtcpReducedSize(bool reduced) { rtcp_reduced_size_ = reduced; }
  bool GetRemoteEstimate() const { return remote_estimate_; }
  void SetRemoteEstimate(bool estimate) { remote_estimate_ = estimate; }
  // -1 is automatic (no "b=" line).
  int GetBandwidth() const { return bandwidth_; }
  void SetBandwidth(int bandwidth) { bandwidth_ = bandwidth; }

  const std::vector<CryptoAttribute>& GetCryptos() const { return cryptos_; }
  void AppendCrypto(const CryptoAttribute& crypto) { cryptos_.push_back(crypto); }
  void SetCryptos(const std::vector<CryptoAttribute>& cryptos) { cryptos_ = cryptos; }

  const std::vector<vrtc::RtpExtension>& GetHeaderExtensions() const {
    return rtp_header_extensions_;
  }
  void SetHeaderExtensions(const std::vector<vrtc::RtpExtension>& extensions);
  void AddHeaderExtension(const vrtc::RtpExtension& extension);
  // The legacy pair; appended with `encrypt` false.
  void AddHeaderExtension(const std::string& uri, int id);
  void ClearHeaderExtensions();
  // Whether the extension list was ever assigned, added to or cleared.
  bool HeaderExtensionsSet() const { return rtp_header_extensions_set_; }

  const std::vector<StreamParams>& GetStreams() const { return streams_; }
  std::vector<StreamParams>& MutableStreams() { return streams_; }
  // Appends a copy. A stream whose track, stream, CNAME or RID ids could
  // not be written as SDP tokens is refused (false, logged).
  bool AddStream(const StreamParams& stream);
  // Gives `cname` to every stream without one; a CNAME that is not an SDP
  // token is refused (false, logged, nothing changed).
  bool SetCnameIfEmpty(const std::string& cname);
  // The first SSRC of the first stream; 0 when there is none.
  uint32_t FirstSsrc() const;
  // The first stream has an SSRC.
  bool HasSsrcs() const;
  // Writes `flag` into every stream's synchronisation flag.
  void SetStreamsFlag(bool flag);

  void SetConferenceMode(bool enable) { conference_mode_ = enable; }
  bool GetConferenceMode() const { return conference_mode_; }

  void SetConnectionAddress(const rtc::SocketAddress& address) { connection_address_ = address; }
  const rtc::SocketAddress& GetConnectionAddress() const { return connection_address_; }

  // Stores `mode`, except that kMedia never replaces kSession.
  void SetExtmapAllowMixedMode(ExtmapMixedMode mode);
  ExtmapMixedMode GetExtmapAllowMixedMode() const { return extmap_allow_mixed_mode_; }
  bool ExtmapAllowMixed() const { return extmap_allow_mixed_mode_ != ExtmapMixedMode::kNone; }

  bool UsesSimulcast() const { return !simulcast_.empty(); }
  SimulcastDescription& MutableSimulcast() { return simulcast_; }
  const SimulcastDescription& GetSimulcast() const { return simulcast_; }
  void SetSimulcast(const SimulcastDescription& simulcast) { simulcast_ = simulcast; }

  const std::vector<RidDescription>& GetReceiveRids() const { return receive_rids_; }
  void SetReceiveRids(const std::vector<RidDescription>& rids) { receive_rids_ = rids; }

  const absl::optional<std::string>& GetAltProtocol() const { return alt_protocol_; }
  void SetAltProtocol(const absl::optional<std::string>& protocol) { alt_protocol_ = protocol; }

 protected:
  MediaContentDescription(const MediaContentDescription&);
  MediaContentDescription& operator=(const MediaContentDescription&);

 private:
  bool rtcp_mux_ = false;
  bool rtcp_reduced_size_ = false;
  bool remote_estimate_ = false;
  int bandwidth_ = -1;
  std::string protocol_;
  std::vector<CryptoAttribute> cryptos_;
  std::vector<vrtc::RtpExtension> rtp_header_extensions_;
  bool rtp_header_extensions_set_ = false;
  std::vector<StreamParams> streams_;
  bool conference_mode_ = false;
  vrtc::RtpTransceiverDirection direction_ = vrtc::RtpTransceiverDirection::kSendRecv;
  rtc::SocketAddress connection_address_;
  ExtmapMixedMode extmap_allow_mixed_mode_ = ExtmapMixedMode::kNone;
  SimulcastDescription simulcast_;
  std::vector<RidDescription> receive_rids_;
  absl::optional<std::string> alt_protocol_;
};

template <class C>
class MediaContentDescriptionImpl : public MediaContentDescription {
 public:
  using CodecType = C;

  bool HasCodecs() const override { return !codecs_.empty(); }

  virtual const std::vector<C>& GetCodecs() const { return codecs_; }
  virtual void SetCodecs(const std::vector<C>& codecs) { codecs_ = codecs; }
  // For readers that build the list line by line: editing a codec in place
  // costs nothing per line, where a copy out and back would cost the codec.
  std::vector<C>& MutableCodecs() { return codecs_; }
  // Some codec has payload type `id`.
  virtual bool ContainsCodec(int id) const {
    for (const C& c : codecs_) {
      if (c.id == id) return true;
    }
    return false;
  }
  virtual void AddCodec(const C& codec) { codecs_.push_back(codec); }
  // Overwrites the first codec with the same payload type, else appends.
  virtual void PutCodec(const C& codec) {
    for (C& c : codecs_) {
      if (c.id == codec.id) {
        c = codec;
        return;
      }
    }
    AddCodec(codec);
  }
  // Appends every entry, duplicates included.
  virtual void AppendCodecs(const std::vector<C>& codecs) {
    for (const C& c : codecs) AddCodec(c);
  }

 private:
  std::vector<C> codecs_;
};

class AudioContentDescription : public MediaContentDescriptionImpl<AudioCodec> {
 public:
  MediaType GetType() const override { return MEDIA_TYPE_AUDIO; }
  AudioContentDescription* AsAudio() override { return this; }
  const AudioContentDescription* AsAudio() const override { return this; }
  MediaContentDescription* CloneRaw() const override { return new AudioContentDescription(*this); }
};

class VideoContentDescription : public MediaContentDescriptionImpl<VideoCodec> {
 public:
  MediaType GetType() const override { return MEDIA_TYPE_VIDEO; }
  VideoContentDescription* AsVideo() override { return this; }
  const VideoContentDescription* AsVideo() const override { return this; }
  MediaContentDescription* CloneRaw() const override { return new VideoContentDescription(*this); }
};

class RtpDataContentDescription : public MediaContentDescriptionImpl<RtpDataCodec> {
 public:
  MediaType GetType() const override { return MEDIA_TYPE_DATA; }
  RtpDataContentDescription* AsRtpData() override { return this; }
  const RtpDataContentDescription* AsRtpData() const override { return this; }
  MediaContentDescription* CloneRaw() const override {
    return new RtpDataContentDescription(*this);
  }
};

class SctpDataContentDescription : public MediaContentDescription {
 public:
  SctpDataContentDescription();
  // Copies everything but `optimize_sctp`, which a copy starts without.
  SctpDataContentDescription(const SctpDataContentDescription& o);

  MediaType GetType() const override { return MEDIA_TYPE_DATA; }
  SctpDataContentDescription* AsSctp() override { return this; }
  const SctpDataContentDescription* AsSctp() const override { return this; }
  bool HasCodecs() const override { return false; }
  MediaContentDescription* CloneRaw() const override {
    return new SctpDataContentDescription(*this);
  }

  bool use_qzsctp() const { return use_qzsctp_; }
  void set_use_qzsctp(bool use) { use_qzsctp_ = use; }
  bool optimize_sctp() const { return optimize_sctp_; }
  void set_optimize_sctp(bool optimize) { optimize_sctp_ = optimize; }
  bool use_sctpmap() const { return use_sctpmap_; }
  void set_use_sctpmap(bool use) { use_sctpmap_ = use; }
  int port() const { return port_; }
  void set_port(int port) { port_ = port; }
  int max_message_size() const { return max_message_size_; }
  void set_max_message_size(int size) { max_message_size_ = size; }

 private:
  bool use_qzsctp_ = false;
  bool optimize_sctp_ = false;
  bool use_sctpmap_ = true;
  int port_ = 5000;
  int max_message_size_ = 65536;
};

enum class ContentProtocol : int32_t { kRtp = 0, kSctp = 1, kOther = 2 };

// One media section.
class ContentInfo {
 public:
  explicit ContentInfo(ContentProtocol type) : type(type) {}
  ContentInfo(ContentInfo&& o);
  ContentInfo& operator=(ContentInfo&& o);
  ContentInfo(const ContentInfo&) = delete;
  ContentInfo& operator=(const ContentInfo&) = delete;
  ~ContentInfo();

  // Adopts a directly assigned `description` (logging that this is
  // deprecated) before returning the owned description.
  MediaContentDescription* media_description();
  const MediaContentDescription* media_description() const;
  void SetSectionDescription(std::unique_ptr<MediaContentDescription> description);

  std::string name;
  ContentProtocol type;
  bool rejected = false;
  bool bundle_only = false;
  // For callers that assign a description directly; owned once reconciled.
  MediaContentDescription* description = nullptr;

 private:
  void Reconcile() const;

  mutable std::unique_ptr<MediaContentDescription> description_owned_;
};

using ContentInfos = std::vector<ContentInfo>;

// A group of sections ("a=group:BUNDLE 0 1").
class SectionGroup {
 public:
  explicit SectionGroup(const std::string& semantics) : semantics_(semantics) {}

  const std::string& semantics() const { return semantics_; }
  const std::vector<std::string>& content_names() const { return content_names_; }

  // The first name, or null.
  const std::string* LeadName() const;
  bool ContainsName(const std::string& name) const;
  // Appends `name` unless already present.
  void AppendName(const std::string& name);
  // AppendName for each of `names` in order, with one lookup table for the
  // lot rather than a walk per name.
  void AppendNames(const std::vector<std::string>& names);
  // Removes the first equal name; false when there is none.
  bool EraseName(const std::string& name);

 private:
  std::string semantics_;
  std::vector<std::string> content_names_;
};

struct TransportSettingEntry {
  std::string transport_name;
  std::string transport_setting;
};

class SessionDescription {
 public:
  SessionDescription();
  ~SessionDescription();
  SessionDescription(const SessionDescription&) = delete;
  SessionDescription& operator=(const SessionDescription&) = delete;

  const ContentInfos& contents() const { return contents_; }
  ContentInfos& contents() { return contents_; }
  const ContentInfo* FindSection(const std::string& name) const;
  ContentInfo* FindSection(const std::string& name);

  void AppendSection(const std::string& name,
                     ContentProtocol type,
                     std::unique_ptr<MediaContentDescription> description);
  void AppendSection(const std::string& name,
                     ContentProtocol type,
                     bool rejected,
                     std::unique_ptr<MediaContentDescription> description);
  void AppendSection(const std::string& name,
                     ContentProtocol type,
                     bool rejected,
                     bool bundle_only,
                     std::unique_ptr<MediaContentDescription> description);

  const std::vector<TransportInfo>& transport_infos() const { return transport_infos_; }
  std::vector<TransportInfo>& transport_infos() { return transport_infos_; }
  void AppendTransportInfo(const TransportInfo& info) { transport_infos_.push_back(info); }
  const TransportInfo* FindTransportInfo(const std::string& content_name) const;
  TransportInfo* FindTransportInfo(const std::string& content_name);

  const std::vector<SectionGroup>& content_groups() const { return content_groups_; }
  void AppendGroup(const SectionGroup& group) { content_groups_.push_back(group); }
  bool ContainsGroup(const std::string& semantics) const;
  const SectionGroup* FindGroup(const std::string& semantics) const;

  bool msid_supported() const { return msid_supported_; }
  void set_msid_supported(bool supported) { msid_supported_ = supported; }
  int msid_signaling() const { return msid_signaling_; }
  void set_msid_signaling(int signaling) { msid_signaling_ = signaling; }

  bool extmap_allow_mixed() const { return extmap_allow_mixed_; }
  // Stores the flag and carries it into every section, except that a
  // section that declared mixed headers itself keeps that when cleared.
  void SetExtmapAllowMixed(bool supported);

  const std::vector<TransportSettingEntry>& media_transport_settings() const {
    return media_transport_settings_;
  }
  void AppendTransportSetting(const std::string& transport_name, const std::string& setting) {
    media_transport_settings_.push_back({transport_name, setting});
  }

 private:
  ContentInfos contents_;
  std::vector<TransportInfo> transport_infos_;
  std::vector<SectionGroup> content_groups_;
  bool msid_supported_ = true;
  int msid_signaling_ = kMsidSignalingSsrcAttribute;
  bool extmap_allow_mixed_ = false;
  std::vector<TransportSettingEntry> media_transport_settings_;
};

// Look-ups; each yields null (false) for a null input.
bool IsMediaContentOfType(const ContentInfo* content, MediaType type);
bool IsAudioSection(const ContentInfo* content);
bool IsVideoSection(const ContentInfo* content);
const ContentInfo* FirstSectionOfType(const ContentInfos& contents, MediaType type);
const ContentInfo* FirstAudioSection(const ContentInfos& contents);
const ContentInfo* FirstVideoSection(const ContentInfos& contents);
const ContentInfo* FirstDataSection(const ContentInfos& contents);
const MediaContentDescription* FirstDescriptionOfType(const SessionDescription* session,
                                                      MediaType type);
const AudioContentDescription* FirstAudioDescription(const SessionDescription* session);
const VideoContentDescription* FirstVideoDescription(const SessionDescription* session);
const RtpDataContentDescription* FirstRtpDataDescription(const SessionDescription* session);
const SctpDataContentDescription* FirstSctpDataDescription(const SessionDescription* session);

}  // namespace rtcmedia

#endif  // PC_SESSION_DESCRIPTION_H_
