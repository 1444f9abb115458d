// SRTP and SRTCP exchanged with ffmpeg, whose SRTP code is its own, in both
// directions; tshark dissects what the sessions unprotect.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pc/srtp_session.h"
#include "rtc_base/base64.h"
#include "rtc_base/srtp_crypto_suites.h"
#include "test/child_process.h"
#include "test/pcap_tshark.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

// A non-blocking UDP socket bound to a kernel-chosen loopback port, used both to receive from
// ffmpeg and to send to it.
class UdpSocket {
 public:
  UdpSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in addr lets the kernel pick a port; getsockname then reads the chosen port back.
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // A 1 MiB receive buffer holds what arrives between Drain polls.
    int size = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    // Non-blocking, so Drain's recv returns instead of waiting once the queue is empty.
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~UdpSocket() { close(fd_); }
  uint16_t port() const { return port_; }
  // Every datagram that is waiting.
  void Drain(std::vector<std::string>* out) {
    char buf[2048];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      // Zero or a negative result (nothing waiting, or an error) ends the drain. Each datagram of
      // up to 2048 bytes becomes one string.
      if (n <= 0) return;
      out->emplace_back(buf, n);
    }
  }
  void SendTo(uint16_t port, const uint8_t* data, size_t len) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    sendto(fd_, data, len, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The whole file, read as bytes.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True once some process has a UDP socket bound to `port` on this host.
bool UdpPortBound(uint16_t port) {
  char hex[8];
  // /proc/net/udp prints local ports as four uppercase hex digits after a colon; port 5004, for
  // example, becomes ":138C ". The trailing space limits the match to a whole field.
  snprintf(hex, sizeof(hex), ":%04X ", port);
  return ReadFile("/proc/net/udp").find(hex) != std::string::npos;
}

// One SDES suite: the session's suite id, the name ffmpeg and SDP use for it, and the expected RTP
// tag length in bytes.
struct InteropCase {
  int suite;
  const char* name;
  int rtp_tag;
};

class SrtpSessionFfmpegTest : public ::testing::TestWithParam<InteropCase> {
 protected:
  void SetUp() override {
    ffmpeg_ = test::FindTool("ffmpeg");
    if (ffmpeg_.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
    ASSERT_TRUE(dir_.ok());
    // 30 bytes: a 16-byte master key followed by a 14-byte salt, as both suites need. The same
    // bytes go to the session raw and to ffmpeg as base64.
    key_.resize(30);
    for (size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<char>(0x31 + 5 * i);
    key_b64_ = rtc::Base64Encode(key_);
  }

  std::string ffmpeg_;
  test::TempDir dir_;
  std::string key_;
  std::string key_b64_;
};

TEST_P(SrtpSessionFfmpegTest, UnprotectsWhatFfmpegSends) {
  const InteropCase c = GetParam();
  const std::string reference = dir_.path() + "/reference.ulaw";
  // The same one-second 440 Hz tone, as 8 kHz mono mu-law, that the SRTP sender below produces.
  // The concatenated RTP payloads must equal this raw reference byte for byte.
  const std::string source = " -f lavfi -i sine=frequency=440:duration=1 -c:a pcm_mulaw -ar 8000 -ac 1";
  ASSERT_EQ(0, test::RunCommand(ffmpeg_ + " -hide_banner -loglevel error" + source +
                                " -f mulaw -y " + test::ShellQuoted(reference))
                   .exit_status);
  UdpSocket rtp;
  UdpSocket rtcp;
  // ffmpeg sends SRTP to the first socket and SRTCP to the second.
  const std::string url = "srtp://127.0.0.1:" + std::to_string(rtp.port()) +
                          "?rtcpport=" + std::to_string(rtcp.port());
  std::vector<std::string> rtp_packets;
  std::vector<std::string> rtcp_packets;
  test::ChildProcess sender(dir_.path() + "/sender.log",
                            {ffmpeg_, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=1", "-c:a", "pcm_mulaw", "-ar", "8000",
                             "-ac", "1", "-f", "rtp", "-srtp_out_suite", c.name,
                             "-srtp_out_params", key_b64_, url});
  ASSERT_TRUE(sender.started());
  // Draining while the sender runs keeps the socket buffers from filling. The drains after it
  // exits pick up datagrams that arrived after the last poll.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        rtp.Drain(&rtp_packets);
        rtcp.Drain(&rtcp_packets);
        return sender.Exited();
      },
      test::kLongWaitMs))
      << sender.Output();
  rtp.Drain(&rtp_packets);
  rtcp.Drain(&rtcp_packets);
  ASSERT_FALSE(rtp_packets.empty()) << sender.Output();
  ASSERT_FALSE(rtcp_packets.empty()) << sender.Output();

  SrtpSession session;
  // Same key and suite as the sender, for any inbound SSRC.
  ASSERT_TRUE(session.SetRecvKey(c.suite, reinterpret_cast<const uint8_t*>(key_.data()),
                                 key_.size(), {}));
  std::string payload;
  std::vector<std::string> plain;
  for (std::string& packet : rtp_packets) {
    int len = 0;
    ASSERT_TRUE(session.UnprotectRtp(&packet[0], static_cast<int>(packet.size()), &len));
    packet.resize(len);
    // Dropping 12 bytes assumes ffmpeg's RTP header has no CSRCs and no extension.
    payload += packet.substr(12);
    plain.push_back(packet);
  }
  EXPECT_EQ(ReadFile(reference), payload);
  for (std::string& packet : rtcp_packets) {
    if (c.suite == rtc::kSrtpAes128CmSha1_32) {
      // ffmpeg tags SRTCP with 4 bytes under this suite as well; RFC 4568
      // (6.2.3) and RFC 5764 keep the 80-bit tag for SRTCP, as the session
      // does, so the two cannot agree on SRTCP here. A sender report
      // without blocks is 28 bytes, plus the 4-byte index and ffmpeg's tag.
      EXPECT_EQ(28u + 4 + 4, packet.size());
      continue;
    }
    int len = 0;
    ASSERT_TRUE(session.UnprotectRtcp(&packet[0], static_cast<int>(packet.size()), &len));
    packet.resize(len);
    EXPECT_EQ(200, static_cast<uint8_t>(packet[1]));  // sender report
    // Bytes 4 to 7 of a sender report hold the sender's SSRC, which must match the RTP SSRC at
    // bytes 8 to 11.
    EXPECT_EQ(plain[0].substr(8, 4), packet.substr(4, 4));
  }

  // tshark reads the unprotected packets as RTP and RTCP.
  const std::string tshark = test::FindTool("tshark");
  // tshark is optional; without it the test ends after the byte checks.
  if (tshark.empty()) return;
  const std::string rtp_pcap = dir_.path() + "/rtp.pcap";
  // The unprotected packets are wrapped in UDP from port 40000 to 5004, so the display filter can
  // force RTP decoding.
  std::ofstream(rtp_pcap, std::ios::binary) << test::MakeUdpPcap(plain, 40000, 5004);
  auto frames = test::DecodeWithTshark(tshark, rtp_pcap, "udp.port==5004,rtp",
                                       {"rtp.p_type", "rtp.seq", "rtp.ssrc"});
  ASSERT_EQ(plain.size(), frames.size());
  // Payload type 0 is PCMU, the mu-law codec ffmpeg was asked for.
  EXPECT_EQ("0", frames[0].Value("rtp.p_type"));
  const std::string rtcp_pcap = dir_.path() + "/rtcp.pcap";
  std::ofstream(rtcp_pcap, std::ios::binary) << test::MakeUdpPcap(rtcp_packets, 40001, 5005);
  frames = test::DecodeWithTshark(tshark, rtcp_pcap, "udp.port==5005,rtcp", {"rtcp.pt"});
  // Under this suite the RTCP packets were never unprotected, so tshark's reading of them is not
  // checked.
  if (c.suite == rtc::kSrtpAes128CmSha1_32) return;
  ASSERT_EQ(rtcp_packets.size(), frames.size());
  EXPECT_EQ("200", frames[0].Value("rtcp.pt"));
}

TEST_P(SrtpSessionFfmpegTest, FfmpegUnprotectsWhatTheSessionSends) {
  const InteropCase c = GetParam();
  uint16_t port = 0;
  {
    // The probe only finds a free port. It is closed at the end of the block so ffmpeg can bind
    // that port.
    UdpSocket probe;
    port = probe.port();
  }
  // An SDP offer for one PCMU stream on that port, with an SDES crypto line carrying the suite
  // name and the base64 key.
  const std::string sdp =
      "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio " + std::to_string(port) + " RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
      "a=crypto:1 " + std::string(c.name) + " inline:" + key_b64_ + "\r\n";
  const std::string sdp_path = dir_.WriteFile("in.sdp", sdp);
  const std::string out = dir_.path() + "/out.ulaw";
  constexpr int kPackets = 80;
  constexpr int kFrames = 50;
  // ffmpeg stops after 50 audio frames and copies the payload without transcoding.
  test::ChildProcess receiver(dir_.path() + "/receiver.log",
                              {ffmpeg_, "-hide_banner", "-loglevel", "error",
                               "-protocol_whitelist", "file,udp,rtp,srtp", "-i", sdp_path,
                               "-frames:a", std::to_string(kFrames), "-c:a", "copy", "-f",
                               "mulaw", "-y", out});
  ASSERT_TRUE(receiver.started());
  // Packets sent before ffmpeg binds the port would be lost, so sending waits until the port shows
  // as bound.
  ASSERT_TRUE(test::WaitUntil([&] { return UdpPortBound(port); }, test::kLongWaitMs))
      << receiver.Output();

  SrtpSession session;
  ASSERT_TRUE(session.SetSendKey(c.suite, reinterpret_cast<const uint8_t*>(key_.data()),
                                 key_.size(), {}));
  UdpSocket sender;
  std::string sent_payload;
  // Sends up to 80 packets, and stops early once ffmpeg has exited after its 50 frames.
  for (int i = 0; i < kPackets && !receiver.Exited(); ++i) {
    // Starting 16 below the wrap, sequence 0xffff comes at i = 15 and 0x0000 at i = 16. Both sides
    // must then advance the rollover counter alike to agree on the later packets.
    const uint16_t seq = static_cast<uint16_t>(0xfff0 + i);  // wraps past 0xffff
    // 160 samples per packet at 8 kHz, so each packet covers 20 ms.
    const uint32_t ts = 160u * i;
    std::vector<uint8_t> packet = {0x80, 0x00, static_cast<uint8_t>(seq >> 8),
                                   static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24),
                                   static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 8),
                                   static_cast<uint8_t>(ts), 0x11, 0x22, 0x33, 0x44};
    for (int j = 0; j < 160; ++j) packet.push_back(static_cast<uint8_t>((i * 13 + j) | 0x80));
    sent_payload.append(packet.begin() + 12, packet.end());
    // The 16 spare bytes cover the longest tag; 172 is the 12-byte header plus 160 payload bytes.
    packet.resize(packet.size() + 16);
    int len = 0;
    ASSERT_TRUE(session.ProtectRtp(packet.data(), 172, static_cast<int>(packet.size()), &len));
    EXPECT_EQ(172 + c.rtp_tag, len);
    sender.SendTo(port, packet.data(), len);
    // Spreads the packets over at least 400 ms instead of one burst.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(test::WaitUntil([&] { return receiver.Exited(); }, test::kLongWaitMs))
      << receiver.Output();
  const std::string received = ReadFile(out);
  // 50 frames of 160 bytes make 8000 bytes, one frame per packet payload.
  ASSERT_EQ(static_cast<size_t>(kFrames * 160), received.size()) << receiver.Output();
  // ffmpeg must have written the first 50 payloads, in order.
  EXPECT_EQ(sent_payload.substr(0, received.size()), received);
}

INSTANTIATE_TEST_SUITE_P(Suites, SrtpSessionFfmpegTest,
                         ::testing::Values(InteropCase{rtc::kSrtpAes128CmSha1_80,
                                                       "AES_CM_128_HMAC_SHA1_80", 10},
                                           InteropCase{rtc::kSrtpAes128CmSha1_32,
                                                       "AES_CM_128_HMAC_SHA1_32", 4}),
                         [](const ::testing::TestParamInfo<InteropCase>& info) {
                           // Test names carry the suite id, for example Suite1.
                           return "Suite" + std::to_string(info.param.suite);
                         });

}  // namespace
}  // namespace rtcmedia
