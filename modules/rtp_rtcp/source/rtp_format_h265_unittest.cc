// The H.265 payload format: single NAL units and FUs when sending, and the
// receive side's single units, APs and FUs.
#include "modules/rtp_rtcp/source/rtp_format_h265.h"

#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "common_video/h265/h265_parameter_set_ids.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;

// Builds payload limits from the maximum payload size and the first, last and single-packet
// reductions; the reductions default to zero, so `H265Limits(1200)` gives 1200 bytes of room in
// every packet.
RtpPacketizer::PayloadLimits H265Limits(int max, int first = 0, int last = 0, int single = 0) {
  RtpPacketizer::PayloadLimits limits;
  limits.max_payload_len = max;
  limits.first_packet_reduction_len = first;
  limits.last_packet_reduction_len = last;
  limits.single_packet_reduction_len = single;
  return limits;
}

// A frame as the packetizer takes it: the units laid end to end in `data` with no start codes, a
// table entry per unit, and the units kept apart in `nalus` so that a reassembled frame can be
// compared with them.
struct H265Frame {
  std::vector<uint8_t> data;
  RTPFragmentationHeader fragmentation;
  std::vector<std::vector<uint8_t>> nalus;
};

// Each table entry's offset is the number of bytes already appended; for example, units of 20 and
// 40 bytes get offsets 0 and 20 and lengths 20 and 40.
H265Frame MakeH265Frame(const std::vector<std::vector<uint8_t>>& nalus) {
  H265Frame frame;
  frame.nalus = nalus;
  frame.fragmentation.Resize(nalus.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    frame.fragmentation.fragmentationOffset[i] = frame.data.size();
    frame.fragmentation.fragmentationLength[i] = nalus[i].size();
    frame.data.insert(frame.data.end(), nalus[i].begin(), nalus[i].end());
  }
  return frame;
}

// A unit of `type` with layer id 0 and temporal id 0 (second byte 0x01).
std::vector<uint8_t> H265Nalu(uint8_t type, size_t size, uint8_t fill = 0) {
  // The body counts up from `fill` and wraps at 256, so a piece that is dropped, repeated or out
  // of place changes the bytes and fails the comparison.
  std::vector<uint8_t> nalu(size);
  std::iota(nalu.begin(), nalu.end(), fill);
  // The type sits in bits 1 to 6 of the first byte, which leaves the forbidden bit and the top
  // layer-id bit zero.
  nalu[0] = static_cast<uint8_t>(type << 1);
  // A one-byte unit has no room for the second header byte, so it stays shorter than the 2-byte
  // header.
  if (size > 1) nalu[1] = 0x01;
  return nalu;
}

// Takes the count that RemainingPackets promises before the first fill and checks it against the
// packets actually produced. Stopping on a failed fill makes a failure show up as a count mismatch
// rather than an endless loop.
std::vector<RtpPacketToSend> PacketizeAllH265(RtpPacketizer* packetizer) {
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

// Copies the payload so that it can be compared with whole units.
std::vector<uint8_t> H265Payload(const RtpPacketToSend& packet) {
  return std::vector<uint8_t>(packet.payload().begin(), packet.payload().end());
}

// Joins FU pieces and keeps single units, as the frame assembler does.
std::vector<std::vector<uint8_t>> ReassembleH265(const std::vector<RtpPacketToSend>& packets) {
  // One depacketizer serves the whole sequence of packets. An FU start may point into that
  // depacketizer's buffer, which the next call reuses, so each result is copied before the next
  // packet is parsed.
  RtpDepacketizerH265 depacketizer;
  std::vector<std::vector<uint8_t>> nalus;
  for (const RtpPacketToSend& packet : packets) {
    RtpDepacketizer::DepacketizedPayload parsed;
    EXPECT_TRUE(depacketizer.ParsePayload(&parsed, packet.payload().data(),
                                          packet.payload().size()));
    const auto& h265 = absl::get<RTPVideoHeaderH265>(parsed.video_header.video_type_header);
    // An FU piece that is not first in its frame continues the last unit. An FU start and every
    // single unit begin a new unit; an FU start arrives with its rebuilt 2-byte header.
    if (h265.packetization_type == kH265FU && !parsed.video_header.is_first_packet_in_frame) {
      nalus.back().insert(nalus.back().end(), parsed.payload,
                          parsed.payload + parsed.payload_length);
    } else {
      nalus.emplace_back(parsed.payload, parsed.payload + parsed.payload_length);
    }
  }
  return nalus;
}

// Splits a 5000-byte IDR slice with 1200 bytes of room per packet, then checks the FU bytes, the
// depacketized start and the round trip.
TEST(RtpPacketizerH265Test, LargeIdrIsSplitIntoFus) {
  const H265Frame frame = MakeH265Frame({H265Nalu(19, 5000)});
  RtpPacketizerH265 packetizer(frame.data, H265Limits(1200), H265PacketizationMode::NonInterleaved,
                               frame.fragmentation);
  std::vector<RtpPacketToSend> packets = PacketizeAllH265(&packetizer);
  ASSERT_EQ(packets.size(), 5u);
  // The unit's own 2-byte header is not sent, so 4998 bytes are split. With the 3-byte FU overhead
  // each packet holds at most 1197 bytes, which needs 5 packets; 4998 / 5 = 999.6, so the sizes
  // are 999 or 1000, with the smaller ones first.
  const size_t kSizes[] = {999, 999, 1000, 1000, 1000};
  // The FU header is the start bit (0x80) or the end bit (0x40) added to the unit type 19 (0x13).
  // That gives 0x93 for the first piece, 0x13 for the middle pieces and 0x53 for the last.
  const uint8_t kFuHeaders[] = {0x93, 0x13, 0x13, 0x13, 0x53};
  for (size_t i = 0; i < 5; ++i) {
    const std::vector<uint8_t> payload = H265Payload(packets[i]);
    ASSERT_EQ(payload.size(), kSizes[i] + 3) << i;
    // The payload header carries type 49 (FU) and copies the unit's second header byte.
    EXPECT_EQ(payload[0], 49 << 1);
    EXPECT_EQ(payload[1], 0x01);
    EXPECT_EQ(payload[2], kFuHeaders[i]);
    // Only the frame's last packet carries the marker.
    EXPECT_EQ(packets[i].Marker(), i == 4);
  }

  RtpDepacketizerH265 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, packets[0].payload().data(),
                                        packets[0].payload().size()));
  // An FU start comes back as the rebuilt 2-byte unit header followed by its 999 fragment bytes.
  ASSERT_EQ(parsed.payload_length, 999u + 2);
  EXPECT_EQ(parsed.payload[0], 19 << 1);
  EXPECT_EQ(parsed.payload[1], 0x01);
  // The rebuilt header is written elsewhere, so the received bytes are not overwritten.
  EXPECT_EQ(packets[0].payload()[2], 0x93) << "the received packet is left as it was";
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_TRUE(parsed.video_header.is_first_packet_in_frame);
  const auto& h265 = absl::get<RTPVideoHeaderH265>(parsed.video_header.video_type_header);
  EXPECT_EQ(h265.packetization_type, kH265FU);
  EXPECT_EQ(h265.nalu_type, 19);
  ASSERT_EQ(h265.nalus_length, 1u);
  // The PPS id is what the slice segment header behind the FU header says.
  const absl::optional<uint32_t> pps_id =
      H265PpsIdFromSliceSegment(packets[0].payload().data() + 3, packets[0].payload().size() - 3, 19);
  ASSERT_TRUE(pps_id);
  EXPECT_EQ(h265.nalus[0].pps_id, static_cast<int>(*pps_id));
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, packets[2].payload().data(),
                                        packets[2].payload().size()));
  // A piece that is not a start needs no rebuilt header, so the payload points into the packet
  // just past its 3-byte header.
  EXPECT_EQ(parsed.payload, packets[2].payload().data() + 3);
  EXPECT_FALSE(parsed.video_header.is_first_packet_in_frame);
  EXPECT_EQ(ReassembleH265(packets), frame.nalus);
}

// The FU payload header must copy the layer id and temporal id from the unit's header.
TEST(RtpPacketizerH265Test, FuKeepsLayerAndTemporalIds) {
  std::vector<uint8_t> nalu = H265Nalu(1, 300);
  // This makes the first byte (1 << 1) | 1 = 0x03. Its FU payload header therefore expected to be
  // (49 << 1) | 1 = 0x63, and its FU header 0x81, the start bit plus type 1.
  nalu[0] |= 0x01;  // top bit of the layer id
  nalu[1] = 0x2B;   // rest of the layer id, temporal id + 1 = 3
  const H265Frame frame = MakeH265Frame({nalu});
  RtpPacketizerH265 packetizer(frame.data, H265Limits(200), H265PacketizationMode::NonInterleaved,
                               frame.fragmentation);
  std::vector<RtpPacketToSend> packets = PacketizeAllH265(&packetizer);
  // 298 bytes remain after the 2-byte header, and each packet holds at most 197 bytes of fragment,
  // so the unit needs 2 packets.
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_THAT(std::vector<uint8_t>(packets[0].payload().begin(), packets[0].payload().begin() + 3),
              ElementsAre(0x63, 0x2B, 0x81));
  EXPECT_EQ(ReassembleH265(packets), frame.nalus);
}

TEST(RtpPacketizerH265Test, UnitsThatFitGoAloneWhateverTheMode) {
  for (H265PacketizationMode mode :
       {H265PacketizationMode::NonInterleaved, H265PacketizationMode::SingleNalUnit}) {
    // VPS, SPS, PPS and a slice of exactly the last packet's room.
    const H265Frame frame =
        MakeH265Frame({H265Nalu(32, 20), H265Nalu(33, 40), H265Nalu(34, 8), H265Nalu(19, 1190)});
    // With a last-packet reduction of 10, the last packet has 1190 bytes of room, exactly the
    // slice's size. Each unit then goes out unchanged as a single NAL unit packet, in either mode.
    RtpPacketizerH265 packetizer(frame.data, H265Limits(1200, 0, 10), mode, frame.fragmentation);
    std::vector<RtpPacketToSend> packets = PacketizeAllH265(&packetizer);
    ASSERT_EQ(packets.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(H265Payload(packets[i]), frame.nalus[i]);
    EXPECT_TRUE(packets[3].Marker());
    // One byte more and the slice is fragmented.
    const H265Frame larger = MakeH265Frame({H265Nalu(32, 20), H265Nalu(19, 1191)});
    RtpPacketizerH265 fragmenting(larger.data, H265Limits(1200, 0, 10), mode, larger.fragmentation);
    packets = PacketizeAllH265(&fragmenting);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[1].payload()[0] >> 1, 49);
  }
}

// The single-packet reduction leaves 0 bytes of room. A one-byte unit neither fits nor has a full
// header to fragment, so there is nothing to send and FillNextPacket fails.
TEST(RtpPacketizerH265Test, UnitShorterThanItsHeaderThatDoesNotFitGivesNoPackets) {
  const H265Frame frame = MakeH265Frame({H265Nalu(1, 1)});
  RtpPacketizerH265 packetizer(frame.data, H265Limits(1, 0, 0, 1),
                               H265PacketizationMode::NonInterleaved, frame.fragmentation);
  EXPECT_EQ(packetizer.RemainingPackets(), 0u);
  RtpPacketToSend packet(nullptr);
  EXPECT_FALSE(packetizer.FillNextPacket(&packet));
}

// Of the three table entries, the empty one is skipped and the overlong one is clipped to the 30
// bytes left in the frame. The frame still round-trips as its two units.
TEST(RtpPacketizerH265Test, EmptyAndOutOfRangeTableEntriesAreLeftOut) {
  const H265Frame frame = MakeH265Frame({H265Nalu(32, 20), H265Nalu(1, 30)});
  RTPFragmentationHeader table;
  table.Resize(3);
  table.fragmentationOffset[0] = 0;
  table.fragmentationLength[0] = 20;
  table.fragmentationOffset[1] = 20;
  table.fragmentationLength[1] = 0;  // empty
  table.fragmentationOffset[2] = 20;
  table.fragmentationLength[2] = 999;  // clipped to the frame
  RtpPacketizerH265 packetizer(frame.data, H265Limits(1200), H265PacketizationMode::NonInterleaved,
                               table);
  EXPECT_EQ(ReassembleH265(PacketizeAllH265(&packetizer)), frame.nalus);

  // The second entry starts past the 50-byte frame. No entry yields a unit, so RemainingPackets is
  // 0.
  RTPFragmentationHeader empty;
  empty.Resize(2);
  empty.fragmentationOffset[1] = 100;  // past the end
  empty.fragmentationLength[1] = 10;
  RtpPacketizerH265 nothing(frame.data, H265Limits(1200), H265PacketizationMode::NonInterleaved,
                            empty);
  EXPECT_EQ(nothing.RemainingPackets(), 0u);
}

TEST(RtpPacketizerH265DeathTest, ModeOutsideTheTwoIsFatal) {
  const H265Frame frame = MakeH265Frame({H265Nalu(1, 10)});
  // Mode value 5 is neither of the two allowed modes. The expected text is the failed check, with
  // `|` escaped because the death-test matcher treats it as a regular expression.
  EXPECT_DEATH(RtpPacketizerH265(frame.data, H265Limits(1200),
                                 static_cast<H265PacketizationMode>(5), frame.fragmentation),
               "packetization_mode == H265PacketizationMode::NonInterleaved \\|\\| "
               "packetization_mode == H265PacketizationMode::SingleNalUnit");
}

// The depacketizer passes the AP on whole but records each of its units. A 2-byte SPS body cannot
// be parsed, so that unit's ids stay -1 and a warning is logged. The IDR unit makes the packet a
// key frame.
TEST(RtpDepacketizerH265Test, AggregationPacketIsPassedOnWhole) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // VPS, SPS, PPS, IDR in an AP.
  std::vector<uint8_t> payload = {48 << 1, 0x01};
  for (uint8_t type : {32, 33, 34, 19}) {
    // Each unit is a 2-byte length of 4 followed by a header and two body bytes, so the payload is
    // 2 + 4 * 6 = 26 bytes.
    payload.insert(payload.end(), {0x00, 0x04, static_cast<uint8_t>(type << 1), 0x01, 0xAA, 0xBB});
  }
  RtpDepacketizerH265 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, payload.data(), payload.size()));
  EXPECT_EQ(parsed.payload, payload.data());
  EXPECT_EQ(parsed.payload_length, payload.size());
  const auto& h265 = absl::get<RTPVideoHeaderH265>(parsed.video_header.video_type_header);
  EXPECT_EQ(h265.packetization_type, kH265AP);
  EXPECT_EQ(h265.nalu_type, 48);
  ASSERT_EQ(h265.nalus_length, 4u);
  EXPECT_EQ(h265.nalus[1].type, 33);
  EXPECT_EQ(h265.nalus[1].sps_id, -1);
  EXPECT_EQ(h265.nalus[1].vps_id, -1);
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_TRUE(parsed.video_header.is_first_packet_in_frame);
  EXPECT_EQ(parsed.video_header.codec, kVideoCodecH265);
  EXPECT_TRUE(log.Contains("Failed to parse SPS and VPS id from SPS slice."));
  EXPECT_EQ(h265.nalus[0].vps_id, 0xA) << "the first 4 bits behind the VPS header";
}

TEST(RtpDepacketizerH265Test, MalformedPackets) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    const char* log;
  };
  // In these cases, 0x62 >> 1 is 49 (FU) and 0x60 >> 1 is 48 (AP). The overrun case holds a 2-byte
  // unit and then declares a length of 9 with only 2 bytes left. The one-byte AP unit and the
  // one-byte single unit both log the short-unit text.
  const Case kCases[] = {
      {"empty", {}, "Empty payload."},
      {"FU of two bytes", {0x62, 0x01}, "FU NAL units truncated."},
      {"AP of three bytes", {0x60, 0x01, 0x00}, "AP header truncated."},
      {"AP second length overruns",
       {0x60, 0x01, 0x00, 0x02, 0x02, 0x01, 0x00, 0x09, 0x02, 0x01},
       "AP packet with incorrect NALU packet lengths."},
      {"AP unit of one byte", {0x60, 0x01, 0x00, 0x01, 0x02}, "AP packet too short"},
      {"FU inside an AP", {0x60, 0x01, 0x00, 0x03, 0x62, 0x01, 0x93},
       "Unexpected AP or FU received."},
      {"AP inside an AP", {0x60, 0x01, 0x00, 0x03, 0x60, 0x01, 0x00},
       "Unexpected AP or FU received."},
      {"single unit of one byte", {0x02}, "AP packet too short"},
  };
  for (const Case& c : kCases) {
    // A depacketizer of its own: one stream logs a nested AP or FU for one
    // packet in a hundred only.
    RtpDepacketizerH265 depacketizer;
    // Only warnings and above are captured, which is enough to catch each case's expected text.
    test::ScopedLogCapture log(rtc::LS_WARNING);
    RtpDepacketizer::DepacketizedPayload parsed;
    EXPECT_FALSE(depacketizer.ParsePayload(&parsed, c.payload.data(), c.payload.size())) << c.name;
    EXPECT_TRUE(log.Contains(c.log)) << c.name << ": " << log.text();
  }
}

// An FU start with no fragment bytes still yields a unit: the header rebuilt from type 19 in 0x93
// and the copied second byte 0x01.
TEST(RtpDepacketizerH265Test, ThreeByteFuStartGivesTheRebuiltHeaderOnly) {
  const uint8_t kPayload[] = {0x62, 0x01, 0x93};
  RtpDepacketizerH265 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, kPayload, sizeof(kPayload)));
  ASSERT_EQ(parsed.payload_length, 2u);
  EXPECT_EQ(parsed.payload[0], 19 << 1);
  EXPECT_EQ(parsed.payload[1], 0x01);
}

// An AP of `units`, each with its 16-bit length.
std::vector<uint8_t> H265ApPayloadOf(const std::vector<std::vector<uint8_t>>& units) {
  // Each unit is preceded by its length, high byte first.
  std::vector<uint8_t> payload = {48 << 1, 0x01};
  for (const auto& unit : units) {
    payload.push_back(static_cast<uint8_t>(unit.size() >> 8));
    payload.push_back(static_cast<uint8_t>(unit.size()));
    payload.insert(payload.end(), unit.begin(), unit.end());
  }
  return payload;
}

// The text must match the depacketizer's exactly, because the tests count log lines by their text.
constexpr char kH265TooManyUnitsWarning[] =
    "Received packet containing more than 10 NAL units. Will not keep track sps and pps ids for "
    "all of them.";

// The depacketizer's warnings that a peer can repeat once per unit of an AP,
// each with a unit (its header and nothing else) that raises it.
struct H265ApWarning {
  const char* text;
  std::vector<uint8_t> unit;
  // When true, ParsePayload returns false for an AP of such units.
  bool fails_packet;
  // What an AP of many such units logs: the text, and the more-than-ten
  // line where the units are kept.
  size_t lines_per_ap;
};
// Each unit is only its 2-byte header. The parameter sets and the slice therefore have empty
// bodies, and reading their ids fails. An AP of many such units logs two lines: its own text, plus
// the more-than-ten line because there are more than ten units.
const H265ApWarning kH265ApWarnings[] = {
    {"Failed to parse PPS id from slice of type: 1", {1 << 1, 0x01}, false, 2},
    {"Failed to parse VPS id from VPS slice.", {32 << 1, 0x01}, false, 2},
    {"Failed to parse SPS and VPS id from SPS slice.", {33 << 1, 0x01}, false, 2},
    {"Failed to parse PPS id and SPS id from PPS slice.", {34 << 1, 0x01}, false, 2},
    // The first such unit fails the packet.
    {"Unexpected AP or FU received.", {49 << 1, 0x01}, true, 1},
    // A prefix SEI, whose ids are not looked up: only the units past the
    // tenth complain.
    {kH265TooManyUnitsWarning, {39 << 1, 0x01}, false, 1},
};

// An AP of 400 copies of the unit that raises `warning`.
std::vector<uint8_t> H265ApRaising(const H265ApWarning& warning) {
  // The result is 400 units of 4 bytes each, including their lengths, which makes a payload of 2 +
  // 1600 = 1602 bytes.
  return H265ApPayloadOf(std::vector<std::vector<uint8_t>>(400, warning.unit));
}

// One packet yields at most one line of each text, whatever its number of
// units, and the depacketizer hands out what it did before.
TEST(RtpDepacketizerH265Test, AdversarialApLogsEachLineOncePerPacket) {
  // A fresh depacketizer for each text logs that text once and no other lines beyond
  // `lines_per_ap`.
  for (const H265ApWarning& warning : kH265ApWarnings) {
    const std::vector<uint8_t> payload = H265ApRaising(warning);
    test::ScopedLogCapture log(rtc::LS_WARNING);
    RtpDepacketizerH265 depacketizer;
    RtpDepacketizer::DepacketizedPayload parsed;
    ASSERT_EQ(depacketizer.ParsePayload(&parsed, payload.data(), payload.size()),
              !warning.fails_packet)
        << warning.text;
    EXPECT_EQ(log.Count(warning.text, rtc::LS_WARNING), 1u) << warning.text << "\n" << log.text();
    EXPECT_EQ(log.texts().size(), warning.lines_per_ap) << log.text();
  }

  // All of them in one packet: one line each, and the units as before.
  std::vector<std::vector<uint8_t>> units;
  // 80 rounds of the five texts that do not fail the packet give 400 units, plus the IDR at the
  // end.
  for (int i = 0; i < 80; ++i) {
    for (const H265ApWarning& warning : kH265ApWarnings) {
      if (!warning.fails_packet) units.push_back(warning.unit);
    }
  }
  units.push_back(H265Nalu(19, 2));  // an empty IDR makes it a key frame
  const std::vector<uint8_t> payload = H265ApPayloadOf(units);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpDepacketizerH265 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, payload.data(), payload.size()));
  EXPECT_EQ(parsed.payload, payload.data());
  EXPECT_EQ(parsed.payload_length, payload.size());
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
  const auto& h265 = absl::get<RTPVideoHeaderH265>(parsed.video_header.video_type_header);
  EXPECT_EQ(h265.packetization_type, kH265AP);
  // Only the first ten units are recorded, which is the type order of the first two rounds.
  ASSERT_EQ(h265.nalus_length, 10u);
  const int kTypes[] = {1, 32, 33, 34, 39, 1, 32, 33, 34, 39};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(h265.nalus[i].type, kTypes[i]) << i;
    EXPECT_EQ(h265.nalus[i].vps_id, -1) << i;
    EXPECT_EQ(h265.nalus[i].sps_id, -1) << i;
    EXPECT_EQ(h265.nalus[i].pps_id, -1) << i;
  }
  for (const H265ApWarning& warning : kH265ApWarnings) {
    EXPECT_EQ(log.Count(warning.text, rtc::LS_WARNING), warning.fails_packet ? 0u : 1u)
        << warning.text;
  }
  // The total is five lines: the four id-parse failures and the more-than-ten line, which is also
  // the prefix SEI's own text.
  EXPECT_EQ(log.texts().size(), 5u) << log.text();
}

// The largest AP a datagram transport passes: 16,383 empty SPS units in
// 65,536 bytes, each failing to parse and all but ten more than kept. Two
// lines.
TEST(RtpDepacketizerH265Test, ApOfEmptySpsUnitsOf64KBLogsTwoLines) {
  std::vector<uint8_t> payload = {48 << 1, 0x01};
  while (payload.size() + 4 <= 65536) payload.insert(payload.end(), {0x00, 0x02, 33 << 1, 0x01});
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpDepacketizerH265 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, payload.data(), payload.size()));
  EXPECT_EQ(parsed.payload_length, payload.size());
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
  // This prints the count for inspection; the assertions follow.
  std::printf("64 KB AP of %zu empty SPS units: %zu warning lines\n", (payload.size() - 2) / 4,
              log.texts(rtc::LS_WARNING).size());
  EXPECT_EQ(log.Count("Failed to parse SPS and VPS id from SPS slice.", rtc::LS_WARNING), 1u);
  EXPECT_EQ(log.Count(kH265TooManyUnitsWarning, rtc::LS_WARNING), 1u);
  EXPECT_EQ(log.texts().size(), 2u);
}

// A peer repeating such packets gets the first packet's line and then one
// packet's in a hundred (rtc::OneInNCounter of 100 per text and
// depacketizer): packets 1, 101 and 201 of 250.
TEST(RtpDepacketizerH265Test, AdversarialApLinesAreRateLimited) {
  // Each depacketizer's counter of 100 per text logs packets 1, 101 and 201 of 250 from a peer
  // repeating one text.
  for (const H265ApWarning& warning : kH265ApWarnings) {
    const std::vector<uint8_t> payload = H265ApRaising(warning);
    test::ScopedLogCapture log(rtc::LS_WARNING);
    RtpDepacketizerH265 depacketizer;
    std::vector<int> logging_packets;
    for (int i = 1; i <= 250; ++i) {
      const size_t before = log.Count(warning.text);
      RtpDepacketizer::DepacketizedPayload parsed;
      ASSERT_EQ(depacketizer.ParsePayload(&parsed, payload.data(), payload.size()),
                !warning.fails_packet);
      if (log.Count(warning.text) != before) logging_packets.push_back(i);
    }
    EXPECT_THAT(logging_packets, ElementsAre(1, 101, 201)) << warning.text;
    // Each text counts on its own: the first packet raising another one
    // logs it, and another depacketizer (another stream) counts afresh.
    const H265ApWarning& other =
        &warning == &kH265ApWarnings[0] ? kH265ApWarnings[1] : kH265ApWarnings[0];
    const std::vector<uint8_t> other_payload = H265ApRaising(other);
    RtpDepacketizer::DepacketizedPayload parsed;
    log.Clear();
    ASSERT_TRUE(depacketizer.ParsePayload(&parsed, other_payload.data(), other_payload.size()));
    EXPECT_EQ(log.Count(other.text, rtc::LS_WARNING), 1u) << warning.text;
    log.Clear();
    ASSERT_EQ(depacketizer.ParsePayload(&parsed, payload.data(), payload.size()),
              !warning.fails_packet);
    // Packet 251 falls between logged packets, 201 and 301, so it stays silent.
    EXPECT_EQ(log.Count(warning.text), 0u) << "packet 251 of " << warning.text;
    // A new depacketizer, standing for another stream, has fresh counters, so its first packet
    // logs.
    RtpDepacketizerH265 another;
    ASSERT_EQ(another.ParsePayload(&parsed, payload.data(), payload.size()), !warning.fails_packet);
    EXPECT_EQ(log.Count(warning.text, rtc::LS_WARNING), 1u) << warning.text;
  }
}

TEST(RtpPacketizerH265Test, RandomUnitsRoundTrip) {
  // A fixed seed makes each of the 2000 rounds reproducible.
  std::mt19937 random(13);
  for (int round = 0; round < 2000; ++round) {
    const int num_units = std::uniform_int_distribution<int>(1, 8)(random);
    std::vector<std::vector<uint8_t>> nalus;
    for (int i = 0; i < num_units; ++i) {
      // A minimum of 2 bytes gives every unit its full header.
      const size_t size = std::uniform_int_distribution<size_t>(2, 4000)(random);
      uint8_t type = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 40)(random));
      nalus.push_back(H265Nalu(type, size, static_cast<uint8_t>(round)));
    }
    const H265Frame frame = MakeH265Frame(nalus);
    // The room is at least 40 - 30 = 10 bytes, which is more than the 3-byte FU overhead, so every
    // unit can be fragmented.
    const RtpPacketizer::PayloadLimits limits =
        H265Limits(std::uniform_int_distribution<int>(40, 1400)(random),
                   std::uniform_int_distribution<int>(0, 30)(random),
                   std::uniform_int_distribution<int>(0, 30)(random),
                   std::uniform_int_distribution<int>(0, 30)(random));
    // Logging is silenced so that 2000 rounds do not flood the output.
    test::ScopedLogCapture quiet(rtc::LS_NONE);
    RtpPacketizerH265 packetizer(frame.data, limits, H265PacketizationMode::NonInterleaved,
                                 frame.fragmentation);
    std::vector<RtpPacketToSend> packets = PacketizeAllH265(&packetizer);
    ASSERT_FALSE(packets.empty()) << "round " << round;
    // Each packet must fit its room. A lone packet has the single-packet reduction taken off. With
    // more than one packet, the first and last have the first and last reductions taken off, and
    // middle packets get the full maximum.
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
    }
    // Every round must reassemble into exactly the units that went in.
    ASSERT_EQ(ReassembleH265(packets), nalus) << "round " << round;
  }
}

}  // namespace
}  // namespace vrtc
