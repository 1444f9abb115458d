/*
 * Tests the candidate reader and writer through their public entry points: one line using every
 * field, the accepted forms with and without "a=", a table of malformed lines with the exact error
 * text each produces, write-then-read round trips, and parsing into an ICE candidate object and
 * back to text. Each malformed case seeds a foundation first to check that a failed read leaves
 * the output unchanged. Error descriptions are compared as exact strings, so any change to a
 * message in the reader must be matched in the table.
 */
#include <memory>
#include <string>
#include <vector>

#include "api/candidate_sdp.h"
#include "api/jsep.h"
#include "api/jsep_ice_candidate.h"
#include "gtest/gtest.h"
#include "pc/internal/sdp_serializer_lines.h"
#include "pc/sdp_serializer.h"

namespace vrtc {
namespace {

// A minimal host candidate that the writer reproduces exactly, so it serves both as reader input
// and as expected output.
constexpr char kHost[] = "candidate:a1 1 udp 2122260223 192.0.2.1 54321 typ host generation 0";

TEST(SdpSerializerCandidateTest, ReadsEveryField) {
  rtcmedia::Candidate c;
  SdpReadError error;
  // The line uses upper-case "TCP", an IPv6 address, every optional field and a trailing unknown
  // pair that must be ignored.
  ASSERT_TRUE(SdpToCandidate(
      "audio",
      "candidate:f 2 TCP 1518280447 2001:db8::5 9 typ prflx raddr 10.0.0.1 rport 7 "
      "tcptype passive generation 3 ufrag uf pwd pw network-id 4 network-cost 5000 future x",
      &c, &error))
      << error.description;
  EXPECT_EQ(c.foundation(), "f");
  EXPECT_EQ(c.component(), 2);
  // The transport is stored in lower case whatever case the line uses.
  EXPECT_EQ(c.protocol(), "tcp");
  EXPECT_EQ(c.priority(), 1518280447u);
  EXPECT_EQ(c.address().ipaddr().ToString(), "2001:db8::5");
  EXPECT_EQ(c.address().port(), 9);
  EXPECT_EQ(c.type(), "prflx");
  // raddr and rport combine into one related address.
  EXPECT_EQ(c.related_address().ToString(), "10.0.0.1:7");
  EXPECT_EQ(c.tcptype(), "passive");
  EXPECT_EQ(c.generation(), 3u);
  EXPECT_EQ(c.username(), "uf");
  EXPECT_EQ(c.password(), "pw");
  EXPECT_EQ(c.network_id(), 4);
  // 5000 is above the cap of 999, so it is clamped rather than rejected.
  EXPECT_EQ(c.network_cost(), 999) << "capped";
  EXPECT_EQ(c.transport_name(), "audio");
}

TEST(SdpSerializerCandidateTest, Forms) {
  rtcmedia::Candidate plain, with_prefix;
  SdpReadError error;
  ASSERT_TRUE(SdpToCandidate("", kHost, &plain, &error));
  // The same text framed as an "a=" line with CRLF must read to an equivalent candidate.
  ASSERT_TRUE(SdpToCandidate("", std::string("a=") + kHost + "\r\n", &with_prefix, &error));
  EXPECT_TRUE(plain.IsEquivalent(with_prefix));
  // The SDP type "host" is stored under the internal name "local".
  EXPECT_EQ(plain.type(), "local");
  EXPECT_EQ(plain.generation(), 0u);
  EXPECT_EQ(plain.username(), "");

  // A host name stays a host name; rport without raddr sets only the port.
  rtcmedia::Candidate named;
  ASSERT_TRUE(SdpToCandidate(
      "", "candidate:1 1 udp 1 peer.local 5 typ host rport 9 generation 1", &named, &error));
  EXPECT_EQ(named.address().hostname(), "peer.local");
  EXPECT_TRUE(named.address().IsUnresolvedIP());
  EXPECT_EQ(named.related_address().port(), 9);
  EXPECT_TRUE(named.related_address().ipaddr().IsNil());

  rtcmedia::Candidate tcp;
  // A TCP candidate without tcptype is valid and leaves the type empty.
  ASSERT_TRUE(SdpToCandidate("", "candidate:1 1 tcp 1 1.2.3.4 5 typ host", &tcp, &error));
  EXPECT_EQ(tcp.tcptype(), "");
}

TEST(SdpSerializerCandidateTest, MalformedCandidatesAndTheirTexts) {
  struct Case {
    std::string text;
    std::string description;
  };
  const std::vector<Case> cases = {
      // Without "a=" the text is not framed as a line: the line ending stays
      // in the last field.
      {std::string(kHost) + "\r\n", "Invalid value: 0\r\n."},
      {"candidate:1 1 udp 1 1.2.3.4 5 typ host\r\n", "Unsupported candidate type."},
      {"candidate:1 1 udp 1 1.2.3.4 5 typ host ufrag u\r\n", "Invalid value: u\r\n."},
      {"candidate:1\r 1 udp 1 1.2.3.4 5 typ host", "Invalid value: 1\r."},
      {std::string("a=") + kHost + "\na=" + kHost + "\n", "Expect one line only"},
      {"candidate 1 1 udp 1 1.2.3.4 5 typ host", "Expect line: candidate:<candidate-str>"},
      {"a=cand:1 1 udp 1 1.2.3.4 5 typ host", "Expect line: candidate:<candidate-str>"},
      {"candidate:1 1 udp 1 1.2.3.4 5 type host", "Expects at least 8 fields."},
      {"candidate:1 1 udp 1 1.2.3.4 5 typ", "Expects at least 8 fields."},
      {"candidate:1 x udp 1 1.2.3.4 5 typ host", "Invalid value: x."},
      {"candidate:1 1 udp 4294967296 1.2.3.4 5 typ host", "Invalid value: 4294967296."},
      {"candidate:1 1 udp 1 1.2.3.4 65536 typ host", "Invalid port number."},
      {"candidate:1 1 udp 1 1.2.3.4 -1 typ host", "Invalid port number."},
      {"candidate:1 1 tls 1 1.2.3.4 5 typ host", "Unsupported transport type."},
      {"candidate:1 1 sctp 1 1.2.3.4 5 typ host", "Unsupported transport type."},
      {"candidate:1 1 udp 1 1.2.3.4 5 typ local", "Unsupported candidate type."},
      {"candidate:1 1 udp 1 1.2.3.4 5 typ host raddr 1.1.1.1 rport 70000",
       "Invalid port number."},
      {"candidate:1 1 tcp 1 1.2.3.4 5 typ host tcptype sideways", "Invalid TCP candidate type."},
      {"candidate:1 1 ssltcp 1 1.2.3.4 5 typ host tcptype so", "Invalid non-TCP candidate"},
      {"candidate:1 1 udp 1 1.2.3.4 5 typ host generation x", "Invalid value: x."},
      {"candidate:1 1 udp 1 1.2.3.4 5 typ host network-id 70000", "Invalid value: 70000."},
      {"candidate:1 1 udp 1 1.2.3.4 5 typ host network-cost -1", "Invalid value: -1."},
  };
  for (const Case& c : cases) {
    rtcmedia::Candidate candidate;
    // Seeded so each case can check that the reader never writes to the candidate on failure.
    candidate.set_foundation("kept");
    SdpReadError error;
    EXPECT_FALSE(SdpToCandidate("t", c.text, &candidate, &error)) << c.text;
    EXPECT_EQ(error.description, c.description) << c.text;
    EXPECT_EQ(candidate.foundation(), "kept") << "a failed read changes nothing";
  }
  // Inside a media section the expected-line text names the attribute.
  rtcmedia::Candidate candidate;
  SdpReadError error;
  // With raw false the expected-line error names the "a=" form instead of the bare one.
  EXPECT_FALSE(sdp_internal::ReadCandidateLine("a=cand:x", &candidate, &error, /*raw=*/false));
  EXPECT_EQ(error.description, "Expect line: a=candidate");
}

TEST(SdpSerializerCandidateTest, WritesAndReadsBack) {
  // Arguments run component, transport, address, priority, ufrag, password, type, generation,
  // foundation, network id and network cost; the internal type "stun" is written as "srflx".
  rtcmedia::Candidate c(1, "udp", rtc::SocketAddress("192.0.2.7", 3478), 1686052607, "uf", "secret",
                        "stun", 2, "42", 3, 10);
  c.set_related_address(rtc::SocketAddress("10.0.0.2", 5000));
  // Optional fields come out in a fixed order, raddr, rport, generation, ufrag, network-id,
  // network-cost, and the password is not among them.
  EXPECT_EQ(CandidateToSdp(c),
            "candidate:42 1 udp 1686052607 192.0.2.7 3478 typ srflx raddr 10.0.0.2 rport 5000 "
            "generation 2 ufrag uf network-id 3 network-cost 10");
  rtcmedia::Candidate back;
  SdpReadError error;
  ASSERT_TRUE(SdpToCandidate("", CandidateToSdp(c), &back, &error));
  // Cleared before comparing because the written line drops the password, so the read-back
  // candidate has none.
  c.set_password("");  // never written
  EXPECT_TRUE(back.IsEquivalent(c));

  rtcmedia::Candidate tcp(1, "tcp", rtc::SocketAddress("192.0.2.7", 9), 1, "", "", "local", 0, "1");
  tcp.set_tcptype("active");
  // tcptype is written between the type and generation.
  EXPECT_EQ(CandidateToSdp(tcp), "candidate:1 1 tcp 1 192.0.2.7 9 typ host tcptype active generation 0");

  // A TCP candidate read without a type is written without one, and a
  // related host name stays a name, so the line reads back.
  rtcmedia::Candidate untyped;
  SdpReadError untyped_error;
  ASSERT_TRUE(SdpToCandidate(
      "", "candidate:1 1 tcp 1 192.0.2.7 9 typ srflx raddr relay.local rport 4", &untyped,
      &untyped_error));
  EXPECT_EQ(CandidateToSdp(untyped),
            "candidate:1 1 tcp 1 192.0.2.7 9 typ srflx raddr relay.local rport 4 generation 0");

  rtcmedia::Candidate odd(1, "udp", rtc::SocketAddress("192.0.2.7", 9), 1, "", "", "weird", 0, "1");
  // A type with no SDP name produces no text at all.
  EXPECT_EQ(CandidateToSdp(odd), "");
  std::string lines;
  // The unwritable candidate is skipped, the others keep their order, and with include_ufrag false
  // the ufrag pair is left out of the srflx line.
  sdp_internal::WriteCandidateLines({odd, tcp, c}, /*include_ufrag=*/false, &lines);
  EXPECT_EQ(lines,
            "a=candidate:1 1 tcp 1 192.0.2.7 9 typ host tcptype active generation 0\r\n"
            "a=candidate:42 1 udp 1686052607 192.0.2.7 3478 typ srflx raddr 10.0.0.2 rport 5000 "
            "generation 2 network-id 3 network-cost 10\r\n");
}

TEST(SdpSerializerCandidateTest, ParseIceCandidateAndToString) {
  SdpParseError error;
  // The mid and line index given here must come back from the parsed candidate.
  std::unique_ptr<IceCandidateInterface> parsed(ParseIceCandidate("audio", 1, kHost, &error));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->sdp_mid(), "audio");
  EXPECT_EQ(parsed->sdp_mline_index(), 1);
  std::string text;
  ASSERT_TRUE(parsed->ToString(&text));
  EXPECT_EQ(text, kHost);
  EXPECT_EQ(CandidateToSdp(*parsed), kHost);

  // On failure the error record holds both the description and the offending input as its line.
  EXPECT_EQ(ParseIceCandidate("audio", 1, "candidate:1", &error), nullptr);
  EXPECT_EQ(error.description, "Expects at least 8 fields.");
  EXPECT_EQ(error.line, "candidate:1");
  // Passing no error record is allowed; failure is still reported by a null result.
  EXPECT_EQ(ParseIceCandidate("audio", 1, "x", nullptr), nullptr) << "no error record is fine";
}

}  // namespace
}  // namespace vrtc
