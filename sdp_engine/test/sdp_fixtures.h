// Session descriptions for the SDP engine's tests, fuzzing seeds and
// benchmarks, written by hand after RFC 8866 and the RFCs their attributes
// come from (ICE, DTLS fingerprints, BUNDLE, rtcp-fb, extmap, simulcast/rid,
// SCTP), plus the system's own attributes and FEC codecs. Addresses are
// documentation ranges; keys and fingerprints are made up.
//
// The texts are written with "\n" line ends for readability; WithCrLf() gives
// the wire form. Fixtures marked "grammar order" list their lines exactly in
// the order the writer emits them, so parse-then-write reproduces them.
#ifndef SDP_ENGINE_TEST_SDP_FIXTURES_H_
#define SDP_ENGINE_TEST_SDP_FIXTURES_H_

#include <string>
#include <vector>

namespace sdpengine {
namespace test {

// Inserts '\r' before every '\n' and copies all other bytes unchanged. For example, "v=0\ns=-\n"
// (8 bytes) becomes "v=0\r\ns=-\r\n" (10 bytes). Text that already has "\r\n" would come out with
// "\r\r\n", so callers pass the "\n" form. An empty text gives an empty string.
inline std::string WithCrLf(const std::string& text) {
  std::string out;
  // One extra byte per 16 is only an estimate of how many line ends there are. When lines are
  // shorter than that, the string grows past the reservation and reallocates, and the result is
  // the same.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // The '\r' is appended before the '\n' itself, so each pair comes out in wire order.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A client offer with audio, simulcast video and a data-channel section, in
// grammar order.
inline const char kClientOffer[] = R"sdp(v=0
o=- 4611731400430051336 2 IN IP4 127.0.0.1
s=-
t=0 0
a=extmap-allow-mixed
a=msid-semantic: WMS stream-7f3a
a=group:BUNDLE 0 1 2
m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126
c=IN IP4 0.0.0.0
a=rtpmap:111 opus/48000/2
a=rtpmap:63 red/48000/2
a=rtpmap:9 G722/8000
a=rtpmap:0 PCMU/8000
a=rtpmap:8 PCMA/8000
a=rtpmap:13 CN/8000
a=rtpmap:110 telephone-event/48000
a=rtpmap:126 telephone-event/8000
a=fmtp:111 minptime=10;useinbandfec=1;stereo=0;sprop-stereo=0
a=fmtp:63 111/111
a=rtcp-fb:111 transport-cc
a=rtcp-fb:111 nack
a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level
a=extmap:2 urn:ietf:params:rtp-hdrext:ntp-64
a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid
a=setup:actpass
a=mid:0
a=msid:stream-7f3a audio-1c2d
a=ptime:20
a=maxptime:120
a=sendonly
a=ice-ufrag:Qx7v
a=ice-pwd:g2Rf8kVb1TcZ0mPq4sLw9NdY
a=fingerprint:sha-256 4A:1F:9C:22:7B:E0:55:13:AC:6D:0F:88:31:B2:CE:47:90:1A:DD:6E:3C:F5:28:B9:07:64:E1:3A:5F:C8:92:0B
a=candidate:1467250027 1 udp 2122260223 192.0.2.10 54400 typ host generation 0 network-id 1 network-cost 10
a=candidate:1467250027 2 udp 2122260222 192.0.2.10 54401 typ host generation 0 network-id 1 network-cost 10
a=candidate:435653019 1 tcp 1845501695 192.0.2.10 9 typ host tcptype active generation 0 network-id 1 network-cost 10
a=candidate:2587432761 1 udp 2122262783 2001:db8:4:12::7 54402 typ host generation 0 network-id 2 network-cost 10
a=candidate:3619021257 1 tcp 1518283007 2001:db8:4:12::7 9 typ host tcptype active generation 0 network-id 2 network-cost 10
a=candidate:842163049 1 udp 1677729535 203.0.113.7 54400 typ srflx raddr 192.0.2.10 rport 54400 generation 0 network-id 1 network-cost 10
a=candidate:3022473512 1 udp 41885439 198.51.100.20 61102 typ relay raddr 203.0.113.7 rport 54400 generation 0 network-id 1 network-cost 10
a=ice-options:trickle
a=ssrc:3735928559 cname:u7Hc1kPq0RzLw3Ab
a=ssrc:3735928559 msid:stream-7f3a audio-1c2d
a=rtcp-mux
a=rtcp-rsize
m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100 101 102
c=IN IP4 0.0.0.0
b=AS:2500
b=TIAS:2500000
a=rtpmap:96 VP8/90000
a=rtpmap:97 rtx/90000
a=rtpmap:98 H264/90000
a=rtpmap:99 rtx/90000
a=rtpmap:100 rs-fec/90000
a=rtpmap:101 rq-fec/90000
a=rtpmap:102 flexfec-03/90000
a=fmtp:97 apt=96
a=fmtp:98 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f
a=fmtp:99 apt=98
a=fmtp:102 repair-window=10000000
a=rtcp-fb:96 ccm tmmbr
a=rtcp-fb:96 transport-cc
a=rtcp-fb:96 ccm fir
a=rtcp-fb:96 nack
a=rtcp-fb:96 nack pli
a=rtcp-fb:98 ccm tmmbr
a=rtcp-fb:98 transport-cc
a=rtcp-fb:98 ccm fir
a=rtcp-fb:98 nack
a=rtcp-fb:98 nack pli
a=extmap:2 urn:ietf:params:rtp-hdrext:ntp-64
a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid
a=extmap:5 urn:ietf:params:rtp-hdrext:toffset
a=extmap:6/sendonly urn:3gpp:video-orientation
a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id
a=extmap:11 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id
a=extmap:12 urn:norvane:rtp-header-ext:fec-info
a=extmap:13 urn:norvane:rtp-header-ext:video-layer-indicator
a=setup:actpass
a=mid:1
a=msid:stream-7f3a video-8e4b
a=sendonly
a=ice-ufrag:Qx7v
a=ice-pwd:g2Rf8kVb1TcZ0mPq4sLw9NdY
a=fingerprint:sha-256 4A:1F:9C:22:7B:E0:55:13:AC:6D:0F:88:31:B2:CE:47:90:1A:DD:6E:3C:F5:28:B9:07:64:E1:3A:5F:C8:92:0B
a=candidate:1467250027 1 udp 2122260223 192.0.2.10 54400 typ host generation 0 network-id 1 network-cost 10
a=candidate:2587432761 1 udp 2122262783 2001:db8:4:12::7 54402 typ host generation 0 network-id 2 network-cost 10
a=candidate:3619021257 1 tcp 1518283007 2001:db8:4:12::7 9 typ host tcptype active generation 0 network-id 2 network-cost 10
a=candidate:842163049 1 udp 1677729535 203.0.113.7 54400 typ srflx raddr 192.0.2.10 rport 54400 generation 0 network-id 1 network-cost 10
a=candidate:3022473512 1 udp 41885439 198.51.100.20 61102 typ relay raddr 203.0.113.7 rport 54400 generation 0 network-id 1 network-cost 10
a=ice-options:trickle
a=ssrc-group:FID 2882400001 2882400002
a=ssrc-group:FEC-RS 2882400001 2882400003
a=ssrc:2882400001 cname:u7Hc1kPq0RzLw3Ab
a=ssrc:2882400001 msid:stream-7f3a video-8e4b
a=ssrc:2882400002 cname:u7Hc1kPq0RzLw3Ab
a=ssrc:2882400002 msid:stream-7f3a video-8e4b
a=ssrc:2882400003 cname:u7Hc1kPq0RzLw3Ab
a=ssrc:2882400003 msid:stream-7f3a video-8e4b
a=rtcp-mux
a=rtcp-rsize
a=rid:h send max-width=1280;max-height=720
a=rid:m send max-width=640;max-height=360
a=rid:l send max-width=320;max-height=180
a=simulcast:send h;m;l
m=application 9 UDP/DTLS/SCTP 5000
c=IN IP4 0.0.0.0
a=setup:actpass
a=mid:2
a=qz-sctp:1
a=optimize-sctp:0
a=ice-ufrag:Qx7v
a=ice-pwd:g2Rf8kVb1TcZ0mPq4sLw9NdY
a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:3TjdKvY0pWQpV1rWm8kFf2lQhCwGxZb9sN4oPq7e|2^31|1:1
a=fingerprint:sha-256 4A:1F:9C:22:7B:E0:55:13:AC:6D:0F:88:31:B2:CE:47:90:1A:DD:6E:3C:F5:28:B9:07:64:E1:3A:5F:C8:92:0B
a=candidate:1467250027 1 udp 2122260223 192.0.2.10 54400 typ host generation 0 network-id 1 network-cost 10
a=candidate:2587432761 1 udp 2122262783 2001:db8:4:12::7 54402 typ host generation 0 network-id 2 network-cost 10
a=candidate:3619021257 1 tcp 1518283007 2001:db8:4:12::7 9 typ host tcptype active generation 0 network-id 2 network-cost 10
a=candidate:842163049 1 udp 1677729535 203.0.113.7 54400 typ srflx raddr 192.0.2.10 rport 54400 generation 0 network-id 1 network-cost 10
a=candidate:3022473512 1 udp 41885439 198.51.100.20 61102 typ relay raddr 203.0.113.7 rport 54400 generation 0 network-id 1 network-cost 10
a=ice-options:trickle
a=sctpmap:5000 vrtc-datachannel 262144
)sdp";

// The media server's answer to kClientOffer: ICE-lite, a passive DTLS role,
// receive-only media with the system's FEC codecs, in grammar order.
inline const char kServerAnswer[] = R"sdp(v=0
o=- 20518 1 IN IP4 127.0.0.1
s=-
t=0 0
a=ice-lite
a=fingerprint:sha-512 0C:99:DB:51:4E:3F:62:80:AA:17:B4:9E:F2:05:6A:C3:D1:28:7F:36:E5:4B:90:1D:A8:2C:6F:B3:47:E9:15:D0:8A:63:2E:F1:C7:59:04:BE:93:1A:76:DD:3C:08:E4:5F:A2:71:98:2B:C6:0D:F3:64:1E:B7:85:4A:D9:30:6C:E2
a=msid-semantic: WMS *
a=group:BUNDLE 0 1 2
m=audio 7 UDP/TLS/RTP/SAVPF 111 112
c=IN IP4 127.0.0.1
a=rtpmap:111 opus/48000/2
a=rtpmap:112 rs-fec/48000/2
a=fmtp:111 minptime=10;stereo=0;useinbandfec=1
a=fmtp:112 apt=111
a=rtcp-fb:111 transport-cc
a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level
a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=setup:passive
a=mid:0
a=recvonly
a=ice-ufrag:srv4b8c1d0e9f7a6
a=ice-pwd:srvpwd5c2a91e07fd34b68a1c0e9
a=candidate:udpcandidate 1 udp 1076302079 198.51.100.40 40012 typ host
a=candidate:tcpcandidate 1 tcp 1076276479 198.51.100.40 40012 typ host tcptype passive
a=end-of-candidates
a=ice-options:renomination
a=rtcp-mux
a=rtcp-rsize
m=video 7 UDP/TLS/RTP/SAVPF 96 97 100 101
c=IN IP4 127.0.0.1
a=rtpmap:96 VP8/90000
a=rtpmap:97 rtx/90000
a=rtpmap:100 rs-fec/90000
a=rtpmap:101 rq-fec/90000
a=fmtp:97 apt=96
a=fmtp:100 apt=96
a=fmtp:101 apt=96
a=rtcp-fb:96 transport-cc
a=rtcp-fb:96 ccm fir
a=rtcp-fb:96 nack
a=rtcp-fb:96 nack pli
a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid
a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id
a=extmap:12 urn:norvane:rtp-header-ext:fec-info
a=extmap-allow-mixed
a=setup:passive
a=mid:1
a=recvonly
a=ice-ufrag:srv4b8c1d0e9f7a6
a=ice-pwd:srvpwd5c2a91e07fd34b68a1c0e9
a=candidate:udpcandidate 1 udp 1076302079 198.51.100.40 40012 typ host
a=end-of-candidates
a=ice-options:renomination
a=rtcp-mux
a=rtcp-rsize
a=rid:h recv
a=rid:m recv
a=rid:l recv
a=simulcast:recv h;m;l
m=application 7 UDP/DTLS/SCTP 5000
c=IN IP4 127.0.0.1
a=setup:passive
a=mid:2
a=qz-sctp:1
a=optimize-sctp:1
a=ice-ufrag:srv4b8c1d0e9f7a6
a=ice-pwd:srvpwd5c2a91e07fd34b68a1c0e9
a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:Vq0hXm2c9LrT4yBf8NwK1sJd6pGzE3aU5oYiQ7nR|2^31|1:1
a=candidate:udpcandidate 1 udp 1076302079 198.51.100.40 40012 typ host
a=end-of-candidates
a=ice-options:renomination
a=sctpmap:5000 vrtc-datachannel 262144
)sdp";

// A server offer for a stream subscription: two receive sections per kind,
// RQ and RS FEC groups, a closed section, in grammar order.
inline const char kServerStreamOffer[] = R"sdp(v=0
o=vexo-sfu 10000 3 IN IP4 198.51.100.40
s=-
t=0 0
a=ice-lite
a=msid-semantic: WMS *
a=group:BUNDLE a0 v0 v1 a1
m=audio 7 UDP/TLS/RTP/SAVPF 111
c=IN IP4 127.0.0.1
a=rtpmap:111 opus/48000/2
a=fmtp:111 minptime=10;useinbandfec=1
a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level
a=setup:actpass
a=mid:a0
a=msid:peer-17 peer-17-audio
a=sendonly
a=ice-ufrag:u1
a=ice-pwd:p1p1p1p1p1p1p1p1p1p1p1p1
a=candidate:udpcandidate 1 udp 1076302079 198.51.100.40 40012 typ host
a=end-of-candidates
a=ssrc:1001 cname:peer17cname
a=ssrc:1001 msid:peer-17 peer-17-audio
a=rtcp-mux
a=rtcp-rsize
m=video 7 UDP/TLS/RTP/SAVPF 96 97 101
c=IN IP4 127.0.0.1
a=rtpmap:96 H264/90000
a=rtpmap:97 rtx/90000
a=rtpmap:101 rq-fec/90000
a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f
a=fmtp:97 apt=96
a=fmtp:101 apt=96
a=rtcp-fb:96 nack
a=rtcp-fb:96 nack pli
a=extmap:12 urn:norvane:rtp-header-ext:fec-info
a=extmap:14 urn:norvane:rtp-header-ext:ptp-time-stamp
a=setup:actpass
a=mid:v0
a=msid:peer-17 peer-17-video
a=sendonly
a=ice-ufrag:u1
a=ice-pwd:p1p1p1p1p1p1p1p1p1p1p1p1
a=candidate:udpcandidate 1 udp 1076302079 198.51.100.40 40012 typ host
a=end-of-candidates
a=ssrc-group:FID 2001 2002
a=ssrc-group:FEC-RQ 2001 2003
a=ssrc:2001 cname:peer17cname
a=ssrc:2002 cname:peer17cname
a=ssrc:2003 cname:peer17cname
a=rtcp-mux
a=rtcp-rsize
m=video 0 UDP/TLS/RTP/SAVPF 96
c=IN IP4 127.0.0.1
a=rtpmap:96 VP8/90000
a=mid:v1
a=inactive
a=ice-ufrag:u1
a=ice-pwd:p1p1p1p1p1p1p1p1p1p1p1p1
a=rtcp-mux
m=audio 7 UDP/TLS/RTP/SAVPF 111 112
c=IN IP4 127.0.0.1
a=rtpmap:111 opus/48000/2
a=rtpmap:112 rs-fec/48000/2
a=fmtp:112 apt=111
a=setup:actpass
a=mid:a1
a=sendonly
a=ice-ufrag:u1
a=ice-pwd:p1p1p1p1p1p1p1p1p1p1p1p1
a=ssrc-group:FEC-RS 3001 3002
a=ssrc:3001 cname:peer23cname
a=ssrc:3002 cname:peer23cname
a=rtcp-mux
)sdp";

// Every session-level line type and the rarer media attributes of the
// grammar (multicast c= with TTL, repeat and zone lines, remote candidates,
// RTCP address, image attributes, frame rate, source filter, clock lines), in
// grammar order.
inline const char kBroadcastSession[] = R"sdp(v=0
o=jdoe 2890844526 2890842807 IN IP4 192.0.2.5
s=Weekly design review
i=Design review with the remote team
u=https://example.com/reviews/weekly.sdp
e=j.doe@example.com (Jane Doe)
p=+1 617 555 6011
c=IN IP4 233.252.0.1/127
b=CT:1024
t=2873397496 2873404696
r=7d 1h 0 25h
z=2882844526 -1h 2898848070 0
a=ice-lite
a=ice-ufrag:F7gI
a=ice-pwd:x9cml/YzichV2+XlhiMu8g
a=fingerprint:sha-1 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB
a=msid-semantic: WMS *
a=group:LS 1 2
m=audio 49170 RTP/AVP 0 101
i=Room microphone
c=IN IP4 233.252.0.1/127
b=AS:64
a=rtpmap:0 PCMU/8000
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15
a=control:trackID=1
a=mid:1
a=ptime:20
a=recvonly
a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj|2^20|1:32 KDR=1
a=remote-candidates:1 192.0.2.7 49170
a=rtcp:53020 IN IP4 192.0.2.5
a=x-vrtc-flag:audio-main
a=source-filter: incl IN IP4 233.252.0.1 192.0.2.5
a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:37
a=mediaclk:direct=0
m=video 51372/2 RTP/AVP 97
c=IN IP6 2001:db8::1
a=rtpmap:97 H264/90000
a=fmtp:97 profile-level-id=640032;packetization-mode=1
a=mid:2
a=inactive
a=rtcp:53022
a=imageattr:97 send [x=1280,y=720] recv [x=640,y=480]
a=framerate:29.97
)sdp";

// An offer as a browser writes it: attributes in their usual order, and some
// that the grammar has no rule for (sctp-port, max-message-size, candidate
// ufrag extensions, extmap with encryption). Parsing is lossy for those, so
// only parse(write(parse(x))) == parse(x) holds for it.
inline const char kBrowserOffer[] = R"sdp(v=0
o=- 7614219274584779017 2 IN IP4 127.0.0.1
s=-
t=0 0
a=group:BUNDLE 0 1 2
a=extmap-allow-mixed
a=msid-semantic: WMS
m=audio 9 UDP/TLS/RTP/SAVPF 111 63 103 104
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=candidate:2999745851 1 udp 2122260223 192.0.2.44 52000 typ host generation 0 ufrag EsAw network-id 1
a=ice-ufrag:EsAw
a=ice-pwd:bP+XJMM09aR8AiX1jdukzR6Y
a=ice-options:trickle renomination
a=fingerprint:sha-256 D2:FA:0E:C3:22:59:5E:14:95:69:92:3D:13:B4:84:24:2C:C2:A2:C0:3E:FD:34:8E:5E:EA:6F:AF:52:CE:E6:0F
a=setup:actpass
a=mid:0
a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level
a=extmap:7 urn:ietf:params:rtp-hdrext:encrypt urn:ietf:params:rtp-hdrext:csrc-audio-level vad=on
a=recvonly
a=rtcp-mux
a=rtpmap:111 opus/48000/2
a=rtcp-fb:111 transport-cc
a=fmtp:111 minptime=10;useinbandfec=1
a=rtpmap:63 red/48000/2
a=fmtp:63 111/111
a=rtpmap:103 ISAC/16000
a=rtpmap:104 ISAC/32000
a=ptime:20
m=video 9 UDP/TLS/RTP/SAVPF 96 97
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=ice-ufrag:EsAw
a=ice-pwd:bP+XJMM09aR8AiX1jdukzR6Y
a=ice-options:trickle renomination
a=fingerprint:sha-256 D2:FA:0E:C3:22:59:5E:14:95:69:92:3D:13:B4:84:24:2C:C2:A2:C0:3E:FD:34:8E:5E:EA:6F:AF:52:CE:E6:0F
a=setup:actpass
a=mid:1
a=extmap:14 urn:ietf:params:rtp-hdrext:toffset
a=sendrecv
a=msid:- 5b1f0c4e-3d2a-4b8e-9a6c-2f1d7e8c9b0a
a=rtcp-mux
a=rtcp-rsize
a=rtpmap:96 VP9/90000
a=rtcp-fb:96 ccm tmmbr
a=rtcp-fb:96 nack pli
a=fmtp:96 profile-id=0
a=rtpmap:97 rtx/90000
a=fmtp:97 apt=96
a=ssrc-group:FID 1193046 1193047
a=ssrc:1193046 cname:hOaBKmzQ3Em5xXyT
a=ssrc:1193046 msid:- 5b1f0c4e-3d2a-4b8e-9a6c-2f1d7e8c9b0a
a=ssrc:1193047 cname:hOaBKmzQ3Em5xXyT
a=x-vendor-flag:conference
m=application 9 UDP/DTLS/SCTP vrtc-datachannel
c=IN IP4 0.0.0.0
a=ice-ufrag:EsAw
a=ice-pwd:bP+XJMM09aR8AiX1jdukzR6Y
a=ice-options:trickle renomination
a=fingerprint:sha-256 D2:FA:0E:C3:22:59:5E:14:95:69:92:3D:13:B4:84:24:2C:C2:A2:C0:3E:FD:34:8E:5E:EA:6F:AF:52:CE:E6:0F
a=setup:actpass
a=mid:2
a=sctp-port:5000
a=max-message-size:262144
)sdp";

// One named description for the tests, fuzzing and benchmarks. name is streamed into failure
// messages, as in the fuzz test that feeds every fixture. text holds the "\n" form and goes
// through WithCrLf() before parsing.
struct Fixture {
  const char* name;
  const char* text;
  // In AllFixtures() this flag is true for every fixture except the browser offer.
  bool grammar_order;
};

// Builds a new vector on each call. The text pointers refer to the inline constant arrays above,
// which last for the whole program, so each entry stays valid after the vector is gone.
// FixtureLines() reads the fixtures in this order, so reordering or adding entries changes which
// lines the seeded mutation test picks.
inline std::vector<Fixture> AllFixtures() {
  // The broadcast session carries i=, imageattr, framerate, remote-candidates and source-filter
  // lines. Scan mode refuses all of these with "Undisposed Attribute:", as the scan-parser tests
  // show, so in scan mode this fixture parses with printed rejections. The client offer has none
  // of these lines and parses in scan mode with nothing printed.
  return {
      {"ClientOffer", kClientOffer, true},
      {"ServerAnswer", kServerAnswer, true},
      {"ServerStreamOffer", kServerStreamOffer, true},
      {"BroadcastSession", kBroadcastSession, true},
      {"BrowserOffer", kBrowserOffer, false},
  };
}

}  // namespace test
}  // namespace sdpengine

#endif  // SDP_ENGINE_TEST_SDP_FIXTURES_H_
