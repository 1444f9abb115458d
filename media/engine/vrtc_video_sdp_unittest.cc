// Independent checks of the video channel: a hand-written video section
// (VP8, H.264, RED with its RTX, ULPFEC, the system's rs-fec and rq-fec, and
// RTX with "apt" as RFC 4588 section 8 writes it) is read by the peer
// connection's SDP reader and drives both parameter sets, and the payload
// types the channel ends up with are checked against the fixture's own
// text; and what SendRtp/SendRtcp hand the network is decoded by tshark.
#include <stdio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "api/jsep.h"
#include "gtest/gtest.h"
#include "media/engine/test/fake_video_channel_call.h"
#include "media/engine/vrtc_video_engine.h"
#include "media/engine/vrtc_video_media_channel.h"
#include "pc/session_description.h"
#include "system_wrappers/include/field_trial.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

// The offer every test reads: one bundled video section whose rtpmap and fmtp lines ReadFixture
// turns into expected payload types, and whose FID group pairs media SSRC 3333 with RTX SSRC 4444.
constexpr char kOffer[] =
    "v=0\r\n"
    "o=- 4611731400430051337 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100 101 102 103 104\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:someufrag\r\n"
    "a=ice-pwd:somepasswordthatislongenough\r\n"
    "a=fingerprint:sha-256 "
    "19:E2:1C:3B:4B:9F:81:E6:B8:5C:F4:A5:A8:D8:73:04:BB:05:2F:70:9F:04:A9:0E:05:E9:26:33:E8:70:88:A2\r\n"
    "a=setup:actpass\r\n"
    "a=mid:1\r\n"
    "a=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
    "a=extmap:4 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "a=sendrecv\r\n"
    "a=msid:stream-v track-v\r\n"
    "a=rtcp-mux\r\n"
    "a=rtcp-rsize\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtcp-fb:96 nack\r\n"
    "a=rtcp-fb:96 nack pli\r\n"
    "a=rtcp-fb:96 transport-cc\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96;rtx-time=3000\r\n"
    "a=rtpmap:98 H264/90000\r\n"
    "a=fmtp:98 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:99 rtx/90000\r\n"
    "a=fmtp:99 apt=98\r\n"
    "a=rtpmap:100 red/90000\r\n"
    "a=rtpmap:101 rtx/90000\r\n"
    "a=fmtp:101 apt=100\r\n"
    "a=rtpmap:102 ulpfec/90000\r\n"
    "a=rtpmap:103 rs-fec/90000\r\n"
    "a=rtpmap:104 rq-fec/90000\r\n"
    "a=ssrc-group:FID 3333 4444\r\n"
    "a=ssrc:3333 cname:peer-v\r\n"
    "a=ssrc:3333 msid:stream-v track-v\r\n"
    "a=ssrc:4444 cname:peer-v\r\n"
    "a=ssrc:4444 msid:stream-v track-v\r\n";

// What the fixture's own text says: rtpmap names and RTX associations, read
// line by line without the project's reader.
struct FixtureCodecs {
  // Only the first rtpmap per name is kept and rtx names are skipped, so kOffer yields six
  // entries: VP8 96, H264 98, red 100, ulpfec 102, rs-fec 103, rq-fec 104.
  std::map<std::string, int> payload_type;  // name -> first payload type
  // Filled from fmtp lines that start with apt= right after the number; for kOffer this gives 96
  // to 97, 98 to 99 and 100 to 101. A second fmtp for the same apt would overwrite the first.
  std::map<int, int> rtx_for;               // apt -> RTX payload type
};

FixtureCodecs ReadFixture(const std::string& sdp) {
  FixtureCodecs out;
  for (absl::string_view line : absl::StrSplit(sdp, "\r\n")) {
    int pt = 0, apt = 0;
    char name[32] = {0};
    const std::string text(line);
    // The %31[^/] bound keeps the name within the 32-byte buffer; the match needs both the number
    // and a name, so a line with no name returns 1 and is ignored.
    if (sscanf(text.c_str(), "a=rtpmap:%d %31[^/]", &pt, name) == 2) {
      if (std::string(name) != "rtx" && out.payload_type.count(name) == 0) {
        out.payload_type[name] = pt;
      }
    } else if (sscanf(text.c_str(), "a=fmtp:%d apt=%d", &pt, &apt) == 2) {
      // %d stops at the first non-digit, so "apt=96;rtx-time=3000" still reads 96; the H264 fmtp
      // line has no apt= after its number and fails the match.
      out.rtx_for[apt] = pt;
    }
  }
  return out;
}

class VideoSdpTest : public ::testing::Test {
 protected:
  // Field trials are replaced before the engine and channel are built, so everything created
  // afterwards reads VRTC-RSFec and VRTC-RQFec as enabled.
  VideoSdpTest() {
    vrtc::ReplaceFieldTrials("VRTC-RSFec/Enabled/VRTC-RQFec/Enabled/");
    // The encoder factory offers VP8 and an H.264 format with the same three parameters as the
    // offer's H264 fmtp.
    engine_ = std::make_unique<VrtcVideoEngine>(
        std::make_unique<FakeVideoEncoderFactory>(std::vector<vrtc::SdpVideoFormat>{
            vrtc::SdpVideoFormat("VP8"),
            vrtc::SdpVideoFormat("H264", {{"packetization-mode", "1"},
                                          {"profile-level-id", "42e01f"},
                                          {"level-asymmetry-allowed", "1"}})}),
        std::make_unique<FakeVideoDecoderFactory>(), VideoEngineSettings());
    channel_.reset(engine_->CreateMediaChannel(&call_, MediaConfig(), VideoOptions(), {}, nullptr));
  }
  // The channel is destroyed in the body, before the trials are cleared; member destruction alone
  // would run only after ReplaceFieldTrials("").
  ~VideoSdpTest() override {
    channel_.reset();
    vrtc::ReplaceFieldTrials("");
  }

  // Keeps the parsed description in description_ so the returned pointer stays valid until the
  // next call or teardown; returns the first video section, or nullptr after a parse failure,
  // which is also reported with the failing line and reason.
  const VideoContentDescription* ReadVideo(const std::string& sdp) {
    vrtc::SdpParseError error;
    description_ = vrtc::CreateSessionDescription(vrtc::SdpType::kOffer, sdp, &error);
    EXPECT_TRUE(description_) << error.line << ": " << error.description;
    if (!description_) return nullptr;
    for (const ContentInfo& content : description_->description()->contents()) {
      if (content.media_description()->AsVideo()) return content.media_description()->AsVideo();
    }
    return nullptr;
  }

  // Declared before the engine and channel, so it is destroyed after them; the channel was created
  // with a pointer to it.
  FakeVideoChannelCall call_;
  std::unique_ptr<VrtcVideoEngine> engine_;
  std::unique_ptr<VrtcVideoChannel> channel_;
  std::unique_ptr<vrtc::SessionDescriptionInterface> description_;
};

TEST_F(VideoSdpTest, FixturePayloadTypesReachBothSides) {
  const FixtureCodecs fixture = ReadFixture(kOffer);
  // Guards the fixture itself: an offer that adds or renames a codec fails here before the channel
  // is involved.
  ASSERT_EQ(6u, fixture.payload_type.size());
  const VideoContentDescription* video = ReadVideo(kOffer);
  ASSERT_NE(nullptr, video);

  VideoRecvParameters recv_params;
  recv_params.codecs = video->GetCodecs();
  recv_params.extensions = video->GetHeaderExtensions();
  ASSERT_TRUE(channel_->SetRecvParameters(recv_params));
  // Only VP8 and H264 become receive codecs; RTX, RED, ULPFEC and the two system FEC types are
  // expected to be folded into each codec's settings.
  ASSERT_EQ(2u, channel_->recv_codecs().size());
  for (const CodecSettings& settings : channel_->recv_codecs()) {
    SCOPED_TRACE(settings.codec.name);
    EXPECT_EQ(fixture.payload_type.at(settings.codec.name), settings.codec.id);
    // at() throws when the fixture has no RTX for this payload type, which fails the test.
    EXPECT_EQ(fixture.rtx_for.at(settings.codec.id), settings.rtx_payload_type);
    // Every receive codec is expected to share the single RED type, its RTX and the ULPFEC type.
    EXPECT_EQ(fixture.payload_type.at("red"), settings.ulpfec.red_payload_type);
    EXPECT_EQ(fixture.rtx_for.at(fixture.payload_type.at("red")),
              settings.ulpfec.red_rtx_payload_type);
    EXPECT_EQ(fixture.payload_type.at("ulpfec"), settings.ulpfec.ulpfec_payload_type);
  }
  EXPECT_EQ(fixture.payload_type.at("rs-fec"), channel_->recv_rsfec_payload_type());
  EXPECT_EQ(fixture.payload_type.at("rq-fec"), channel_->recv_rqfec_payload_type());
  // mid and transport-wide congestion control, the offer's two extmap lines.
  EXPECT_EQ(2u, channel_->recv_rtp_extensions().size());

  VideoSendParameters send_params;
  send_params.codecs = video->GetCodecs();
  send_params.extensions = video->GetHeaderExtensions();
  send_params.mid = "1";
  send_params.rtcp.reduced_size = video->GetRtcpReducedSize();
  ASSERT_TRUE(channel_->SetSendParameters(send_params));
  ASSERT_EQ(2u, channel_->negotiated_codecs().size());
  // VP8, listed first in the offer, is expected as the send codec.
  const CodecSettings& send = *channel_->send_codec();
  EXPECT_EQ(fixture.payload_type.at("VP8"), send.codec.id);
  EXPECT_EQ(fixture.rtx_for.at(send.codec.id), send.rtx_payload_type);
  EXPECT_EQ(fixture.payload_type.at("rs-fec"), send.rsfec_payload_type);
  EXPECT_EQ(fixture.payload_type.at("rq-fec"), send.rqfec_payload_type);
  // Only the offer's H264 fmtp carries packetization-mode, so this checks that the second
  // negotiated codec keeps the parameters read from it.
  EXPECT_EQ("1", channel_->negotiated_codecs()[1].codec.params.at("packetization-mode"));
  // The send side keeps one bandwidth-estimation extension.
  ASSERT_TRUE(channel_->send_rtp_extensions());
  EXPECT_EQ(2u, channel_->send_rtp_extensions()->size());

  // The signalled stream with its RFC 4588 RTX SSRC.
  ASSERT_EQ(1u, video->GetStreams().size());
  ASSERT_TRUE(channel_->AddRecvStream(video->GetStreams()[0]));
  // The stream is keyed by the FID group's first SSRC; 4444 is expected as its RTX SSRC,
  // a=rtcp-rsize gives reduced-size RTCP, and the transport-cc feedback turns on transport_cc.
  const VrtcVideoReceiveStream* stream = channel_->receive_stream(3333);
  ASSERT_NE(nullptr, stream);
  EXPECT_EQ(4444u, stream->config().rtp.rtx_ssrc);
  EXPECT_EQ(vrtc::RtcpMode::kReducedSize, stream->config().rtp.rtcp_mode);
  EXPECT_TRUE(stream->config().rtp.transport_cc);
}

// Records what the channel hands the network.
class RecordingNetwork : public MediaChannel::NetworkInterface {
 public:
  // Copies the bytes into a string so they outlive the call, and keeps capacity and options in
  // matching vectors indexed by send order.
  bool SendPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) override {
    rtp.emplace_back(packet->cdata<char>(), packet->size());
    rtp_capacity.push_back(packet->capacity());
    rtp_options.push_back(options);
    return true;
  }
  bool SendRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) override {
    rtcp.emplace_back(packet->cdata<char>(), packet->size());
    rtcp_options.push_back(options);
    return true;
  }
  // Accepts and ignores every socket option.
  int SetOption(SocketType, rtc::Socket::Option, int) override { return 0; }

  std::vector<std::string> rtp, rtcp;
  std::vector<size_t> rtp_capacity;
  std::vector<rtc::PacketOptions> rtp_options, rtcp_options;
};

// Builds a 12-byte RTP fixed header followed by filler up to `size` bytes, so size must be at
// least 12. Bytes 2 and 3 hold seq and bytes 8 to 11 the SSRC, both big-endian, so 0x11223344 is
// written as 11 22 33 44; bytes 4 to 7 stay zero.
std::vector<uint8_t> RtpPacket(int payload_type, uint16_t seq, uint32_t ssrc, size_t size) {
  std::vector<uint8_t> p(size, 0x5a);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>(payload_type);
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  for (int i = 4; i < 8; ++i) p[i] = 0;
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return p;
}

// An RTCP receiver report without blocks followed by a PLI (RFC 4585).
std::vector<uint8_t> RtcpRrAndPli(uint32_t sender, uint32_t media) {
  std::vector<uint8_t> p = {0x80, 201, 0, 1, 0, 0, 0, 0, 0x81, 206, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  // Writes the sender SSRC big-endian at offsets 4 and 12 and the media SSRC at offset 16; the
  // rest of the table stays as written.
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = static_cast<uint8_t>(sender >> (24 - 8 * i));
    p[12 + i] = static_cast<uint8_t>(sender >> (24 - 8 * i));
    p[16 + i] = static_cast<uint8_t>(media >> (24 - 8 * i));
  }
  return p;
}

TEST_F(VideoSdpTest, SentRtpAndRtcpDecodeInTshark) {
  RecordingNetwork network;
  // Attaches the recorder for the sends below; it is detached again before the checks, as it lives
  // on this function's stack.
  channel_->SetInterface(&network, vrtc::MediaTransportConfig());
  vrtc::PacketOptions options;
  options.packet_kind = vrtc::PacketOptions::kVideo;
  // packet_id and included_in_feedback are checked on the recorded options to show the channel
  // passes them through.
  options.packet_id = 7;
  options.included_in_feedback = true;
  // Payload types 96 (VP8), 97 (its RTX) and 103 (rs-fec); the 3000-byte rs-fec packet is larger
  // than the 2048-byte capacity expected for the first.
  const std::vector<std::pair<int, size_t>> sent = {{96, 1200}, {97, 300}, {103, 3000}};
  // Starting two below the top makes the sequence wrap: 65534, 65535, then uint16_t overflow gives
  // 0.
  uint16_t seq = 65534;
  for (const auto& [pt, size] : sent) {
    std::vector<uint8_t> packet = RtpPacket(pt, seq++, 0x11223344, size);
    ASSERT_TRUE(channel_->SendRtp(packet.data(), packet.size(), options));
  }
  std::vector<uint8_t> rtcp = RtcpRrAndPli(0x11223344, 3333);
  ASSERT_TRUE(channel_->SendRtcp(rtcp.data(), rtcp.size()));
  channel_->SetInterface(nullptr, vrtc::MediaTransportConfig());

  ASSERT_EQ(3u, network.rtp.size());
  // The 1200-byte VP8 packet is expected in a 2048-byte buffer.
  EXPECT_EQ(2048u, network.rtp_capacity[0]);
  EXPECT_GE(network.rtp_capacity[2], 3000u);  // Never cut to the usual capacity.
  EXPECT_EQ(7, network.rtp_options[0].packet_id);
  EXPECT_TRUE(network.rtp_options[0].info_signaled_after_sent.included_in_feedback);
  // SendRtcp gets no options from the test, so the recorded packet_id is expected to be -1 and the
  // packet typed as RTCP.
  EXPECT_EQ(-1, network.rtcp_options[0].packet_id);
  EXPECT_EQ(rtc::kPacketTypeRtcp, network.rtcp_options[0].packet_type);

  const std::string tshark = test::FindTool("tshark");
  // Every check above runs even without tshark; only the decoding below is skipped.
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  test::TempDir dir("norvane_video_rtp");
  // Wraps each recorded RTP payload in UDP from port 40000 to 5004; the filter is in tshark's
  // decode-as form so port 5004 is read as RTP.
  const std::string rtp_pcap = dir.WriteFile("rtp.pcap", test::MakeUdpPcap(network.rtp, 40000, 5004));
  const std::vector<test::TsharkFrame> frames = test::DecodeWithTshark(
      tshark, rtp_pcap, "udp.port==5004,rtp", {"rtp.p_type", "rtp.ssrc", "rtp.seq", "udp.length"});
  ASSERT_EQ(3u, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(std::to_string(sent[i].first), frames[i].Value("rtp.p_type"));
    EXPECT_EQ("0x11223344", frames[i].Value("rtp.ssrc"));
    // The & 0xffff mirrors the wrap: i = 2 gives 65536 & 0xffff = 0.
    EXPECT_EQ(std::to_string((65534 + i) & 0xffff), frames[i].Value("rtp.seq"));
    // udp.length counts the 8-byte UDP header, so the 1200-byte packet reads 1208.
    EXPECT_EQ(std::to_string(sent[i].second + 8), frames[i].Value("udp.length"));
  }
  const std::string rtcp_pcap =
      dir.WriteFile("rtcp.pcap", test::MakeUdpPcap(network.rtcp, 40001, 5005));
  const std::vector<test::TsharkFrame> rtcp_frames = test::DecodeWithTshark(
      tshark, rtcp_pcap, "udp.port==5005,rtcp", {"rtcp.pt", "rtcp.senderssrc", "rtcp.rtpfb.fmt",
                                                 "rtcp.psfb.fmt", "rtcp.mediassrc"});
  ASSERT_EQ(1u, rtcp_frames.size());
  // Both packets go out in one datagram, so a single frame carries both packet types in order.
  EXPECT_EQ((std::vector<std::string>{"201", "206"}), rtcp_frames[0].Values("rtcp.pt"));
  EXPECT_EQ("1", rtcp_frames[0].Value("rtcp.psfb.fmt"));
  // 3333 in hex is 0xd05, the media SSRC passed to RtcpRrAndPli.
  EXPECT_EQ("0x00000d05", rtcp_frames[0].Value("rtcp.mediassrc"));
}

}  // namespace
}  // namespace rtcmedia
