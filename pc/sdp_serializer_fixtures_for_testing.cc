/*
 * Builds SDP texts for tests: a list of labelled descriptions taken from standards examples, one
 * large bundled offer with audio, video and data sections, and generated descriptions in which a
 * single kind of line repeats a requested number of times. Fixture texts are written with bare
 * "\n" and passed through Crlf, while the generated descriptions are built with "\r\n" directly.
 * RepeatedName gives a label for each repeat kind, and LargeDescription uses the same kinds to
 * choose which lines to multiply.
 */
#include <string>
#include <vector>

#include "pc/internal/sdp_serializer_fixtures.h"

namespace vrtc {
namespace sdp_test {
namespace {

// Inserts '\r' before each '\n' and copies every other character; text that already holds "\r\n"
// would gain a second '\r', so callers pass text with bare line feeds.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<Fixture> RfcFixtures() {
  // Each entry pairs a short label with a full description whose lines end in CRLF; the list is
  // returned by value, so every call builds fresh strings.
  return {
      // RFC 8866 section 5: the session description example.
      {"rfc8866", Crlf("v=0\n"
                       "o=jdoe 3724394400 3724394405 IN IP4 198.51.100.1\n"
                       "s=Call to John Smith\n"
                       "i=SDP Offer #1\n"
                       "u=http://www.jdoe.example.com/home.html\n"
                       "e=Jane Doe <jane@jdoe.example.com>\n"
                       "p=+1 617 555-6011\n"
                       "c=IN IP4 198.51.100.1\n"
                       "t=0 0\n"
                       "m=audio 49170 RTP/AVP 0\n"
                       "m=audio 49180 RTP/AVP 0\n"
                       "m=video 51372 RTP/AVP 99\n"
                       "c=IN IP6 2001:db8::2\n"
                       "a=rtpmap:99 h263-1998/90000\n")},
      // RFC 8839 appendix A: an offer with host and server-reflexive
      // candidates (addresses filled in).
      {"rfc8839", Crlf("v=0\n"
                       "o=jdoe 2890844526 2890842807 IN IP4 10.0.1.1\n"
                       "s=-\n"
                       "c=IN IP4 192.0.2.3\n"
                       "t=0 0\n"
                       "a=ice-options:ice2\n"
                       "a=ice-pacing:50\n"
                       "a=ice-pwd:asd88fgpdd777uzjYhagZg\n"
                       "a=ice-ufrag:8hhY\n"
                       "m=audio 45664 RTP/AVP 0\n"
                       "b=RS:0\n"
                       "b=RR:0\n"
                       "a=rtpmap:0 PCMU/8000\n"
                       "a=candidate:1 1 UDP 2130706431 10.0.1.1 8998 typ host\n"
                       "a=candidate:2 1 UDP 1694498815 192.0.2.3 45664 typ srflx raddr 10.0.1.1 "
                       "rport 8998\n")},
      // RFC 8841 section 5 (with the system's format token): SCTP over DTLS.
      {"rfc8841", Crlf("v=0\n"
                       "o=- 20518 0 IN IP4 203.0.113.1\n"
                       "s=-\n"
                       "t=0 0\n"
                       "m=application 54111 UDP/DTLS/SCTP vrtc-datachannel\n"
                       "c=IN IP4 203.0.113.1\n"
                       "a=mid:data\n"
                       "a=sctp-port:5000\n"
                       "a=max-message-size:100000\n"
                       "a=setup:actpass\n"
                       "a=fingerprint:SHA-256 12:DF:3E:5D:49:6B:19:E5:7C:AB:4A:AD:B9:B1:3F:82:18:"
                       "3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB:4A:AD\n"
                       "a=tls-id:abc3de65cddef001be82\n")},
      // RFC 8843 section 18.2: a BUNDLE offer and a bundle-only section.
      {"rfc8843", Crlf("v=0\n"
                       "o=alice 2890844526 2890844526 IN IP6 2001:db8::3\n"
                       "s=-\n"
                       "c=IN IP6 2001:db8::3\n"
                       "t=0 0\n"
                       "a=group:BUNDLE foo bar zen\n"
                       "m=audio 10000 RTP/AVP 0 8 97\n"
                       "b=AS:200\n"
                       "a=mid:foo\n"
                       "a=rtcp-mux\n"
                       "a=rtpmap:0 PCMU/8000\n"
                       "a=rtpmap:8 PCMA/8000\n"
                       "a=rtpmap:97 iLBC/8000\n"
                       "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\n"
                       "m=video 10002 RTP/AVP 31 32\n"
                       "b=AS:1000\n"
                       "a=mid:bar\n"
                       "a=rtcp-mux\n"
                       "a=rtpmap:31 H261/90000\n"
                       "a=rtpmap:32 MPV/90000\n"
                       "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\n"
                       "m=video 0 RTP/AVP 66\n"
                       "a=mid:zen\n"
                       "a=bundle-only\n"
                       "a=rtcp-mux\n"
                       "a=rtpmap:66 H261/90000\n"
                       "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\n")},
      // RFC 3605 section 2.3: an explicit RTCP port.
      {"rfc3605", Crlf("v=0\n"
                       "o=- 1 1 IN IP4 128.3.4.5\n"
                       "s=-\n"
                       "c=IN IP4 128.3.4.5\n"
                       "t=0 0\n"
                       "m=audio 49170 RTP/AVP 0\n"
                       "a=rtcp:53020 IN IP4 126.16.64.4\n")},
      // RFC 4568 section 9.1: SDES crypto attributes.
      {"rfc4568", Crlf("v=0\n"
                       "o=sam 2890844526 2890842807 IN IP4 10.47.16.5\n"
                       "s=SRTP Discussion\n"
                       "i=A discussion of Secure RTP\n"
                       "u=http://www.example.com/seminars/srtp.pdf\n"
                       "e=marge@example.com (Marge Simpson)\n"
                       "c=IN IP4 168.2.17.12\n"
                       "t=2873397496 2873404696\n"
                       "m=audio 49170 RTP/SAVP 0\n"
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                       "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4 "
                       "FEC_ORDER=FEC_SRTP\n"
                       "m=video 51372 RTP/SAVP 31\n"
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                       "inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj|2^20|1:32\n")},
      // RFC 5576 section 4.2 with the retransmission stream of RFC 4588.
      {"rfc5576", Crlf("v=0\n"
                       "o=- 1 1 IN IP4 192.0.2.5\n"
                       "s=-\n"
                       "c=IN IP4 192.0.2.5\n"
                       "t=0 0\n"
                       "m=video 49174 RTP/AVPF 96 97\n"
                       "a=rtpmap:96 H264/90000\n"
                       "a=rtpmap:97 rtx/90000\n"
                       "a=fmtp:97 apt=96;rtx-time=3000\n"
                       "a=ssrc-group:FID 11111 22222\n"
                       "a=ssrc:11111 cname:user3@example.com\n"
                       "a=ssrc:22222 cname:user3@example.com\n")},
      // RFC 6544 section 9: ICE-TCP candidates of all three TCP types.
      {"rfc6544", Crlf("v=0\n"
                       "o=jdoe 2890844526 2890842807 IN IP4 10.0.1.1\n"
                       "s=-\n"
                       "c=IN IP4 10.0.1.1\n"
                       "t=0 0\n"
                       "a=ice-pwd:asd88fgpdd777uzjYhagZg\n"
                       "a=ice-ufrag:8hhY\n"
                       "m=audio 9 TCP/RTP/AVP 0\n"
                       "a=rtpmap:0 PCMU/8000\n"
                       "a=candidate:1 1 TCP 2128609279 10.0.1.1 9 typ host tcptype active\n"
                       "a=candidate:2 1 TCP 2124414975 10.0.1.1 8998 typ host tcptype passive\n"
                       "a=candidate:3 1 TCP 2120220671 10.0.1.1 8999 typ host tcptype so\n")},
      // RFC 8122 section 5: setup role and certificate fingerprint.
      {"rfc8122", Crlf("v=0\n"
                       "o=- 25678 753849 IN IP4 192.0.2.1\n"
                       "s=-\n"
                       "c=IN IP4 192.0.2.1\n"
                       "t=0 0\n"
                       "m=audio 54321 UDP/TLS/RTP/SAVP 0\n"
                       "a=setup:actpass\n"
                       "a=fingerprint:SHA-1 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:"
                       "7C:AB\n")},
      // RFC 8285 section 7: one- and two-byte header extension ids.
      {"rfc8285", Crlf("v=0\n"
                       "o=- 1 1 IN IP4 192.0.2.7\n"
                       "s=-\n"
                       "c=IN IP4 192.0.2.7\n"
                       "t=0 0\n"
                       "a=extmap-allow-mixed\n"
                       "m=audio 49170 RTP/AVP 0\n"
                       "a=extmap:1 http://example.com/082005/ext.htm#ttime\n"
                       "a=extmap:2/sendrecv http://example.com/082005/ext.htm#xmeta short\n"
                       "a=extmap:16 urn:ietf:params:rtp-hdrext:encrypt "
                       "urn:ietf:params:rtp-hdrext:ssrc-audio-level\n")},
      // RFC 8853 section 6.6.1 with RFC 8851 restrictions.
      {"rfc8853", Crlf("v=0\n"
                       "o=alice 2362969037 2362969040 IN IP4 192.0.2.156\n"
                       "s=-\n"
                       "c=IN IP4 192.0.2.156\n"
                       "t=0 0\n"
                       "m=video 49300 RTP/AVP 97 98 99\n"
                       "a=rtpmap:97 H264/90000\n"
                       "a=rtpmap:98 H264/90000\n"
                       "a=rtpmap:99 VP8/90000\n"
                       "a=fmtp:97 profile-level-id=42c01f;max-fs=3600;max-mbps=108000\n"
                       "a=fmtp:98 profile-level-id=42c00b;max-fs=240;max-mbps=3600\n"
                       "a=fmtp:99 max-fs=240; max-fr=30\n"
                       "a=msid:stream track\n"
                       "a=rid:1 send pt=97;max-width=1280;max-height=720\n"
                       "a=rid:2 send pt=98;max-width=320;max-height=180\n"
                       "a=rid:3 send pt=99;max-width=320;max-height=180\n"
                       "a=rid:4 send pt=97\n"
                       "a=simulcast:send 1;~4,2;3\n")},
  };
}

// The offer is assembled in a fixed order: session lines, then for each section its m= and c=
// lines, the shared candidate block, the shared transport block tagged with that section's mid,
// and the section's own attributes. The mids 0, 1 and 2 match the BUNDLE group, and every section
// repeats the same ufrag, password and fingerprint. Text is built with bare line feeds and
// converted once by Crlf on return.
std::string ThreeSectionOffer() {
  std::string sdp =
      "v=0\n"
      "o=- 4611731400430051336 2 IN IP4 127.0.0.1\n"
      "s=-\n"
      "t=0 0\n"
      "a=group:BUNDLE 0 1 2\n"
      "a=extmap-allow-mixed\n"
      "a=msid-semantic: WMS stream\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111 103 104 9 0 8 106 105 13 110 112 113 126\n"
      "c=IN IP4 0.0.0.0\n"
      "a=rtcp:9 IN IP4 0.0.0.0\n";
  // Appends four candidates: a UDP host, an active TCP host on port 9, a server-reflexive one
  // whose raddr and rport point at the UDP host, and a relay one whose raddr and rport point at
  // the server-reflexive address; only the first carries network-cost. The lambda writes to the
  // end of sdp through its reference capture, so the point of each call decides which section
  // receives the block.
  auto candidates = [&sdp]() {
    sdp += "a=candidate:1467250027 1 udp 2122260223 192.168.0.196 46243 typ host generation 0 "
           "network-id 1 network-cost 10\n"
           "a=candidate:435653019 1 tcp 1845501695 192.168.0.196 9 typ host tcptype active "
           "generation 0 network-id 1\n"
           "a=candidate:2542651599 1 udp 1686052607 203.0.113.7 46243 typ srflx raddr "
           "192.168.0.196 rport 46243 generation 0 network-id 1\n"
           "a=candidate:3176485434 1 udp 41885439 198.51.100.9 61022 typ relay raddr 203.0.113.7 "
           "rport 46243 generation 0 network-id 1\n";
  };
  // The mid is appended as given and followed by its line feed, so the caller passes the section's
  // bundle tag.
  auto transport = [&sdp](const char* mid) {
    sdp += "a=ice-ufrag:Qx7e\n"
           "a=ice-pwd:2fT7tbQ0n3aP0l9pGzoNqu3R\n"
           "a=ice-options:trickle renomination\n"
           "a=fingerprint:sha-256 7B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:"
           "1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08\n"
           "a=setup:actpass\n"
           "a=mid:";
    sdp += mid;
    sdp += "\n";
  };
  candidates();
  transport("0");
  // Every audio payload type on the m= line gets one rtpmap line; only 111 also gets rtcp-fb and
  // fmtp lines.
  sdp +=
      "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\n"
      "a=extmap:2 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\n"
      "a=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid\n"
      "a=sendrecv\n"
      "a=msid:stream audiotrack\n"
      "a=rtcp-mux\n"
      "a=rtpmap:111 opus/48000/2\n"
      "a=rtcp-fb:111 transport-cc\n"
      "a=fmtp:111 minptime=10;useinbandfec=1\n"
      "a=rtpmap:103 ISAC/16000\n"
      "a=rtpmap:104 ISAC/32000\n"
      "a=rtpmap:9 G722/8000\n"
      "a=rtpmap:0 PCMU/8000\n"
      "a=rtpmap:8 PCMA/8000\n"
      "a=rtpmap:106 CN/32000\n"
      "a=rtpmap:105 CN/16000\n"
      "a=rtpmap:13 CN/8000\n"
      "a=rtpmap:110 telephone-event/48000\n"
      "a=rtpmap:112 telephone-event/32000\n"
      "a=rtpmap:113 telephone-event/16000\n"
      "a=rtpmap:126 telephone-event/8000\n"
      "a=ssrc:1001 cname:hV5vq0XlYcQxqJ8H\n"
      "a=ssrc:1001 msid:stream audiotrack\n"
      "a=ssrc:1001 mslabel:stream\n"
      "a=ssrc:1001 label:audiotrack\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100 101 102 122 127 121 125 107 108 109\n"
      "c=IN IP4 0.0.0.0\n"
      "a=rtcp:9 IN IP4 0.0.0.0\n";
  candidates();
  transport("1");
  sdp +=
      "a=extmap:14 urn:ietf:params:rtp-hdrext:toffset\n"
      "a=extmap:13 http://www.vrtc.org/experiments/rtp-hdrext/abs-send-time\n"
      "a=extmap:12 urn:3gpp:video-orientation\n"
      "a=extmap:2 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\n"
      "a=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid\n"
      "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\n"
      "a=extmap:5 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id\n"
      "a=extmap:6 http://www.vrtc.org/experiments/rtp-hdrext/video-content-type\n"
      "a=extmap:7 http://www.vrtc.org/experiments/rtp-hdrext/video-timing\n"
      "a=extmap:8 http://www.vrtc.org/experiments/rtp-hdrext/color-space\n"
      "a=extmap:9 http://www.vrtc.org/experiments/rtp-hdrext/playout-delay\n"
      "a=sendrecv\n"
      "a=msid:stream videotrack\n"
      "a=rtcp-mux\n"
      "a=rtcp-rsize\n";
  // Seven primary video payload types; with the seven retransmission types below they make up the
  // fourteen formats on the video m= line, each getting exactly one rtpmap line.
  const char* video_codecs[][2] = {{"96", "VP8"},  {"98", "VP9"},  {"100", "H264"},
                                   {"102", "H264"}, {"127", "H264"}, {"125", "H264"},
                                   {"108", "red"}};
  // Each primary codec gets an rtpmap at clock rate 90000 and the same five rtcp-fb lines; the
  // four H264 entries also get one identical fmtp line, so 102, 127 and 125 differ from 100 only
  // in payload type.
  for (const auto& codec : video_codecs) {
    sdp += std::string("a=rtpmap:") + codec[0] + " " + codec[1] + "/90000\n";
    for (const char* fb : {"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"}) {
      sdp += std::string("a=rtcp-fb:") + codec[0] + " " + fb + "\n";
    }
    if (std::string(codec[1]) == "H264") {
      sdp += std::string("a=fmtp:") + codec[0] +
             " level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\n";
    }
  }
  // Pairs of retransmission type and the primary type it repairs; each becomes an rtx rtpmap plus
  // an fmtp whose apt names the primary, e.g. 97 gets apt=96.
  const char* rtx[][2] = {{"97", "96"},  {"99", "98"},  {"101", "100"}, {"122", "102"},
                          {"121", "127"}, {"107", "125"}, {"109", "108"}};
  for (const auto& pair : rtx) {
    sdp += std::string("a=rtpmap:") + pair[0] + " rtx/90000\n";
    sdp += std::string("a=fmtp:") + pair[0] + " apt=" + pair[1] + "\n";
  }
  // Three send rids are declared and then listed in the simulcast line; the data section opened
  // here has no rtcp line, unlike the two media sections.
  sdp +=
      "a=rid:h send\n"
      "a=rid:m send\n"
      "a=rid:l send\n"
      "a=simulcast:send h;m;l\n"
      "m=application 9 UDP/DTLS/SCTP vrtc-datachannel\n"
      "c=IN IP4 0.0.0.0\n";
  candidates();
  transport("2");
  // Data-section attributes are appended as written, after that section's candidate and transport
  // blocks.
  sdp +=
      "a=qz-sctp:1\n"
      "a=optimize-sctp:1\n"
      "a=sctp-port:5000\n"
      "a=max-message-size:262144\n";
  return Crlf(sdp);
}

// For every kind except kSection the label is the attribute LargeDescription repeats; a value
// outside the enumerators falls through to an empty string.
const char* RepeatedName(Repeated kind) {
  switch (kind) {
    case Repeated::kRtcpFb:
      return "rtcp-fb";
    case Repeated::kSsrc:
      return "ssrc";
    case Repeated::kCandidate:
      return "candidate";
    case Repeated::kTransportSetting:
      return "x-mt";
    case Repeated::kRtpmap:
      return "rtpmap";
    case Repeated::kSection:
      return "section";
  }
  return "";
}

// The session header is fixed and one dimension grows with count, chosen by kind; lines already
// end in CRLF, so no conversion follows. A count of zero or less leaves only the fixed lines:
// kRtpmap then writes an m= line with no formats, and kSection a BUNDLE group with no mids and no
// media section.
std::string LargeDescription(Repeated kind, int count) {
  std::string sdp =
      "v=0\r\n"
      "o=- 1 1 IN IP4 127.0.0.1\r\n"
      "s=-\r\n"
      "t=0 0\r\n";
  const std::string transport =
      "a=ice-ufrag:ufrg\r\n"
      "a=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\n";
  auto candidate = [](int i) {
    return "a=candidate:" + std::to_string(i) + " 1 udp 2122260223 10." +
           std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
           std::to_string(i & 255) + " " + std::to_string(1024 + i % 60000) +
           " typ host generation 0\r\n";
  };
  switch (kind) {
    case Repeated::kRtcpFb:
      sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100 101 102 103\r\n" + transport +
             "a=mid:v\r\n";
      // All eight formats on the m= line get rtpmap lines before any feedback line.
      for (int pt = 96; pt <= 103; ++pt) {
        sdp += "a=rtpmap:" + std::to_string(pt) + " VP8/90000\r\n";
      }
      for (int i = 0; i < count; ++i) {
        // Targets cycle through nine values, payload types 96 to 103 and then the wildcard, so i =
        // 8 writes "*" and i = 9 returns to 96; each line also gets its own name fb<i>, so no two
        // lines are identical.
        const std::string pt = i % 9 == 8 ? std::string("*") : std::to_string(96 + i % 9);
        sdp += "a=rtcp-fb:" + pt + " fb" + std::to_string(i) + "\r\n";
      }
      break;
    case Repeated::kSsrc:
      sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n" + transport +
             "a=mid:v\r\na=rtpmap:96 VP8/90000\r\n";
      // Each step of four writes one FID group and ssrc lines for a primary and rtx pair, so the
      // pair count is count divided by four, rounded up; e.g. count 10 runs i = 0, 4, 8 and uses
      // SSRC pairs 1000/1001, 1004/1005 and 1008/1009.
      for (int i = 0; i < count; i += 4) {
        const std::string ssrc = std::to_string(1000 + i);
        const std::string rtx = std::to_string(1001 + i);
        sdp += "a=ssrc-group:FID " + ssrc + " " + rtx + "\r\n";
        sdp += "a=ssrc:" + ssrc + " cname:c\r\n";
        sdp += "a=ssrc:" + ssrc + " msid:s t" + std::to_string(i) + "\r\n";
        sdp += "a=ssrc:" + rtx + " cname:c\r\n";
        sdp += "a=ssrc:" + rtx + " msid:s t" + std::to_string(i) + "\r\n";
      }
      break;
    case Repeated::kCandidate:
      sdp += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n" + transport +
             "a=mid:a\r\na=rtpmap:111 opus/48000/2\r\n";
      // One media section carries all count candidates, each made by the helper above.
      for (int i = 0; i < count; ++i) sdp += candidate(i);
      break;
    case Repeated::kTransportSetting:
      // The repeated lines are session-level and come before the only media section, which has no
      // transport lines of its own.
      for (int i = 0; i < count; ++i) sdp += "a=x-mt:t" + std::to_string(i) + ":AAAA\r\n";
      sdp += "m=audio 9 RTP/AVP 0\r\na=mid:a\r\n";
      break;
    case Repeated::kRtpmap: {
      std::string formats;
      // Payload types wrap at 128, so a count above 128 repeats format numbers on the m= line and
      // in the rtpmap lines; e.g. count 130 lists 0 and 1 twice, each repeat with a different
      // codec name c<i>.
      for (int i = 0; i < count; ++i) formats += " " + std::to_string(i % 128);
      sdp += "m=audio 9 RTP/AVP" + formats + "\r\n" + transport + "a=mid:a\r\n";
      for (int i = 0; i < count; ++i) {
        sdp += "a=rtpmap:" + std::to_string(i % 128) + " c" + std::to_string(i) + "/8000\r\n";
      }
      break;
    }
    case Repeated::kSection: {
      // The group lists every mid from 0 to count - 1 and the transport lines appear once at
      // session level, so each of the count sections carries only its m= line, its mid and one
      // candidate.
      std::string group = "a=group:BUNDLE";
      for (int i = 0; i < count; ++i) group += " " + std::to_string(i);
      sdp += group + "\r\n" + transport;
      for (int i = 0; i < count; ++i) {
        sdp += "m=audio 9 RTP/AVP 0\r\na=mid:" + std::to_string(i) + "\r\n" + candidate(i);
      }
      break;
    }
  }
  return sdp;
}

}  // namespace sdp_test
}  // namespace vrtc
