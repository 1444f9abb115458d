// Per-packet costs of the media engine base: classifying a received datagram
// and reading its RTP header (the budget at 10,000 packets per second is
// 100 us a packet; this should take a few ns), sending one 1 KB message
// through the RTP data channel to an interface that only counts, and what a
// peer's data packets cost the receive path as they grow to the largest
// datagram.
#include <stdint.h>

#include <limits>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "media/base/rtp_data_engine.h"
#include "media/base/rtp_utils.h"
#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

std::vector<std::vector<uint8_t>> MixedPackets() {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> rtp(1200, 0);
  rtp[0] = 0x80;
  rtp[1] = 96;
  packets.push_back(rtp);
  std::vector<uint8_t> rtcp = {0x80, 201, 0, 1, 0, 0, 0, 1};
  packets.push_back(rtcp);
  std::vector<uint8_t> crypto(100, 0);
  crypto[0] = 0x80;
  crypto[1] = 0x7F;
  const uint8_t marker[8] = {0x87, 0x65, 0x43, 0x21, 0x12, 0x34, 0x56, 0x78};
  for (int i = 0; i < 8; ++i) crypto[4 + i] = marker[i];
  packets.push_back(crypto);
  std::vector<uint8_t> with_extension(200, 0);
  with_extension[0] = 0x93;  // three CSRCs and an extension
  with_extension[25] = 4;
  packets.push_back(with_extension);
  return packets;
}

void BM_ClassifyAndReadHeader(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> packets = MixedPackets();
  size_t i = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& packet = packets[i++ & 3];
    RtpPacketType type = InferRtpPacketType(packet.data(), packet.size());
    RtpHeader header;
    size_t header_len = 0;
    bool ok = GetRtpHeader(packet.data(), packet.size(), &header) &&
              GetRtpHeaderLen(packet.data(), packet.size(), &header_len);
    benchmark::DoNotOptimize(type);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(header);
  }
}
BENCHMARK(BM_ClassifyAndReadHeader);

class CountingInterface : public MediaChannel::NetworkInterface {
 public:
  bool SendPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions&) override {
    bytes += packet->size();
    return true;
  }
  bool SendRtcp(rtc::CopyOnWriteBuffer*, const rtc::PacketOptions&) override { return true; }
  int SetOption(SocketType, rtc::Socket::Option, int) override { return 0; }
  uint64_t bytes = 0;
};

void BM_SendData1KB(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
  int64_t now_us = 0;
  RtpDataMediaChannel channel(MediaConfig(), [&now_us] { return now_us; });
  CountingInterface network;
  channel.SetInterface(&network, vrtc::MediaTransportConfig());
  DataSendParameters params;
  params.codecs = {RtpDataCodec(109, "vrtc-data")};
  params.max_bandwidth_bps = std::numeric_limits<int>::max();
  channel.SetSendParameters(params);
  StreamParams stream;
  stream.ssrcs = {1234};
  channel.AddSendStream(stream);
  channel.SetSend(true);
  SendDataParams send;
  send.sid = 1234;
  const rtc::CopyOnWriteBuffer payload(std::string(1024, 'd'));
  SendDataResult result;
  for (auto _ : state) {
    now_us += 1000;
    if (!channel.SendData(send, payload, &result)) state.SkipWithError("not sent");
  }
  state.SetBytesProcessed(static_cast<int64_t>(network.bytes));
}
BENCHMARK(BM_SendData1KB);

class NullSink : public sigslot::has_slots<> {
 public:
  void OnData(const ReceiveDataParams&, const char*, size_t len) { bytes += len; }
  uint64_t bytes = 0;
};

// Receive cost against packet size, up to the largest UDP datagram: it
// should stay flat, since the payload is handed over, not copied.
void BM_ReceiveDataPacket(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
  RtpDataMediaChannel channel(MediaConfig(), [] { return int64_t{0}; });
  NullSink sink;
  channel.SignalDataReceived.connect(&sink, &NullSink::OnData);
  DataRecvParameters params;
  params.codecs = {RtpDataCodec(109, "vrtc-data")};
  channel.SetRecvParameters(params);
  StreamParams stream;
  stream.ssrcs = {1234};
  channel.AddRecvStream(stream);
  channel.SetReceive(true);
  std::string bytes(static_cast<size_t>(state.range(0)), 'x');
  RtpHeader header;
  header.payload_type = 109;
  header.ssrc = 1234;
  SetRtpHeader(&bytes[0], bytes.size(), header);
  bytes[0] = static_cast<char>(0x8F);  // the most CSRCs a header can announce
  const rtc::CopyOnWriteBuffer packet(bytes);
  for (auto _ : state) {
    channel.OnPacketReceived(packet, 0);
  }
  if (sink.bytes == 0) state.SkipWithError("nothing delivered");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReceiveDataPacket)->Arg(80)->Arg(1200)->Arg(65507);

}  // namespace
}  // namespace rtcmedia
