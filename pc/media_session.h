// Offer/answer negotiation of whole session descriptions: which sections to
// offer with which codecs, header extensions, SDES keys, streams and
// transports, and how to answer a remote offer section by section, with
// BUNDLE sharing one transport and one set of SDES keys.
//
//   rtcmedia::MediaCapabilities caps;                // from the media engine
//   caps.audio_send_codecs = caps.audio_recv_codecs = {opus};
//   rtcmedia::TransportDescriptionFactory tdf;
//   rtc::UniqueRandomIdGenerator ssrcs;
//   rtcmedia::OfferAnswerFactory factory(caps, &tdf, &ssrcs);
//   rtcmedia::OfferAnswerOptions options;
//   options.bundle_enabled = true;
//   options.section_options.emplace_back(rtcmedia::MEDIA_TYPE_AUDIO, "0",
//                                        vrtc::RtpTransceiverDirection::kSendRecv);
//   options.section_options[0].AddSingleStreamSender("mic", {"stream"});
//   std::unique_ptr<rtcmedia::SessionDescription> offer =
//       factory.CreateOffer(options, /*current_description=*/nullptr);
//   ... answer = factory.CreateAnswer(remote_offer, options, nullptr);
//
// Signalling thread only; nothing here locks.
#ifndef PC_MEDIA_SESSION_H_
#define PC_MEDIA_SESSION_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/crypto/crypto_options.h"
#include "api/media_types.h"
#include "api/rtp_parameters.h"
#include "api/rtp_transceiver_init.h"
#include "media/base/codec.h"
#include "media/base/stream_params.h"
#include "p2p/base/ice_transport_internal.h"
#include "p2p/base/transport_description.h"
#include "p2p/base/transport_description_factory.h"
#include "pc/session_description.h"
#include "pc/simulcast_description.h"

namespace rtc {
class UniqueRandomIdGenerator;
}  // namespace rtc

namespace rtcmedia {

// What the media engine supports: the codec and header-extension lists the
// offer/answer factory starts from.
struct MediaCapabilities {
  std::vector<AudioCodec> audio_send_codecs;
  std::vector<AudioCodec> audio_recv_codecs;
  std::vector<vrtc::RtpExtension> audio_rtp_extensions;
  std::vector<VideoCodec> video_codecs;
  std::vector<vrtc::RtpExtension> video_rtp_extensions;
  std::vector<RtpDataCodec> rtp_data_codecs;
};

// 0 none; 2, 5 and 6 SCTP (6: SCTP over SRTP keyed by SDES); anything else
// RTP data.
enum DataChannelKind : int32_t {
  DCT_NONE = 0,
  DCT_RTP = 1,
  DCT_SCTP = 2,
  DCT_MEDIA_TRANSPORT = 3,
  DCT_DATA_CHANNEL_TRANSPORT = 4,
  DCT_DATA_CHANNEL_TRANSPORT_SCTP = 5,
  DCT_SRTP_SCTP = 6,
};

struct SenderSpec {
  std::string track_id;
  std::vector<std::string> stream_ids;
  std::vector<RidEntry> rids;
  SimulcastLayerTable simulcast_layers;
  int32_t simulcast_layer_count = 1;
};

struct SectionOptions {
  SectionOptions() = default;
  SectionOptions(MediaType type, const std::string& mid, vrtc::RtpTransceiverDirection direction)
      : type(type), mid(mid), direction(direction) {}

  // Appends a sender. Refused (false, logged, nothing added) unless there is
  // exactly one stream id and the track and stream ids can be written as SDP
  // tokens (no blank, CR, LF or NUL).
  bool AddSender(const std::string& track_id,
                 const std::vector<std::string>& stream_ids,
                 const std::vector<RidEntry>& rids,
                 const SimulcastLayerTable& simulcast_layers,
                 int num_sim_layers);
  bool AddSingleStreamSender(const std::string& track_id, const std::vector<std::string>& stream_ids);
  bool AddDataSender(const std::string& track_id, const std::string& stream_id);

  MediaType type = MEDIA_TYPE_AUDIO;
  std::string mid;
  vrtc::RtpTransceiverDirection direction = vrtc::RtpTransceiverDirection::kSendRecv;
  bool stopped = false;
  TransportCreationOptions transport_options;
  std::vector<SenderSpec> sender_list;
  std::vector<vrtc::RtpCodecCapability> codec_preferences;
  absl::optional<std::string> alt_protocol;
};

// One SDES key per crypto suite, shared by every section and every offer or
// answer that points at it; only the tag differs.
class CryptoGeneratorSession {
 public:
  // A copy of the suite's attribute with `tag`, made on first use. False for
  // a suite without known key lengths or when no random bytes could be had.
  bool CreateCryptoAttribute(int tag, const std::string& suite, CryptoAttribute* out);

 private:
  std::map<int, CryptoAttribute> attributes_;
};

struct OfferAnswerOptions {
  int32_t data_channel_kind = DCT_NONE;
  bool use_qzsctp = false;
  bool optimize_sctp = false;
  bool vad_enabled = true;
  bool rtcp_mux_enabled = true;
  bool bundle_enabled = false;
  bool offer_mixed_extmap = false;
  bool raw_video_packetization = false;
  std::string rtcp_cname;
  vrtc::CryptoOptions crypto_options;
  std::vector<SectionOptions> section_options;
  std::vector<IceParameters> pooled_credentials;
  absl::optional<TransportSettingEntry> media_transport_setting;
  bool use_crypto_generator = false;
  CryptoGeneratorSession* crypto_generator = nullptr;
  bool legacy_sctp_sdp = true;
};

// A new SDES attribute with fresh random key material; false for a suite
// without known key lengths.
bool CreateSdesCryptoAttribute(int tag, const std::string& suite, CryptoAttribute* out);

// The SDES suite names offered for a media type, most preferred first. The
// SM4-GCM suite is never among them: its SRTP session applies no cipher.
std::vector<std::string> SdesCryptoSuiteNames(MediaType type, const vrtc::CryptoOptions& options);

class OfferAnswerFactory {
 public:
  OfferAnswerFactory(const MediaCapabilities& capabilities,
                     const TransportDescriptionFactory* transport_desc_factory,
                     rtc::UniqueRandomIdGenerator* ssrc_generator);

  void set_unified_plan(bool on) { unified_plan_ = on; }
  bool unified_plan() const { return unified_plan_; }
  void set_enable_encrypted_rtp_header_extensions(bool on) {
    enable_encrypted_rtp_header_extensions_ = on;
  }
  bool enable_encrypted_rtp_header_extensions() const {
    return enable_encrypted_rtp_header_extensions_;
  }
  void set_secure(SecurityPolicy policy) { sdes_policy_ = policy; }
  SecurityPolicy secure() const { return sdes_policy_; }

  const std::vector<AudioCodec>& audio_send_codecs() const { return audio_send_codecs_; }
  const std::vector<AudioCodec>& audio_recv_codecs() const { return audio_recv_codecs_; }
  const std::vector<AudioCodec>& audio_sendrecv_codecs() const { return audio_sendrecv_codecs_; }
  const std::vector<AudioCodec>& all_audio_codecs() const { return all_audio_codecs_; }
  void set_audio_codecs(const std::vector<AudioCodec>& send, const std::vector<AudioCodec>& recv);
  const std::vector<VideoCodec>& video_codecs() const { return video_codecs_; }
  void set_video_codecs(const std::vector<VideoCodec>& codecs) { video_codecs_ = codecs; }
  const std::vector<RtpDataCodec>& rtp_data_codecs() const { return rtp_data_codecs_; }
  void set_rtp_data_codecs(const std::vector<RtpDataCodec>& codecs) { rtp_data_codecs_ = codecs; }
  void set_audio_rtp_header_extensions(const std::vector<vrtc::RtpExtension>& e) {
    audio_rtp_extensions_ = e;
  }
  void set_video_rtp_header_extensions(const std::vector<vrtc::RtpExtension>& e) {
    video_rtp_extensions_ = e;
  }
  // The lists offered: without unified plan the MID and RID extensions are
  // left out.
  std::vector<vrtc::RtpExtension> audio_rtp_header_extensions() const;
  std::vector<vrtc::RtpExtension> video_rtp_header_extensions() const;

  // Null when a section cannot be built or BUNDLE cannot be applied.
  std::unique_ptr<SessionDescription> CreateOffer(const OfferAnswerOptions& options,
                                                  const SessionDescription* current_description) const;
  // Null without an offer, when a transport answer cannot be made, when
  // SDES is required and nothing acceptable was offered, or when BUNDLE
  // cannot be applied.
  std::unique_ptr<SessionDescription> CreateAnswer(const SessionDescription* offer,
                                                   const OfferAnswerOptions& options,
                                                   const SessionDescription* current_description) const;

 private:
  struct Work;

  const std::vector<AudioCodec>& AudioCodecsForOffer(vrtc::RtpTransceiverDirection direction) const;
  const std::vector<AudioCodec>& AudioCodecsForAnswer(vrtc::RtpTransceiverDirection offer,
                                                      vrtc::RtpTransceiverDirection answer) const;
  void ComputeAudioCodecsIntersectionAndUnion();

  bool AddAudioSection(const SectionOptions& section, const OfferAnswerOptions& options,
                       const ContentInfo* current_content, const SessionDescription* current,
                       Work* work, SessionDescription* offer) const;
  bool AddVideoSection(const SectionOptions& section, const OfferAnswerOptions& options,
                       const ContentInfo* current_content, const SessionDescription* current,
                       Work* work, SessionDescription* offer) const;
  bool AddDataSection(const SectionOptions& section, const OfferAnswerOptions& options,
                      const ContentInfo* current_content, const SessionDescription* current,
                      Work* work, SessionDescription* offer) const;
  bool AddTransportOffer(const std::string& mid, const TransportCreationOptions& transport_options,
                         const SessionDescription* current, Work* work,
                         SessionDescription* offer) const;

  bool AnswerAudioSection(const SectionOptions& section, const OfferAnswerOptions& options,
                          const ContentInfo* offer_content, const SessionDescription* offer,
                          const ContentInfo* current_content, const SessionDescription* current,
                          Work* work, SessionDescription* answer) const;
  bool AnswerVideoSection(const SectionOptions& section, const OfferAnswerOptions& options,
                          const ContentInfo* offer_content, const SessionDescription* offer,
                          const ContentInfo* current_content, const SessionDescription* current,
                          Work* work, SessionDescription* answer) const;
  // What the audio and video answers share: negotiates the candidates
  // against the offered codecs, adds the senders' streams and the answer's
  // content parameters to `desc`, and says whether the section is rejected.
  template <class C, class D>
  bool NegotiateRtpAnswer(const SectionOptions& section, const OfferAnswerOptions& options,
                          const ContentInfo& offer_content, const std::vector<C>& offered_codecs,
                          const std::vector<C>& candidates,
                          const std::vector<vrtc::RtpExtension>& extensions,
                          const ContentInfo* current_content, const TransportDescription& transport,
                          Work* work, D* desc, bool* rejected) const;
  bool AnswerDataSection(const SectionOptions& section, const OfferAnswerOptions& options,
                         const ContentInfo* offer_content, const SessionDescription* offer,
                         const ContentInfo* current_content, const SessionDescription* current,
                         Work* work, SessionDescription* answer) const;
  std::unique_ptr<TransportDescription> CreateTransportAnswer(
      const std::string& mid, const SessionDescription* offer,
      const TransportCreationOptions& transport_options, const SessionDescription* current,
      bool require_transport_attributes, Work* work) const;

  bool unified_plan_ = false;
  std::vector<AudioCodec> audio_send_codecs_;
  std::vector<AudioCodec> audio_recv_codecs_;
  std::vector<AudioCodec> audio_sendrecv_codecs_;
  std::vector<AudioCodec> all_audio_codecs_;
  std::vector<vrtc::RtpExtension> audio_rtp_extensions_;
  std::vector<VideoCodec> video_codecs_;
  std::vector<vrtc::RtpExtension> video_rtp_extensions_;
  std::vector<RtpDataCodec> rtp_data_codecs_;
  rtc::UniqueRandomIdGenerator* ssrc_generator_;
  bool enable_encrypted_rtp_header_extensions_ = false;
  SecurityPolicy sdes_policy_ = SEC_DISABLED;
  const TransportDescriptionFactory* transport_desc_factory_;
};

// Negotiated direction of an answer.
vrtc::RtpTransceiverDirection NegotiateRtpTransceiverDirection(
    vrtc::RtpTransceiverDirection offer, vrtc::RtpTransceiverDirection wanted);

}  // namespace rtcmedia

#endif  // PC_MEDIA_SESSION_H_
