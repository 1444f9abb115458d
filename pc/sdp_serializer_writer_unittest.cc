/*
 * Tests that SessionDescriptionToSdp turns a JsepSessionDescription into SDP text with the
 * expected lines in the expected order. Each test builds an rtcmedia::SessionDescription by hand,
 * wraps it with Wrap, serializes it, and then compares whole media sections cut out by Section or
 * single lines found by HasLine. Expected text is written with "\n" and passed through Crlf before
 * comparison. The later tests check values that must be left out rather than written: ids that
 * would break a line, msid with several tracks, and a section with no candidate collection, seen
 * through the captured log or the event hook.
 */
#include <memory>
#include <string>
#include <vector>

#include "api/jsep_ice_candidate.h"
#include "gtest/gtest.h"
#include "pc/internal/sdp_serializer_test_util.h"
#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"
#include "pc/session_description.h"
#include "rtc_base/process_hooks.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using sdp_test::Crlf;
using sdp_test::Read;

bool HasLine(const std::string& sdp, const std::string& line) {
  // A match counts only as a whole line: either bounded by CRLF on both sides, or at offset 0 and
  // ended by CRLF. This way "a=rtcp:9" does not match inside "a=rtcp:90 ...", and the first line
  // (v=0), which has no CRLF before it, can still be found.
  return sdp.find("\r\n" + line + "\r\n") != std::string::npos || sdp.rfind(line + "\r\n", 0) == 0;
}

// The media section of `sdp` that starts at its `index`th m= line.
std::string Section(const std::string& sdp, int index) {
  // Each pass searches from one past the previous hit, so the index-th pass lands on the index-th
  // "m=". If there are fewer sections than that, the result is "".
  size_t at = 0;
  for (int i = 0; i <= index; ++i) {
    at = sdp.find("m=", i == 0 ? 0 : at + 1);
    if (at == std::string::npos) return "";
  }
  const size_t end = sdp.find("\r\nm=", at);
  // The length end - at + 2 keeps the section's final CRLF and stops before the next "m=". For
  // "v=0\r\nm=a\r\nm=b\r\n", index 0 gives at=5, end=8, and the substring (5, 5) is "m=a\r\n". The
  // last section runs to the end of the text.
  return sdp.substr(at, end == std::string::npos ? std::string::npos : end - at + 2);
}

// Every audio section in these tests uses this RTP profile, so expected m= lines end in
// "UDP/TLS/RTP/SAVPF" followed by the payload list.
std::unique_ptr<rtcmedia::AudioContentDescription> Audio() {
  auto audio = std::make_unique<rtcmedia::AudioContentDescription>();
  audio->SetProtocol("UDP/TLS/RTP/SAVPF");
  return audio;
}

std::unique_ptr<JsepSessionDescription> Wrap(std::unique_ptr<rtcmedia::SessionDescription> desc,
                                              const std::string& id = "",
                                              const std::string& version = "") {
  auto jdesc = std::make_unique<JsepSessionDescription>(SdpType::kOffer);
  // The id and version given here become the second and third fields of the o= line, as
  // SessionLevelLines checks with "42" and "7". Left empty, they come out as 0 0.
  jdesc->TakeDescription(std::move(desc), id, version);
  return jdesc;
}

TEST(SdpSerializerWriterTest, EmptyAndSessionDefaults) {
  JsepSessionDescription empty(SdpType::kOffer);
  // A JsepSessionDescription that holds no session description serializes to the empty string, and
  // ToString reports failure for it.
  EXPECT_EQ(SessionDescriptionToSdp(empty), "");
  std::string out;
  EXPECT_FALSE(empty.ToString(&out)) << "no session description";

  auto jdesc = Wrap(std::make_unique<rtcmedia::SessionDescription>());
  // Even with no media sections, the writer emits the fixed session header and an a=msid-semantic
  // line with an empty stream list.
  EXPECT_EQ(SessionDescriptionToSdp(*jdesc),
            Crlf("v=0\no=- 0 0 IN IP4 127.0.0.1\ns=-\nt=0 0\na=msid-semantic: WMS\n"));
  ASSERT_TRUE(jdesc->ToString(&out));
  // A null output pointer makes ToString fail, even though the description itself could be
  // written.
  EXPECT_FALSE(jdesc->ToString(nullptr));
}

TEST(SdpSerializerWriterTest, SessionLevelLines) {
  auto desc = std::make_unique<rtcmedia::SessionDescription>();
  auto audio = Audio();
  rtcmedia::StreamParams stream;
  stream.id = "t";
  stream.stream_ids = {"zeta", "alpha"};
  stream.cname = "c";
  stream.add_ssrc(1);
  audio->AddStream(stream);
  // The stream ids are given as zeta then alpha, and the expected a=msid-semantic line lists them
  // sorted as "alpha zeta".
  desc->AppendSection("a", rtcmedia::ContentProtocol::kRtp, std::move(audio));
  desc->AppendTransportSetting("tn", "abc");
  rtcmedia::SectionGroup bundle("BUNDLE"), second("BUNDLE"), ls("LS");
  bundle.AppendName("a");
  second.AppendName("b");
  ls.AppendName("a");
  desc->AppendGroup(ls);
  desc->AppendGroup(bundle);
  // Three groups are added: LS, then two BUNDLE groups. The expected header shows only one line,
  // "a=group:BUNDLE a", so neither the LS group nor the second BUNDLE group is written.
  desc->AppendGroup(second);
  desc->SetExtmapAllowMixed(true);
  rtcmedia::TransportDescription lite("uf", "pw");
  lite.ice_mode = rtcmedia::ICEMODE_LITE;
  desc->AppendTransportInfo(rtcmedia::TransportInfo("a", lite));
  // The transport setting value "abc" does not appear as plain text. It is written in an encoded
  // form after "a=x-mt:tn:".
  const std::string sdp = SessionDescriptionToSdp(*Wrap(std::move(desc), "42", "7"));
  EXPECT_EQ(sdp.substr(0, sdp.find("m=")),
            Crlf("v=0\no=- 42 7 IN IP4 127.0.0.1\ns=-\nt=0 0\na=x-mt:tn:YWJj\n"
                 "a=group:BUNDLE a\na=extmap-allow-mixed\na=msid-semantic: WMS alpha zeta\n"
                 "a=ice-lite\n"));
}

TEST(SdpSerializerWriterTest, MediaSectionDefaults) {
  auto desc = std::make_unique<rtcmedia::SessionDescription>();
  auto audio = Audio();
  audio->AddCodec(rtcmedia::AudioCodec(111, "opus", 48000, 0, 2));
  audio->AddCodec(rtcmedia::AudioCodec(0, "PCMU", 8000, 0, 1));
  audio->SetBandwidth(999);
  desc->AppendSection("rejected", rtcmedia::ContentProtocol::kRtp, true, false, std::move(audio));
  auto bundled = Audio();
  bundled->SetBandwidth(1000);
  bundled->SetConnectionAddress(rtc::SocketAddress("2001:db8::1", 4000));
  // A bundle-only section also gets port 0, but keeps its IPv6 connection address and gains
  // a=bundle-only. Its bandwidth of 1000 is written as b=AS:1, and with no codecs the payload list
  // is just "0".
  desc->AppendSection("bundled", rtcmedia::ContentProtocol::kRtp, false, true, std::move(bundled));
  auto open = Audio();
  open->SetConnectionAddress(rtc::SocketAddress("192.0.2.4", 4002));
  // An ordinary section takes its m= port and c= address from the connection address set on it.
  desc->AppendSection("open", rtcmedia::ContentProtocol::kRtp, std::move(open));
  const std::string sdp = SessionDescriptionToSdp(*Wrap(std::move(desc)));

  EXPECT_EQ(Section(sdp, 0),
            Crlf("m=audio 0 UDP/TLS/RTP/SAVPF 111 0\nc=IN IP4 0.0.0.0\n"
                 "a=rtcp:9 IN IP4 0.0.0.0\na=mid:rejected\na=sendrecv\n"
                 "a=rtpmap:111 opus/48000/2\na=rtpmap:0 PCMU/8000\n"));
  EXPECT_EQ(Section(sdp, 1),
            Crlf("m=audio 0 UDP/TLS/RTP/SAVPF 0\nc=IN IP6 2001:db8::1\nb=AS:1\na=bundle-only\n"
                 "a=rtcp:9 IN IP4 0.0.0.0\na=mid:bundled\na=sendrecv\n"));
  EXPECT_TRUE(HasLine(Section(sdp, 2), "m=audio 4002 UDP/TLS/RTP/SAVPF 0"));
  EXPECT_TRUE(HasLine(Section(sdp, 2), "c=IN IP4 192.0.2.4"));
}

TEST(SdpSerializerWriterTest, RtcpLinePrefersRelayAndKeepsIpv4) {
  auto desc = std::make_unique<rtcmedia::SessionDescription>();
  desc->AppendSection("a", rtcmedia::ContentProtocol::kRtp, Audio());
  desc->AppendTransportInfo(rtcmedia::TransportInfo("a", rtcmedia::TransportDescription("uf", "pw")));
  auto jdesc = Wrap(std::move(desc));
  // The lambda captures jdesc by reference, so after jdesc is reassigned further down, later add
  // calls insert into the new description. Each candidate goes to section "a" at index 0.
  auto add = [&](int component, const char* protocol, const char* ip, int port, const char* type) {
    rtcmedia::Candidate c(component, protocol, rtc::SocketAddress(ip, port), 1, "", "", type, 0,
                          "f");
    JsepIceCandidate jc("a", 0, c);
    ASSERT_TRUE(jdesc->InsertCandidate(&jc));
  };
  add(2, "udp", "192.0.2.1", 1000, "local");
  add(2, "udp", "2001:db8::9", 1001, "relay");  // IPv6 never replaces IPv4
  add(2, "tcp", "192.0.2.3", 1002, "relay");    // TCP does not count
  add(2, "udp", "192.0.2.4", 1003, "relay");
  add(2, "udp", "192.0.2.5", 1004, "stun");     // lower preference
  // The component 1 candidate is written only where the expected m= line's port comes from. Of the
  // component 2 candidates, the chosen a=rtcp is the UDP relay on IPv4 (1003). The local, TCP,
  // IPv6 and stun candidates do not win that line.
  add(1, "udp", "192.0.2.6", 1005, "relay");    // RTP component
  const std::string sdp = SessionDescriptionToSdp(*jdesc);
  EXPECT_TRUE(HasLine(sdp, "a=rtcp:1003 IN IP4 192.0.2.4")) << sdp;
  EXPECT_TRUE(HasLine(sdp, "m=audio 1005 UDP/TLS/RTP/SAVPF 0")) << sdp;
  // A candidate of type "local" is written as "typ host".
  EXPECT_TRUE(HasLine(sdp, "a=candidate:f 2 udp 1 192.0.2.1 1000 typ host generation 0"))
      << "candidate lines carry no user fragment";
  EXPECT_TRUE(HasLine(sdp, "a=ice-ufrag:uf"));

  auto v6 = std::make_unique<rtcmedia::SessionDescription>();
  v6->AppendSection("a", rtcmedia::ContentProtocol::kRtp, Audio());
  v6->AppendTransportInfo(rtcmedia::TransportInfo("a", rtcmedia::TransportDescription()));
  jdesc = Wrap(std::move(v6));
  add(2, "udp", "2001:db8::9", 1001, "local");
  // With only an IPv6 candidate for component 2, that candidate is used and the line reads IN IP6.
  EXPECT_TRUE(HasLine(SessionDescriptionToSdp(*jdesc), "a=rtcp:1001 IN IP6 2001:db8::9"));
}

TEST(SdpSerializerWriterTest, TransportLines) {
  auto desc = std::make_unique<rtcmedia::SessionDescription>();
  desc->AppendSection("a", rtcmedia::ContentProtocol::kRtp, Audio());
  auto sctp = std::make_unique<rtcmedia::SctpDataContentDescription>();
  sctp->SetProtocol("SRTP/SCTP");
  // In section d (SRTP/SCTP, sctpmap off), the expected m= format is "vrtc-datachannel", it gets
  // a=sctp-port:5000, its crypto line is kept, and its max message size of 65536 produces no line.
  sctp->set_use_sctpmap(false);
  sctp->set_max_message_size(65536);
  sctp->AppendCrypto(rtcmedia::CryptoAttribute(1, "AES_CM_128_HMAC_SHA1_80", "inline:k", ""));
  desc->AppendSection("d", rtcmedia::ContentProtocol::kSctp, std::move(sctp));
  auto dtls = std::make_unique<rtcmedia::SctpDataContentDescription>();
  dtls->SetProtocol("UDP/DTLS/SCTP");
  // In section e (UDP/DTLS/SCTP, sctpmap left at its default), the expected m= format is 5000 with
  // an a=sctpmap line. The crypto added here is dropped, as the message on the check says.
  dtls->set_use_qzsctp(true);
  dtls->AppendCrypto(rtcmedia::CryptoAttribute(1, "AES_CM_128_HMAC_SHA1_80", "inline:k", ""));
  desc->AppendSection("e", rtcmedia::ContentProtocol::kSctp, std::move(dtls));
  auto big = std::make_unique<rtcmedia::SctpDataContentDescription>();
  big->SetProtocol("UDP/DTLS/SCTP");
  big->set_use_sctpmap(false);
  // A non-default max message size of 1000 is written as a=max-message-size.
  big->set_max_message_size(1000);
  desc->AppendSection("f", rtcmedia::ContentProtocol::kSctp, std::move(big));

  rtcmedia::TransportDescription secure("uf", "pw");
  secure.ice_options = {"trickle", "renomination"};
  const uint8_t digest[] = {0xAB, 0x01};
  // The digest bytes are written as uppercase hex pairs joined by colons: {0xAB, 0x01} gives
  // "AB:01".
  secure.fingerprint = std::make_unique<rtc::SSLFingerprint>("sha-256", digest, sizeof(digest));
  secure.connection_role = rtcmedia::CONNECTIONROLE_ACTPASS;
  secure.transport_parameters = rtcmedia::TransportParameters{"quic", "abc"};
  desc->AppendTransportInfo(rtcmedia::TransportInfo("a", secure));
  desc->AppendTransportInfo(rtcmedia::TransportInfo("d", rtcmedia::TransportDescription()));
  desc->AppendTransportInfo(rtcmedia::TransportInfo("e", rtcmedia::TransportDescription()));
  const std::string sdp = SessionDescriptionToSdp(*Wrap(std::move(desc)));
  const std::string a = Section(sdp, 0);
  // The ICE, fingerprint, setup and transport-parameter lines must appear in this order, directly
  // before a=mid.
  EXPECT_NE(a.find(Crlf("a=ice-ufrag:uf\na=ice-pwd:pw\na=ice-options:trickle renomination\n"
                        "a=fingerprint:sha-256 AB:01\na=setup:actpass\na=x-opaque:quic:YWJj\n"
                        "a=mid:a\n")),
            std::string::npos)
      << a;
  EXPECT_EQ(Section(sdp, 1),
            Crlf("m=application 9 SRTP/SCTP vrtc-datachannel\nc=IN IP4 0.0.0.0\n"
                 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:k\na=mid:d\na=qz-sctp:0\n"
                 "a=optimize-sctp:0\na=sctp-port:5000\n"));
  EXPECT_EQ(Section(sdp, 2),
            Crlf("m=application 9 UDP/DTLS/SCTP 5000\nc=IN IP4 0.0.0.0\na=mid:e\na=qz-sctp:1\n"
                 "a=optimize-sctp:0\na=sctpmap:5000 vrtc-datachannel 1024\n"))
      << "a DTLS section without fingerprint gets no crypto lines";
  EXPECT_TRUE(HasLine(Section(sdp, 3), "a=max-message-size:1000"));
}

TEST(SdpSerializerWriterTest, RtpAttributes) {
  auto desc = std::make_unique<rtcmedia::SessionDescription>();
  auto video = std::make_unique<rtcmedia::VideoContentDescription>();
  video->SetProtocol("RTP/SAVPF");
  video->SetExtmapAllowMixedMode(rtcmedia::ExtmapMixedMode::kMedia);
  video->AddHeaderExtension(RtpExtension("urn:a", 1));
  video->AddHeaderExtension(RtpExtension("urn:b", 2, true));
  video->SetDirection(RtpTransceiverDirection::kRecvOnly);
  video->SetRtcpMux(true);
  video->SetRtcpReducedSize(true);
  video->SetConferenceMode(true);
  video->SetRemoteEstimate(true);
  video->AppendCrypto(rtcmedia::CryptoAttribute(2, "S", "K", "P"));
  rtcmedia::VideoCodec vp8;
  vp8.id = 96;
  vp8.name = "VP8";
  vp8.packetization = "raw";
  vp8.AddFeedbackParam(rtcmedia::FeedbackParam("nack", "pli"));
  vp8.AddFeedbackParam(rtcmedia::FeedbackParam("goog-remb"));
  // The parameters are set as x-b, a, ptime. The expected a=fmtp lists "a=1;x-b=2", which is
  // sorted by key and leaves out ptime.
  vp8.SetParam("x-b", "2");
  vp8.SetParam("a", "1");
  vp8.SetParam("ptime", "20");
  video->AddCodec(vp8);
  rtcmedia::StreamParams stream;
  stream.id = "track";
  stream.cname = "cn";
  stream.ssrcs = {1, 2};
  // The empty SIM group produces no a=ssrc-group line. Only FID 1 2 is written.
  stream.ssrc_groups = {rtcmedia::SsrcGroup("FID", {1, 2}), rtcmedia::SsrcGroup("SIM", {})};
  rtcmedia::RidDescription rid("hi", rtcmedia::RidDirection::kSend);
  stream.rids = {rid};
  video->AddStream(stream);
  video->SetReceiveRids({rtcmedia::RidDescription("lo", rtcmedia::RidDirection::kReceive)});
  video->MutableSimulcast().send_layers().AppendLayer(rtcmedia::SimulcastLayer("hi", false));
  desc->AppendSection("v", rtcmedia::ContentProtocol::kRtp, std::move(video));
  // With both msid signaling flags set, the track appears both as a=msid and as per-ssrc
  // msid/mslabel/label lines. The stream is "-" because no stream ids were set.
  desc->set_msid_signaling(rtcmedia::kMsidSignalingMediaSection |
                           rtcmedia::kMsidSignalingSsrcAttribute);
  const std::string sdp = SessionDescriptionToSdp(*Wrap(std::move(desc)));
  const std::string v = Section(sdp, 0);
  // The expected block fixes the whole attribute order of a video section. The encrypted
  // extension's URI is prefixed with the encrypt URN, and the codec's clock rate comes out as
  // 90000 although none was set.
  EXPECT_NE(v.find(Crlf(
                "a=mid:v\n"
                "a=extmap-allow-mixed\n"
                "a=extmap:1 urn:a\n"
                "a=extmap:2 urn:ietf:params:rtp-hdrext:encrypt urn:b\n"
                "a=recvonly\n"
                "a=msid:- track\n"
                "a=rtcp-mux\na=rtcp-rsize\na=x-vrtc-flag:conference\na=remote-net-estimate\n"
                "a=crypto:2 S K P\n"
                "a=rtpmap:96 VP8/90000\n"
                "a=packetization:96 raw\n"
                "a=rtcp-fb:96 nack pli\n"
                "a=rtcp-fb:96 goog-remb\n"
                "a=fmtp:96 a=1;x-b=2\n"
                "a=ssrc-group:FID 1 2\n"
                "a=ssrc:1 cname:cn\n"
                "a=ssrc:1 msid:- track\n"
                "a=ssrc:1 mslabel:-\n"
                "a=ssrc:1 label:track\n"
                "a=ssrc:2 cname:cn\n"
                "a=ssrc:2 msid:- track\n"
                "a=ssrc:2 mslabel:-\n"
                "a=ssrc:2 label:track\n"
                "a=rid:hi send\n"
                "a=rid:lo recv\n"
                "a=simulcast:send hi\n")),
            std::string::npos)
      << v;
}

TEST(SdpSerializerWriterTest, AudioPtimeAndChannels) {
  auto desc = std::make_unique<rtcmedia::SessionDescription>();
  auto audio = Audio();
  rtcmedia::AudioCodec opus(111, "opus", 48000, 0, 2);
  opus.SetParam("minptime", "30");
  opus.SetParam("ptime", "20");
  opus.SetParam("maxptime", "60");
  rtcmedia::AudioCodec pcmu(0, "PCMU", 8000, 0, 1);
  pcmu.SetParam("ptime", "40");
  pcmu.SetParam("maxptime", "50");
  pcmu.AddFeedbackParam(rtcmedia::FeedbackParam("nack"));
  audio->AddCodec(opus);
  audio->AddCodec(pcmu);
  desc->AppendSection("a", rtcmedia::ContentProtocol::kRtp, std::move(audio));
  const std::string sdp = SessionDescriptionToSdp(*Wrap(std::move(desc)));
  // ptime and maxptime are taken out of a=fmtp and written once after all codecs. maxptime is the
  // smallest given (60, 50 → 50). With ptimes 20 and 40 and a minptime of 30, a=ptime comes out
  // 30. minptime itself stays in opus's a=fmtp, and PCMU's single channel is not written in
  // rtpmap.
  EXPECT_NE(sdp.find(Crlf("a=rtpmap:111 opus/48000/2\na=fmtp:111 minptime=30\n"
                          "a=rtpmap:0 PCMU/8000\na=rtcp-fb:0 nack\n"
                          "a=maxptime:50\na=ptime:30\n")),
            std::string::npos)
      << "ptime 20 raised to the largest minptime; maxptime the smallest\n"
      << sdp;
}

TEST(SdpSerializerWriterTest, MsidWithSeveralTracksIsLeftOutWithAWarning) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  auto desc = std::make_unique<rtcmedia::SessionDescription>();
  auto audio = Audio();
  rtcmedia::StreamParams one, two;
  one.id = "t1";
  one.stream_ids = {"s"};
  two.id = "t2";
  audio->AddStream(one);
  audio->AddStream(two);
  desc->AppendSection("a", rtcmedia::ContentProtocol::kRtp, std::move(audio));
  // With media-section msid signaling only, a section holding two tracks cannot carry one a=msid.
  // The line is left out entirely, and the exact warning text is checked.
  desc->set_msid_signaling(rtcmedia::kMsidSignalingMediaSection);
  const std::string sdp = SessionDescriptionToSdp(*Wrap(std::move(desc)));
  EXPECT_EQ(sdp.find("a=msid:"), std::string::npos);
  EXPECT_TRUE(log.Contains("Trying to serialize Unified Plan SDP with more than one track in a "
                           "media section. Omitting 'a=msid'."));
}

TEST(SdpSerializerWriterTest, RefusesIdsThatWouldBreakLines) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  auto desc = std::make_unique<rtcmedia::SessionDescription>();
  auto audio = Audio();
  rtcmedia::StreamParams stream;
  stream.id = "track\r\na=injected";
  stream.stream_ids = {"st ream"};
  stream.cname = std::string("c\0x", 3);
  stream.ssrcs = {1};
  audio->AddStream(stream);
  audio->SetAltProtocol(std::string("x\ny"));
  // Every unsafe value here has a CR, LF, space or NUL. The checks below show that each line built
  // from such a value (mid, msid, ssrc, ice, alt-protocol) is dropped, not escaped, and that an
  // error is logged.
  desc->AppendSection("mid with blank", rtcmedia::ContentProtocol::kRtp, std::move(audio));
  desc->set_msid_signaling(rtcmedia::kMsidSignalingMediaSection |
                           rtcmedia::kMsidSignalingSsrcAttribute);
  desc->AppendTransportInfo(
      rtcmedia::TransportInfo("mid with blank", rtcmedia::TransportDescription("u\rf", "p w")));
  const std::string sdp = SessionDescriptionToSdp(*Wrap(std::move(desc)));
  EXPECT_EQ(sdp.find("injected"), std::string::npos) << sdp;
  EXPECT_EQ(sdp.find("a=mid:"), std::string::npos);
  EXPECT_EQ(sdp.find("a=msid:"), std::string::npos);
  EXPECT_EQ(sdp.find("a=ssrc:"), std::string::npos);
  EXPECT_EQ(sdp.find("a=ice-"), std::string::npos);
  EXPECT_EQ(sdp.find("x-alt-protocol"), std::string::npos);
  EXPECT_EQ(sdp.find('\0'), std::string::npos);
  // Dropping those lines must still leave text that Read parses into a description.
  EXPECT_TRUE(Read(sdp) != nullptr) << "what is written still reads";
  EXPECT_FALSE(log.texts(rtc::LS_ERROR).empty());
}

TEST(SdpSerializerWriterTest, MissingCandidateCollectionIsReported) {
  std::vector<std::vector<std::string>> events;
  // The recorded fields get "type/code" prepended, so events[0][0] holds the event type and code,
  // and the fields follow from index 1.
  SetRtcEventHook([&](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    events.push_back(fields);
    events.back().insert(events.back().begin(), type + "/" + std::to_string(code));
  });
  auto desc = std::make_unique<rtcmedia::SessionDescription>();
  desc->AppendSection("a", rtcmedia::ContentProtocol::kRtp, Audio());
  auto jdesc = Wrap(std::move(desc));
  // A section added behind the description's back has no collection.
  jdesc->description()->AppendSection("b", rtcmedia::ContentProtocol::kRtp, Audio());
  const std::string sdp = SessionDescriptionToSdp(*jdesc);
  // The hook is removed before any ASSERT can return early. Otherwise the installed lambda would
  // outlive the local events vector it captures.
  SetRtcEventHook(nullptr);
  EXPECT_TRUE(HasLine(sdp, "a=mid:b")) << "the section is still written";
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 5u);
  EXPECT_EQ(events[0][0], "rtcEvent/0");
  EXPECT_EQ(events[0][1], "100029");
  EXPECT_EQ(events[0][2], "SDP:ICECandidateCrash");
  // The reported detail includes the index of the section that lacked a collection, here 1.
  EXPECT_NE(events[0][3].find(" index:1"), std::string::npos);
  EXPECT_EQ(events[0][4], "1004");
}

}  // namespace
}  // namespace vrtc
