// The H.264 payload format: planning (single, STAP-A, FU-A), written bytes,
// the receive side's records and malformed packets, and random round trips.
#include "modules/rtp_rtcp/source/rtp_format_h264.h"

#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "common_video/h264/h264_parameter_set_ids.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;

RtpPacketizer::PayloadLimits H264Limits(int max, int first = 0, int last = 0, int single = 0) {
  RtpPacketizer::PayloadLimits limits;
  limits.max_payload_len = max;
  limits.first_packet_reduction_len = first;
  limits.last_packet_reduction_len = last;
  limits.single_packet_reduction_len = single;
  return limits;
}

// A frame of NAL units laid end to end (no start codes) and its table.
struct Frame {
  std::vector<uint8_t> data;
  RTPFragmentationHeader fragmentation;
  std::vector<std::vector<uint8_t>> nalus;
};

Frame MakeFrame(const std::vector<std::vector<uint8_t>>& nalus) {
  Frame frame;
  frame.nalus = nalus;
  frame.fragmentation.Resize(nalus.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    frame.fragmentation.fragmentationOffset[i] = frame.data.size();
    frame.fragmentation.fragmentationLength[i] = nalus[i].size();
    frame.data.insert(frame.data.end(), nalus[i].begin(), nalus[i].end());
  }
  return frame;
}

std::vector<uint8_t> Nalu(uint8_t header, size_t size, uint8_t fill = 0) {
  std::vector<uint8_t> nalu(size);
  std::iota(nalu.begin(), nalu.end(), fill);
  nalu[0] = header;
  return nalu;
}

std::vector<RtpPacketToSend> PacketizeAllH264(RtpPacketizer* packetizer) {
  std::vector<RtpPacketToSend> packets;
  const size_t expected = packetizer->RemainingPackets();
  while (packetizer->RemainingPackets() > 0) {
    RtpPacketToSend packet(nullptr);
    if (!packetizer->FillNextPacket(&packet)) break;
    packets.push_back(packet);
  }
  EXPECT_EQ(packets.size(), expected);
  return packets;
}

std::vector<uint8_t> Payload(const RtpPacketToSend& packet) {
  return std::vector<uint8_t>(packet.payload().begin(), packet.payload().end());
}

// What the frame assembler does with depacketized payloads: splits STAP-A
// payloads into their units and joins FU-A pieces.
std::vector<std::vector<uint8_t>> Reassemble(const std::vector<RtpPacketToSend>& packets) {
  RtpDepacketizerH264 depacketizer;
  std::vector<std::vector<uint8_t>> nalus;
  for (const RtpPacketToSend& packet : packets) {
    RtpDepacketizer::DepacketizedPayload parsed;
    EXPECT_TRUE(depacketizer.ParsePayload(&parsed, packet.payload().data(),
                                          packet.payload().size()));
    const auto& h264 = absl::get<RTPVideoHeaderH264>(parsed.video_header.video_type_header);
    const uint8_t* p = parsed.payload;
    const size_t n = parsed.payload_length;
    if (h264.packetization_type == kH264StapA) {
      for (size_t i = 1; i + 2 <= n;) {
        const size_t size = (p[i] << 8) | p[i + 1];
        nalus.emplace_back(p + i + 2, p + i + 2 + size);
        i += 2 + size;
      }
    } else if (h264.packetization_type == kH264FuA && !parsed.video_header.is_first_packet_in_frame) {
      nalus.back().insert(nalus.back().end(), p, p + n);
    } else {
      nalus.emplace_back(p, p + n);
    }
  }
  return nalus;
}

TEST(RtpPacketizerH264Test, SmallUnitsGoIntoOneStapA) {
  const Frame frame =
      MakeFrame({Nalu(0x67, 10), Nalu(0x68, 4), Nalu(0x65, 30)});  // SPS, PPS, IDR
  RtpPacketizerH264 packetizer(frame.data, H264Limits(1200), H264PacketizationMode::NonInterleaved,
                               frame.fragmentation);
  std::vector<RtpPacketToSend> packets = PacketizeAllH264(&packetizer);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(packets[0].Marker());
  std::vector<uint8_t> expected = {0x78};
  for (const auto& nalu : frame.nalus) {
    expected.push_back(0);
    expected.push_back(static_cast<uint8_t>(nalu.size()));
    expected.insert(expected.end(), nalu.begin(), nalu.end());
  }
  EXPECT_EQ(Payload(packets[0]), expected);

  RtpDepacketizerH264 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, packets[0].payload().data(),
                                        packets[0].payload().size()));
  const auto& h264 = absl::get<RTPVideoHeaderH264>(parsed.video_header.video_type_header);
  EXPECT_EQ(h264.packetization_type, kH264StapA);
  EXPECT_EQ(h264.nalu_type, 7);
  ASSERT_EQ(h264.nalus_length, 3u);
  EXPECT_EQ(h264.nalus[0], (NaluInfo{7, -1, -1}));
  // The IDR's PPS id is what its slice header says.
  const absl::optional<uint32_t> idr_pps_id =
      H264PpsIdFromSlice(frame.nalus[2].data() + 1, frame.nalus[2].size() - 1);
  ASSERT_TRUE(idr_pps_id);
  EXPECT_EQ(h264.nalus[2], (NaluInfo{5, -1, static_cast<int>(*idr_pps_id)}));
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_TRUE(parsed.video_header.is_first_packet_in_frame);
  EXPECT_EQ(parsed.payload_length, expected.size()) << "the STAP-A is passed on whole";
}

TEST(RtpPacketizerH264Test, LargeUnitIsSplitIntoFuA) {
  const Frame frame = MakeFrame({Nalu(0x65, 3000)});
  RtpPacketizerH264 packetizer(frame.data, H264Limits(1200), H264PacketizationMode::NonInterleaved,
                               frame.fragmentation);
  std::vector<RtpPacketToSend> packets = PacketizeAllH264(&packetizer);
  ASSERT_EQ(packets.size(), 3u);
  const size_t kExpectedSizes[] = {999, 1000, 1000};
  const uint8_t kFuHeaders[] = {0x85, 0x05, 0x45};
  for (size_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> payload = Payload(packets[i]);
    EXPECT_EQ(payload.size(), kExpectedSizes[i] + 2);
    EXPECT_EQ(payload[0], 0x7C);  // NRI 3, FU-A
    EXPECT_EQ(payload[1], kFuHeaders[i]);
    EXPECT_EQ(packets[i].Marker(), i == 2);
  }
  RtpDepacketizerH264 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, packets[0].payload().data(),
                                        packets[0].payload().size()));
  EXPECT_EQ(parsed.payload[0], 0x65) << "the unit's header rebuilt";
  EXPECT_NE(parsed.payload, packets[0].payload().data() + 1) << "in the depacketizer's copy";
  EXPECT_EQ(packets[0].payload()[1], 0x85) << "the received packet is left as it was";
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_TRUE(parsed.video_header.is_first_packet_in_frame);
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, packets[1].payload().data(),
                                        packets[1].payload().size()));
  EXPECT_EQ(parsed.payload, packets[1].payload().data() + 2);
  EXPECT_FALSE(parsed.video_header.is_first_packet_in_frame);
  EXPECT_EQ(Reassemble(packets), frame.nalus);
}

TEST(RtpPacketizerH264Test, ReductionsApplyToFirstAndLastPackets) {
  const Frame frame = MakeFrame({Nalu(0x67, 50), Nalu(0x41, 50), Nalu(0x41, 50)});
  // Each unit fits a middle packet but not next to another; the first and
  // last packets have 10 bytes less room.
  RtpPacketizerH264 packetizer(frame.data, H264Limits(60, 10, 10, 20),
                               H264PacketizationMode::NonInterleaved, frame.fragmentation);
  std::vector<RtpPacketToSend> packets = PacketizeAllH264(&packetizer);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(Payload(packets[0]), frame.nalus[0]);
  EXPECT_EQ(Payload(packets[1]), frame.nalus[1]);
  EXPECT_EQ(Payload(packets[2]), frame.nalus[2]);

  // With a 45-byte first packet the first unit is fragmented.
  RtpPacketizerH264 tighter(frame.data, H264Limits(60, 15, 10, 20),
                            H264PacketizationMode::NonInterleaved, frame.fragmentation);
  packets = PacketizeAllH264(&tighter);
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_LE(packets[0].payload().size(), 45u);
  EXPECT_EQ(packets[0].payload()[0] & 0x1F, 28);
  EXPECT_EQ(Reassemble(packets), frame.nalus);
}

TEST(RtpPacketizerH264Test, SingleNalUnitModeFailsOnAUnitThatDoesNotFit) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  const Frame frame = MakeFrame({Nalu(0x67, 10), Nalu(0x65, 1201)});
  RtpPacketizerH264 packetizer(frame.data, H264Limits(1200), H264PacketizationMode::SingleNalUnit,
                               frame.fragmentation);
  EXPECT_EQ(packetizer.RemainingPackets(), 0u);
  RtpPacketToSend packet(nullptr);
  EXPECT_FALSE(packetizer.FillNextPacket(&packet));
  EXPECT_TRUE(log.Contains("Failed to fit a fragment to packet in SingleNalu packetization "
                           "mode. Payload size left 1200, fragment length 1201, packet capacity "
                           "1200",
                           rtc::LS_ERROR))
      << log.text();

  // Units that fit go out one per packet, never aggregated.
  const Frame small = MakeFrame({Nalu(0x67, 10), Nalu(0x68, 4), Nalu(0x65, 1200)});
  RtpPacketizerH264 single(small.data, H264Limits(1200), H264PacketizationMode::SingleNalUnit,
                           small.fragmentation);
  std::vector<RtpPacketToSend> packets = PacketizeAllH264(&single);
  ASSERT_EQ(packets.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Payload(packets[i]), small.nalus[i]);
}

TEST(RtpPacketizerH264Test, EmptyAndOutOfRangeTableEntriesAreLeftOut) {
  Frame frame = MakeFrame({Nalu(0x67, 10), Nalu(0x65, 20)});
  RTPFragmentationHeader table;
  table.Resize(4);
  table.fragmentationOffset[0] = 0;
  table.fragmentationLength[0] = 10;
  table.fragmentationOffset[1] = 10;
  table.fragmentationLength[1] = 0;  // empty
  table.fragmentationOffset[2] = 10;
  table.fragmentationLength[2] = 500;  // clipped to the frame
  table.fragmentationOffset[3] = 5000;  // past the end
  table.fragmentationLength[3] = 10;
  RtpPacketizerH264 packetizer(frame.data, H264Limits(1200), H264PacketizationMode::NonInterleaved,
                               table);
  std::vector<RtpPacketToSend> packets = PacketizeAllH264(&packetizer);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(Reassemble(packets), frame.nalus);

  // A table of nothing but empty entries gives no packets.
  RTPFragmentationHeader empty;
  empty.Resize(2);
  empty.fragmentationOffset[0] = 40;
  RtpPacketizerH264 nothing(frame.data, H264Limits(1200), H264PacketizationMode::SingleNalUnit,
                            empty);
  EXPECT_EQ(nothing.RemainingPackets(), 0u);
}

TEST(RtpPacketizerH264DeathTest, ModeOutsideTheTwoIsFatal) {
  const Frame frame = MakeFrame({Nalu(0x65, 10)});
  EXPECT_DEATH(RtpPacketizerH264(frame.data, H264Limits(1200),
                                 static_cast<H264PacketizationMode>(2), frame.fragmentation),
               "packetization_mode == H264PacketizationMode::NonInterleaved \\|\\| "
               "packetization_mode == H264PacketizationMode::SingleNalUnit");
}

TEST(RtpDepacketizerH264Test, FirstPacketFlagOfSingleUnits) {
  struct Case {
    std::vector<uint8_t> payload;
    bool first;
  };
  const Case kCases[] = {
      {{0x65, 0x88, 0x80}, false},  // IDR slices never say so
      {{0x41, 0x9A, 0x00}, true},   // slice with first_mb_in_slice 0
      {{0x41, 0x1A, 0x00}, false},
      {{0x41}, false},              // no byte 1 to look at
      {{0x67}, false},
      {{0x06, 0x05}, true},         // SEI: any other type
  };
  RtpDepacketizerH264 depacketizer;
  for (const Case& c : kCases) {
    RtpDepacketizer::DepacketizedPayload parsed;
    ASSERT_TRUE(depacketizer.ParsePayload(&parsed, c.payload.data(), c.payload.size()));
    EXPECT_EQ(parsed.video_header.is_first_packet_in_frame, c.first)
        << static_cast<int>(c.payload[0]);
    EXPECT_EQ(parsed.payload, c.payload.data());
    EXPECT_EQ(parsed.payload_length, c.payload.size());
  }
}

TEST(RtpDepacketizerH264Test, MalformedPackets) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    const char* log;
  };
  const Case kCases[] = {
      {"empty", {}, "Empty payload."},
      {"FU-A without header", {0x7C}, "FU-A NAL units truncated."},
      {"STAP-A header only", {0x78, 0x00, 0x01}, "StapA header truncated."},
      {"STAP-A length overrun", {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x05, 0x68},
       "StapA packet with incorrect NALU packet lengths."},
      {"STAP-A odd tail", {0x78, 0x00, 0x01, 0x67, 0x00}, "StapA packet with incorrect NALU packet lengths."},
      {"STAP-A empty unit", {0x78, 0x00, 0x00, 0x00, 0x01, 0x67}, "STAP-A packet too short"},
      {"STAP-A inside STAP-A", {0x78, 0x00, 0x02, 0x78, 0x00}, "Unexpected STAP-A or FU-A received."},
      {"FU-A inside STAP-A", {0x78, 0x00, 0x02, 0x7C, 0x85}, "Unexpected STAP-A or FU-A received."},
  };
  for (const Case& c : kCases) {
    // A depacketizer of its own: the two nested cases share a line that is
    // rate-limited per depacketizer.
    RtpDepacketizerH264 depacketizer;
    test::ScopedLogCapture log(rtc::LS_WARNING);
    RtpDepacketizer::DepacketizedPayload parsed;
    EXPECT_FALSE(depacketizer.ParsePayload(&parsed, c.payload.data(), c.payload.size())) << c.name;
    EXPECT_TRUE(log.Contains(c.log)) << c.name << ": " << log.text();
  }
}

TEST(RtpDepacketizerH264Test, TwelveUnitsKeepTenRecords) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  std::vector<uint8_t> payload = {0x78};
  for (int i = 0; i < 12; ++i) {
    payload.insert(payload.end(), {0x00, 0x02, 0x06, static_cast<uint8_t>(i)});  // SEI units
  }
  RtpDepacketizerH264 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, payload.data(), payload.size()));
  const auto& h264 = absl::get<RTPVideoHeaderH264>(parsed.video_header.video_type_header);
  EXPECT_EQ(h264.nalus_length, 10u);
  EXPECT_EQ(parsed.payload_length, payload.size());
  EXPECT_EQ(log.Count("Received packet containing more than 10 NAL units. Will not keep track "
                      "sps and pps ids for all of them.",
                      rtc::LS_WARNING),
            1u)
      << "one line for the packet, not one per unit past the tenth";
}

TEST(RtpDepacketizerH264Test, UnparsedIdsStayAbsent) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpDepacketizerH264 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  const uint8_t kSps[] = {0x67, 0x42, 0xC0, 0x1E, 0xDA};
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, kSps, sizeof(kSps)));
  const auto& h264 = absl::get<RTPVideoHeaderH264>(parsed.video_header.video_type_header);
  ASSERT_EQ(h264.nalus_length, 1u);
  EXPECT_EQ(h264.nalus[0], (NaluInfo{7, -1, -1}));
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(parsed.payload, kSps) << "an SPS with a fine VUI is passed on as it came";
  EXPECT_TRUE(log.Contains("Failed to parse SPS id from SPS slice.", rtc::LS_WARNING));
}

// An SPS without VUI (baseline, 640x480): the receive side adds one.
const std::vector<uint8_t> kSpsWithoutVui = {0x67, 0x42, 0x00, 0x00, 0xF6, 0x05, 0x01, 0xEC, 0x80};

std::vector<uint8_t> RewrittenSps(const std::vector<uint8_t>& unit) {
  rtc::Buffer rewritten(unit.data(), 1);
  absl::optional<H264SpsInfo> sps;
  EXPECT_EQ(H264RewriteSpsVui(unit.data() + 1, unit.size() - 1, &sps, &rewritten),
            H264SpsVuiRewrite::kVuiRewritten);
  return std::vector<uint8_t>(rewritten.data(), rewritten.data() + rewritten.size());
}

std::vector<uint8_t> StapAPayloadOf(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> payload = {0x78};
  for (const auto& unit : units) {
    payload.push_back(static_cast<uint8_t>(unit.size() >> 8));
    payload.push_back(static_cast<uint8_t>(unit.size()));
    payload.insert(payload.end(), unit.begin(), unit.end());
  }
  return payload;
}

// Only the last SPS needing a new VUI is rewritten (its length field with
// it); everything else passes as it came.
TEST(RtpDepacketizerH264Test, SpsRewriteReplacesTheLastSpsOnly) {
  const std::vector<uint8_t> rewritten = RewrittenSps(kSpsWithoutVui);
  ASSERT_GT(rewritten.size(), kSpsWithoutVui.size());
  const std::vector<uint8_t> pps = {0x68, 0xCE, 0x38, 0x80};
  const std::vector<uint8_t> idr = {0x65, 0x88, 0x80, 0x40};
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> expected;
    bool warned;
  };
  const Case kCases[] = {
      {"single unit", kSpsWithoutVui, rewritten, false},
      {"STAP-A with one", StapAPayloadOf({kSpsWithoutVui, pps, idr}), StapAPayloadOf({rewritten, pps, idr}), false},
      {"STAP-A with two", StapAPayloadOf({kSpsWithoutVui, pps, kSpsWithoutVui, idr}),
       StapAPayloadOf({kSpsWithoutVui, pps, rewritten, idr}), true},
  };
  RtpDepacketizerH264 depacketizer;
  for (const Case& c : kCases) {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    RtpDepacketizer::DepacketizedPayload parsed;
    ASSERT_TRUE(depacketizer.ParsePayload(&parsed, c.payload.data(), c.payload.size())) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(parsed.payload, parsed.payload + parsed.payload_length), c.expected)
        << c.name;
    EXPECT_EQ(parsed.video_header.width, 640) << c.name;
    EXPECT_EQ(parsed.video_header.height, 480) << c.name;
    EXPECT_EQ(log.Contains("More than one H264 SPS NAL units needing rewriting found within a "
                           "single STAP-A packet."),
              c.warned)
        << c.name;
  }
}

// The depacketizer's warnings that a peer can repeat once per NAL unit.
const char* const kPerUnitWarnings[] = {
    "Failed to parse SPS id from SPS slice.",
    "More than one H264 SPS NAL units needing rewriting found within a single STAP-A packet. "
    "Keeping the first and rewriting the last.",
    "Failed to parse PPS id and SPS id from PPS slice.",
    "Failed to parse PPS id from slice of type: ",
    "Received packet containing more than 10 NAL units. Will not keep track sps and pps ids for "
    "all of them.",
};

// A STAP-A a peer can send to make every unit complain: empty SPS, PPS,
// slice and IDR units, with SPS units that each need a new VUI among them.
std::vector<uint8_t> StapAOfComplainingUnits() {
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < 40; ++i) {
    units.push_back({0x67});
    units.push_back({0x68});
    units.push_back({0x41});
    units.push_back({0x65});
    if (i % 10 == 0) units.push_back(kSpsWithoutVui);
  }
  return StapAPayloadOf(units);
}

// One packet yields at most one line of each text, whatever its number of
// units; what the depacketizer hands out is as before.
TEST(RtpDepacketizerH264Test, AdversarialStapALogsEachLineOncePerPacket) {
  const std::vector<uint8_t> payload = StapAOfComplainingUnits();
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpDepacketizerH264 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, payload.data(), payload.size()));
  const auto& h264 = absl::get<RTPVideoHeaderH264>(parsed.video_header.video_type_header);
  EXPECT_EQ(h264.packetization_type, kH264StapA);
  EXPECT_EQ(h264.nalus_length, 10u);
  EXPECT_EQ(h264.nalus[0], (NaluInfo{7, -1, -1}));
  EXPECT_EQ(h264.nalus[1], (NaluInfo{8, -1, -1}));
  EXPECT_EQ(h264.nalus[4], (NaluInfo{7, 0, -1})) << "the SPS without VUI parses";
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(parsed.video_header.width, 640);
  // The last rewritable SPS is rewritten: the payload grows by the VUI.
  EXPECT_GT(parsed.payload_length, payload.size());
  for (const char* text : kPerUnitWarnings) {
    EXPECT_EQ(log.Count(text, rtc::LS_WARNING), 1u) << text;
  }
  EXPECT_EQ(log.texts().size(), 5u) << log.text();
  // The slice line names the type of the first unit that failed.
  EXPECT_TRUE(log.Contains("Failed to parse PPS id from slice of type: 1\n")) << log.text();
}

// The figure of the issue: a 64 KB STAP-A of empty SPS units (21,845 of
// them) logged 43,680 lines; now two.
TEST(RtpDepacketizerH264Test, StapAOfEmptySpsUnitsOf64KBLogsTwoLines) {
  std::vector<uint8_t> payload = {0x78};
  while (payload.size() + 3 <= 65536) payload.insert(payload.end(), {0x00, 0x01, 0x67});
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpDepacketizerH264 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, payload.data(), payload.size()));
  EXPECT_EQ(parsed.payload_length, payload.size());
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
  std::printf("64 KB STAP-A of %zu empty SPS units: %zu warning lines\n", (payload.size() - 1) / 3,
              log.texts(rtc::LS_WARNING).size());
  EXPECT_EQ(log.Count("Failed to parse SPS id from SPS slice.", rtc::LS_WARNING), 1u);
  EXPECT_EQ(log.Count("Received packet containing more than 10 NAL units.", rtc::LS_WARNING), 1u);
  EXPECT_EQ(log.texts().size(), 2u);
}

// A peer repeating such packets gets the first packet's lines and then one
// packet's in a hundred, as the other peer-triggered lines (rtc::OneInNCounter
// of 100): packets 1, 101 and 201 of 250.
TEST(RtpDepacketizerH264Test, AdversarialStapALinesAreRateLimited) {
  const std::vector<uint8_t> payload = StapAOfComplainingUnits();
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpDepacketizerH264 depacketizer;
  std::vector<size_t> logging_packets;
  for (int i = 1; i <= 250; ++i) {
    const size_t before = log.texts().size();
    RtpDepacketizer::DepacketizedPayload parsed;
    ASSERT_TRUE(depacketizer.ParsePayload(&parsed, payload.data(), payload.size()));
    const auto& h264 = absl::get<RTPVideoHeaderH264>(parsed.video_header.video_type_header);
    ASSERT_EQ(h264.nalus_length, 10u);
    if (log.texts().size() != before) logging_packets.push_back(i);
  }
  EXPECT_THAT(logging_packets, ElementsAre(1, 101, 201));
  for (const char* text : kPerUnitWarnings) {
    EXPECT_EQ(log.Count(text, rtc::LS_WARNING), 3u) << text;
  }
  // A packet with a single complaint counts on its own line's counter: an
  // empty SPS alone on the same depacketizer is the 251st SPS complaint.
  const uint8_t kEmptySps[] = {0x67, 0x00};
  log.Clear();
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, kEmptySps, 1));
  EXPECT_TRUE(log.texts().empty()) << log.text();
  // Another depacketizer (another stream) has counters of its own.
  RtpDepacketizerH264 other;
  ASSERT_TRUE(other.ParsePayload(&parsed, kEmptySps, 1));
  EXPECT_EQ(log.Count("Failed to parse SPS id from SPS slice.", rtc::LS_WARNING), 1u);
}

// A STAP-A nesting a STAP-A is refused whole; its one line is rate-limited
// across packets as well.
TEST(RtpDepacketizerH264Test, NestedStapALineIsRateLimited) {
  // STAP-A header, then a 2-byte unit that is itself a STAP-A header.
  const uint8_t kNested[] = {0x18, 0x00, 0x02, 0x18, 0x00};
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpDepacketizerH264 depacketizer;
  std::vector<size_t> logging_packets;
  for (int i = 1; i <= 250; ++i) {
    const size_t before = log.texts().size();
    RtpDepacketizer::DepacketizedPayload parsed;
    EXPECT_FALSE(depacketizer.ParsePayload(&parsed, kNested, sizeof(kNested)));
    if (log.texts().size() != before) logging_packets.push_back(i);
  }
  EXPECT_THAT(logging_packets, ElementsAre(1, 101, 201));
  EXPECT_EQ(log.Count("Unexpected STAP-A or FU-A received.", rtc::LS_WARNING), 3u) << log.text();
}

// An SPS whose rewritten VUI no longer fits the 16-bit length of a STAP-A
// unit refuses the packet, and a peer can send such packets at packet rate:
// the line is rate-limited too. The SPS is one without VUI padded to a unit
// of 65,535 bytes with 0xFF before its last byte (copied as they are, so the
// rewrite grows it by the new VUI only).
TEST(RtpDepacketizerH264Test, OversizedRewrittenSpsLineIsRateLimited) {
  std::vector<uint8_t> sps = kSpsWithoutVui;
  sps.insert(sps.end() - 1, 0xFFFF - sps.size(), 0xFF);
  ASSERT_EQ(sps.size(), 0xFFFFu);
  const std::vector<uint8_t> payload = StapAPayloadOf({sps});
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpDepacketizerH264 depacketizer;
  std::vector<size_t> logging_packets;
  for (int i = 1; i <= 250; ++i) {
    const size_t before = log.texts().size();
    RtpDepacketizer::DepacketizedPayload parsed;
    EXPECT_FALSE(depacketizer.ParsePayload(&parsed, payload.data(), payload.size()));
    if (log.texts().size() != before) logging_packets.push_back(i);
  }
  EXPECT_THAT(logging_packets, ElementsAre(1, 101, 201));
  EXPECT_EQ(log.Count("Rewritten SPS too large for a STAP-A.", rtc::LS_ERROR), 3u) << log.text();
  EXPECT_EQ(log.texts().size(), 3u) << log.text();
}

// Random unit sets and limits: whatever the plan, the receive side rebuilds
// exactly the units that were sent, and no packet exceeds its room.
TEST(RtpPacketizerH264Test, RandomUnitsRoundTrip) {
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    const int num_units = std::uniform_int_distribution<int>(1, 12)(random);
    std::vector<std::vector<uint8_t>> nalus;
    for (int i = 0; i < num_units; ++i) {
      const size_t size = std::uniform_int_distribution<size_t>(1, 3000)(random);
      // Types 1..23 (not 24/28): F 0, random NRI.
      // No SPS units: the depacketizer rewrites an SPS's VUI, so it would
      // not come back byte for byte.
      int type = std::uniform_int_distribution<int>(1, 22)(random);
      if (type >= 7) ++type;
      const uint8_t header = static_cast<uint8_t>(
          (std::uniform_int_distribution<int>(0, 3)(random) << 5) | type);
      nalus.push_back(Nalu(header, size, static_cast<uint8_t>(round)));
    }
    const Frame frame = MakeFrame(nalus);
    const RtpPacketizer::PayloadLimits limits =
        H264Limits(std::uniform_int_distribution<int>(50, 1400)(random),
                   std::uniform_int_distribution<int>(0, 30)(random),
                   std::uniform_int_distribution<int>(0, 30)(random),
                   std::uniform_int_distribution<int>(0, 30)(random));
    const H264PacketizationMode mode = round % 4 == 0 ? H264PacketizationMode::SingleNalUnit
                                                      : H264PacketizationMode::NonInterleaved;
    test::ScopedLogCapture quiet(rtc::LS_NONE);
    RtpPacketizerH264 packetizer(frame.data, limits, mode, frame.fragmentation);
    std::vector<RtpPacketToSend> packets = PacketizeAllH264(&packetizer);
    if (packets.empty()) {
      ASSERT_EQ(mode, H264PacketizationMode::SingleNalUnit) << "round " << round;
      continue;
    }
    for (size_t i = 0; i < packets.size(); ++i) {
      int room = limits.max_payload_len;
      if (packets.size() == 1) {
        room -= limits.single_packet_reduction_len;
      } else if (i == 0) {
        room -= limits.first_packet_reduction_len;
      } else if (i + 1 == packets.size()) {
        room -= limits.last_packet_reduction_len;
      }
      ASSERT_LE(static_cast<int>(packets[i].payload().size()), room)
          << "round " << round << " packet " << i;
      ASSERT_EQ(packets[i].Marker(), i + 1 == packets.size());
    }
    ASSERT_EQ(Reassemble(packets), nalus) << "round " << round;
  }
}

}  // namespace
}  // namespace vrtc
