/*
 * Tests the H.264 and H.265 parameter-set trackers, the sprop decoder and the trackers' fuzz entry
 * point. Each test builds ReceivedVideoPacket values with H264Packet or H265Packet, passes them
 * through FixBitstream, and checks the returned action, the rewritten payload, the header's record
 * list and the captured log text. A tracker keeps the parameter sets it has seen across calls, so
 * tests that rely on stored sets call it in sequence on one instance, while table-driven cases
 * each use a fresh tracker.
 */
#include <random>
#include <string>
#include <vector>

#include "common_video/h264/h264_sprop_parameter_sets.h"
#include "common_video/test/rbsp_writer.h"
#include "gtest/gtest.h"
#include "modules/video_coding/codecs/h264/include/h264_globals.h"
#include "modules/video_coding/codecs/h265/include/h265_globals.h"
#include "modules/video_coding/h264_sps_pps_tracker.h"
#include "modules/video_coding/h265_vps_sps_pps_tracker.h"
#include "modules/video_coding/test/parameter_set_trackers_fuzz_target.h"
#include "rtc_base/base64.h"
#include "test/scoped_log_capture.h"
#include "test/seed_files.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a packet whose H.264 header lists the given records in order, each written as {type, SPS
// id, PPS id} with -1 for an absent id. `first` marks the first packet of a frame; the IDR
// parameter-set checks apply only to such packets, as the "later packet of an IDR frame" case
// shows.
ReceivedVideoPacket H264Packet(const Bytes& payload, std::vector<NaluInfo> nalus,
                               bool first = true,
                               H264PacketizationTypes type = kH264SingleNalu) {
  ReceivedVideoPacket packet;
  packet.payload = payload;
  packet.video_header.is_first_packet_in_frame = first;
  packet.video_header.codec = kVideoCodecH264;
  auto& h264 = packet.video_header.video_type_header.emplace<RTPVideoHeaderH264>();
  h264.packetization_type = type;
  // Records go in at nalus_length, so the count always matches the list passed in.
  for (const NaluInfo& nalu : nalus) h264.nalus[h264.nalus_length++] = nalu;
  return packet;
}

const RTPVideoHeaderH264& H264Of(const ReceivedVideoPacket& packet) {
  // absl::get requires the variant to hold RTPVideoHeaderH264, which H264Packet sets with emplace.
  return absl::get<RTPVideoHeaderH264>(packet.video_header.video_type_header);
}

// A 640x480 SPS (id 0) and a PPS (id 0) as NAL units with header bytes.
Bytes Sps() {
  // The low five bits of the header byte give NAL type 7 (SPS). The PPS below uses 8.
  Bytes sps = {0x67};
  // RbspWriter builds the body bit by bit: Bits writes fixed-width fields and Ue/Se write
  // Exp-Golomb codes.
  const Bytes rbsp = test::RbspWriter().Bits(66, 8).Bits(0, 16).Ue(0).Ue(0).Ue(0).Ue(0).Ue(1)
                         .Bits(0, 1).Ue(39).Ue(29).Bits(1, 1).Bits(1, 1).Bits(0, 1).Bits(0, 1)
                         .Finish();
  sps.insert(sps.end(), rbsp.begin(), rbsp.end());
  return sps;
}
Bytes Pps() {
  Bytes pps = {0x68};
  const Bytes rbsp = test::RbspWriter().Ue(0).Ue(0).Bits(0, 2).Ue(0).Ue(0).Ue(0).Bits(0, 3)
                         .Se(0).Se(0).Se(0).Bits(0, 3).Finish();
  pps.insert(pps.end(), rbsp.begin(), rbsp.end());
  return pps;
}

// Each case uses a fresh tracker, so the only parameter sets available are those the packet itself
// carries.
TEST(H264SpsPpsTrackerTest, RewritesPayloadsIntoAnnexB) {
  struct Case {
    const char* name;
    ReceivedVideoPacket packet;
    H264SpsPpsTracker::PacketAction action;
    Bytes payload;
  };
  // STAP-A payloads have one header byte, then for each unit a 2-byte big-endian length and that
  // many bytes. The tracker replaces each length with a 4-byte start code. In the first STAP-A, 00
  // 03 covers 11 22 33 and 00 02 covers 44 55. Length 5 with only 2 bytes left, or a length field
  // cut after one byte, makes the tracker drop the packet. A middle FU-A fragment passes through
  // unchanged, with no start code.
  Case cases[] = {
      {"single unit", H264Packet({0x41, 0x9A}, {{1, -1, 0}}), H264SpsPpsTracker::kInsertPacket,
       {0, 0, 0, 1, 0x41, 0x9A}},
      {"FU-A middle fragment", H264Packet({0x7C, 0x05, 0xAA}, {}, false, kH264FuA),
       H264SpsPpsTracker::kInsertPacket, {0x7C, 0x05, 0xAA}},
      {"STAP-A", H264Packet({0x18, 0x00, 0x03, 0x11, 0x22, 0x33, 0x00, 0x02, 0x44, 0x55},
                            {{1, -1, 0}, {1, -1, 0}}, true, kH264StapA),
       H264SpsPpsTracker::kInsertPacket,
       {0, 0, 0, 1, 0x11, 0x22, 0x33, 0, 0, 0, 1, 0x44, 0x55}},
      {"STAP-A claiming more than it has",
       H264Packet({0x18, 0x00, 0x03, 0x11, 0x22, 0x33, 0x00, 0x05, 0x44, 0x55}, {{1, -1, 0}},
                  true, kH264StapA),
       H264SpsPpsTracker::kDropPacket, {}},
      {"STAP-A cut inside a length field",
       H264Packet({0x18, 0x00, 0x01, 0x11, 0x00}, {{1, -1, 0}}, true, kH264StapA),
       H264SpsPpsTracker::kDropPacket, {}},
      {"IDR without PPS id", H264Packet({0x65, 0x88}, {{5, -1, -1}}),
       H264SpsPpsTracker::kRequestKeyFrame, {}},
      {"IDR with a PPS never seen", H264Packet({0x65, 0x88}, {{5, -1, 3}}),
       H264SpsPpsTracker::kRequestKeyFrame, {}},
      {"IDR whose PPS id is out of range", H264Packet({0x65, 0x88}, {{5, -1, 300}}),
       H264SpsPpsTracker::kRequestKeyFrame, {}},
      {"later packet of an IDR frame", H264Packet({0x65, 0x88}, {{5, -1, -1}}, false),
       H264SpsPpsTracker::kInsertPacket, {0, 0, 0, 1, 0x65, 0x88}},
      {"IDR behind its own SPS and PPS",
       H264Packet({0x18, 0x00, 0x01, 0x67, 0x00, 0x01, 0x68, 0x00, 0x01, 0x65},
                  {{7, 0, -1}, {8, 0, 0}, {5, -1, 0}}, true, kH264StapA),
       H264SpsPpsTracker::kInsertPacket,
       {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    H264SpsPpsTracker tracker;
    const Bytes before = c.packet.payload;
    EXPECT_EQ(tracker.FixBitstream(&c.packet), c.action);
    // A drop or key-frame request must leave the payload exactly as it was, so the expected value
    // falls back to the copy taken before the call.
    EXPECT_EQ(c.packet.payload, c.action == H264SpsPpsTracker::kInsertPacket ? c.payload : before);
  }
}

// One tracker carries state through the steps, so each missing item is reached in turn: no PPS id,
// then an unknown PPS, then a known PPS whose SPS is unknown.
TEST(H264SpsPpsTrackerTest, MissingParameterSetsAreNamedInTheWarning) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  H264SpsPpsTracker tracker;
  ReceivedVideoPacket no_id = H264Packet({0x65}, {{5, -1, -1}});
  tracker.FixBitstream(&no_id);
  EXPECT_TRUE(log.Contains("No PPS id in IDR nalu."));
  ReceivedVideoPacket no_pps = H264Packet({0x65}, {{5, -1, 7}});
  tracker.FixBitstream(&no_pps);
  EXPECT_TRUE(log.Contains("No PPS with id << 7 received"));
  // A PPS referring to SPS 2, which never came.
  ReceivedVideoPacket pps = H264Packet({0x68}, {{8, 2, 7}});
  // The PPS is stored even though SPS 2 is absent. The SPS lookup happens only when an IDR uses
  // this PPS, which the next call triggers.
  EXPECT_EQ(tracker.FixBitstream(&pps), H264SpsPpsTracker::kInsertPacket);
  ReceivedVideoPacket no_sps = H264Packet({0x65}, {{5, -1, 7}});
  EXPECT_EQ(tracker.FixBitstream(&no_sps), H264SpsPpsTracker::kRequestKeyFrame);
  EXPECT_TRUE(log.Contains("No SPS with id << 2 received"));
}

// With one record, the IDR is alone and there is room to add SPS and PPS records. With nine, the
// header has no room, so the count stays 9 and a message is logged. In both runs the stored SPS
// and PPS are still prepended to the payload, each with its own start code.
TEST(H264SpsPpsTrackerTest, OutOfBandParameterSetsArePrependedToTheFirstIdrPacket) {
  for (size_t records_before : {1u, 9u}) {
    SCOPED_TRACE(records_before);
    test::ScopedLogCapture log(rtc::LS_INFO);
    H264SpsPpsTracker tracker;
    tracker.InsertOutOfBandSpsPps(Sps(), Pps());
    EXPECT_TRUE(log.Contains("Inserted SPS id 0 and PPS id 0 (referencing SPS 0)"));
    // Type-6 records fill the list ahead of the IDR record, so the IDR is always last.
    std::vector<NaluInfo> records(records_before - 1, NaluInfo{6, -1, -1});
    records.push_back({5, -1, 0});
    ReceivedVideoPacket packet = H264Packet({0x65, 0x88}, records);
    ASSERT_EQ(tracker.FixBitstream(&packet), H264SpsPpsTracker::kInsertPacket);
    Bytes expected = {0, 0, 0, 1};
    const Bytes sps = Sps(), pps = Pps();
    expected.insert(expected.end(), sps.begin(), sps.end());
    expected.insert(expected.end(), {0, 0, 0, 1});
    expected.insert(expected.end(), pps.begin(), pps.end());
    expected.insert(expected.end(), {0, 0, 0, 1, 0x65, 0x88});
    EXPECT_EQ(packet.payload, expected);
    // The dimensions come from parsing the out-of-band SPS, since this packet's header set none.
    EXPECT_EQ(packet.video_header.width, 640);
    EXPECT_EQ(packet.video_header.height, 480);
    if (records_before == 1) {
      // The IDR record stays first and the SPS and PPS records are appended after it.
      ASSERT_EQ(H264Of(packet).nalus_length, 3u);
      EXPECT_EQ(H264Of(packet).nalus[1], (NaluInfo{7, 0, -1}));
      EXPECT_EQ(H264Of(packet).nalus[2], (NaluInfo{8, 0, 0}));
    } else {
      EXPECT_EQ(H264Of(packet).nalus_length, 9u);
      EXPECT_TRUE(log.Contains("Not enough space in H.264 codec header"));
    }
  }
}

// An in-band SPS packet with id 0 reaches the tracker after the out-of-band pair has been stored.
TEST(H264SpsPpsTrackerTest, InBandSpsRecordKeepsOutOfBandBytes) {
  H264SpsPpsTracker tracker;
  tracker.InsertOutOfBandSpsPps(Sps(), Pps());
  ReceivedVideoPacket sps = H264Packet(Sps(), {{7, 0, -1}});
  sps.video_header.width = 320;
  sps.video_header.height = 240;
  ASSERT_EQ(tracker.FixBitstream(&sps), H264SpsPpsTracker::kInsertPacket);
  ReceivedVideoPacket idr = H264Packet({0x65}, {{5, -1, 0}});
  ASSERT_EQ(tracker.FixBitstream(&idr), H264SpsPpsTracker::kInsertPacket);
  // The 320 set on the in-band SPS packet wins over the 640 parsed from the out-of-band bytes.
  EXPECT_EQ(idr.video_header.width, 320);
  EXPECT_EQ(H264Of(idr).nalus_length, 3u) << "the stored bytes are still prepended";
}

// Each malformed pair is refused with a warning and nothing is stored, so a later IDR referencing
// PPS 0 still asks for a key frame. {0x67, 0x42} has a valid SPS header but too few bits to parse.
TEST(H264SpsPpsTrackerTest, RefusesOutOfBandUnitsThatAreNotParameterSets) {
  struct Case {
    const char* name;
    Bytes sps, pps;
    const char* warning;
  };
  const Case cases[] = {
      {"empty SPS", {}, Pps(), "SPS size  0 is smaller than 1"},
      {"SPS header missing", Pps(), Pps(), "SPS Nalu header missing"},
      {"empty PPS", Sps(), {}, "PPS size  0 is smaller than 1"},
      {"PPS with an SPS header", Sps(), Sps(), "PPS Nalu header missing"},
      {"SPS that does not parse", {0x67, 0x42}, Pps(), "Failed to parse SPS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedLogCapture log(rtc::LS_WARNING);
    H264SpsPpsTracker tracker;
    tracker.InsertOutOfBandSpsPps(c.sps, c.pps);
    EXPECT_TRUE(log.Contains(c.warning));
    ReceivedVideoPacket idr = H264Packet({0x65}, {{5, -1, 0}});
    EXPECT_EQ(tracker.FixBitstream(&idr), H264SpsPpsTracker::kRequestKeyFrame);
  }
}

// Decode splits the text at a single comma and base64-decodes each side into sps_bytes and
// pps_bytes.
TEST(H264SpropParameterSetsTest, DecodesTwoBase64PartsSplitByOneComma) {
  const Bytes sps = {0x67, 0x42, 0x00, 0x1F};
  const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
  H264SpropParameterSets sprop;
  ASSERT_TRUE(sprop.Decode(rtc::Base64Encode(std::string(sps.begin(), sps.end())) + "," +
                           rtc::Base64Encode(std::string(pps.begin(), pps.end()))));
  EXPECT_EQ(sprop.sps_bytes, sps);
  EXPECT_EQ(sprop.pps_bytes, pps);
  struct Case {
    const char* text;
    const char* warning;
  };
  // Failures cover: no comma, a comma first, a comma last, a first part that does not decode, and
  // a second comma that leaves one inside the PPS part.
  const Case failures[] = {
      {"Z0IAHw==", "Invalid seperator position "},
      {",aM48gA==", "Invalid seperator position "},
      {"Z0IAHw==,", "Invalid seperator position "},
      {"Z0IAH,aM48gA==", "Failed to decode sprop/sps *"},
      {"Z0IAHw==,aM48gA==,aM48gA==", "Failed to decode sprop/pps *"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.text);
    test::ScopedLogCapture log(rtc::LS_WARNING);
    EXPECT_FALSE(H264SpropParameterSets().Decode(c.text));
    EXPECT_TRUE(log.Contains(c.warning));
  }
}

// The H.265 counterpart of H264Packet. Records are written as {type, VPS id, SPS id, PPS id}, and
// every packet is marked first in its frame.
ReceivedVideoPacket H265Packet(const Bytes& payload, std::vector<H265NaluInfo> nalus,
                               H265PacketizationTypes type = kH265SingleNalu) {
  ReceivedVideoPacket packet;
  packet.payload = payload;
  packet.video_header.is_first_packet_in_frame = true;
  packet.video_header.codec = kVideoCodecH265;
  auto& h265 = packet.video_header.video_type_header.emplace<RTPVideoHeaderH265>();
  h265.packetization_type = type;
  for (const H265NaluInfo& nalu : nalus) h265.nalus[h265.nalus_length++] = nalu;
  return packet;
}

// One tracker runs through the steps. A type-21 record referencing PPS 4 fails first. Once SPS 1
// and PPS 4 are stored, it fails at VPS 0, so the lookup chain is PPS, then SPS, then VPS.
TEST(H265VpsSpsPpsTrackerTest, ChecksIrapParameterSetsAndSplitsAggregates) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  H265VpsSpsPpsTracker tracker;
  ReceivedVideoPacket cra = H265Packet({0x2A, 0x01}, {{21, -1, -1, 4}});
  EXPECT_EQ(tracker.FixBitstream(&cra), H265VpsSpsPpsTracker::kRequestKeyFrame);
  EXPECT_TRUE(log.Contains("No PPS with id << 4 received"));

  ReceivedVideoPacket sps = H265Packet({0x42, 0x01}, {{33, 0, 1, -1}});
  sps.video_header.width = 1280;
  sps.video_header.height = 720;
  ReceivedVideoPacket pps = H265Packet({0x44, 0x01}, {{34, -1, 1, 4}});
  EXPECT_EQ(tracker.FixBitstream(&sps), H265VpsSpsPpsTracker::kInsertPacket);
  EXPECT_EQ(tracker.FixBitstream(&pps), H265VpsSpsPpsTracker::kInsertPacket);
  cra = H265Packet({0x2A, 0x01}, {{21, -1, -1, 4}});
  EXPECT_EQ(tracker.FixBitstream(&cra), H265VpsSpsPpsTracker::kRequestKeyFrame);
  EXPECT_TRUE(log.Contains("No VPS with id 0 received"));

  // The aggregate of the VPS and SPS: its records come before use.
  ReceivedVideoPacket ap =
      H265Packet({0x60, 0x01, 0x00, 0x02, 0x40, 0x01, 0x00, 0x02, 0x42, 0x01},
                 {{32, 0, -1, -1}, {33, 0, 1, -1}}, kH265AP);
  ASSERT_EQ(tracker.FixBitstream(&ap), H265VpsSpsPpsTracker::kInsertPacket);
  EXPECT_EQ(ap.payload, (Bytes{0, 0, 0, 1, 0x40, 0x01, 0, 0, 0, 1, 0x42, 0x01}));
  cra = H265Packet({0x2A, 0x01}, {{21, -1, -1, 4}});
  ASSERT_EQ(tracker.FixBitstream(&cra), H265VpsSpsPpsTracker::kInsertPacket);
  EXPECT_EQ(cra.payload, (Bytes{0, 0, 0, 1, 0x2A, 0x01}));

  // The length 9 overruns the 2 remaining bytes, so the packet is dropped with its payload
  // untouched.
  ReceivedVideoPacket truncated =
      H265Packet({0x60, 0x01, 0x00, 0x09, 0x40, 0x01}, {{32, 0, -1, -1}}, kH265AP);
  EXPECT_EQ(tracker.FixBitstream(&truncated), H265VpsSpsPpsTracker::kDropPacket);
  EXPECT_EQ(truncated.payload, (Bytes{0x60, 0x01, 0x00, 0x09, 0x40, 0x01}));
}

// Bounded run of the trackers' fuzzing step: a valid sprop and SPS/PPS pair
// followed by random packets, and random bytes throughout.
TEST(ParameterSetTrackersFuzzTest, RandomPacketsAndRecords) {
  // The fixed seed makes every run produce the same 200 inputs.
  std::mt19937 rng(103);
  const std::string sprop = "Z0IAHw==,aM48gA==";
  for (int round = 0; round < 200; ++round) {
    Bytes bytes;
    // Even rounds start with the sprop text, SPS and PPS, each preceded by a one-byte length. Odd
    // rounds are random bytes only.
    if (round % 2 == 0) {
      bytes.push_back(static_cast<uint8_t>(sprop.size()));
      bytes.insert(bytes.end(), sprop.begin(), sprop.end());
      const Bytes sps = Sps(), pps = Pps();
      bytes.push_back(static_cast<uint8_t>(sps.size()));
      bytes.insert(bytes.end(), sps.begin(), sps.end());
      bytes.push_back(static_cast<uint8_t>(pps.size()));
      bytes.insert(bytes.end(), pps.begin(), pps.end());
    }
    const size_t extra = rng() % 3000;
    for (size_t i = 0; i < extra; ++i) {
      // Small values often, so ids hit the stored entries.
      bytes.push_back(static_cast<uint8_t>(rng() % 4 ? rng() % 4 : rng()));
    }
    // The round number is printed on failure, so together with the fixed seed the failing input
    // can be rebuilt.
    EXPECT_TRUE(test::FuzzParameterSetTrackers(bytes.data(), bytes.size())) << round;
  }
  // Each seed file's whole content is passed as one input.
  for (const std::string& seed : test::ReadSeedFiles(NORVANE_TRACKER_SEEDS)) {
    EXPECT_TRUE(test::FuzzParameterSetTrackers(reinterpret_cast<const uint8_t*>(seed.data()),
                                               seed.size()));
  }
}

}  // namespace
}  // namespace vrtc
