// Two RTP/RTCP modules talking over a simulated link that loses, duplicates
// and reorders packets (seeded, on a simulated clock): retransmissions over
// RTX answer the receiver's NACKs, both sides agree on the loss, tshark
// decodes every RTCP packet either side sent, and the report schedule keeps
// to RFC 3550 section 6.3.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/receive_statistics_impl.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/sequence_number_unwrapper.h"
#include "modules/rtp_rtcp/test/rtp_rtcp_module_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

constexpr uint32_t kMediaSsrc = 0x1000;
constexpr uint32_t kLinkRtxSsrc = 0x1001;
constexpr uint32_t kLinkReceiverSsrc = 0x2000;
constexpr int kMediaPayloadType = 96;
constexpr int kRtxPayloadType = 97;

// Packets in flight between two endpoints. Each one is lost, duplicated and
// delayed (base delay plus a random extra, which reorders) by a seeded
// generator, so every run sees the same network.
class SimulatedLink {
 public:
  struct Settings {
    double loss = 0.0;
    double duplicate = 0.0;
    int64_t base_delay_ms = 20;
    int64_t extra_delay_ms = 0;
  };
  struct Packet {
    bool to_receiver;
    bool rtcp;
    std::vector<uint8_t> bytes;
  };

  SimulatedLink(Clock* clock, uint32_t seed) : clock_(clock), random_(seed) {}

  void set_settings(const Settings& settings) { settings_ = settings; }

  void Send(bool to_receiver, bool rtcp, const uint8_t* data, size_t size) {
    ++sent_;
    if (Chance(settings_.loss)) {
      ++dropped_;
      return;
    }
    const int copies = Chance(settings_.duplicate) ? 2 : 1;
    duplicated_ += copies - 1;
    for (int i = 0; i < copies; ++i) {
      std::uniform_int_distribution<int64_t> extra(0, settings_.extra_delay_ms);
      const int64_t deliver_at = clock_->NowMs() + settings_.base_delay_ms + extra(random_);
      in_flight_.emplace(std::make_pair(deliver_at, order_++),
                         Packet{to_receiver, rtcp, std::vector<uint8_t>(data, data + size)});
    }
  }

  // Packets due now, in delivery order; delivering may send more.
  std::vector<Packet> TakeDue() {
    std::vector<Packet> due;
    while (!in_flight_.empty() && in_flight_.begin()->first.first <= clock_->NowMs()) {
      due.push_back(std::move(in_flight_.begin()->second));
      in_flight_.erase(in_flight_.begin());
    }
    return due;
  }

  size_t dropped() const { return dropped_; }
  size_t duplicated() const { return duplicated_; }

 private:
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

  Clock* const clock_;
  std::mt19937 random_;
  Settings settings_;
  std::map<std::pair<int64_t, uint64_t>, Packet> in_flight_;
  uint64_t order_ = 0;
  size_t sent_ = 0;
  size_t dropped_ = 0;
  size_t duplicated_ = 0;
};

// One direction of the link as a module's transport; remembers the RTCP it
// was handed for tshark.
class LinkTransport : public Transport {
 public:
  LinkTransport(SimulatedLink* link, bool to_receiver) : link_(link), to_receiver_(to_receiver) {}
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    ++rtp_sent;
    if (length >= 12 && ReadBigEndian32(packet + 8) == kLinkRtxSsrc) ++rtx_sent;
    link_->Send(to_receiver_, /*rtcp=*/false, packet, length);
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    rtcp_sent.emplace_back(packet, packet + length);
    link_->Send(to_receiver_, /*rtcp=*/true, packet, length);
    return true;
  }
  size_t rtp_sent = 0;
  size_t rtx_sent = 0;
  std::vector<std::vector<uint8_t>> rtcp_sent;

 private:
  SimulatedLink* const link_;
  const bool to_receiver_;
};

class RtpRtcpLinkTest : public ::testing::Test {
 protected:
  RtpRtcpLinkTest() : global_(VexoGlobalConfig::CreateForTesting()) {}

  void SetUpEndpoints() {
    RtpRtcp::Configuration sender_config;
    sender_config.clock = &clock_;
    sender_config.outgoing_transport = &to_receiver_;
    sender_config.receive_statistics = &sender_stats_;
    sender_config.rtt_stats = &sender_rtt_;
    sender_config.bandwidth_callback = &sender_bandwidth_;
    sender_config.local_media_ssrc = kMediaSsrc;
    sender_config.rtx_send_ssrc = kLinkRtxSsrc;
    sender_config.global_config = global_.get();
    sender_ = std::make_unique<ModuleRtpRtcpImpl>(sender_config);
    sender_->SetRemoteSSRC(kLinkReceiverSsrc);
    sender_->SetRTCPStatus(RtcpMode::kCompound);
    sender_->SetCNAME("sender@norvane");
    sender_->SetStorePacketsStatus(true, 1000);
    sender_->SetRtxSendPayloadType(kRtxPayloadType, kMediaPayloadType);
    sender_->SetRtxSendStatus(kRtxRetransmitted);
    sender_->SetRtcpXrRrtrStatus(true);
    sender_->SetSendingStatus(true);

    RtpRtcp::Configuration receiver_config;
    receiver_config.receiver_only = true;
    receiver_config.clock = &clock_;
    receiver_config.outgoing_transport = &to_sender_;
    receiver_config.receive_statistics = &receiver_stats_;
    receiver_config.rtt_stats = &receiver_rtt_;
    receiver_config.local_media_ssrc = kLinkReceiverSsrc;
    receiver_config.global_config = global_.get();
    receiver_ = std::make_unique<ModuleRtpRtcpImpl>(receiver_config);
    receiver_->SetRemoteSSRC(kMediaSsrc);
    receiver_->SetRTCPStatus(RtcpMode::kCompound);
    receiver_->SetCNAME("receiver@norvane");
    receiver_->SetRtcpXrRrtrStatus(true);
  }

  void SendFrame() {
    RTPSender* rtp = sender_->RtpSender();
    auto packet = rtp->AllocatePacket();
    const uint32_t timestamp = static_cast<uint32_t>(clock_.NowMs() * 90);
    packet->SetPayloadType(kMediaPayloadType);
    packet->SetMarker(true);
    packet->SetTimestamp(timestamp);
    packet->set_capture_time_ms(clock_.NowMs());
    uint8_t* payload = packet->AllocatePayload(400);
    std::fill(payload, payload + 400, 0x5A);
    ASSERT_TRUE(rtp->AssignSequenceNumber(packet.get()));
    packet->set_packet_type(RtpPacketToSend::Type::kVideo);
    packet->set_allow_retransmission(true);
    const int64_t seq = media_unwrapper_.Unwrap(packet->SequenceNumber());
    if (!first_media_seq_) first_media_seq_ = seq;
    last_media_seq_ = seq;
    ASSERT_TRUE(rtp->SendToNetwork(std::move(packet)));
    sender_->OnSendingRtpFrame(timestamp, clock_.NowMs(), kMediaPayloadType, false);
  }

  void DeliverRtp(const std::vector<uint8_t>& bytes) {
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(bytes.data(), bytes.size()));
    packet.set_arrival_time_ms(clock_.NowMs());
    packet.set_payload_type_frequency(90000);
    receiver_stats_.OnRtpPacket(packet);
    if (packet.Ssrc() == kMediaSsrc) {
      ++media_arrivals_;
      const int64_t seq = receive_unwrapper_.UnwrapWithoutUpdate(packet.SequenceNumber());
      if (!first_arrival_seq_) first_arrival_seq_ = seq;
      have_.insert(seq);
      on_media_ssrc_.insert(seq);
      highest_seen_ = std::max(highest_seen_, seq);
      receive_unwrapper_.UpdateLast(highest_seen_);
    } else if (packet.Ssrc() == kLinkRtxSsrc) {
      ASSERT_EQ(packet.PayloadType(), kRtxPayloadType);
      ASSERT_GE(packet.payload_size(), 2u);
      const uint16_t original = ReadBigEndian16(packet.payload().data());
      const int64_t seq = receive_unwrapper_.UnwrapWithoutUpdate(original);
      if (have_.count(seq) == 0) recovered_.insert(seq);
      have_.insert(seq);
    }
  }

  // What a NACK module would ask for: every gap below the highest number.
  void SendNacks() {
    if (have_.empty()) return;
    std::vector<uint16_t> missing;
    for (int64_t seq = *have_.begin(); seq < highest_seen_; ++seq) {
      if (have_.count(seq) == 0) missing.push_back(static_cast<uint16_t>(seq));
    }
    if (!missing.empty())
      receiver_->SendNACK(missing.data(), static_cast<uint16_t>(missing.size()));
  }

  // One millisecond of the world: deliveries, due process steps, NACKs.
  void Step(bool send_frame) {
    if (send_frame) SendFrame();
    for (SimulatedLink::Packet& packet : link_.TakeDue()) {
      if (packet.to_receiver) {
        if (packet.rtcp)
          receiver_->IncomingRtcpPacket(packet.bytes.data(), packet.bytes.size());
        else
          DeliverRtp(packet.bytes);
      } else if (packet.rtcp) {
        sender_->IncomingRtcpPacket(packet.bytes.data(), packet.bytes.size());
      }
    }
    if (clock_.NowMs() % 10 == 0) SendNacks();
    if (sender_->TimeUntilNextProcess() == 0) sender_->Process();
    if (receiver_->TimeUntilNextProcess() == 0) receiver_->Process();
    clock_.AdvanceMs(1);
  }

  rtp_test::SimulatedClock clock_{1000000};
  std::unique_ptr<VexoGlobalConfig> global_;
  SimulatedLink link_{&clock_, /*seed=*/4711};
  LinkTransport to_receiver_{&link_, true};
  LinkTransport to_sender_{&link_, false};
  ReceiveStatisticsImpl sender_stats_{&clock_};
  ReceiveStatisticsImpl receiver_stats_{&clock_};
  rtp_test::RecordingRttStats sender_rtt_;
  rtp_test::RecordingRttStats receiver_rtt_;
  rtp_test::RecordingBandwidthObserver sender_bandwidth_;
  std::unique_ptr<ModuleRtpRtcpImpl> sender_;
  std::unique_ptr<ModuleRtpRtcpImpl> receiver_;

  SequenceNumberUnwrapper media_unwrapper_;
  absl::optional<int64_t> first_media_seq_;
  int64_t last_media_seq_ = 0;
  SequenceNumberUnwrapper receive_unwrapper_;
  std::set<int64_t> have_;
  std::set<int64_t> recovered_;
  std::set<int64_t> on_media_ssrc_;
  absl::optional<int64_t> first_arrival_seq_;
  int64_t highest_seen_ = -1;
  size_t media_arrivals_ = 0;
};

TEST_F(RtpRtcpLinkTest, NackRtxAndLossAccountingAgreeOnBothSides) {
  SetUpEndpoints();
  SimulatedLink::Settings lossy;
  lossy.loss = 0.08;
  lossy.duplicate = 0.04;
  lossy.base_delay_ms = 20;
  lossy.extra_delay_ms = 25;  // packets 10 ms apart overtake each other
  link_.set_settings(lossy);
  // 20 s of one 400-byte frame every 10 ms, sequence numbers wrapping.
  sender_->SetSequenceNumber(65000);
  for (int ms = 0; ms < 20000; ++ms) {
    // Halfway through, the receive side's estimator asks for 500 kbit/s.
    if (ms == 10000) receiver_->SetRemb(500000, {kMediaSsrc});
    Step(ms % 10 == 0);
  }

  // A clean tail: the last frames, NACKs and reports get through.
  SimulatedLink::Settings clean;
  clean.base_delay_ms = 20;
  link_.set_settings(clean);
  for (int ms = 0; ms < 3000; ++ms) Step(ms < 1000 && ms % 10 == 0);

  ASSERT_TRUE(first_media_seq_);
  const int64_t sent_media = last_media_seq_ - *first_media_seq_ + 1;
  ASSERT_EQ(sent_media, 2100);
  EXPECT_GT(link_.dropped(), 100u);
  EXPECT_GT(link_.duplicated(), 50u);

  // Every packet that never arrived on the media SSRC came back over RTX.
  EXPECT_EQ(static_cast<int64_t>(have_.size()), sent_media);
  size_t never_on_media = 0;
  for (int64_t seq = *first_media_seq_; seq <= last_media_seq_; ++seq) {
    if (on_media_ssrc_.count(seq)) continue;
    ++never_on_media;
    EXPECT_EQ(recovered_.count(seq), 1u) << seq;
  }
  EXPECT_GT(never_on_media, 50u);
  // The sender counted exactly the retransmissions it put on the wire.
  StreamDataCounters rtp_counters, rtx_counters;
  sender_->GetSendStreamDataCounters(&rtp_counters, &rtx_counters);
  EXPECT_EQ(rtx_counters.transmitted.packets, to_receiver_.rtx_sent);
  EXPECT_EQ(rtp_counters.transmitted.packets, static_cast<uint32_t>(sent_media));
  EXPECT_GE(to_receiver_.rtx_sent, never_on_media);

  // The receiver's cumulative loss on the media SSRC is what RFC 3550 A.3
  // says: expected minus received, duplicates counted as received.
  StreamStatistician* statistician = receiver_stats_.GetStatistician(kMediaSsrc);
  ASSERT_NE(statistician, nullptr);
  const RtpReceiveStats stats = statistician->GetStats(false);
  ASSERT_EQ(highest_seen_, last_media_seq_);
  const int64_t expected = highest_seen_ - *first_arrival_seq_ + 1;
  EXPECT_EQ(stats.packets_lost, expected - static_cast<int64_t>(media_arrivals_));

  // ...and the sender heard the same numbers in the last receiver report.
  std::vector<RTCPReportBlock> blocks;
  sender_->RemoteRTCPStat(&blocks);
  auto block = std::find_if(blocks.begin(), blocks.end(), [](const RTCPReportBlock& b) {
    return b.source_ssrc == kMediaSsrc && b.sender_ssrc == kLinkReceiverSsrc;
  });
  ASSERT_NE(block, blocks.end());
  EXPECT_EQ(block->packets_lost, stats.packets_lost);
  EXPECT_EQ(static_cast<int64_t>(block->extended_highest_sequence_number),
            last_media_seq_ & 0xFFFFFFFF);

  // The call's bandwidth observer heard the REMB and every receiver report;
  // the last one with a block (a stream yields one per second at most)
  // carries the loss the receiver counted.
  EXPECT_NE(std::find(sender_bandwidth_.estimates.begin(), sender_bandwidth_.estimates.end(),
                      500000u),
            sender_bandwidth_.estimates.end());
  auto with_block = std::find_if(
      sender_bandwidth_.reports.rbegin(), sender_bandwidth_.reports.rend(),
      [](const rtp_test::RecordingBandwidthObserver::Report& r) { return !r.blocks.empty(); });
  ASSERT_NE(with_block, sender_bandwidth_.reports.rend());
  // One block per received stream: media and RTX.
  ASSERT_EQ(with_block->blocks.size(), 2u);
  for (const RTCPReportBlock& b : with_block->blocks) {
    if (b.source_ssrc == kMediaSsrc) {
      EXPECT_EQ(b.packets_lost, stats.packets_lost);
    }
  }
  EXPECT_NEAR(with_block->rtt_ms, 40, 1);

  // Both ends measured the round trip: the sender from LSR/DLSR, the
  // receive-only end from XR RRTR/DLRR. One way is 20-45 ms.
  ASSERT_FALSE(sender_rtt_.updates().empty());
  ASSERT_FALSE(receiver_rtt_.updates().empty());
  for (int64_t rtt : {sender_rtt_.updates().back(), receiver_rtt_.updates().back()}) {
    EXPECT_GE(rtt, 39);
    EXPECT_LE(rtt, 91);
  }
}

// Splits a compound packet into its blocks' packet types, as we parse it.
std::vector<std::string> OurBlockTypes(const std::vector<uint8_t>& packet) {
  std::vector<std::string> types;
  const uint8_t* end = packet.data() + packet.size();
  for (const uint8_t* next = packet.data(); next < end;) {
    rtcp::CommonHeader header;
    if (!header.Parse(next, end - next)) break;
    types.push_back(std::to_string(header.type()));
    next = header.NextPacket();
  }
  return types;
}

TEST_F(RtpRtcpLinkTest, EveryRtcpPacketEitherSideSentDecodesInTshark) {
  const std::string tshark = ::test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  SetUpEndpoints();
  SimulatedLink::Settings lossy;
  lossy.loss = 0.1;
  lossy.duplicate = 0.05;
  lossy.extra_delay_ms = 25;
  link_.set_settings(lossy);
  sender_->SetTMMBRStatus(true);
  VideoStream layout;
  layout.width = 640;
  layout.height = 360;
  layout.max_framerate = 30;
  sender_->SendVideoStreamLayout({layout});
  receiver_->SendUserRequestLayer(1, 7);
  for (int ms = 0; ms < 6000; ++ms) Step(ms % 10 == 0);
  sender_->SetSendingStatus(false);  // BYE

  std::vector<std::vector<uint8_t>> all = to_receiver_.rtcp_sent;
  all.insert(all.end(), to_sender_.rtcp_sent.begin(), to_sender_.rtcp_sent.end());
  ASSERT_GT(all.size(), 20u);
  std::vector<std::string> datagrams;
  std::set<std::string> types_seen;
  for (const auto& packet : all) {
    datagrams.emplace_back(reinterpret_cast<const char*>(packet.data()), packet.size());
    for (const std::string& type : OurBlockTypes(packet)) types_seen.insert(type);
  }
  // SR, RR, SDES, BYE, APP, RTPFB (NACK), XR and the user request.
  for (const char* type : {"200", "201", "202", "203", "204", "205", "207", "221"})
    EXPECT_EQ(types_seen.count(type), 1u) << type;

  ::test::TempDir dir;
  const std::string pcap = dir.WriteFile("link.pcap", ::test::MakeUdpPcap(datagrams, 40000, 5005));
  std::vector<::test::TsharkFrame> frames = ::test::DecodeWithTshark(
      tshark, pcap, "udp.port==5005,rtcp", {"rtcp.pt", "rtcp.length_check", "_ws.malformed"});
  ASSERT_EQ(frames.size(), all.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    // tshark does not know the system's own packet types (220, 221) and
    // stops dissecting there; everything before them must match.
    std::vector<std::string> standard = OurBlockTypes(all[i]);
    standard.erase(std::find_if(standard.begin(), standard.end(),
                                [](const std::string& type) { return type == "220" || type == "221"; }),
                   standard.end());
    EXPECT_EQ(frames[i].Values("rtcp.pt"), standard) << "packet " << i;
    EXPECT_EQ(frames[i].Value("_ws.malformed"), "") << "packet " << i;
    for (const std::string& check : frames[i].Values("rtcp.length_check"))
      EXPECT_EQ(check, "1") << "packet " << i;
  }
}

// RFC 3550 6.3: each interval drawn uniformly from [0.5, 1.5] x the
// deterministic interval, the first half an interval after switching on.
TEST_F(RtpRtcpLinkTest, ReportIntervalsFollowRfc3550OverManyReports) {
  struct Case {
    bool audio;
    int record_interval_ms;
    int64_t global_audio_interval_ms;
    int64_t interval_ms;
  };
  const Case cases[] = {{false, 0, 1000, 1000}, {false, 400, 1000, 400}, {true, 400, 2000, 2000}};
  for (const Case& c : cases) {
    global_->AudioRtcpReportIntervalMs = c.global_audio_interval_ms;
    rtp_test::ModuleRecordingTransport transport;
    transport.keep = false;
    RtpRtcp::Configuration config;
    config.audio = c.audio;
    config.receiver_only = true;
    config.clock = &clock_;
    config.outgoing_transport = &transport;
    config.receive_statistics = &receiver_stats_;
    config.local_media_ssrc = kLinkReceiverSsrc;
    config.rtcp_report_interval_ms = c.record_interval_ms;
    config.global_config = global_.get();
    ModuleRtpRtcpImpl module(config);
    const int64_t start_ms = clock_.NowMs();
    module.SetRTCPStatus(RtcpMode::kCompound);

    // Run as the process thread does: sleep until due, then process.
    std::vector<int64_t> send_times;
    constexpr size_t kReports = 3000;
    while (send_times.size() < kReports + 1) {
      clock_.AdvanceMs(module.TimeUntilNextProcess());
      const size_t before = transport.rtcp_count;
      module.Process();
      if (transport.rtcp_count != before) send_times.push_back(clock_.NowMs());
    }
    // The first report comes half an interval in (to the process step).
    EXPECT_NEAR(send_times[0] - start_ms, c.interval_ms / 2, 5) << c.interval_ms;

    std::vector<double> scaled;  // each interval as a fraction of [0.5, 1.5] x T
    for (size_t i = 1; i < send_times.size(); ++i) {
      const double gap = static_cast<double>(send_times[i] - send_times[i - 1]);
      ASSERT_GE(gap, c.interval_ms * 0.5) << c.interval_ms;
      // The process step runs every 5 ms at the least.
      ASSERT_LE(gap, c.interval_ms * 1.5 + 5) << c.interval_ms;
      scaled.push_back(std::min(1.0, gap / c.interval_ms - 0.5));
    }
    const double mean = std::accumulate(scaled.begin(), scaled.end(), 0.0) / scaled.size();
    // Uniform on [0, 1]: mean 0.5 with a standard error of 0.289 / sqrt(n).
    EXPECT_NEAR(mean, 0.5, 4 * 0.289 / std::sqrt(static_cast<double>(kReports)))
        << c.interval_ms;
    // Kolmogorov-Smirnov against the uniform distribution, 0.1 % level.
    std::sort(scaled.begin(), scaled.end());
    double d = 0;
    for (size_t i = 0; i < scaled.size(); ++i) {
      d = std::max(d, std::abs(scaled[i] - static_cast<double>(i + 1) / scaled.size()));
    }
    // The 5 ms process step quantises the gaps; allow for that resolution.
    EXPECT_LT(d, 1.95 / std::sqrt(static_cast<double>(kReports)) + 5.0 / c.interval_ms)
        << c.interval_ms;
  }
}

}  // namespace
}  // namespace vrtc
