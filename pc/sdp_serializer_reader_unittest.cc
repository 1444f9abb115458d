/*
 * Tests the SDP reader end to end: each case builds text from the shared session header through
 * Head and Crlf, reads it with Read or SdpToSessionDescription, and checks the resulting
 * JsepSessionDescription. Malformed inputs are checked for the exact offending line and message,
 * and for leaving the description unset. The other tests cover how session-level values reach
 * media sections, port and bundle rules, and codec, stream, RID, SCTP and header extension
 * parsing. They also cover candidates and the CreateSessionDescription entry points. Where the
 * reader drops a value instead of failing, ScopedLogCapture checks the logged reason.
 */
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/internal/sdp_serializer_test_util.h"
#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"
#include "pc/session_description.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using sdp_test::Crlf;
using sdp_test::kSessionHead;
using sdp_test::Read;

// Prefixes rest with kSessionHead and passes the whole text through Crlf, so each case only writes
// what follows the shared session lines.
std::string Head(const std::string& rest) {
  return Crlf(std::string(kSessionHead) + rest);
}

// Indexes contents() without a bounds check, so callers that depend on a section existing assert
// the content count first.
const rtcmedia::MediaContentDescription* Media(const JsepSessionDescription& d, size_t i) {
  return d.description()->contents()[i].media_description();
}

// One malformed input, the exact line the reader is expected to blame (empty when none is named),
// and the exact message it should give.
struct ErrorCase {
  const char* name;
  std::string sdp;
  std::string line;
  std::string description;
};

TEST(SdpSerializerReaderTest, MalformedDescriptionsNameTheLineAndReason) {
  // A minimal valid m= section. Appending lines after it places them at media level; putting lines
  // before it keeps them at session level.
  const std::string audio = "m=audio 9 RTP/AVP 0\n";
  // Notes on some cases. The line is empty for empty input, for input that ends before t=, and for
  // codec checks run after a section is read. Once a session-level a= line has appeared, a b= line
  // is no longer accepted. An extmap at both levels is blamed on the m= line that starts the
  // section. A final line without a newline is still reported by its text.
  const std::vector<ErrorCase> cases = {
      {"empty", "", "", "Expect line: v="},
      {"no version", Crlf("o=- 1 2 IN IP4 1.1.1.1\n"), "o=- 1 2 IN IP4 1.1.1.1",
       "Expect line: v="},
      {"no origin", Crlf("v=0\ns=-\n"), "s=-", "Expect line: o="},
      {"origin 5 fields", Crlf("v=0\no=- 1 2 IN IP4\ns=-\nt=0 0\n"), "o=- 1 2 IN IP4",
       "Expects 6 fields."},
      {"origin 7 fields", Crlf("v=0\no=- 1 2 IN IP4 1.1.1.1 x\ns=-\nt=0 0\n"),
       "o=- 1 2 IN IP4 1.1.1.1 x", "Expects 6 fields."},
      {"no session name", Crlf("v=0\no=- 1 2 IN IP4 1.1.1.1\nt=0 0\n"), "t=0 0",
       "Expect line: s="},
      {"information with a blank", Crlf("v=0\no=- 1 2 IN IP4 1.1.1.1\ns=-\ni= x\nt=0 0\n"),
       "i= x", "Expect line: t="},
      {"no timing", Crlf("v=0\no=- 1 2 IN IP4 1.1.1.1\ns=-\n"), "", "Expect line: t="},
      {"session line after attributes", Head("a=ice-lite\nb=AS:1\n"), "b=AS:1",
       "Expects m line."},
      {"last line without newline, session only", Head("") + "a=ice-lite", "a=ice-lite",
       "Expects m line."},
      {"last line without newline, in a section", Head(audio) + "a=mid:0", "a=mid:0",
       "Invalid SDP line."},
      {"bad line in a section", Head(audio + "x\n"), "x", "Invalid SDP line."},
      {"short m line", Head("m=audio 9 RTP/AVP\n"), "m=audio 9 RTP/AVP",
       "Expects at least 4 fields."},
      {"port 70000", Head("m=audio 70000 RTP/AVP 0\n"), "m=audio 70000 RTP/AVP 0",
       "The port number is invalid"},
      {"port not a number", Head("m=audio x RTP/AVP 0\n"), "m=audio x RTP/AVP 0",
       "The port number is invalid"},
      {"double blank between payload types", Head("m=audio 9 RTP/AVP 0  8\n"),
       "m=audio 9 RTP/AVP 0  8", "Invalid value: ."},
      {"two session fingerprints",
       Head("a=fingerprint:sha-256 AB:CD\na=fingerprint:sha-256 AB:CD\n" + audio),
       "a=fingerprint:sha-256 AB:CD", "Can't have multiple fingerprint attributes at the same level."},
      {"session crypto too short", Head("a=crypto:1 AES_CM_128_HMAC_SHA1_80\n" + audio),
       "a=crypto:1 AES_CM_128_HMAC_SHA1_80", "Parse crypto Transport Info Failed"},
      {"x-mt without colon", Head("a=x-mt:abc\n" + audio), "a=x-mt:abc",
       "Failed to get the value of attribute: x-mt"},
      {"x-mt bad base64", Head("a=x-mt:t:@@@\n" + audio), "a=x-mt:t:@@@",
       "Failed to get the value of attribute: x-mt"},
      {"extmap at both levels",
       Head("a=extmap:1 urn:a\n" + audio + "a=extmap:2 urn:b\n"), "m=audio 9 RTP/AVP 0",
       "The a=extmap MUST be either all session level or all media level."},
      {"repeated x-mt followed by a session line",
       Head("a=x-mt:t:YWJj\na=x-mt:t:YWJj\na=ice-lite\n" + audio), "a=ice-lite",
       "Expects m line."},
      {"session connection multicast", Crlf("v=0\no=- 1 2 IN IP4 1.1.1.1\ns=-\nc=IN IP4 224.2.1.1/127\nt=0 0\n"),
       "c=IN IP4 224.2.1.1/127",
       "Failed to parse the connection data. Multicast is not currently supported."},
      {"negative bandwidth", Head(audio + "b=AS:-2\n"), "b=AS:-2", "b=AS value can't be negative."},
      {"rtp data bandwidth", Head("m=application 9 RTP/AVP 109\nb=AS:31\n"), "b=AS:31",
       "RTP-based data channels may not send more than 30kbps."},
      {"rtpmap without clock rate", Head(audio + "a=rtpmap:0 PCMU\n"), "a=rtpmap:0 PCMU",
       "Expected format \"<encoding name>/<clock rate>[/<encodingparameters>]\"."},
      {"fmtp without parameters", Head(audio + "a=fmtp:0\n"), "a=fmtp:0",
       "Expects at least 2 fields."},
      {"ssrc without attribute", Head(audio + "a=ssrc:1 cname\n"), "a=ssrc:1 cname",
       "Failed to get the ssrc attribute value from cname. Expected format "
       "<attribute>:<value>."},
      {"ssrc msid with three fields", Head(audio + "a=ssrc:1 msid:a b c\n"),
       "a=ssrc:1 msid:a b c", "Expected format \"msid:<identifier>[ <appdata>]\"."},
      {"msid without track", Head(audio + "a=msid:s \n"), "a=msid:s ",
       "Missing track ID in msid attribute."},
      {"msid without stream", Head(audio + "a=msid: t\n"), "a=msid: t",
       "Missing stream ID in msid attribute."},
      {"two msid tracks", Head(audio + "a=msid:s t1\na=msid:s t2\n"), "a=msid:s t2",
       "Two different track IDs in msid attribute in one m= section"},
      {"empty simulcast", Head("m=video 9 RTP/AVP 96\na=simulcast:\n"), "a=simulcast:",
       "Simulcast attribute is empty."},
      {"two simulcast lines",
       Head("m=video 9 RTP/AVP 96\na=simulcast:send a\na=simulcast:send a\n"),
       "a=simulcast:send a", "Multiple Simulcast attributes specified."},
      {"fmtp without codec name", Head("m=video 9 RTP/AVP 96\na=fmtp:96 x=1\n"), "",
       "Failed to parse video codecs correctly."},
      {"rtcp-fb without codec name", Head("m=audio 9 RTP/AVP 111\na=rtcp-fb:111 nack\n"), "",
       "Failed to parse audio codecs correctly."},
      {"qz-sctp in audio", Head("m=audio 9 UDP/DTLS/SCTP 0\na=qz-sctp:1\n"), "a=qz-sctp:1",
       "qzsctp option attribute found in non-data media description."},
      {"sctp-port with sctpmap", Head("m=application 9 UDP/DTLS/SCTP 5000\na=sctp-port:5000\n"),
       "a=sctp-port:5000", "sctp-port attribute can't be used with sctpmap."},
      {"bad sctp-port", Head("m=application 9 UDP/DTLS/SCTP vrtc-datachannel\na=sctp-port:x\n"),
       "a=sctp-port:x", "Invalid sctp port value."},
      {"bad max-message-size",
       Head("m=application 9 UDP/DTLS/SCTP vrtc-datachannel\na=max-message-size:x\n"),
       "a=max-message-size:x", "Invalid SCTP max message size."},
      {"short sctp crypto", Head("m=application 9 SRTP/SCTP vrtc-datachannel\na=crypto:1 X\n"),
       "a=crypto:1 X", "sctp crypto attribute parse faield."},
      {"recursive encrypted extension",
       Head(audio + "a=extmap:1 urn:ietf:params:rtp-hdrext:encrypt urn:ietf:params:rtp-hdrext:encrypt\n"),
       "a=extmap:1 urn:ietf:params:rtp-hdrext:encrypt urn:ietf:params:rtp-hdrext:encrypt",
       "Recursive encrypted header."},
      {"bad candidate in section", Head(audio + "a=candidate:1 1 udp 1 1.1.1.1 1 typ\n"),
       "a=candidate:1 1 udp 1 1.1.1.1 1 typ", "Expects at least 8 fields."},
  };
  // Each case gets a fresh description and error record, so no state from an earlier case can mask
  // a failure.
  for (const ErrorCase& c : cases) {
    // Labels any failing expectation with the case name, because all cases share the same
    // assertions.
    SCOPED_TRACE(c.name);
    JsepSessionDescription jdesc(SdpType::kOffer);
    SdpReadError error;
    // The reader returns false and fills the error record with the line text and the reason.
    EXPECT_FALSE(SdpToSessionDescription(c.sdp, &jdesc, &error));
    // Compared exactly, so a change to what counts as the offending line breaks these cases.
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.description, c.description);
    // The description pointer stays null, so a caller never sees a half-built description after a
    // failed read.
    EXPECT_EQ(jdesc.description(), nullptr) << "a failed read leaves the description untouched";
  }
}

// Some rejections set no message: a payload type of 128 on the m= line, an rtpmap for type 200,
// and the unknown UDP/BFCP protocol. These must return null and leave the error record as it was.
TEST(SdpSerializerReaderTest, FailuresWithoutTextLeaveTheErrorRecordAlone) {
  for (const std::string& sdp : {Head("m=audio 9 RTP/AVP 128\n"),
                                 Head("m=audio 9 RTP/AVP 0\na=rtpmap:200 x/1\n"),
                                 Head("m=video 9 UDP/BFCP 96\n")}) {
    // Seeded with a sentinel so that any write to the record shows up in the check below.
    SdpReadError error{"untouched", "untouched"};
    EXPECT_EQ(Read(sdp, &error), nullptr) << sdp;
    EXPECT_EQ(error.description, "untouched") << sdp;
  }
}

TEST(SdpSerializerReaderTest, SessionLevelValuesReachEverySection) {
  // Also shows what the reader accepts and passes over: an s= line holding only a blank, repeated
  // t= and r= lines, z= and k= lines, and an unknown session attribute. The BUNDLE group names "a"
  // twice.
  const std::string sdp = Crlf(
      "v=0\n"
      "o=alice 77 3 IN IP4 192.0.2.1\n"
      "s= \n"
      "i=info\nu=http://x\ne=a@b\np=+1\n"
      "c=IN IP4 192.0.2.9\n"
      "b=AS:100\nb=CT:100\n"
      "t=0 0\nr=7d 1h 0 25h\nt=1 2\n"
      "z=0 0\nk=prompt\n"
      "a=group:BUNDLE a v a\n"
      "a=ice-ufrag:sessufrag\n"
      "a=ice-pwd:sessionpassword0123456789\n"
      "a=ice-lite\n"
      "a=ice-options:trickle renomination\n"
      "a=fingerprint:SHA-256 AB:CD:EF\n"
      "a=setup:actpass\n"
      "a=msid-semantic: wms stream\n"
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:key0\n"
      "a=x-mt:tn:YWJj\n"
      "a=unknown-session-attribute\n"
      "m=audio 5000 RTP/AVP 0\n"
      "a=mid:a\n"
      "m=video 5002 RTP/AVP 96\n"
      "c=IN IP6 2001:db8::1\n"
      "a=rtpmap:96 VP8/90000\n"
      "a=mid:v\n"
      "a=ice-ufrag:own\n"
      "a=ice-options:x\n"
      "a=fingerprint:sha-1 01:02\n");
  std::unique_ptr<JsepSessionDescription> d = Read(sdp);
  ASSERT_TRUE(d);
  // The session id and version come from the second and third fields of the o= line, here 77 and
  // 3.
  EXPECT_EQ(d->session_id(), "77");
  EXPECT_EQ(d->session_version(), "3");
  const rtcmedia::SessionDescription& s = *d->description();
  ASSERT_EQ(s.content_groups().size(), 1u);
  // The repeated "a" in "a=group:BUNDLE a v a" is kept once, giving a, v in order of first
  // appearance.
  EXPECT_EQ(s.content_groups()[0].content_names(), (std::vector<std::string>{"a", "v"}));
  // A session a=msid-semantic line is enough to mark msid as supported.
  EXPECT_TRUE(s.msid_supported());
  ASSERT_EQ(s.media_transport_settings().size(), 1u);
  // The x-mt payload after the transport name is read as base64; a bad payload fails with the
  // error shown in the malformed cases.
  EXPECT_EQ(s.media_transport_settings()[0].transport_setting, "abc");
  // The audio section has no ICE or DTLS lines of its own, so its transport description holds only
  // session values.
  const rtcmedia::TransportDescription& a = s.transport_infos()[0].description;
  EXPECT_EQ(a.username_fragment, "sessufrag");
  EXPECT_EQ(a.ice_mode, rtcmedia::ICEMODE_LITE);
  EXPECT_EQ(a.ice_options, (std::vector<std::string>{"trickle", "renomination"}));
  // The algorithm written as SHA-256 is stored in lower case.
  EXPECT_EQ(a.fingerprint->algorithm, "sha-256");
  EXPECT_EQ(a.connection_role, rtcmedia::CONNECTIONROLE_ACTPASS);
  // The session crypto line is copied into each media section.
  EXPECT_EQ(Media(*d, 0)->GetCryptos().size(), 1u) << "session crypto list copied";
  // The session c= address is combined with the section's own m= port, 5000.
  EXPECT_EQ(Media(*d, 0)->GetConnectionAddress().ToString(), "192.0.2.9:5000");
  const rtcmedia::TransportDescription& v = s.transport_infos()[1].description;
  EXPECT_EQ(v.username_fragment, "own");
  // The video section sets its own ufrag but no password, so it inherits the session password.
  EXPECT_EQ(v.password, "sessionpassword0123456789");
  // Section ice-options are appended after the session's instead of replacing them.
  EXPECT_EQ(v.ice_options, (std::vector<std::string>{"trickle", "renomination", "x"}));
  EXPECT_EQ(v.fingerprint->algorithm, "sha-1") << "the section's fingerprint wins";
  // The section's IPv6 c= line overrides the session IPv4 one, and the port still comes from the
  // m= line.
  EXPECT_EQ(Media(*d, 1)->GetConnectionAddress().ipaddr().ToString(), "2001:db8::1");
  EXPECT_EQ(Media(*d, 1)->GetConnectionAddress().port(), 5002);
}

// A second x-mt line for the same transport name is logged and dropped. After it, the reader
// expects an m= line next; the malformed case shows that a session line there fails.
TEST(SdpSerializerReaderTest, RepeatedTransportSettingEndsTheSessionAttributes) {
  // Captured at info level because the repeat is logged at info, not as a warning.
  test::ScopedLogCapture log(rtc::LS_INFO);
  std::unique_ptr<JsepSessionDescription> d =
      Read(Head("a=x-mt:t:YWJj\na=x-mt:t:ZGVm\nm=audio 9 RTP/AVP 0\n"));
  ASSERT_TRUE(d);
  // Only the first setting for transport "t" is kept.
  EXPECT_EQ(d->description()->media_transport_settings().size(), 1u);
  EXPECT_EQ(d->description()->contents().size(), 1u);
  EXPECT_TRUE(log.Contains("x-mt line with repeated transport, transport_name=t"));
}

// A description with no m= lines reads successfully as an empty content list.
TEST(SdpSerializerReaderTest, NoMediaSectionsReadsEmpty) {
  std::unique_ptr<JsepSessionDescription> d = Read(Head("a=ice-lite\n"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->description()->contents().empty());
  // msid_signaling is a bit set; it stays 0 when no section carries msid lines.
  EXPECT_EQ(d->description()->msid_signaling(), 0);
  EXPECT_TRUE(Read(Head("")) != nullptr) << "lines may end in \\n alone too";
  // The raw header, not passed through Crlf, reads as well.
  EXPECT_TRUE(Read(std::string(kSessionHead)) != nullptr);
}

// Only a port field that is exactly "0" marks a section rejected. a=bundle-only with port 0 marks
// it bundle-only instead of rejected. a=bundle-only with a nonzero port is ignored with a warning.
TEST(SdpSerializerReaderTest, PortsRejectionAndBundleOnly) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // The fourth m= line ends in a blank after its last payload type, and it still reads.
  std::unique_ptr<JsepSessionDescription> d = Read(Head(
      "m=audio 0 RTP/AVP 0\na=mid:rejected\n"
      "m=audio 0 RTP/AVP 0\na=mid:bundled\na=bundle-only\n"
      "m=audio 00 RTP/AVP 0\na=mid:zeros\n"
      "m=audio 7 RTP/AVP 0 \na=mid:open\na=bundle-only\n"));
  ASSERT_TRUE(d);
  const rtcmedia::ContentInfos& c = d->description()->contents();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_TRUE(c[0].rejected);
  EXPECT_FALSE(c[1].rejected);
  EXPECT_TRUE(c[1].bundle_only);
  EXPECT_FALSE(c[2].rejected) << "only a port field of exactly 0 rejects";
  // Port 7 is nonzero, so its a=bundle-only is ignored.
  EXPECT_FALSE(c[3].bundle_only);
  EXPECT_TRUE(log.Contains("a=bundle-only attribute observed with a nonzero port"));
}

// A section of an unknown kind adds no content. Whether reading goes on depends on what follows
// it.
TEST(SdpSerializerReaderTest, UnknownMediaKinds) {
  // Without attribute lines the next section is still read.
  std::unique_ptr<JsepSessionDescription> d =
      Read(Head("m=text 9 RTP/AVP 0\nm=audio 9 RTP/AVP 0\na=mid:a\n"));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->description()->contents().size(), 1u);
  EXPECT_EQ(d->description()->contents()[0].name, "a");
  // With attribute lines reading ends there, successfully.
  d = Read(Head("m=text 9 RTP/AVP 0\na=x\nm=audio 9 RTP/AVP 0\na=mid:a\n"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->description()->contents().empty());
}

// Static payload types without an rtpmap get their name, clock rate and channels from the reader's
// own table. Type 1 comes back as "reserved" with clock 0 and 0 channels. An rtpmap overrides the
// table: type 8 becomes alaw at 16000.
TEST(SdpSerializerReaderTest, StaticAudioPayloadTypes) {
  std::unique_ptr<JsepSessionDescription> d =
      Read(Head("m=audio 9 RTP/AVP 18 0 1 10 14 17 96 8\na=rtpmap:8 alaw/16000\n"
                "a=rtpmap:96 opus/48000/2\n"));
  ASSERT_TRUE(d);
  const std::vector<rtcmedia::AudioCodec>& codecs = Media(*d, 0)->AsAudio()->GetCodecs();
  struct Expected {
    int id;
    const char* name;
    int clock;
    size_t channels;
  };
  // Type 96 has no table entry, so its values come only from its rtpmap line, including the
  // channel count 2.
  const Expected expected[] = {{18, "G729", 8000, 1},    {0, "PCMU", 8000, 1},
                               {1, "reserved", 0, 0},    {10, "L16", 44100, 2},
                               {14, "MPA", 90000, 1},    {17, "DVI4", 22050, 1},
                               {96, "opus", 48000, 2},   {8, "alaw", 16000, 1}};
  ASSERT_EQ(codecs.size(), std::size(expected)) << "in m= line order";
  for (size_t i = 0; i < codecs.size(); ++i) {
    EXPECT_EQ(codecs[i].id, expected[i].id);
    EXPECT_EQ(codecs[i].name, expected[i].name);
    EXPECT_EQ(codecs[i].clockrate, expected[i].clock);
    EXPECT_EQ(codecs[i].channels, expected[i].channels);
  }
}

// b=AS is given in kbps and stored in bps, so 50 becomes 50000. 2147483647 gives 2147483000, which
// is 2147483 × 1000, the largest whole-kbps value that fits in an int. -1 stays -1 with a warning.
// A TIAS line leaves the default of -1.
TEST(SdpSerializerReaderTest, Bandwidth) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  struct {
    const char* line;
    int expected;
  } cases[] = {{"b=AS:-1\n", -1}, {"b=AS:0\n", 0}, {"b=AS:50\n", 50000},
               {"b=AS:2147483647\n", 2147483000}, {"b=TIAS:5\n", -1}};
  // One read per case, so the bandwidth checked always comes from the single b= line in that
  // section.
  for (const auto& c : cases) {
    std::unique_ptr<JsepSessionDescription> d = Read(Head(std::string("m=audio 9 RTP/AVP 0\n") + c.line));
    ASSERT_TRUE(d) << c.line;
    EXPECT_EQ(Media(*d, 0)->GetBandwidth(), c.expected) << c.line;
  }
  // Only the negative AS value logs this warning. Values below -1 fail outright, as the malformed
  // cases show.
  EXPECT_TRUE(log.Contains("Ignoring \"b=AS:-1\"; will be treated as \"no bandwidth limit\"."));
}

// Parameters in a=fmtp are split on ';' with leading blanks dropped. A piece without '=' is
// dropped, and a piece with two '=' splits at the first one. a=packetization is kept only for the
// value "raw". rtcp-fb lines with '*' apply to every codec on the m= line.
TEST(SdpSerializerReaderTest, CodecAttributes) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  std::unique_ptr<JsepSessionDescription> d = Read(Head(
      "m=video 9 UDP/TLS/RTP/SAVPF 96 97\n"
      "a=rtpmap:96 H264/90000\n"
      "a=rtpmap:97 rtx/90000\n"
      "a=rtpmap:98 VP9/90000\n"
      "a=fmtp:96 profile-level-id=42e01f; packetization-mode=1;bogus;x=1=2\n"
      "a=fmtp:97 apt=96\n"
      "a=packetization:96 raw\n"
      "a=packetization:97 other\n"
      "a=rtcp-fb:96 nack pli\n"
      "a=rtcp-fb:96 ccm fir extra\n"
      "a=rtcp-fb:* transport-cc\n"
      "a=rtcp-fb:* goog-remb\n"));
  ASSERT_TRUE(d);
  const std::vector<rtcmedia::VideoCodec>& codecs = Media(*d, 0)->AsVideo()->GetCodecs();
  ASSERT_EQ(codecs.size(), 2u) << "rtpmap 98 is not on the m= line; no wildcard codec remains";
  EXPECT_TRUE(log.Contains("Ignore rtpmap line that did not appear in the <fmt> of the m-line: "
                           "a=rtpmap:98 VP9/90000"));
  const rtcmedia::VideoCodec& h264 = codecs[0];
  // The "bogus" piece is gone, and "x=1=2" keeps "1=2" as its value.
  EXPECT_EQ(h264.params, (rtcmedia::CodecParameterMap{{"profile-level-id", "42e01f"},
                                                      {"packetization-mode", "1"},
                                                      {"x", "1=2"}}));
  EXPECT_EQ(h264.packetization, std::string("raw"));
  // Type 97's packetization value "other" is not stored, so the optional stays empty.
  EXPECT_FALSE(codecs[1].packetization);
  // Each feedback entry is flattened to id/param so the order and contents can be compared in one
  // check.
  std::vector<std::string> feedback;
  for (const auto& f : h264.feedback_params.params()) feedback.push_back(f.id() + "/" + f.param());
  // The fields after the feedback id are joined without a separator, so "ccm fir extra" gives id
  // ccm and param "firextra". Wildcard entries follow the codec's own entries and have an empty
  // param.
  EXPECT_EQ(feedback, (std::vector<std::string>{"nack/pli", "ccm/firextra", "transport-cc/",
                                                "goog-remb/"}));
  // The rtx codec has no rtcp-fb lines of its own but still gets the wildcard entries.
  EXPECT_TRUE(codecs[1].HasFeedbackParam(rtcmedia::FeedbackParam("transport-cc")));
}

// a=ptime and a=maxptime are copied into the params of every audio codec in the section. This
// includes PCMU, which has no fmtp line.
TEST(SdpSerializerReaderTest, AudioPtimeAndMaxptimeReachEveryCodec) {
  std::unique_ptr<JsepSessionDescription> d = Read(Head(
      "m=audio 9 RTP/AVP 111 0\na=rtpmap:111 opus/48000/2\na=fmtp:111 minptime=10\n"
      "a=ptime:20\na=maxptime:60\n"));
  ASSERT_TRUE(d);
  for (const rtcmedia::AudioCodec& codec : Media(*d, 0)->AsAudio()->GetCodecs()) {
    // at() throws if the key is missing, so a codec without ptime fails the test loudly.
    EXPECT_EQ(codec.params.at("ptime"), "20");
    EXPECT_EQ(codec.params.at("maxptime"), "60");
  }
}

TEST(SdpSerializerReaderTest, StreamsFromSsrcAndMsidLines) {
  // Media-level msid wins over the ssrc attributes; groups follow their
  // first SSRC.
  std::unique_ptr<JsepSessionDescription> d = Read(Head(
      "m=video 9 RTP/AVP 96\na=rtpmap:96 VP8/90000\n"
      "a=msid:s1 track\na=msid:s2 track\na=msid:- track\n"
      "a=ssrc-group:FID 1 2\na=ssrc-group:SIM 9\n"
      "a=ssrc:1 cname:c\na=ssrc:1 msid:other othertrack\na=ssrc:2 cname:c\na=ssrc:3 foo:bar\n"));
  ASSERT_TRUE(d);
  const std::vector<rtcmedia::StreamParams>& streams = Media(*d, 0)->GetStreams();
  // One stream results because every a=msid line names the same track.
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].id, "track");
  // "s1" and "s2" are kept in order; "-" adds no stream id.
  EXPECT_EQ(streams[0].stream_ids, (std::vector<std::string>{"s1", "s2"}));
  // SSRC 3 has no cname line, so it is not part of the stream, and its foo attribute is ignored.
  EXPECT_EQ(streams[0].ssrcs, (std::vector<uint32_t>{1, 2}));
  // The SIM group's first SSRC, 9, belongs to no stream, so that group is not attached anywhere.
  ASSERT_EQ(streams[0].ssrc_groups.size(), 1u);
  EXPECT_EQ(streams[0].ssrc_groups[0].semantics, "FID");
  // Both bits are set because this section carries media-level msid lines and an ssrc-level msid.
  EXPECT_EQ(d->description()->msid_signaling(),
            rtcmedia::kMsidSignalingMediaSection | rtcmedia::kMsidSignalingSsrcAttribute);

  // ssrc msid, then mslabel/label, then "default" with a random track id.
  d = Read(Head(
      "m=audio 9 RTP/AVP 0\na=ssrc:5 cname:a\na=ssrc:5 msid:st tr\n"
      "m=audio 9 RTP/AVP 0\na=ssrc:6 cname:b\na=ssrc:6 mslabel:ml\na=ssrc:6 label:lb\n"
      "m=audio 9 RTP/AVP 0\na=ssrc:7 cname:c\na=ssrc:8 cname:c\n"));
  ASSERT_TRUE(d);
  const auto& a = Media(*d, 0)->GetStreams();
  ASSERT_EQ(a.size(), 1u);
  // With no media-level msid, the ssrc msid gives the stream id "st" and the track "tr".
  EXPECT_EQ(a[0].stream_ids, (std::vector<std::string>{"st"}));
  EXPECT_EQ(a[0].id, "tr");
  // The bits are per section: the third has none, so its records go to
  // "default" with random 8-character track ids, one stream each.
  const auto& c = Media(*d, 2)->GetStreams();
  // SSRCs 7 and 8 share a cname but still give two separate streams.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].id.size(), 8u);
  EXPECT_NE(c[0].id, c[1].id);
  EXPECT_EQ(c[0].stream_ids, (std::vector<std::string>{"default"}));

  // Without any msid, mslabel gives the stream id and label gives the track. The second section
  // still falls back to "default".
  d = Read(Head("m=audio 9 RTP/AVP 0\na=ssrc:6 cname:b\na=ssrc:6 mslabel:ml\na=ssrc:6 label:lb\n"
                "m=audio 9 RTP/AVP 0\na=ssrc:7 cname:c\n"));
  ASSERT_TRUE(d);
  EXPECT_EQ(Media(*d, 0)->GetStreams()[0].stream_ids, (std::vector<std::string>{"ml"}));
  EXPECT_EQ(Media(*d, 0)->GetStreams()[0].id, "lb");
  EXPECT_EQ(Media(*d, 1)->GetStreams()[0].stream_ids, (std::vector<std::string>{"default"}));

  // No SSRCs: msid alone makes a stream; nothing at all logs.
  test::ScopedLogCapture log(rtc::LS_INFO);
  // The first section has an msid but no SSRCs. The second has an ssrc attribute other than cname.
  d = Read(Head("m=audio 9 RTP/AVP 0\na=msid:s t\nm=audio 9 RTP/AVP 0\na=ssrc:1 foo:x\n"));
  ASSERT_TRUE(d);
  ASSERT_EQ(Media(*d, 0)->GetStreams().size(), 1u);
  // The stream made from the msid alone carries no SSRCs.
  EXPECT_FALSE(Media(*d, 0)->GetStreams()[0].has_ssrcs());
  EXPECT_TRUE(Media(*d, 1)->GetStreams().empty()) << "an SSRC without cname makes no stream";
}

// RIDs are pruned before simulcast is built. A RID whose pt list has no type left from the m= line
// is dropped, and other types in its list are removed. A RID declared twice is dropped entirely.
// Empty and malformed rid lines are logged and skipped. Simulcast layers naming a dropped,
// undeclared, or wrong-direction RID are removed.
TEST(SdpSerializerReaderTest, RidAndSimulcastPruning) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  std::unique_ptr<JsepSessionDescription> d = Read(Head(
      "m=video 9 RTP/AVP 96 97\na=rtpmap:96 VP8/90000\na=rtpmap:97 VP9/90000\n"
      "a=msid:s t\n"
      "a=rid:f send pt=96\n"
      "a=rid:h send pt=98\n"     // no listed payload type left: dropped
      "a=rid:q send pt=97,98\n"  // keeps 97
      "a=rid:d send\na=rid:d recv\n"  // duplicate: dropped entirely
      "a=rid:both send\na=rid:r recv\n"
      "a=rid:\n"
      "a=rid:!bad send\n"
      "a=simulcast:send f;h;q;d;both;both2 recv r;both\n"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(log.Contains("Ignoring empty RID attribute: a=rid:"));
  EXPECT_TRUE(log.Contains("Ignoring malformed RID line: 'a=rid:!bad send'. Error: "));
  // Send RIDs go onto the section's single stream; receive RIDs are kept on the media description.
  const rtcmedia::MediaContentDescription* m = Media(*d, 0);
  std::vector<std::string> send, receive;
  for (const auto& l : m->GetSimulcast().send_layers().ListAllLayers()) send.push_back(l.rid);
  for (const auto& l : m->GetSimulcast().receive_layers().ListAllLayers()) receive.push_back(l.rid);
  // h and d were dropped and both2 was never declared. "both" is declared send but listed on both
  // sides, and it survives on neither.
  EXPECT_EQ(send, (std::vector<std::string>{"f", "q"}));
  // "both" is removed from the receive list as well, leaving only r.
  EXPECT_EQ(receive, (std::vector<std::string>{"r"}));
  ASSERT_EQ(m->GetReceiveRids().size(), 1u);
  EXPECT_EQ(m->GetReceiveRids()[0].rid, "r");
  ASSERT_EQ(m->GetStreams().size(), 1u);
  // The stream holds the send RIDs f and q, in that order.
  ASSERT_EQ(m->GetStreams()[0].rids.size(), 2u);
  EXPECT_EQ(m->GetStreams()[0].rids[1].rid, "q");
  // q listed 97 and 98, but 98 is not on the m= line, so only 97 remains.
  EXPECT_EQ(m->GetStreams()[0].rids[1].payload_types, (std::vector<int>{97}));

  // Without simulcast every kept RID is a send RID.
  d = Read(Head("m=video 9 RTP/AVP 96\na=rtpmap:96 VP8/90000\na=msid:s t\na=rid:a send\n"
                "a=rid:b recv\n"));
  ASSERT_TRUE(d);
  // Both RIDs go onto the stream, whatever direction each declares.
  EXPECT_EQ(Media(*d, 0)->GetStreams()[0].rids.size(), 2u);
  EXPECT_TRUE(Media(*d, 0)->GetReceiveRids().empty());
}

// An m= format that is a number is read as an sctpmap port. A name instead turns on a=sctp-port.
// An sctp-port line alongside a numeric format fails, as the malformed cases show. A protocol of
// plain SCTP is also read as a data section.
TEST(SdpSerializerReaderTest, SctpSections) {
  // optimize-sctp is written as " +007x" here and as "-0" in the second section. The two give
  // opposite results.
  std::unique_ptr<JsepSessionDescription> d = Read(Head(
      "m=application 9 UDP/DTLS/SCTP vrtc-datachannel\n"
      "a=sctp-port:5001\na=max-message-size:1000\na=qz-sctp:1\na=optimize-sctp: +007x\n"
      "a=sctpmap:5000 x 1\na=rtcp-mux\n"
      "m=application 9 SRTP/SCTP 5002\na=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:k\n"
      "a=qz-sctp:99999999999999999999999999\na=optimize-sctp:-0\n"
      "m=application 9 SCTP 5003\n"
      "m=application 9 SCTP vrtc-datachannel\n"));
  ASSERT_TRUE(d);
  const rtcmedia::SctpDataContentDescription* a = Media(*d, 0)->AsSctp();
  ASSERT_TRUE(a);
  // The first section's format is a name, so use_sctpmap is off and its a=sctpmap line is not
  // applied.
  EXPECT_FALSE(a->use_sctpmap());
  EXPECT_EQ(a->port(), 5001);
  EXPECT_EQ(a->max_message_size(), 1000);
  // a=qz-sctp:1 turns the option on. The malformed cases show it fails outside a data section.
  EXPECT_TRUE(a->use_qzsctp());
  // The value with a leading blank, a plus sign, zeros and a trailing letter still reads as set.
  EXPECT_TRUE(a->optimize_sctp());
  EXPECT_FALSE(a->GetRtcpMux()) << "RTP attributes are skipped in SCTP sections";
  EXPECT_EQ(d->description()->contents()[0].type, rtcmedia::ContentProtocol::kSctp);
  const rtcmedia::SctpDataContentDescription* b = Media(*d, 1)->AsSctp();
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->use_sctpmap());
  EXPECT_EQ(b->port(), 5002);
  // With no a=max-message-size line the value is 65536.
  EXPECT_EQ(b->max_message_size(), 65536);
  EXPECT_TRUE(b->use_qzsctp()) << "a huge flag value saturates instead of overflowing";
  // "-0" reads as zero, so the option stays off.
  EXPECT_FALSE(b->optimize_sctp());
  ASSERT_EQ(b->GetCryptos().size(), 1u);
  EXPECT_EQ(b->GetCryptos()[0].tag, 2);

  // Plain SCTP (no DTLS, no SDES) is a data channel section too.
  ASSERT_EQ(d->description()->contents().size(), 4u);
  // Both plain SCTP sections are checked: one with a numeric format and one with a named format.
  for (size_t i : {2, 3}) {
    const rtcmedia::SctpDataContentDescription* plain = Media(*d, i)->AsSctp();
    ASSERT_TRUE(plain) << i;
    EXPECT_EQ(plain->GetProtocol(), "SCTP");
    EXPECT_EQ(d->description()->contents()[i].type, rtcmedia::ContentProtocol::kSctp);
  }
  // The numeric format 5003 gives sctpmap mode with that port.
  EXPECT_TRUE(Media(*d, 2)->AsSctp()->use_sctpmap());
  EXPECT_EQ(Media(*d, 2)->AsSctp()->port(), 5003);
  EXPECT_FALSE(Media(*d, 3)->AsSctp()->use_sctpmap());
  // Writing the description back shows that the format choice survives a round trip.
  std::string written;
  ASSERT_TRUE(d->ToString(&written));
  // Each m= line is written back in the same form it was read: a number in sctpmap mode, the name
  // otherwise.
  EXPECT_NE(written.find("\r\nm=application 9 SCTP 5003\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\r\nm=application 9 SCTP vrtc-datachannel\r\n"), std::string::npos) << written;
}

// Without extmap-allow-mixed only ids 1 through 14 are kept, so 15, 0 and 256 are dropped. With
// it, ids up to 255 are kept, and 256 and 4096 are still dropped. A direction suffix such as
// "/sendonly" is accepted. The encrypt URI before the real URI marks the extension encrypted.
TEST(SdpSerializerReaderTest, HeaderExtensionsAndTheirIdRange) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  std::unique_ptr<JsepSessionDescription> d = Read(Head(
      "m=audio 9 RTP/AVP 0\n"
      "a=extmap:1/sendonly urn:a\n"
      "a=extmap:14 urn:ietf:params:rtp-hdrext:encrypt urn:b\n"
      "a=extmap:15 urn:c\na=extmap:0 urn:d\na=extmap:256 urn:e\n"
      "m=audio 9 RTP/AVP 0\na=extmap-allow-mixed\n"
      "a=extmap:15 urn:c\na=extmap:255 urn:f\na=extmap:256 urn:e\na=extmap:4096 urn:g\n"));
  ASSERT_TRUE(d);
  const std::vector<RtpExtension>& one_byte = Media(*d, 0)->GetHeaderExtensions();
  // Only ids 1 and 14 survive in the first section.
  ASSERT_EQ(one_byte.size(), 2u);
  EXPECT_EQ(one_byte[0], RtpExtension("urn:a", 1));
  EXPECT_EQ(one_byte[1], RtpExtension("urn:b", 14, true));
  const std::vector<RtpExtension>& mixed = Media(*d, 1)->GetHeaderExtensions();
  ASSERT_EQ(mixed.size(), 2u);
  // In the mixed section ids 15 and 255 are both kept.
  EXPECT_EQ(mixed[1].id, 255);
  // A section that has its own a=extmap-allow-mixed line reports media-level mode.
  EXPECT_EQ(Media(*d, 1)->GetExtmapAllowMixedMode(), rtcmedia::ExtmapMixedMode::kMedia);
  // Each dropped id is logged with its URI.
  EXPECT_TRUE(log.Contains("Ignoring a=extmap with id 256 for urn:e"));

  // Session-level extensions go to sections without their own; the session
  // mixed flag lets them use two-byte ids.
  d = Read(Head("a=extmap-allow-mixed\na=extmap:200 urn:x\nm=audio 9 RTP/AVP 0\n"));
  // Id 200 is kept here only because the session-level mixed flag allows two-byte ids.
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->description()->extmap_allow_mixed());
  ASSERT_EQ(Media(*d, 0)->GetHeaderExtensions().size(), 1u);
  // The section has no flag of its own, so its mode is reported as session-level.
  EXPECT_EQ(Media(*d, 0)->GetExtmapAllowMixedMode(), rtcmedia::ExtmapMixedMode::kSession);
}

TEST(SdpSerializerReaderTest, SectionFlagsAndDirections) {
  // The crypto line has a fifth field "extra", and an i= line appears inside a section. Neither
  // makes the read fail.
  std::unique_ptr<JsepSessionDescription> d = Read(Head(
      "m=audio 9 RTP/AVP 0\na=rtcp-mux\na=rtcp-rsize\na=remote-net-estimate\n"
      "a=x-vrtc-flag:conference\na=sendonly\na=x-alt-protocol:foo\n"
      "a=x-opaque:quic:YWJj\na=crypto:1 S K P extra\na=midx:no\ni=ignored\n"
      "m=audio 9 RTP/AVP 0\na=recvonly\na=x-vrtc-flag:other\n"
      "m=audio 9 RTP/AVP 0\na=inactive\n"));
  ASSERT_TRUE(d);
  const rtcmedia::MediaContentDescription* m = Media(*d, 0);
  EXPECT_TRUE(m->GetRtcpMux());
  EXPECT_TRUE(m->GetRtcpReducedSize());
  EXPECT_TRUE(m->GetRemoteEstimate());
  EXPECT_TRUE(m->GetConferenceMode());
  EXPECT_EQ(m->GetDirection(), RtpTransceiverDirection::kSendOnly);
  // The value after "x-alt-protocol:" is stored as the section's alternative protocol.
  EXPECT_EQ(*m->GetAltProtocol(), "foo");
  // Only the first four crypto fields are kept; the extra session parameter is dropped.
  EXPECT_EQ(m->GetCryptos()[0], rtcmedia::CryptoAttribute(1, "S", "K", "P"));
  EXPECT_EQ(d->description()->contents()[0].name, "") << "a=midx is not a=mid";
  const auto& parameters = d->description()->transport_infos()[0].description.transport_parameters;
  ASSERT_TRUE(parameters);
  // x-opaque is split into the protocol name and a base64 payload, which becomes the transport
  // parameters.
  EXPECT_EQ(parameters->protocol, "quic");
  EXPECT_EQ(parameters->parameters, "abc");
  EXPECT_EQ(Media(*d, 1)->GetDirection(), RtpTransceiverDirection::kRecvOnly);
  // Only the value "conference" turns on conference mode.
  EXPECT_FALSE(Media(*d, 1)->GetConferenceMode());
  EXPECT_EQ(Media(*d, 2)->GetDirection(), RtpTransceiverDirection::kInactive);
}

// Candidates in a section take the section's a=ice-ufrag and a=ice-pwd. This holds even when those
// lines come after the candidates, and it replaces any ufrag and pwd written on the candidate
// line.
TEST(SdpSerializerReaderTest, CandidatesTakeTheSectionCredentials) {
  std::unique_ptr<JsepSessionDescription> d = Read(Head(
      "m=audio 9 RTP/AVP 0\nc=IN IP4 0.0.0.0\na=mid:a\n"
      "a=candidate:1 1 udp 2122260223 192.0.2.1 4000 typ host generation 0 ufrag x pwd y\n"
      "a=candidate:2 1 udp 1686052607 198.51.100.1 4001 typ srflx raddr 192.0.2.1 rport 4000\n"
      "a=ice-ufrag:uf\na=ice-pwd:pw\n"));
  ASSERT_TRUE(d);
  const IceCandidateCollection* candidates = d->candidates_at(0);
  ASSERT_EQ(candidates->count(), 2u);
  // The candidate's own "ufrag x pwd y" is replaced by the section values.
  EXPECT_EQ(candidates->at(0)->candidate().username(), "uf");
  EXPECT_EQ(candidates->at(0)->candidate().password(), "pw");
  // Each candidate is tagged with the section's mid and its m-line index.
  EXPECT_EQ(candidates->at(1)->sdp_mid(), "a");
  EXPECT_EQ(candidates->at(1)->sdp_mline_index(), 0);
  EXPECT_EQ(Media(*d, 0)->GetConnectionAddress().ToString(), "198.51.100.1:4001")
      << "the default address follows the best candidate";
}

// CreateSessionDescription takes the type either as a string or as SdpType. It reads the text
// through the same reader, copies failures into an SdpParseError, and accepts a null error
// pointer.
TEST(SdpSerializerReaderTest, CreateSessionDescriptionReadsThroughTheSerializer) {
  const std::string sdp = Head(
      "m=audio 9 RTP/AVP 0\na=mid:a\na=ice-ufrag:uf\na=ice-pwd:pw\n"
      "a=candidate:1 1 udp 1 192.0.2.1 4000 typ host\n");
  SdpParseError error;
  // The lowercase string "answer" maps to SdpType::kAnswer.
  std::unique_ptr<SessionDescriptionInterface> answer(CreateSessionDescription("answer", sdp, &error));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->sdp_type(), SdpType::kAnswer);
  EXPECT_EQ(answer->session_id(), "4611731400430051336");
  ASSERT_EQ(answer->media_section_count(), 1u);
  EXPECT_EQ(answer->candidates_at(0)->count(), 1u);
  std::string text;
  ASSERT_TRUE(answer->ToString(&text));
  // Writing the description back adds "generation 0" to a candidate that was read without it.
  EXPECT_NE(text.find("a=candidate:1 1 udp 1 192.0.2.1 4000 typ host generation 0\r\n"),
            std::string::npos)
      << text;

  // A rollback reads no text; an unknown type reads nothing either.
  std::unique_ptr<SessionDescriptionInterface> rollback(
      CreateSessionDescription("rollback", "not sdp", &error));
  // A rollback is created without reading the text, so its description is null and it cannot be
  // written.
  ASSERT_TRUE(rollback);
  EXPECT_EQ(rollback->description(), nullptr);
  EXPECT_FALSE(rollback->ToString(&text));
  // Type strings are matched exactly, so "Offer" with a capital letter is rejected with its own
  // message.
  EXPECT_EQ(CreateSessionDescription("Offer", sdp, &error), nullptr);
  EXPECT_EQ(error.description, "Invalid session description type: Offer");

  // A read failure sets the error description to the reader's message.
  EXPECT_EQ(CreateSessionDescription("offer", "v=0\r\n", &error), nullptr);
  EXPECT_EQ(error.description, "Expect line: o=");
  // With no error record, a failed read still returns null.
  EXPECT_EQ(CreateSessionDescription(SdpType::kPrAnswer, "x", nullptr), nullptr)
      << "no error record is fine";
  EXPECT_TRUE(CreateSessionDescription(SdpType::kPrAnswer, sdp, nullptr));
}

}  // namespace
}  // namespace vrtc
