// The RTP data channel: codec and bandwidth settings, the packet it writes
// (checked against tshark's RTP dissector), the rate limit, and every reason
// a received packet is dropped.
#include "media/base/rtp_data_engine.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/base/rtp_utils.h"
#include "media/base/test/recording_network_interface.h"
#include "test/pcap_tshark.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

using test::RecordingNetworkInterface;

// Warnings print this value in decimal as 168496141.
constexpr uint32_t kSsrc = 0x0A0B0C0D;
// tshark is told to decode UDP on this port as RTP.
constexpr uint16_t kRtpPort = 5004;

// The data is copied into a string because the signal's pointer refers into a packet buffer that
// is gone once OnPacketReceived returns.
struct Received {
  ReceiveDataParams params;
  std::string data;
};

class Receiver : public sigslot::has_slots<> {
 public:
  void OnDataReceived(const ReceiveDataParams& params, const char* data, size_t len) {
    received.push_back({params, std::string(data, len)});
  }
  std::vector<Received> received;
};

// Public, so the case tables' set-up steps can reach it.
class RtpDataMediaChannelTest : public ::testing::Test {
 public:
  // The injected clock reads now_us_, so tests move time by plain assignment. The clock starts at
  // 10 s.
  RtpDataMediaChannelTest()
      : channel_(std::make_unique<RtpDataMediaChannel>(MediaConfig(),
                                                       [this] { return now_us_; })) {
    channel_->SetInterface(&network_, vrtc::MediaTransportConfig());
    channel_->SignalDataReceived.connect(&receiver_, &Receiver::OnDataReceived);
  }

  // Sending set up the usual way: the data codec, one stream, sending on.
  void SetUpSending() {
    DataSendParameters params;
    // The engine's list, holding the single codec 109 "vrtc-data".
    params.codecs = RtpDataEngine().data_codecs();
    ASSERT_TRUE(channel_->SetSendParameters(params));
    StreamParams stream;
    stream.id = "data";
    stream.ssrcs = {kSsrc};
    ASSERT_TRUE(channel_->AddSendStream(stream));
    ASSERT_TRUE(channel_->SetSend(true));
  }

  void SetUpReceiving() {
    DataRecvParameters params;
    params.codecs = RtpDataEngine().data_codecs();
    ASSERT_TRUE(channel_->SetRecvParameters(params));
    StreamParams stream;
    stream.id = "remote";
    stream.ssrcs = {kSsrc};
    ASSERT_TRUE(channel_->AddRecvStream(stream));
    ASSERT_TRUE(channel_->SetReceive(true));
  }

  // Sends on kSsrc. `result` is optional, and a local value absorbs it when it is not given.
  bool Send(const std::string& text, SendDataResult* result = nullptr) {
    SendDataParams params;
    params.sid = kSsrc;
    SendDataResult ignored;
    return channel_->SendData(params, rtc::CopyOnWriteBuffer(text), result ? result : &ignored);
  }

  // Builds a 12-byte RTP header, 4 zero reserved bytes and the text, with sequence number 7 and
  // timestamp 9000, so receive tests can check those values.
  static rtc::CopyOnWriteBuffer DataPacket(uint32_t ssrc, int payload_type, const std::string& text) {
    std::string bytes(12 + 4, '\0');
    RtpHeader header;
    header.payload_type = payload_type;
    header.seq_num = 7;
    header.timestamp = 9000;
    header.ssrc = ssrc;
    SetRtpHeader(&bytes[0], bytes.size(), header);
    return rtc::CopyOnWriteBuffer(bytes + text);
  }

  int64_t now_us_ = 10000000;
  RecordingNetworkInterface network_;
  Receiver receiver_;
  std::unique_ptr<RtpDataMediaChannel> channel_;
};

TEST(RtpDataEngineTest, OffersTheDataCodecAndNewChannels) {
  RtpDataEngine engine;
  ASSERT_EQ(1u, engine.data_codecs().size());
  EXPECT_EQ(109, engine.data_codecs()[0].id);
  EXPECT_EQ("vrtc-data", engine.data_codecs()[0].name);
  std::unique_ptr<DataMediaChannel> channel(engine.CreateChannel(MediaConfig()));
  ASSERT_TRUE(channel);
  EXPECT_EQ(MEDIA_TYPE_DATA, channel->media_type());
}

TEST_F(RtpDataMediaChannelTest, StartsIdleWithAf41AndTheDefaultRate) {
  EXPECT_FALSE(channel_->sending());
  EXPECT_FALSE(channel_->receiving());
  EXPECT_EQ(34, channel_->preferred_dscp());
  // 30720 bps / 8 = 3840 bytes per second.
  EXPECT_EQ(3840u, channel_->max_bytes_per_second());
}

// The send side needs one known codec among unknown ones, while the receive side rejects any
// unknown entry.
TEST_F(RtpDataMediaChannelTest, CodecLists) {
  DataSendParameters send;
  send.codecs = {RtpDataCodec(110, "foo"), RtpDataCodec(109, "vrtc-data")};
  EXPECT_TRUE(channel_->SetSendParameters(send));
  send.codecs = {RtpDataCodec(110, "foo")};
  {
    ::test::ScopedLogCapture log(rtc::LS_WARNING);
    EXPECT_FALSE(channel_->SetSendParameters(send));
    EXPECT_TRUE(log.Contains("Failed to SetSendCodecs because there is no known codec."));
  }
  DataRecvParameters recv;
  recv.codecs = {RtpDataCodec(110, "foo"), RtpDataCodec(109, "vrtc-data")};
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_FALSE(channel_->SetRecvParameters(recv));
  EXPECT_TRUE(log.Contains("Failed to SetRecvCodecs because of unknown codec: RtpDataCodec[110:foo]"));
  recv.codecs = {RtpDataCodec(109, "vrtc-data")};
  EXPECT_TRUE(channel_->SetRecvParameters(recv));
}

TEST_F(RtpDataMediaChannelTest, BandwidthSetsTheBytesPerSecond) {
  struct Case {
    int bps;
    size_t bytes;
  };
  // 0 and -5 fall back to 30720 bps, giving 3840 bytes, and 64000 / 8 = 8000.
  for (const Case& c : {Case{0, 3840}, Case{-5, 3840}, Case{64000, 8000}, Case{30720, 3840}}) {
    DataSendParameters send;
    send.codecs = {RtpDataCodec(109, "vrtc-data")};
    send.max_bandwidth_bps = c.bps;
    ASSERT_TRUE(channel_->SetSendParameters(send));
    EXPECT_EQ(c.bytes, channel_->max_bytes_per_second()) << c.bps;
  }
}

TEST_F(RtpDataMediaChannelTest, WritesHeaderReservedBytesAndText) {
  SetUpSending();
  SendDataResult result = SDR_BLOCK;
  ASSERT_TRUE(Send("hello", &result));
  EXPECT_EQ(SDR_SUCCESS, result);
  ASSERT_EQ(1u, network_.rtp_packets().size());
  const std::string& packet = network_.rtp_packets()[0];
  // 12 header bytes, 4 reserved bytes and 5 bytes of text make 21.
  ASSERT_EQ(12u + 4u + 5u, packet.size());
  RtpHeader header;
  ASSERT_TRUE(GetRtpHeader(packet.data(), packet.size(), &header));
  EXPECT_EQ(109, header.payload_type);
  EXPECT_EQ(kSsrc, header.ssrc);
  EXPECT_EQ(std::string(4, '\0'), packet.substr(12, 4));
  EXPECT_EQ("hello", packet.substr(16));
  // The channel prefers DSCP 34 but sends with default PacketOptions, which carry -1.
  EXPECT_EQ(-1, network_.rtp_options()[0].dscp);

  // The next packet follows in sequence; the timestamp moves at 90 kHz.
  now_us_ += 500000;
  ASSERT_TRUE(Send("again"));
  RtpHeader next;
  ASSERT_TRUE(GetRtpHeader(network_.rtp_packets()[1].data(), network_.rtp_packets()[1].size(),
                           &next));
  // Masked because the sequence number wraps at 16 bits.
  EXPECT_EQ((header.seq_num + 1) & 0xFFFF, next.seq_num);
  EXPECT_EQ(header.timestamp + 45000u, next.timestamp);
}

// A day of uptime is far past 2^32 ticks of the 90 kHz clock: the
// timestamp wraps instead of converting an out-of-range value.
TEST_F(RtpDataMediaChannelTest, TimestampWrapsAfterLongUptime) {
  SetUpSending();
  // 86400 s * 90000 = 7776000000 ticks, beyond 2^32. The difference taken modulo 2^32 is still
  // 90000 per second.
  now_us_ = int64_t{86400} * 1000000;
  ASSERT_TRUE(Send("a"));
  now_us_ += 1000000;
  ASSERT_TRUE(Send("b"));
  RtpHeader first, second;
  // Only the fixed 12-byte header is parsed.
  ASSERT_TRUE(GetRtpHeader(network_.rtp_packets()[0].data(), 12, &first));
  ASSERT_TRUE(GetRtpHeader(network_.rtp_packets()[1].data(), 12, &second));
  EXPECT_EQ(90000u, second.timestamp - first.timestamp);
}

// tshark's RTP dissector reads what the channel wrote: the data payload
// type, sequence number, timestamp and SSRC, then the 4 zero bytes and the
// text as payload.
TEST_F(RtpDataMediaChannelTest, PacketDecodesInTshark) {
  const std::string tshark = ::test::FindTool("tshark");
  // Skips rather than fails when the tool is absent.
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  ::test::TempDir dir("rtp_data_tshark");
  ASSERT_TRUE(dir.ok());
  SetUpSending();
  ASSERT_TRUE(Send("hello data"));
  const std::string& packet = network_.rtp_packets()[0];
  RtpHeader header;
  ASSERT_TRUE(GetRtpHeader(packet.data(), packet.size(), &header));

  const std::string pcap =
      dir.WriteFile("data.pcap", ::test::MakeUdpPcap({packet}, 40000, kRtpPort));
  std::vector<::test::TsharkFrame> frames = ::test::DecodeWithTshark(
      tshark, pcap, "udp.port==" + std::to_string(kRtpPort) + ",rtp",
      {"rtp.p_type", "rtp.seq", "rtp.timestamp", "rtp.ssrc", "rtp.payload"});
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("109", frames[0].Value("rtp.p_type"));
  EXPECT_EQ(std::to_string(header.seq_num), frames[0].Value("rtp.seq"));
  EXPECT_EQ(std::to_string(header.timestamp), frames[0].Value("rtp.timestamp"));
  char ssrc_hex[16];
  snprintf(ssrc_hex, sizeof(ssrc_hex), "0x%08x", kSsrc);
  EXPECT_EQ(ssrc_hex, frames[0].Value("rtp.ssrc"));
  // "00000000" then "hello data" in hex, in whichever separator tshark uses.
  std::string payload = frames[0].Value("rtp.payload");
  // Removes colons so the hex compares the same whatever separator tshark uses.
  payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
  EXPECT_EQ("0000000068656c6c6f2064617461", payload);
}

TEST_F(RtpDataMediaChannelTest, LargestPayloadFitsTheLimit) {
  SetUpSending();
  EXPECT_TRUE(Send(std::string(1168, 'a')));  // 1200 bytes with the overhead
  ::test::ScopedLogCapture log(rtc::LS_VERBOSE);
  // 1169 + 32 = 1201 bytes exceeds the cap. The refusal logs nothing and sends nothing.
  EXPECT_FALSE(Send(std::string(1169, 'a')));
  EXPECT_TRUE(log.texts().empty());
  EXPECT_EQ(1u, network_.rtp_packets().size());
}

TEST_F(RtpDataMediaChannelTest, RateLimitDropsTheFourthMessageInASecond) {
  SetUpSending();
  // Each message counts 1100 + 32 = 1132 bytes.
  const std::string message(1100, 'm');
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Send(message)) << i;
    // 100 ms steps keep all four sends within one period.
    now_us_ += 100000;
  }
  {
    ::test::ScopedLogCapture log(rtc::LS_VERBOSE);
    EXPECT_FALSE(Send(message));
    // The first three used 3 * 1132 = 3396, and adding 1132 would exceed 3840.
    EXPECT_TRUE(log.Contains("Dropped data packet of len=1132; already sent 3396/3840"));
  }
  EXPECT_EQ(3u, network_.rtp_packets().size());
  now_us_ = 10000000 + 1000001;  // past the period's end
  EXPECT_TRUE(Send(message));
}

// Each case starts on a fresh channel. The result is preset to SDR_SUCCESS to show that SendData
// overwrites it with SDR_ERROR.
TEST_F(RtpDataMediaChannelTest, RefusedSends) {
  struct Case {
    const char* name;
    std::function<void(RtpDataMediaChannelTest*)> set_up;
    SendDataParams params;
    std::string warning;
  };
  SendDataParams text;
  text.sid = kSsrc;
  SendDataParams binary = text;
  binary.type = DMT_BINARY;
  SendDataParams unknown = text;
  unknown.sid = 99;
  const std::vector<Case> cases = {
      {"not sending", [](RtpDataMediaChannelTest*) {}, text,
       "Not sending packet with ssrc=168496141 len=2 before SetSend(true)."},
      {"binary", [](RtpDataMediaChannelTest* t) { t->SetUpSending(); }, binary,
       "Not sending data because binary type is unsupported."},
      {"unknown ssrc", [](RtpDataMediaChannelTest* t) { t->SetUpSending(); }, unknown,
       "Not sending data because ssrc is unknown: 99"},
      {"no send codecs set",
       [](RtpDataMediaChannelTest* t) {
         StreamParams stream;
         stream.ssrcs = {kSsrc};
         ASSERT_TRUE(t->channel_->AddSendStream(stream));
         t->channel_->SetSend(true);
       },
       text, "Not sending data because codec is unknown: vrtc-data"},
  };
  for (const Case& c : cases) {
    channel_ = std::make_unique<RtpDataMediaChannel>(MediaConfig(), [this] { return now_us_; });
    channel_->SetInterface(&network_, vrtc::MediaTransportConfig());
    c.set_up(this);
    ::test::ScopedLogCapture log(rtc::LS_WARNING);
    SendDataResult result = SDR_SUCCESS;
    const bool sent = channel_->SendData(c.params, rtc::CopyOnWriteBuffer(std::string("hi")), &result);
    EXPECT_FALSE(sent) << c.name;
    EXPECT_EQ(SDR_ERROR, result) << c.name;
    EXPECT_TRUE(log.Contains(c.warning)) << c.name;
  }
}

// A packet the network refuses is reported as not sent, yet counts against
// the rate limit.
TEST_F(RtpDataMediaChannelTest, RefusedByTheNetworkIsAnError) {
  SetUpSending();
  network_.set_send_result(false);
  SendDataResult result = SDR_SUCCESS;
  // Refused by the network, yet its 1132 bytes are charged at the same instant as the sends below.
  EXPECT_FALSE(Send(std::string(1100, 'x'), &result));
  EXPECT_EQ(SDR_ERROR, result);
  network_.set_send_result(true);
  EXPECT_TRUE(Send(std::string(1100, 'x')));
  EXPECT_TRUE(Send(std::string(1100, 'x')));
  // 3 * 1132 = 3396 has been charged, so another 1132 exceeds 3840.
  EXPECT_FALSE(Send(std::string(1100, 'x')));
}

TEST_F(RtpDataMediaChannelTest, StreamsAddAndRemove) {
  StreamParams stream;
  stream.id = "s";
  EXPECT_FALSE(channel_->AddSendStream(stream));  // no SSRC
  stream.ssrcs = {1, 2};
  EXPECT_TRUE(channel_->AddSendStream(stream));
  {
    ::test::ScopedLogCapture log(rtc::LS_WARNING);
    // The first SSRC, 1, already belongs to a stream.
    EXPECT_FALSE(channel_->AddSendStream(stream));
    EXPECT_TRUE(log.Contains("Not adding data send stream 's' with ssrc=1 because stream already exists."));
  }
  // Removing by the secondary SSRC removes the whole stream, so removal by 1 then fails.
  EXPECT_TRUE(channel_->RemoveSendStream(2));
  EXPECT_FALSE(channel_->RemoveSendStream(1));
  EXPECT_TRUE(channel_->RemoveRecvStream(5));  // always true
  // Receive streams are a separate list, so the same SSRCs are accepted there.
  EXPECT_TRUE(channel_->AddRecvStream(stream));
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_FALSE(channel_->AddRecvStream(stream));
  EXPECT_TRUE(log.Contains("Not adding data recv stream 's' with ssrc=1 because stream already exists."));
}

// Sending on the secondary SSRC of a stream uses the stream's clock.
TEST_F(RtpDataMediaChannelTest, SecondarySsrcSends) {
  DataSendParameters params;
  params.codecs = {RtpDataCodec(109, "vrtc-data")};
  ASSERT_TRUE(channel_->SetSendParameters(params));
  StreamParams stream;
  stream.ssrcs = {1, 2};
  ASSERT_TRUE(channel_->AddSendStream(stream));
  channel_->SetSend(true);
  SendDataParams send;
  send.sid = 2;
  SendDataResult result;
  // SSRC 2 has no clock of its own, so the send uses the clock of the stream's first SSRC, 1.
  EXPECT_TRUE(channel_->SendData(send, rtc::CopyOnWriteBuffer(std::string("x")), &result));
}

TEST_F(RtpDataMediaChannelTest, ReceivesText) {
  SetUpReceiving();
  channel_->OnPacketReceived(DataPacket(kSsrc, 109, "hello"), 0);
  ASSERT_EQ(1u, receiver_.received.size());
  EXPECT_EQ("hello", receiver_.received[0].data);
  EXPECT_EQ(kSsrc, receiver_.received[0].params.ssrc);
  EXPECT_EQ(DMT_TEXT, receiver_.received[0].params.type);
  EXPECT_EQ(7, receiver_.received[0].params.seq_num);
  // Values written by DataPacket are passed through unchanged.
  EXPECT_EQ(9000, receiver_.received[0].params.timestamp);
}

TEST_F(RtpDataMediaChannelTest, ReceiveDrops) {
  struct Case {
    const char* name;
    bool receiving;
    rtc::CopyOnWriteBuffer packet;
    std::string warning;  // empty: dropped silently
  };
  rtc::CopyOnWriteBuffer with_x_bit = DataPacket(kSsrc, 109, "");
  // Sets the RTP extension bit, so the header claims an extension that the packet does not
  // contain.
  with_x_bit.MutableData()[0] |= 0x10;
  const std::vector<Case> cases = {
      {"11 bytes", true, rtc::CopyOnWriteBuffer(std::string(11, '\x80')), ""},
      {"no reserved bytes", true, rtc::CopyOnWriteBuffer(DataPacket(kSsrc, 109, "").cdata(), 15),
       ""},
      {"extension beyond the packet", true, with_x_bit, ""},
      {"not receiving", false, DataPacket(kSsrc, 109, "x"),
       "Not receiving packet 168496141:7 before SetReceive(true) called."},
      {"unknown payload type", true, DataPacket(kSsrc, 110, "x"), ""},
      {"unknown ssrc", true, DataPacket(77, 109, "x"), "Received packet for unknown ssrc: 77"},
  };
  for (const Case& c : cases) {
    // A fresh channel for each case, set up for receiving, after which the case's receiving flag
    // overrides the setup.
    channel_ = std::make_unique<RtpDataMediaChannel>(MediaConfig(), [this] { return now_us_; });
    channel_->SignalDataReceived.connect(&receiver_, &Receiver::OnDataReceived);
    SetUpReceiving();
    channel_->SetReceive(c.receiving);
    ::test::ScopedLogCapture log(rtc::LS_WARNING);
    channel_->OnPacketReceived(c.packet, 0);
    EXPECT_TRUE(receiver_.received.empty()) << c.name;
    if (c.warning.empty()) {
      EXPECT_TRUE(log.texts(rtc::LS_WARNING).empty()) << c.name;
    } else {
      EXPECT_TRUE(log.Contains(c.warning, rtc::LS_WARNING)) << c.name;
    }
  }
  // An empty message is still a message.
  channel_->OnPacketReceived(DataPacket(kSsrc, 109, ""), 0);
  ASSERT_EQ(1u, receiver_.received.size());
  EXPECT_EQ("", receiver_.received[0].data);
}

}  // namespace
}  // namespace rtcmedia
