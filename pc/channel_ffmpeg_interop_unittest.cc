// Voice and video channels against an outside RTP stack: ffmpeg's own opus
// and VP8 packetizers send over loopback UDP into a plain RtpTransport that
// both channels share, and what the channels send out is decoded by tshark.

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "media/sctp/fake_packet_transport_for_testing.h"
#include "pc/channel.h"
#include "pc/channel_fakes_for_testing.h"
#include "pc/channel_test_support.h"
#include "pc/rtp_transport.h"
#include "test/child_process.h"
#include "test/pcap_tshark.h"
#include "test/scripted_udp_server.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace rtcmedia {
namespace {

using ::testing::SizeIs;
using vrtc::RtpTransceiverDirection;

// ffmpeg is told to send under these SSRCs and payload types, and the local channels send under
// the two local SSRCs. Every check below tells packets apart by these values alone.
constexpr uint32_t kFfmpegAudioSsrc = 1111;
constexpr uint32_t kFfmpegVideoSsrc = 2222;
constexpr uint8_t kOpusPayloadType = 111;
constexpr uint8_t kVp8PayloadType = 96;
constexpr uint32_t kLocalAudioSsrc = 3333;
constexpr uint32_t kLocalVideoSsrc = 4444;

// Reads bytes 8 to 11 of the RTP fixed header as a big-endian SSRC, so the packet must hold at
// least 12 bytes; the test checks that before calling. For example, 1111 is 0x457, carried as the
// bytes 00 00 04 57.
uint32_t SsrcOf(const std::string& packet) {
  return static_cast<uint32_t>(static_cast<uint8_t>(packet[8])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(packet[9])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(packet[10])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(packet[11]));
}
// Masks off the marker bit in the top bit of byte 1. A VP8 packet that ends a frame carries 0xE0
// there, which gives 0x60, or 96.
uint8_t PayloadTypeOf(const std::string& packet) { return static_cast<uint8_t>(packet[1]) & 0x7f; }

// `packet` as this side would send it: its own SSRC and sequence number, the
// rest (payload type, timestamp, payload) as ffmpeg built it.
std::string Restamped(std::string packet, uint32_t ssrc, uint16_t seq) {
  // `packet` is taken by value, so the caller's copy keeps ffmpeg's header. The sequence number
  // goes big-endian into bytes 2 and 3: 65530 becomes 0xFF 0xFA.
  packet[2] = static_cast<char>(seq >> 8);
  packet[3] = static_cast<char>(seq);
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
  return packet;
}

// The bytes are promoted to int before the shift, so the high byte is not lost before the
// narrowing cast.
uint16_t SeqOf(const std::string& packet) {
  return static_cast<uint16_t>(static_cast<uint8_t>(packet[2]) << 8 |
                               static_cast<uint8_t>(packet[3]));
}

// Keeps only the raw bytes of each record, so what a channel received can be compared directly
// with what ffmpeg sent.
std::vector<std::string> BytesOf(const std::vector<ReceivedPacketRecord>& records) {
  std::vector<std::string> bytes;
  for (const ReceivedPacketRecord& record : records) bytes.push_back(record.bytes);
  return bytes;
}

// Short readable names of packets, so that a mismatch prints what went where
// rather than kilobytes of payload.
std::vector<std::string> Labels(const std::vector<std::string>& packets) {
  std::vector<std::string> labels;
  for (const std::string& packet : packets) {
    labels.push_back("ssrc " + std::to_string(SsrcOf(packet)) + " pt " +
                     std::to_string(PayloadTypeOf(packet)) + " seq " +
                     std::to_string(SeqOf(packet)) + " size " + std::to_string(packet.size()));
  }
  return labels;
}

// -re paces the generated lavfi sources at their native rate, so each one-second source takes
// about a second of wall time. Both commands target the same RTP port, so a single socket collects
// both streams, and they are split later by SSRC. The 15 fps, one-second test source gives the 15
// VP8 frames the test expects.
std::vector<std::string> FfmpegRtpCommand(const std::string& ffmpeg, bool video, uint16_t port,
                                          uint16_t rtcp_port) {
  std::vector<std::string> argv = {ffmpeg,     "-hide_banner", "-loglevel", "error",
                                   "-nostdin", "-re",          "-f",        "lavfi"};
  if (video) {
    argv.insert(argv.end(),
                {"-i", "testsrc=size=160x120:rate=15:duration=1", "-c:v", "libvpx", "-deadline",
                 "realtime", "-payload_type", std::to_string(kVp8PayloadType), "-ssrc",
                 std::to_string(kFfmpegVideoSsrc)});
  } else {
    argv.insert(argv.end(), {"-i", "sine=frequency=440:duration=1", "-ar", "48000", "-c:a",
                             "libopus", "-payload_type", std::to_string(kOpusPayloadType), "-ssrc",
                             std::to_string(kFfmpegAudioSsrc)});
  }
  // RTCP goes to a socket of its own that nobody reads, so that only RTP
  // reaches the channels.
  argv.insert(argv.end(), {"-f", "rtp",
                           "rtp://127.0.0.1:" + std::to_string(port) +
                               "?rtcpport=" + std::to_string(rtcp_port)});
  return argv;
}

class ChannelFfmpegInteropTest : public ::testing::Test {
 protected:
  // The RtpTransport is built and attached on the network thread. The fake packet transport is
  // marked writable so that the channels' sends reach it.
  ChannelFfmpegInteropTest() : packet_transport_("ffmpeg-bridge") {
    threads_.OnNetwork([&] {
      rtp_transport_ = std::make_unique<vrtc::RtpTransport>(/*rtcp_mux_enabled=*/true);
      rtp_transport_->AttachRtpPacketTransport(&packet_transport_);
      packet_transport_.SetWritable(true);
    });
  }
  // The channels go first because they were built over rtp_transport_. The transport is then reset
  // on the network thread, where it was created.
  ~ChannelFfmpegInteropTest() override {
    threads_.Destroy(std::move(voice_));
    threads_.Destroy(std::move(video_));
    threads_.OnNetwork([&] { rtp_transport_.reset(); });
  }

  // The casts assume that the ChannelThreads helpers give each channel a fake media channel;
  // received_packets and SendRtpForTesting depend on that.
  FakeVoiceMediaChannel* voice_media() {
    return static_cast<FakeVoiceMediaChannel*>(voice_->media_channel());
  }
  FakeVideoMediaChannel* video_media() {
    return static_cast<FakeVideoMediaChannel*>(video_->media_channel());
  }

  // Voice signals ffmpeg's audio SSRC; video signals no remote SSRC, so its
  // packets are claimed by payload type alone.
  void NegotiateChannels() {
    // Both channels share one RtpTransport, so incoming packets are split between them only by the
    // negotiated SSRCs and payload types.
    voice_ = threads_.MakeVoiceChannel(rtp_transport_.get(), "audio", false);
    video_ = threads_.MakeVideoChannel(rtp_transport_.get(), "video", false);
    StreamParams remote_audio;
    remote_audio.ssrcs = {kFfmpegAudioSsrc};
    remote_audio.cname = "ffmpeg";
    StreamParams local_audio;
    local_audio.ssrcs = {kLocalAudioSsrc};
    local_audio.cname = "local";
    // Copying local_audio keeps its cname, and only the SSRC is replaced.
    StreamParams local_video = local_audio;
    local_video.ssrcs = {kLocalVideoSsrc};

    AudioContentDescription audio_local, audio_remote;
    for (AudioContentDescription* audio : {&audio_local, &audio_remote}) {
      audio->SetCodecs(FakeAudioCodecs());
      audio->SetDirection(RtpTransceiverDirection::kSendRecv);
    }
    audio_local.AddStream(local_audio);
    audio_remote.AddStream(remote_audio);
    VideoContentDescription video_local, video_remote;
    for (VideoContentDescription* video : {&video_local, &video_remote}) {
      video->SetCodecs({VideoCodec(kVp8PayloadType, "VP8")});
      video->SetDirection(RtpTransceiverDirection::kSendRecv);
    }
    video_local.AddStream(local_video);
    std::string error;
    // Each channel gets a local offer followed by a remote answer, both sendrecv. The ASSERTs end
    // only this helper, which is why the test checks HasFatalFailure afterwards.
    ASSERT_TRUE(voice_->SetLocalContent(&audio_local, vrtc::SdpType::kOffer, &error)) << error;
    ASSERT_TRUE(voice_->SetRemoteContent(&audio_remote, vrtc::SdpType::kAnswer, &error)) << error;
    ASSERT_TRUE(video_->SetLocalContent(&video_local, vrtc::SdpType::kOffer, &error)) << error;
    ASSERT_TRUE(video_->SetRemoteContent(&video_remote, vrtc::SdpType::kAnswer, &error)) << error;
    voice_->Enable(true);
    video_->Enable(true);
    // Lets the enabling and content changes finish on the worker and network threads before any
    // packet arrives.
    threads_.Flush();
  }

  test::ChannelThreads threads_;
  FakePacketTransportForTesting packet_transport_;
  std::unique_ptr<vrtc::RtpTransport> rtp_transport_;
  std::unique_ptr<VoiceChannel> voice_;
  std::unique_ptr<VideoChannel> video_;
};

TEST_F(ChannelFfmpegInteropTest, FfmpegStreamsReachTheirChannelsAndTsharkReadsWhatTheySend) {
  const std::string ffmpeg = ::test::FindTool("ffmpeg");
  if (ffmpeg.empty())
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  const std::string tshark = ::test::FindTool("tshark");
  if (tshark.empty())
    NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  NegotiateChannels();
  // An ASSERT that fails inside NegotiateChannels returns only from that helper, so the test must
  // stop here itself.
  if (HasFatalFailure()) return;

  ::test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  ::test::ScriptedUdpServer rtp_socket, rtcp_socket;
  ASSERT_TRUE(rtp_socket.ok() && rtcp_socket.ok());
  ::test::ChildProcess audio_sender(
      dir.path() + "/audio.log",
      FfmpegRtpCommand(ffmpeg, false, rtp_socket.port(), rtcp_socket.port()));
  ::test::ChildProcess video_sender(
      dir.path() + "/video.log",
      FfmpegRtpCommand(ffmpeg, true, rtp_socket.port(), rtcp_socket.port()));
  ASSERT_TRUE(audio_sender.started() && video_sender.started());

  // Loopback delivers each datagram while sendto runs, so once both senders
  // have exited one more empty read means everything has been read.
  bool senders_done = false;
  // Each poll drains the socket with 5 ms reads. The poll that first sees both senders exited only
  // sets senders_done and returns false. The next poll drains whatever is left and then returns
  // true, so the last datagrams are never missed.
  ASSERT_TRUE(::test::WaitUntil(
      [&] {
        while (!rtp_socket.Receive(/*timeout_ms=*/5).empty()) {
        }
        if (senders_done) return true;
        senders_done = audio_sender.Exited() && video_sender.Exited();
        return false;
      },
      ::test::kLongWaitMs))
      << audio_sender.Output() << video_sender.Output();

  std::map<uint32_t, std::vector<std::string>> sent_by_ffmpeg;
  for (const std::string& packet : rtp_socket.received()) {
    // Guarantees the 12 header bytes that SsrcOf, PayloadTypeOf and SeqOf read.
    ASSERT_GE(packet.size(), 12u);
    sent_by_ffmpeg[SsrcOf(packet)].push_back(packet);
  }
  // operator[] inserts an empty vector for an SSRC that never arrived, and the size checks below
  // then catch it. After that, SizeIs(2) catches any SSRC beyond the two expected.
  const std::vector<std::string>& audio = sent_by_ffmpeg[kFfmpegAudioSsrc];
  const std::vector<std::string>& video = sent_by_ffmpeg[kFfmpegVideoSsrc];
  // One second: 50 opus frames of 20 ms, 15 VP8 frames of a packet or more.
  EXPECT_GE(audio.size(), 45u) << audio_sender.Output();
  EXPECT_GE(video.size(), 15u) << video_sender.Output();
  EXPECT_THAT(sent_by_ffmpeg, SizeIs(2));
  for (const std::string& packet : audio) EXPECT_EQ(PayloadTypeOf(packet), kOpusPayloadType);
  for (const std::string& packet : video) EXPECT_EQ(PayloadTypeOf(packet), kVp8PayloadType);

  // Packets are replayed in arrival order, each on the network thread, as if they came off the
  // wire. The Flush below lets any delivery queued for the worker thread finish before the fakes
  // are read.
  for (const std::string& packet : rtp_socket.received()) {
    threads_.OnNetwork([&] { packet_transport_.Receive(packet); });
  }
  threads_.Flush();
  // Each reaches its own channel whole and in order, and no other.
  const std::vector<std::string> voice_got = BytesOf(voice_media()->received_packets());
  const std::vector<std::string> video_got = BytesOf(video_media()->received_packets());
  // The label comparison comes first, so that a mismatch prints packet summaries. The byte
  // comparison then catches payload differences that labels cannot show.
  EXPECT_EQ(Labels(voice_got), Labels(audio));
  EXPECT_TRUE(voice_got == audio) << "the voice channel got other bytes than ffmpeg sent";
  EXPECT_EQ(Labels(video_got), Labels(video));
  EXPECT_TRUE(video_got == video) << "the video channel got other bytes than ffmpeg sent";

  // The channels send ffmpeg's payloads under their own SSRCs; the sequence
  // numbers start just below the wrap.
  constexpr uint16_t kFirstSeq = 65530;
  std::vector<std::string> expected_out;
  for (size_t i = 0; i < audio.size(); ++i) {
    const std::string packet =
        Restamped(audio[i], kLocalAudioSsrc, static_cast<uint16_t>(kFirstSeq + i));
    // Every audio packet is sent before any video packet, and expected_out is built in the same
    // order. The comparison below therefore also requires the transport to record sends in the
    // order they were made.
    EXPECT_TRUE(
        voice_media()->SendRtpForTesting(rtc::CopyOnWriteBuffer(packet.data(), packet.size())));
    expected_out.push_back(packet);
  }
  for (size_t i = 0; i < video.size(); ++i) {
    const std::string packet =
        Restamped(video[i], kLocalVideoSsrc, static_cast<uint16_t>(kFirstSeq + i));
    EXPECT_TRUE(
        video_media()->SendRtpForTesting(rtc::CopyOnWriteBuffer(packet.data(), packet.size())));
    expected_out.push_back(packet);
  }
  threads_.Flush();
  // sent() is read on the network thread, where the packet transport is used.
  const std::vector<std::string> sent =
      threads_.OnNetwork([&] { return packet_transport_.sent(); });
  ASSERT_EQ(Labels(sent), Labels(expected_out));
  ASSERT_TRUE(sent == expected_out) << "the channels sent other bytes than they were given";

  // Each sent packet is wrapped in UDP from port 40000 to 5004. The decode-as rule
  // "udp.port==5004,rtp" makes tshark dissect those datagrams as RTP.
  constexpr uint16_t kPort = 5004;
  const std::string pcap = dir.WriteFile("channels.pcap", ::test::MakeUdpPcap(sent, 40000, kPort));
  ASSERT_FALSE(pcap.empty());
  const std::vector<::test::TsharkFrame> frames =
      ::test::DecodeWithTshark(tshark, pcap, "udp.port==" + std::to_string(kPort) + ",rtp",
                               {"rtp.ssrc", "rtp.p_type", "rtp.seq"});
  ASSERT_EQ(frames.size(), expected_out.size());
  // These are per-SSRC expected sequence numbers. Since they are uint16_t, the post-increment
  // wraps from 65535 to 0, just as Restamped's cast does.
  std::map<uint32_t, uint16_t> next_seq = {{kLocalAudioSsrc, kFirstSeq},
                                           {kLocalVideoSsrc, kFirstSeq}};
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const uint32_t ssrc = SsrcOf(expected_out[i]);
    // Base 0 lets stoul read the SSRC field whether tshark prints it in hex with a 0x prefix or in
    // decimal.
    EXPECT_EQ(std::stoul(frames[i].Value("rtp.ssrc"), nullptr, 0), ssrc);
    // The payload type is picked from the SSRC, because each local SSRC carries only one codec.
    EXPECT_EQ(frames[i].Value("rtp.p_type"),
              std::to_string(ssrc == kLocalAudioSsrc ? kOpusPayloadType : kVp8PayloadType));
    EXPECT_EQ(frames[i].Value("rtp.seq"), std::to_string(next_seq[ssrc]++));
  }
}

}  // namespace
}  // namespace rtcmedia
