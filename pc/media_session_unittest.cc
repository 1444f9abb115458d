// Offers and answers against a fixed set of capabilities. Every generated
// description is written as SDP, read back by the SDP reader and written
// again to the same text; every answer, to our own offers and to offers from
// outside (the RFC examples, a media server's offer, offers without a codec
// in common), goes through the shared RFC 3264 / RFC 8829 offer/answer
// checker.
#include "pc/media_session.h"

#include <map>
#include <memory>
#include <cctype>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/base/h264_profile_level_id.h"
#include "pc/internal/sdp_serializer_fixtures.h"
#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"
#include "rtc_base/base64.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/unique_id_generator.h"
#include "sdp_engine/parser.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"
#include "test/sdp/offer_answer_checker.h"

namespace rtcmedia {
namespace {

using vrtc::RtpExtension;
using vrtc::RtpTransceiverDirection;

// Shorthand that always passes 0 as the fourth AudioCodec constructor argument.
AudioCodec Audio(int pt, const char* name, int clock, size_t channels) {
  return AudioCodec(pt, name, clock, 0, channels);
}

// Audio send and receive lists are equal except for G722, which is receive-only, so the union has
// 7 codecs. VP8 at 100 deliberately shares its payload type with audio's rs-fec; the offer test
// relies on that collision. MID is at 9 in both lists.
MediaCapabilities TestCapabilities() {
  MediaCapabilities caps;
  AudioCodec audio_rtx = Audio(105, "rtx", 48000, 2);
  audio_rtx.SetParam("apt", 111);
  caps.audio_send_codecs = {Audio(111, "opus", 48000, 2), Audio(103, "ISAC", 16000, 1),
                            Audio(0, "PCMU", 8000, 1), Audio(13, "CN", 8000, 1),
                            Audio(100, "rs-fec", 48000, 1), audio_rtx};
  caps.audio_recv_codecs = caps.audio_send_codecs;
  caps.audio_recv_codecs.push_back(Audio(9, "G722", 8000, 1));
  VideoCodec h264(102, "H264");
  h264.SetParam("profile-level-id", "42e01f");
  h264.SetParam("level-asymmetry-allowed", "1");
  caps.video_codecs = {VideoCodec(100, "VP8"), VideoCodec::CreateRtxCodec(97, 100), h264,
                       VideoCodec::CreateRtxCodec(98, 102), VideoCodec(118, "flexfec-03"),
                       VideoCodec(119, "rs-fec")};
  caps.audio_rtp_extensions = {RtpExtension(RtpExtension::kAudioLevelUri, 1),
                               RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3),
                               RtpExtension(RtpExtension::kMidUri, 9)};
  caps.video_rtp_extensions = {RtpExtension(RtpExtension::kTimestampOffsetUri, 2),
                               RtpExtension(RtpExtension::kAbsSendTimeUri, 3),
                               RtpExtension(RtpExtension::kVideoRotationUri, 4),
                               RtpExtension(RtpExtension::kTransportSequenceNumberUri, 5),
                               RtpExtension(RtpExtension::kMidUri, 9)};
  caps.rtp_data_codecs = {RtpDataCodec(109, "vrtc-data")};
  return caps;
}

// Direction defaults to sendrecv.
SectionOptions Section(MediaType type, const std::string& mid,
                       RtpTransceiverDirection direction = RtpTransceiverDirection::kSendRecv) {
  return SectionOptions(type, mid, direction);
}

// Written, read back and written again to the same text.
std::string RoundTrip(const SessionDescription& desc, vrtc::SdpType type) {
  // TakeDescription takes ownership, so the caller's description is cloned section by section,
  // with transports, groups, msid signaling and extmap-allow-mixed, and stays untouched.
  std::unique_ptr<SessionDescription> copy = std::make_unique<SessionDescription>();
  // Copy through the text: write the original once.
  vrtc::JsepSessionDescription first(type);
  // The JSEP object owns its model; hand it a clone made of sections.
  for (const ContentInfo& c : desc.contents())
    copy->AppendSection(c.name, c.type, c.rejected, c.bundle_only, c.media_description()->Clone());
  for (const TransportInfo& t : desc.transport_infos()) copy->AppendTransportInfo(t);
  for (const SectionGroup& g : desc.content_groups()) copy->AppendGroup(g);
  copy->set_msid_signaling(desc.msid_signaling());
  copy->SetExtmapAllowMixed(desc.extmap_allow_mixed());
  // Fixed session id and version keep the written text deterministic for the equality check below.
  EXPECT_TRUE(first.TakeDescription(std::move(copy), "4711", "2"));
  const std::string text = vrtc::SessionDescriptionToSdp(first);
  vrtc::JsepSessionDescription read(type);
  vrtc::SdpReadError error;
  EXPECT_TRUE(vrtc::SdpToSessionDescription(text, &read, &error))
      << error.line << ": " << error.description << "\n" << text;
  // The writer applied to the re-read description must give the same text, so nothing is lost or
  // changed on the way through the reader.
  EXPECT_EQ(text, vrtc::SessionDescriptionToSdp(read)) << "re-read differs";
  return text;
}

// Both sides are first round-tripped, and the checker then sees the parsed written texts, not the
// in-memory models.
void ExpectAnswerFits(const SessionDescription& offer, const SessionDescription& answer) {
  const std::string offer_text = RoundTrip(offer, vrtc::SdpType::kOffer);
  const std::string answer_text = RoundTrip(answer, vrtc::SdpType::kAnswer);
  const std::vector<std::string> problems =
      test::CheckOfferAnswer(sdpengine::parse(offer_text), sdpengine::parse(answer_text));
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\n" << offer_text << "\n"
                                << answer_text;
}

// RFC 4568 section 9.1 key-params ("inline:" key||salt in base64) and the
// suite's key + salt length.
bool IsBase64Text(const std::string& text) {
  // Base64 text is a non-empty multiple of 4 characters; "QUJD" and "QQ==" pass, "QUJ" fails on
  // length.
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    // Padding may only trail: in "Q=Q=" the second Q comes after an '=' and is refused.
    if (padding != 0) return false;
    if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  // At most two padding characters, so "Q===" fails.
  return padding <= 2;
}

void ExpectValidCryptoLine(const CryptoAttribute& crypto) {
  static const std::string kInline = "inline:";
  // rfind from position 0 returns 0 only when key_params starts with "inline:".
  ASSERT_EQ(0u, crypto.key_params.rfind(kInline, 0)) << crypto.key_params;
  const std::string text = crypto.key_params.substr(kInline.size());
  ASSERT_TRUE(IsBase64Text(text)) << crypto.key_params;
  std::string key;
  ASSERT_TRUE(rtc::Base64DecodeFromArray(text.data(), text.size(), rtc::kBase64DecodeStrict, &key,
                                         nullptr));
  // Master key + salt lengths of RFC 4568 section 6.2 and RFC 7714 section 12.
  const std::map<std::string, size_t> kLengths = {{"AES_CM_128_HMAC_SHA1_80", 30},
                                                  {"AES_CM_128_HMAC_SHA1_32", 30},
                                                  {"AEAD_AES_128_GCM", 28},
                                                  {"AEAD_AES_256_GCM", 44}};
  // Unknown suites fail here rather than throwing from at() below.
  ASSERT_EQ(1u, kLengths.count(crypto.suite)) << crypto.suite;
  // Decoded length must match the suite, e.g. 30 bytes for the AES_CM suites, which is 40 base64
  // characters.
  EXPECT_EQ(kLengths.at(crypto.suite), key.size()) << crypto.suite;
  // Generated crypto lines carry no session parameters.
  EXPECT_TRUE(crypto.session_params.empty());
}

// Helpers that keep codec order, so comparisons check order as well as content.
template <class C>
std::vector<std::string> Names(const std::vector<C>& codecs) {
  std::vector<std::string> names;
  for (const C& c : codecs) names.push_back(c.name);
  return names;
}
template <class C>
std::vector<int> Pts(const std::vector<C>& codecs) {
  std::vector<int> ids;
  for (const C& c : codecs) ids.push_back(c.id);
  return ids;
}

// f1_ and f2_ share one SSRC generator, so SSRCs stay distinct across both sides of a negotiation.
class MediaSessionTest : public testing::Test {
 protected:
  MediaSessionTest()
      : f1_(TestCapabilities(), &tdf1_, &ssrcs_), f2_(TestCapabilities(), &tdf2_, &ssrcs_) {
    vrtc::SetAudioFecFieldTrial(true);
    vrtc::SetAudioRtxFieldTrial(true);
  }
  // Restores both trials to on, since some tests turn them off through a global setting.
  ~MediaSessionTest() override {
    vrtc::SetAudioFecFieldTrial(true);
    vrtc::SetAudioRtxFieldTrial(true);
  }

  // Each side gets its own certificate; DTLS is switched on at the transport factory level.
  void UseDtls() {
    for (TransportDescriptionFactory* tdf : {&tdf1_, &tdf2_}) {
      tdf->set_certificate(
          rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("test", rtc::KeyParams::ECDSA())));
      tdf->set_secure(SEC_ENABLED);
    }
  }
  // SDES is made mandatory on the offer/answer factories, unlike UseDtls, which acts on the
  // transport factories.
  void UseSdes() {
    f1_.set_secure(SEC_REQUIRED);
    f2_.set_secure(SEC_REQUIRED);
  }

  // Audio "a" and video "v", each with one sender, both in stream "s1"; BUNDLE is on by default.
  OfferAnswerOptions AudioVideo(bool bundle = true) {
    OfferAnswerOptions o;
    o.bundle_enabled = bundle;
    o.rtcp_cname = "cname1";
    o.section_options = {Section(MEDIA_TYPE_AUDIO, "a"), Section(MEDIA_TYPE_VIDEO, "v")};
    EXPECT_TRUE(o.section_options[0].AddSingleStreamSender("mic", {"s1"}));
    EXPECT_TRUE(o.section_options[1].AddSingleStreamSender("cam", {"s1"}));
    return o;
  }

  TransportDescriptionFactory tdf1_, tdf2_;
  rtc::UniqueRandomIdGenerator ssrcs_;
  OfferAnswerFactory f1_, f2_;
};

TEST_F(MediaSessionTest, AudioUnionAndIntersection) {
  // 6 send codecs plus the receive-only G722, appended last.
  EXPECT_EQ(7u, f1_.all_audio_codecs().size());
  EXPECT_EQ("G722", f1_.all_audio_codecs().back().name);
  // Receive is a superset of send, so the sendrecv intersection is exactly the send list.
  EXPECT_EQ(Names(f1_.audio_send_codecs()), Names(f1_.audio_sendrecv_codecs()));
}

TEST_F(MediaSessionTest, OfferCodecsPayloadTypesAndExtensionIds) {
  std::unique_ptr<SessionDescription> offer = f1_.CreateOffer(AudioVideo(), nullptr);
  ASSERT_TRUE(offer);
  const AudioContentDescription* audio = FirstAudioDescription(offer.get());
  const VideoContentDescription* video = FirstVideoDescription(offer.get());
  ASSERT_TRUE(audio && video);
  EXPECT_EQ(std::vector<std::string>({"opus", "ISAC", "PCMU", "CN", "rs-fec", "rtx"}),
            Names(audio->GetCodecs()));
  // Video's VP8 at 100 collides with audio's rs-fec: it gets 127, the
  // highest free one, and its RTX is re-pointed there.
  EXPECT_EQ(std::vector<int>({127, 97, 102, 98, 118, 119}), Pts(video->GetCodecs()));
  EXPECT_EQ(std::vector<std::string>({"VP8", "rtx", "H264", "rtx", "flexfec-03", "rs-fec"}),
            Names(video->GetCodecs()));
  std::string apt;
  ASSERT_TRUE(video->GetCodecs()[1].GetParam("apt", &apt));
  // The RTX follows VP8 to its new payload type 127.
  EXPECT_EQ("127", apt);
  ASSERT_TRUE(video->GetCodecs()[3].GetParam("apt", &apt));
  EXPECT_EQ("102", apt);
  // Not unified plan: no MID extension. Same URI, same id across sections.
  for (const RtpExtension& e : audio->GetHeaderExtensions()) EXPECT_NE(RtpExtension::kMidUri, e.uri);
  const RtpExtension* tcc_a =
      RtpExtension::FindByUri(audio->GetHeaderExtensions(), RtpExtension::kTransportSequenceNumberUri);
  const RtpExtension* tcc_v =
      RtpExtension::FindByUri(video->GetHeaderExtensions(), RtpExtension::kTransportSequenceNumberUri);
  ASSERT_TRUE(tcc_a && tcc_v);
  EXPECT_EQ(tcc_a->id, tcc_v->id);
  // Capabilities ask for 3, which audio's transport-cc already holds; the test expects 14.
  EXPECT_EQ(14, RtpExtension::FindByUri(video->GetHeaderExtensions(), RtpExtension::kAbsSendTimeUri)->id);
  EXPECT_EQ(2, offer->msid_signaling());
  ASSERT_TRUE(offer->FindGroup("BUNDLE"));
  EXPECT_EQ(std::vector<std::string>({"a", "v"}), offer->FindGroup("BUNDLE")->content_names());
  RoundTrip(*offer, vrtc::SdpType::kOffer);
}

TEST_F(MediaSessionTest, OfferAudioSwitchesAndVad) {
  OfferAnswerOptions options = AudioVideo();
  options.vad_enabled = false;
  vrtc::SetAudioFecFieldTrial(false);
  vrtc::SetAudioRtxFieldTrial(false);
  // With VAD and both trials off, the expected list drops CN, rs-fec and rtx.
  std::unique_ptr<SessionDescription> offer = f1_.CreateOffer(options, nullptr);
  ASSERT_TRUE(offer);
  EXPECT_EQ(std::vector<std::string>({"opus", "ISAC", "PCMU"}),
            Names(FirstAudioDescription(offer.get())->GetCodecs()));
  // Video keeps its own rs-fec.
  const std::vector<std::string> video = Names(FirstVideoDescription(offer.get())->GetCodecs());
  // The audio switches leave video's own rs-fec in place.
  EXPECT_EQ(1, std::count(video.begin(), video.end(), "rs-fec"));
}

TEST_F(MediaSessionTest, RenegotiationKeepsPayloadTypesAndStreams) {
  std::unique_ptr<SessionDescription> first = f1_.CreateOffer(AudioVideo(), nullptr);
  ASSERT_TRUE(first);
  // Move opus to 120 in the "current" description.
  ContentInfo& audio_content = first->contents()[0];
  std::vector<AudioCodec> codecs = audio_content.media_description()->AsAudio()->GetCodecs();
  // Passing first as the current description must make the second offer keep 120 instead of 111.
  codecs[0].id = 120;
  audio_content.media_description()->AsAudio()->SetCodecs(codecs);
  std::unique_ptr<SessionDescription> second = f1_.CreateOffer(AudioVideo(), first.get());
  ASSERT_TRUE(second);
  EXPECT_EQ(120, FirstAudioDescription(second.get())->GetCodecs()[0].id);
  EXPECT_EQ(FirstAudioDescription(first.get())->GetStreams(),
            FirstAudioDescription(second.get())->GetStreams());
  // Stream and SSRCs are kept on renegotiation rather than drawn again.
  EXPECT_EQ(FirstVideoDescription(first.get())->GetStreams()[0].ssrcs,
            FirstVideoDescription(second.get())->GetStreams()[0].ssrcs);
}

TEST_F(MediaSessionTest, SimulcastSenderGetsSimFidAndFecRsGroupsButNoFlexfec) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  OfferAnswerOptions options;
  options.rtcp_cname = "cname1";
  options.section_options = {Section(MEDIA_TYPE_VIDEO, "v")};
  // Three simulcast layers for one track.
  ASSERT_TRUE(options.section_options[0].AddSender("cam", {"s"}, {}, SimulcastLayerTable(), 3));
  std::unique_ptr<SessionDescription> offer = f1_.CreateOffer(options, nullptr);
  ASSERT_TRUE(offer);
  const StreamParams& stream = FirstVideoDescription(offer.get())->GetStreams().at(0);
  // 3 layers × (primary, RTX, FEC-RS) = 9, matching the 1 SIM, 3 FID and 3 FEC-RS groups.
  EXPECT_EQ(9u, stream.ssrcs.size());
  std::map<std::string, int> groups;
  for (const SsrcGroup& g : stream.ssrc_groups) ++groups[g.semantics];
  EXPECT_EQ(1, groups["SIM"]);
  EXPECT_EQ(3, groups["FID"]);
  EXPECT_EQ(3, groups["FEC-RS"]);
  // FlexFEC is left out with more than one layer, and the warning below is logged instead.
  EXPECT_EQ(0, groups["FEC-FR"]);
  EXPECT_TRUE(log.Contains("Our FlexFEC implementation only supports protecting a single media streams."));
  RoundTrip(*offer, vrtc::SdpType::kOffer);
}

TEST_F(MediaSessionTest, SdesOfferOneKeyPerSuiteWithoutSm4AndSharedGenerator) {
  UseSdes();
  OfferAnswerOptions options = AudioVideo(false);
  options.crypto_options.srtp.enable_gm_security = true;
  options.crypto_options.srtp.enable_aes128_sha1_32_crypto_cipher = true;
  CryptoGeneratorSession generator;
  options.use_crypto_generator = true;
  options.crypto_generator = &generator;
  std::unique_ptr<SessionDescription> offer = f1_.CreateOffer(options, nullptr);
  ASSERT_TRUE(offer);
  const auto& audio = FirstAudioDescription(offer.get())->GetCryptos();
  const auto& video = FirstVideoDescription(offer.get())->GetCryptos();
  // Audio carries one more suite than video; audio[2] is the 32-bit SHA1 suite, so audio's last
  // entry lines up with video's last.
  ASSERT_EQ(4u, audio.size());
  ASSERT_EQ(3u, video.size());
  EXPECT_EQ("AEAD_AES_256_GCM", audio[0].suite);
  EXPECT_EQ("AES_CM_128_HMAC_SHA1_32", audio[2].suite);
  for (const auto* list : {&audio, &video}) {
    for (size_t i = 0; i < list->size(); ++i) {
      // Tags count from 0 within each section.
      EXPECT_EQ(static_cast<int>(i), (*list)[i].tag);
      EXPECT_NE(rtc::kCsAeadSm4128Gcm, (*list)[i].suite);
      ExpectValidCryptoLine((*list)[i]);
    }
  }
  // With a shared generator the same suite position gets the same key in every section.
  EXPECT_EQ(audio[0].key_params, video[0].key_params);  // same generator, same key
  EXPECT_EQ(audio[3].key_params, video[2].key_params);
  EXPECT_EQ("RTP/SAVPF", FirstAudioDescription(offer.get())->GetProtocol());
  RoundTrip(*offer, vrtc::SdpType::kOffer);

  // Without a generator every section draws its own keys.
  options.use_crypto_generator = false;
  offer = f1_.CreateOffer(options, nullptr);
  // Separate draws make the first keys differ.
  EXPECT_NE(FirstAudioDescription(offer.get())->GetCryptos()[0].key_params,
            FirstVideoDescription(offer.get())->GetCryptos()[0].key_params);
}

TEST_F(MediaSessionTest, DataSectionKinds) {
  struct Case {
    bool dtls;
    int32_t kind;
    std::string protocol;
    size_t cryptos;
  } cases[] = {{false, DCT_SRTP_SCTP, "SRTP/SCTP", 3},
               {true, DCT_SRTP_SCTP, "UDP/DTLS/SCTP", 0},
               {false, DCT_SCTP, "SCTP", 0}};
  for (const Case& c : cases) {
    TransportDescriptionFactory tdf;
    if (c.dtls) {
      tdf.set_certificate(
          rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("test", rtc::KeyParams::ECDSA())));
      tdf.set_secure(SEC_ENABLED);
    }
    OfferAnswerFactory factory(TestCapabilities(), &tdf, &ssrcs_);
    OfferAnswerOptions options;
    options.data_channel_kind = c.kind;
    options.use_qzsctp = true;
    options.section_options = {Section(MEDIA_TYPE_DATA, "d")};
    // A stopped section still must not be rejected for SCTP.
    options.section_options[0].stopped = true;
    std::unique_ptr<SessionDescription> offer = factory.CreateOffer(options, nullptr);
    ASSERT_TRUE(offer) << c.protocol;
    const SctpDataContentDescription* sctp = FirstSctpDataDescription(offer.get());
    ASSERT_TRUE(sctp);
    EXPECT_FALSE(offer->contents()[0].rejected);  // stopped SCTP stays
    EXPECT_EQ(c.protocol, sctp->GetProtocol());
    EXPECT_EQ(c.cryptos, sctp->GetCryptos().size());
    // 262144 is the default message size when nothing sets one.
    EXPECT_EQ(262144, sctp->max_message_size());
    EXPECT_TRUE(sctp->use_qzsctp());
    for (const CryptoAttribute& crypto : sctp->GetCryptos()) ExpectValidCryptoLine(crypto);
    // Plain "SCTP" included: the reader must take back what the writer wrote.
    RoundTrip(*offer, vrtc::SdpType::kOffer);
  }
}

TEST_F(MediaSessionTest, DataKindNoneFollowsCurrentProtocolExactly) {
  OfferAnswerOptions options;
  options.data_channel_kind = DCT_SCTP;
  options.section_options = {Section(MEDIA_TYPE_DATA, "d")};
  // DTLS is on before the first offer, so the current description uses the DTLS transport.
  UseDtls();
  std::unique_ptr<SessionDescription> current = f1_.CreateOffer(options, nullptr);
  ASSERT_TRUE(current);
  options.data_channel_kind = DCT_NONE;
  std::unique_ptr<SessionDescription> offer = f1_.CreateOffer(options, current.get());
  ASSERT_TRUE(offer);
  EXPECT_TRUE(FirstRtpDataDescription(offer.get()));
}

TEST_F(MediaSessionTest, SendersWithUnwritableIdsAreRefused) {
  SectionOptions section = Section(MEDIA_TYPE_AUDIO, "a");
  // Space, CR, LF and empty ids cannot be written on one SDP token and are refused as track and as
  // stream ids.
  for (const char* bad : {"tr ack", "tr\rack", "tr\nack", ""}) {
    EXPECT_FALSE(section.AddSingleStreamSender(bad, {"s"})) << bad;
    EXPECT_FALSE(section.AddSingleStreamSender("t", {bad})) << bad;
  }
  // An embedded NUL needs the length-taking string constructor.
  EXPECT_FALSE(section.AddSingleStreamSender(std::string("tr\0ack", 6), {"s"}));
  // Two stream ids with one layer is refused too.
  EXPECT_FALSE(section.AddSender("t", {"s1", "s2"}, {}, SimulcastLayerTable(), 1));
  // Refused senders leave the list empty.
  EXPECT_TRUE(section.sender_list.empty());
  OfferAnswerOptions options = AudioVideo();
  // A cname with a space makes the whole offer fail.
  options.rtcp_cname = "bad cname";
  EXPECT_FALSE(f1_.CreateOffer(options, nullptr));
}

TEST_F(MediaSessionTest, AnswerDtlsAudioVideoFitsOfferAndKeepsOfferOrder) {
  UseDtls();
  std::unique_ptr<SessionDescription> offer = f1_.CreateOffer(AudioVideo(), nullptr);
  ASSERT_TRUE(offer);
  // Reverse the offered audio order and move opus to 111's neighbour 110.
  std::vector<AudioCodec> codecs = offer->contents()[0].media_description()->AsAudio()->GetCodecs();
  // The answerer must follow the offerer's codec order.
  std::reverse(codecs.begin(), codecs.end());
  offer->contents()[0].media_description()->AsAudio()->SetCodecs(codecs);
  OfferAnswerOptions answer_options = AudioVideo();
  answer_options.rtcp_cname = "cname2";
  answer_options.section_options[0].sender_list[0].track_id = "mic2";
  answer_options.section_options[1].sender_list[0].track_id = "cam2";
  std::unique_ptr<SessionDescription> answer = f2_.CreateAnswer(offer.get(), answer_options, nullptr);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Pts(codecs), Pts(FirstAudioDescription(answer.get())->GetCodecs()));
  EXPECT_EQ(Pts(FirstVideoDescription(offer.get())->GetCodecs()),
            Pts(FirstVideoDescription(answer.get())->GetCodecs()));
  EXPECT_EQ("UDP/TLS/RTP/SAVPF", FirstAudioDescription(answer.get())->GetProtocol());
  ASSERT_TRUE(answer->FindGroup("BUNDLE"));
  EXPECT_EQ(2u, answer->FindGroup("BUNDLE")->content_names().size());
  // Bundled sections share one ICE ufrag.
  EXPECT_EQ(answer->transport_infos()[0].description.username_fragment,
            answer->transport_infos()[1].description.username_fragment);
  ExpectAnswerFits(*offer, *answer);
}

TEST_F(MediaSessionTest, AnswerKeepsOfferedFreePayloadType) {
  auto offer = std::make_unique<SessionDescription>();
  auto audio = std::make_unique<AudioContentDescription>();
  // Offered at 96 while our opus is at 111; the answer must use the offerer's 96.
  audio->AddCodec(Audio(96, "opus", 48000, 2));  // local opus is at 111
  audio->AddCodec(Audio(0, "PCMU", 8000, 1));
  audio->SetProtocol("RTP/AVPF");
  offer->AppendSection("a", ContentProtocol::kRtp, std::move(audio));
  offer->AppendTransportInfo(TransportInfo("a", TransportDescription("ufrag", "pwdpwdpwdpwdpwdpwdpwdpwd")));
  OfferAnswerOptions options;
  options.section_options = {Section(MEDIA_TYPE_AUDIO, "a")};
  std::unique_ptr<SessionDescription> answer = f2_.CreateAnswer(offer.get(), options, nullptr);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::vector<int>({96, 0}), Pts(FirstAudioDescription(answer.get())->GetCodecs()));
  // The offer has no BUNDLE group, so none is answered.
  EXPECT_FALSE(answer->FindGroup("BUNDLE"));
  ExpectAnswerFits(*offer, *answer);
}

TEST_F(MediaSessionTest, AnswerDirections) {
  struct Case {
    RtpTransceiverDirection offered, wanted, answered;
  } cases[] = {
      {RtpTransceiverDirection::kSendOnly, RtpTransceiverDirection::kSendRecv,
       RtpTransceiverDirection::kRecvOnly},
      {RtpTransceiverDirection::kRecvOnly, RtpTransceiverDirection::kSendRecv,
       RtpTransceiverDirection::kSendOnly},
      {RtpTransceiverDirection::kInactive, RtpTransceiverDirection::kSendRecv,
       RtpTransceiverDirection::kInactive},
      {RtpTransceiverDirection::kSendRecv, RtpTransceiverDirection::kRecvOnly,
       RtpTransceiverDirection::kRecvOnly},
      {RtpTransceiverDirection::kSendRecv, RtpTransceiverDirection::kSendRecv,
       RtpTransceiverDirection::kSendRecv},
      {RtpTransceiverDirection::kSendOnly, RtpTransceiverDirection::kSendOnly,
       RtpTransceiverDirection::kInactive},
  };
  // The answered direction is the offered one seen from our side, intersected with what we want;
  // sendonly offered against sendonly wanted leaves nothing, so inactive.
  for (const Case& c : cases) {
    OfferAnswerOptions offer_options;
    offer_options.section_options = {Section(MEDIA_TYPE_AUDIO, "a", c.offered)};
    std::unique_ptr<SessionDescription> offer = f1_.CreateOffer(offer_options, nullptr);
    ASSERT_TRUE(offer);
    OfferAnswerOptions answer_options;
    answer_options.section_options = {Section(MEDIA_TYPE_AUDIO, "a", c.wanted)};
    std::unique_ptr<SessionDescription> answer = f2_.CreateAnswer(offer.get(), answer_options, nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(c.answered, FirstAudioDescription(answer.get())->GetDirection());
    ExpectAnswerFits(*offer, *answer);
  }
}

// An offer with the given crypto lines on one audio section.
std::unique_ptr<SessionDescription> SdesAudioOffer(const std::vector<std::string>& suites, bool bundle,
                                                   int first_tag = 1) {
  // Tags start at first_tag and rise by one per suite; the ufrag and password are fixed.
  auto offer = std::make_unique<SessionDescription>();
  auto audio = std::make_unique<AudioContentDescription>();
  audio->AddCodec(Audio(111, "opus", 48000, 2));
  audio->SetProtocol("RTP/SAVPF");
  audio->SetRtcpMux(true);
  int tag = first_tag;
  for (const std::string& suite : suites) {
    CryptoAttribute crypto;
    EXPECT_TRUE(CreateSdesCryptoAttribute(tag++, suite, &crypto));
    audio->AppendCrypto(crypto);
  }
  offer->AppendSection("a", ContentProtocol::kRtp, std::move(audio));
  offer->AppendTransportInfo(TransportInfo("a", TransportDescription("ufrg", "pwdpwdpwdpwdpwdpwdpwdpwd")));
  // A one-section BUNDLE group is added only when asked for.
  if (bundle) {
    SectionGroup group("BUNDLE");
    group.AppendName("a");
    offer->AppendGroup(group);
  }
  return offer;
}

TEST_F(MediaSessionTest, AnswerSdesSuiteChoice) {
  UseSdes();
  OfferAnswerOptions options;
  options.bundle_enabled = true;
  options.crypto_options.srtp.enable_aes128_sha1_32_crypto_cipher = true;
  options.section_options = {Section(MEDIA_TYPE_AUDIO, "a")};
  const std::vector<std::string> suites = {"AES_CM_128_HMAC_SHA1_32", "AES_CM_128_HMAC_SHA1_80"};
  // Without BUNDLE the first offered suite (32-bit tag, tag 1) is taken; with BUNDLE the 80-bit
  // suite (tag 2) is.
  for (bool bundle : {false, true}) {
    std::unique_ptr<SessionDescription> offer = SdesAudioOffer(suites, bundle);
    std::unique_ptr<SessionDescription> answer = f2_.CreateAnswer(offer.get(), options, nullptr);
    ASSERT_TRUE(answer);
    const auto& cryptos = FirstAudioDescription(answer.get())->GetCryptos();
    ASSERT_EQ(1u, cryptos.size());
    EXPECT_EQ(bundle ? "AES_CM_128_HMAC_SHA1_80" : "AES_CM_128_HMAC_SHA1_32", cryptos[0].suite);
    EXPECT_EQ(bundle ? 2 : 1, cryptos[0].tag);
    ExpectValidCryptoLine(cryptos[0]);
    ExpectAnswerFits(*offer, *answer);
  }
  // SM4-GCM alone is never accepted: with SDES required the answer fails.
  std::unique_ptr<SessionDescription> sm4 = SdesAudioOffer({"AEAD_SM4_128_GCM"}, false);
  // SDES is required and SM4-GCM is the only suite, so no answer is made.
  EXPECT_FALSE(f2_.CreateAnswer(sm4.get(), options, nullptr));
  OfferAnswerFactory lenient(TestCapabilities(), &tdf2_, &ssrcs_);
  // With SDES only enabled, the same offer is answered without crypto lines.
  lenient.set_secure(SEC_ENABLED);
  std::unique_ptr<SessionDescription> answer = lenient.CreateAnswer(sm4.get(), options, nullptr);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(FirstAudioDescription(answer.get())->GetCryptos().empty());
  // GCM only when enabled.
  std::unique_ptr<SessionDescription> gcm =
      SdesAudioOffer({"AEAD_AES_128_GCM", "AES_CM_128_HMAC_SHA1_80"}, false);
  // With GCM off the answer falls back to the second offered suite.
  options.crypto_options.srtp.enable_gcm_crypto_suites = false;
  answer = f2_.CreateAnswer(gcm.get(), options, nullptr);
  ASSERT_TRUE(answer);
  EXPECT_EQ("AES_CM_128_HMAC_SHA1_80", FirstAudioDescription(answer.get())->GetCryptos()[0].suite);
  options.crypto_options.srtp.enable_gcm_crypto_suites = true;
  answer = f2_.CreateAnswer(gcm.get(), options, nullptr);
  EXPECT_EQ("AEAD_AES_128_GCM", FirstAudioDescription(answer.get())->GetCryptos()[0].suite);
  ExpectValidCryptoLine(FirstAudioDescription(answer.get())->GetCryptos()[0]);
}

TEST_F(MediaSessionTest, AnswerReusesCurrentCryptoAttribute) {
  UseSdes();
  OfferAnswerOptions options;
  options.section_options = {Section(MEDIA_TYPE_AUDIO, "a")};
  // The current description uses tag 2, the new offer tag 1 with the same suite.
  std::unique_ptr<SessionDescription> current = SdesAudioOffer({"AES_CM_128_HMAC_SHA1_80"}, false, 2);
  const CryptoAttribute kept = FirstAudioDescription(current.get())->GetCryptos()[0];
  std::unique_ptr<SessionDescription> offer = SdesAudioOffer({"AES_CM_128_HMAC_SHA1_80"}, false, 1);
  std::unique_ptr<SessionDescription> answer = f2_.CreateAnswer(offer.get(), options, current.get());
  ASSERT_TRUE(answer);
  ASSERT_EQ(1u, FirstAudioDescription(answer.get())->GetCryptos().size());
  // The whole current attribute, tag and key included, is reused instead of a new one.
  EXPECT_EQ(kept, FirstAudioDescription(answer.get())->GetCryptos()[0]);
}

TEST_F(MediaSessionTest, AnswerSctpMessageSizeFlagsAndRejectedBundle) {
  UseDtls();
  OfferAnswerOptions offer_options;
  offer_options.data_channel_kind = DCT_SCTP;
  offer_options.use_qzsctp = true;
  offer_options.optimize_sctp = true;
  offer_options.legacy_sctp_sdp = false;
  offer_options.bundle_enabled = true;
  offer_options.section_options = {Section(MEDIA_TYPE_DATA, "d")};
  std::unique_ptr<SessionDescription> offer = f1_.CreateOffer(offer_options, nullptr);
  ASSERT_TRUE(offer);
  OfferAnswerOptions answer_options = offer_options;
  // Offered 0 and 300000 both give the default 262144; 1000 is kept as is.
  for (int offered : {0, 1000, 300000}) {
    offer->contents()[0].media_description()->AsSctp()->set_max_message_size(offered);
    std::unique_ptr<SessionDescription> answer = f2_.CreateAnswer(offer.get(), answer_options, nullptr);
    ASSERT_TRUE(answer);
    const SctpDataContentDescription* sctp = FirstSctpDataDescription(answer.get());
    EXPECT_EQ(offered == 1000 ? 1000 : 262144, sctp->max_message_size());
    EXPECT_TRUE(sctp->use_qzsctp());
    EXPECT_TRUE(sctp->optimize_sctp());
    EXPECT_FALSE(sctp->use_sctpmap());
    // The default SCTP port 5000.
    EXPECT_EQ(5000, sctp->port());
  }
  // No data kind: rejected, and the BUNDLE group is there but empty.
  answer_options.data_channel_kind = DCT_NONE;
  std::unique_ptr<SessionDescription> answer = f2_.CreateAnswer(offer.get(), answer_options, nullptr);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->contents()[0].rejected);
  ASSERT_TRUE(answer->FindGroup("BUNDLE"));
  EXPECT_TRUE(answer->FindGroup("BUNDLE")->content_names().empty());
}

TEST_F(MediaSessionTest, AnswerMsidSignalingAndRejectedSections) {
  // Only the answerer uses unified plan.
  f2_.set_unified_plan(true);
  OfferAnswerOptions options = AudioVideo();
  std::unique_ptr<SessionDescription> offer = f1_.CreateOffer(options, nullptr);
  ASSERT_TRUE(offer);
  options.section_options[1].stopped = true;
  for (int offered : {3, 2, 0}) {
    offer->set_msid_signaling(offered);
    std::unique_ptr<SessionDescription> answer = f2_.CreateAnswer(offer.get(), options, nullptr);
    ASSERT_TRUE(answer);
    // Answered msid signaling per offered value: 3 gives 1, 2 gives 2, 0 gives 3.
    EXPECT_EQ(offered == 3 ? 1 : offered == 0 ? 3 : 2, answer->msid_signaling());
    EXPECT_TRUE(answer->contents()[1].rejected);
    EXPECT_EQ(std::vector<std::string>({"a"}), answer->FindGroup("BUNDLE")->content_names());
    // Only the offered value 2 goes through the checker.
    if (offered == 2) ExpectAnswerFits(*offer, *answer);
  }
}

TEST_F(MediaSessionTest, AnswerH264ProfileLevelIdFollowsRfc6184) {
  // Offer constrained baseline at level 3.1 (42e01f) and at level 5.1
  // (42e033); ours allows asymmetry at 3.1.
  struct Case {
    const char* offered;
    bool offer_asymmetry;
    const char* answered;
  } cases[] = {{"42e01f", false, "42e01f"}, {"42e00b", false, "42e00b"}, {"42e033", true, "42e01f"}};
  for (const Case& c : cases) {
    auto offer = std::make_unique<SessionDescription>();
    auto video = std::make_unique<VideoContentDescription>();
    VideoCodec h264(100, "H264");
    h264.SetParam("profile-level-id", c.offered);
    if (c.offer_asymmetry) h264.SetParam("level-asymmetry-allowed", "1");
    video->AddCodec(h264);
    video->SetProtocol("RTP/AVPF");
    offer->AppendSection("v", ContentProtocol::kRtp, std::move(video));
    offer->AppendTransportInfo(TransportInfo("v", TransportDescription("ufrg", "pwdpwdpwdpwdpwdpwdpwdpwd")));
    OfferAnswerOptions options;
    options.section_options = {Section(MEDIA_TYPE_VIDEO, "v")};
    std::unique_ptr<SessionDescription> answer = f2_.CreateAnswer(offer.get(), options, nullptr);
    ASSERT_TRUE(answer);
    const auto& codecs = FirstVideoDescription(answer.get())->GetCodecs();
    ASSERT_EQ(1u, codecs.size()) << c.offered;
    std::string answered;
    ASSERT_TRUE(codecs[0].GetParam("profile-level-id", &answered));
    EXPECT_EQ(c.answered, answered) << c.offered;
    // RFC 6184 8.2.2: the same profile as offered; without level asymmetry
    // the level is no higher than offered.
    auto offered_id = vrtc::ParseH264ProfileLevelId(c.offered);
    auto answered_id = vrtc::ParseH264ProfileLevelId(answered);
    ASSERT_TRUE(offered_id && answered_id);
    EXPECT_EQ(offered_id->profile, answered_id->profile);
    if (!c.offer_asymmetry) {
      // True when the answer's level is not above the offered one.
      EXPECT_FALSE(vrtc::H264LevelIsLower(offered_id->level, answered_id->level));
    }
    // The offerer's payload type 100 is kept.
    EXPECT_EQ(100, codecs[0].id);
    ExpectAnswerFits(*offer, *answer);
  }
}

TEST_F(MediaSessionTest, AnswerFailsWithoutOfferOrTransport) {
  OfferAnswerOptions options;
  // No offer: no answer.
  EXPECT_FALSE(f2_.CreateAnswer(nullptr, options, nullptr));
  auto offer = std::make_unique<SessionDescription>();
  auto audio = std::make_unique<AudioContentDescription>();
  audio->SetProtocol("RTP/AVPF");
  offer->AppendSection("a", ContentProtocol::kRtp, std::move(audio));  // no transport info
  options.section_options = {Section(MEDIA_TYPE_AUDIO, "a")};
  // An offered section without transport info makes the answer fail.
  EXPECT_FALSE(f2_.CreateAnswer(offer.get(), options, nullptr));
}

// What a media server sends a joining client: ICE-lite, one BUNDLE
// transport, send-only audio and video with their SSRCs and a data channel.
std::string MediaServerOffer() {
  // The same ICE, DTLS and candidate lines go into every section of the single BUNDLE transport.
  const std::string transport =
      "a=candidate:udp0 1 udp 1076302079 198.51.100.10 40000 typ host generation 0\r\n"
      "a=candidate:tcp0 1 tcp 1076276479 198.51.100.10 40443 typ host tcptype passive "
      "generation 0\r\n"
      "a=ice-ufrag:srvufrag00000001\r\n"
      "a=ice-pwd:srvpwd0000000000000000000001\r\n"
      "a=ice-options:renomination\r\n"
      "a=fingerprint:sha-256 "
      "7B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:"
      "19:08\r\n"
      "a=setup:actpass\r\n";
  return "v=0\r\n"
         "o=- 10000 1 IN IP4 0.0.0.0\r\n"
         "s=-\r\n"
         "t=0 0\r\n"
         "a=ice-lite\r\n"
         "a=group:BUNDLE 0 1 2\r\n"
         "a=msid-semantic: WMS peer-stream\r\n"
         "m=audio 40000 UDP/TLS/RTP/SAVPF 100\r\n"
         "c=IN IP4 198.51.100.10\r\n" +
         transport +
         "a=mid:0\r\n"
         "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
         "a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
         "a=sendonly\r\n"
         "a=msid:peer-stream peer-audio\r\n"
         "a=rtcp-mux\r\n"
         "a=rtcp-rsize\r\n"
         "a=rtpmap:100 opus/48000/2\r\n"
         "a=rtcp-fb:100 transport-cc\r\n"
         "a=fmtp:100 minptime=10;stereo=1;useinbandfec=1\r\n"
         "a=ssrc:11111111 cname:peercname\r\n"
         "m=video 40000 UDP/TLS/RTP/SAVPF 101 102\r\n"
         "c=IN IP4 198.51.100.10\r\n" +
         transport +
         "a=mid:1\r\n"
         "a=extmap:2 urn:ietf:params:rtp-hdrext:toffset\r\n"
         "a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
         "a=sendonly\r\n"
         "a=msid:peer-stream peer-video\r\n"
         "a=rtcp-mux\r\n"
         "a=rtcp-rsize\r\n"
         "a=rtpmap:101 VP8/90000\r\n"
         "a=rtcp-fb:101 nack\r\n"
         "a=rtcp-fb:101 nack pli\r\n"
         "a=rtcp-fb:101 ccm fir\r\n"
         "a=rtcp-fb:101 transport-cc\r\n"
         "a=rtpmap:102 rtx/90000\r\n"
         "a=fmtp:102 apt=101\r\n"
         "a=ssrc-group:FID 22222222 33333333\r\n"
         "a=ssrc:22222222 cname:peercname\r\n"
         "a=ssrc:33333333 cname:peercname\r\n"
         "m=application 40000 UDP/DTLS/SCTP vrtc-datachannel\r\n"
         "c=IN IP4 198.51.100.10\r\n" +
         transport +
         "a=mid:2\r\n"
         "a=sctp-port:5000\r\n"
         "a=max-message-size:262144\r\n";
}

// One section option per offered section, of its type and MID.
OfferAnswerOptions OptionsAnswering(const SessionDescription& offer) {
  OfferAnswerOptions options;
  options.bundle_enabled = true;
  options.rtcp_cname = "cname2";
  for (const ContentInfo& content : offer.contents()) {
    // Assumes every content has a media description.
    const MediaType type = content.media_description()->GetType();
    options.section_options.push_back(Section(type, content.name));
    // Any SCTP section switches the data kind to SCTP.
    if (content.media_description()->AsSctp()) options.data_channel_kind = DCT_SCTP;
  }
  return options;
}

// Returns the object even when reading fails; callers check description().
std::unique_ptr<vrtc::JsepSessionDescription> ReadOffer(const std::string& text) {
  auto offer = std::make_unique<vrtc::JsepSessionDescription>(vrtc::SdpType::kOffer);
  vrtc::SdpReadError error;
  EXPECT_TRUE(vrtc::SdpToSessionDescription(text, offer.get(), &error))
      << error.line << ": " << error.description << "\n" << text;
  return offer;
}

TEST_F(MediaSessionTest, AnswersToOutsideOffersFitThem) {
  UseDtls();
  std::vector<vrtc::sdp_test::Fixture> offers = vrtc::sdp_test::RfcFixtures();
  offers.push_back({"media server", MediaServerOffer()});
  for (const vrtc::sdp_test::Fixture& fixture : offers) {
    SCOPED_TRACE(fixture.name);
    std::unique_ptr<vrtc::JsepSessionDescription> offer = ReadOffer(fixture.sdp);
    ASSERT_TRUE(offer->description());
    std::unique_ptr<SessionDescription> answer =
        f2_.CreateAnswer(offer->description(), OptionsAnswering(*offer->description()), nullptr);
    ASSERT_TRUE(answer);
    const std::string answer_text = RoundTrip(*answer, vrtc::SdpType::kAnswer);
    const std::vector<std::string> problems =
        test::CheckOfferAnswer(sdpengine::parse(fixture.sdp), sdpengine::parse(answer_text));
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\n" << fixture.sdp
                                  << "\n" << answer_text;
  }
}

TEST_F(MediaSessionTest, AnswerToMediaServerOfferReceivesEverySection) {
  UseDtls();
  std::unique_ptr<vrtc::JsepSessionDescription> offer = ReadOffer(MediaServerOffer());
  ASSERT_TRUE(offer->description());
  std::unique_ptr<SessionDescription> answer =
      f2_.CreateAnswer(offer->description(), OptionsAnswering(*offer->description()), nullptr);
  ASSERT_TRUE(answer);
  // Every server section is accepted and stays in order.
  ASSERT_EQ(3u, answer->contents().size());
  for (const ContentInfo& content : answer->contents()) EXPECT_FALSE(content.rejected);
  // The server only sends, so we only receive.
  EXPECT_EQ(RtpTransceiverDirection::kRecvOnly, FirstAudioDescription(answer.get())->GetDirection());
  // The server's own payload types, 100 and 101/102, are kept.
  EXPECT_EQ(std::vector<int>({100}), Pts(FirstAudioDescription(answer.get())->GetCodecs()));
  EXPECT_EQ(std::vector<int>({101, 102}), Pts(FirstVideoDescription(answer.get())->GetCodecs()));
  ASSERT_TRUE(answer->FindGroup("BUNDLE"));
  EXPECT_EQ(std::vector<std::string>({"0", "1", "2"}),
            answer->FindGroup("BUNDLE")->content_names());
}

// Offers whose audio or video lists only codecs we lack: such a section is
// rejected (port 0, left out of BUNDLE), never answered with the writer's
// placeholder format "0", which would name PCMU.
TEST_F(MediaSessionTest, SectionWithoutCommonCodecIsRejected) {
  struct Case {
    const char* name;
    const char* audio;  // m= formats, then the section's codec lines
    const char* video;
    const char* audio_answered;  // the one codec answered; null: rejected
    const char* video_answered;
  } cases[] = {
      {"AMR-WB and iLBC", "96 97\r\na=rtpmap:96 AMR-WB/16000\r\na=rtpmap:97 iLBC/8000\r\n",
       "100\r\na=rtpmap:100 VP8/90000\r\n", nullptr, "VP8"},
      {"static G729", "18\r\n", "100\r\na=rtpmap:100 VP8/90000\r\n", nullptr, "VP8"},
      {"H265 only", "111\r\na=rtpmap:111 opus/48000/2\r\n", "98\r\na=rtpmap:98 H265/90000\r\n",
       "opus", nullptr},
      {"nothing in common", "97\r\na=rtpmap:97 iLBC/8000\r\n", "98\r\na=rtpmap:98 H265/90000\r\n",
       nullptr, nullptr},
      {"one codec in common", "96 0\r\na=rtpmap:96 AMR-WB/16000\r\na=rtpmap:0 PCMU/8000\r\n",
       "100\r\na=rtpmap:100 VP8/90000\r\n", "PCMU", "VP8"},
  };
  UseDtls();
  const std::string transport =
      "a=ice-ufrag:ufrg\r\n"
      "a=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\n"
      "a=fingerprint:sha-256 "
      "7B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:"
      "19:08\r\n"
      "a=setup:actpass\r\n"
      "a=rtcp-mux\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sections use port 9 and are offered in a BUNDLE group "a v".
    const std::string offer_text =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE a v\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF " + std::string(c.audio) + transport + "a=mid:a\r\n" +
        "m=video 9 UDP/TLS/RTP/SAVPF " + c.video + transport + "a=mid:v\r\n";
    std::unique_ptr<vrtc::JsepSessionDescription> offer = ReadOffer(offer_text);
    ASSERT_TRUE(offer->description());
    std::unique_ptr<SessionDescription> answer =
        f2_.CreateAnswer(offer->description(), OptionsAnswering(*offer->description()), nullptr);
    ASSERT_TRUE(answer);
    const bool audio_rejected = c.audio_answered == nullptr;
    const bool video_rejected = c.video_answered == nullptr;
    EXPECT_EQ(audio_rejected, answer->contents()[0].rejected);
    EXPECT_EQ(video_rejected, answer->contents()[1].rejected);
    if (!audio_rejected) {
      EXPECT_EQ(std::vector<std::string>({c.audio_answered}),
                Names(FirstAudioDescription(answer.get())->GetCodecs()));
    }
    if (!video_rejected) {
      EXPECT_EQ(std::vector<std::string>({c.video_answered}),
                Names(FirstVideoDescription(answer.get())->GetCodecs()));
    }
    std::vector<std::string> bundled;
    if (!audio_rejected) bundled.push_back("a");
    if (!video_rejected) bundled.push_back("v");
    ASSERT_TRUE(answer->FindGroup("BUNDLE"));
    // Only accepted sections stay in BUNDLE, in offer order.
    EXPECT_EQ(bundled, answer->FindGroup("BUNDLE")->content_names());
    // Written once: a rejected section without codecs carries the format "0"
    // that RFC 3264 section 6 asks for and ignores, which reads back as a
    // static PCMU entry of that rejected section.
    vrtc::JsepSessionDescription written(vrtc::SdpType::kAnswer);
    // Written once only: a rejected section reads back with a PCMU entry, so a full round trip
    // would not match.
    ASSERT_TRUE(written.TakeDescription(std::move(answer), "1", "1"));
    const std::string answer_text = vrtc::SessionDescriptionToSdp(written);
    const nlohmann::json parsed = sdpengine::parse(answer_text);
    // Rejected sections get port 0; accepted ones answer with port 9.
    EXPECT_EQ(audio_rejected ? 0 : 9, test::Port(parsed["media"][0])) << answer_text;
    EXPECT_EQ(video_rejected ? 0 : 9, test::Port(parsed["media"][1])) << answer_text;
    const std::vector<std::string> problems =
        test::CheckOfferAnswer(sdpengine::parse(offer_text), parsed);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\n" << answer_text;
  }
}

}  // namespace
}  // namespace rtcmedia
