// The RTP packet against hand-written wire images (RFC 3550 section 5.1 for
// the fixed header, RFC 8285 sections 4.2 and 4.3 for the one-byte and
// two-byte extension elements).
#include "modules/rtp_rtcp/source/rtp_packet.h"

#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Copies the whole wire image, from the first header byte through the padding count.
Bytes BytesOf(const RtpPacket& packet) { return Bytes(packet.data(), packet.data() + packet.size()); }

// V=2, M=1, PT=96, seq 0x1234, ts 0x56789ABC, SSRC 0x11223344.
const Bytes kFixedHeader = {0x80, 0xE0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                            0x11, 0x22, 0x33, 0x44};

// Joins byte runs in order; an empty list gives an empty vector.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Byte 0 holds V (2 bits), P, X and CC (4 bits). For example, 0x90 is V=2 with X, 0xA0 is V=2 with
// P, and 0x82 is V=2 with CC=2.
Bytes WithFirstByte(Bytes packet, uint8_t first) {
  packet[0] = first;
  return packet;
}

// On a fresh packet, these setters produce exactly the bytes of kFixedHeader.
void SetFixedHeader(RtpPacket* packet) {
  packet->SetMarker(true);
  packet->SetPayloadType(96);
  packet->SetSequenceNumber(0x1234);
  packet->SetTimestamp(0x56789ABC);
  packet->SetSsrc(0x11223344);
}

// Builds a packet step by step and compares it byte for byte with a hand-written image. It then
// parses that image and flattens it through GetHeader.
TEST(RtpPacketTest, BuildsTheWireImageFieldByField) {
  RtpHeaderExtensionMap map;
  map.Register<TransmissionOffset>(1);
  map.Register<AudioLevel>(2);
  RtpPacketToSend packet(&map);
  SetFixedHeader(&packet);
  // Without CSRCs, extensions, payload or padding, the wire image is the bare 12-byte header.
  EXPECT_EQ(BytesOf(packet), kFixedHeader);

  packet.SetMarker(false);
  // Clearing and then setting the marker must leave just the M bit in byte 1 (0xE0 = M | 96).
  packet.SetMarker(true);
  const uint32_t csrcs[] = {0xAAAAAAAA, 0x01020304};
  packet.SetCsrcs(csrcs);
  ASSERT_TRUE(packet.SetExtension<TransmissionOffset>(0x0A0B0C));
  ASSERT_TRUE(packet.SetExtension<AudioLevel>(true, uint8_t{3}));
  uint8_t* payload = packet.SetPayloadSize(3);
  ASSERT_NE(payload, nullptr);
  payload[0] = 'a';
  payload[1] = 'b';
  payload[2] = 'c';
  // Four bytes of padding: three zeros, then the count 4 as the last byte.
  ASSERT_TRUE(packet.SetPadding(4));

  // 0xB2 is V=2, P, X and CC=2. In the second element, 0x20 means id 2 with length 0+1, and 0x83
  // is the voice bit 0x80 plus level 3. The two trailing zeros fill the block out to 2 words.
  const Bytes expected = Concat({
      {0xB2, 0xE0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x11, 0x22, 0x33, 0x44},  // P, X, CC=2
      {0xAA, 0xAA, 0xAA, 0xAA, 0x01, 0x02, 0x03, 0x04},
      {0xBE, 0xDE, 0x00, 0x02},  // one-byte profile, 2 words
      {0x12, 0x0A, 0x0B, 0x0C},  // id 1, length 3
      {0x20, 0x83, 0x00, 0x00},  // id 2, length 1, then padding
      {'a', 'b', 'c'},
      {0x00, 0x00, 0x00, 0x04},
  });
  EXPECT_EQ(BytesOf(packet), expected);
  // 12 fixed bytes, 8 for two CSRCs, 4 for the block header and 8 for the elements give 32.
  EXPECT_EQ(packet.headers_size(), 32u);
  EXPECT_EQ(packet.payload_size(), 3u);
  EXPECT_EQ(packet.padding_size(), 4u);
  // The numbers print in decimal: 0x1234 is 4660, and the total size is 32 + 3 + 4 = 39.
  EXPECT_EQ(packet.ToString(),
            "{payload_type=96, marker=1, sequence_number=4660, padding_size=4, "
            "timestamp=1450744508, ssrc=287454020, payload_offset=32, payload_size=3, "
            "total_size=39}");

  RtpPacketReceived parsed(&map);
  ASSERT_TRUE(parsed.Parse(expected.data(), expected.size()));
  EXPECT_TRUE(parsed.Marker());
  EXPECT_EQ(parsed.PayloadType(), 96);
  EXPECT_EQ(parsed.SequenceNumber(), 0x1234);
  EXPECT_EQ(parsed.Timestamp(), 0x56789ABCu);
  EXPECT_EQ(parsed.Ssrc(), 0x11223344u);
  EXPECT_THAT(parsed.Csrcs(), ElementsAre(0xAAAAAAAA, 0x01020304));
  EXPECT_THAT(parsed.payload(), ElementsAre('a', 'b', 'c'));
  EXPECT_EQ(parsed.padding_size(), 4u);
  EXPECT_EQ(parsed.GetExtension<TransmissionOffset>(), 0x0A0B0C);

  ParsedRtpHeader header;
  // A stale mid must not survive, because GetHeader resets the extension record.
  header.extension.mid = "left over";
  // The clock rate is not on the wire; it reaches the header only through this setter.
  parsed.set_payload_type_frequency(48000);
  parsed.GetHeader(&header);
  EXPECT_TRUE(header.marker_bit);
  EXPECT_EQ(header.num_csrcs, 2);
  EXPECT_EQ(header.arr_of_csrcs[1], 0x01020304u);
  EXPECT_EQ(header.header_length, 32u);
  EXPECT_EQ(header.padding_length, 4u);
  EXPECT_EQ(header.payload_type_frequency, 48000);
  EXPECT_TRUE(header.extension.has_transmission_time_offset);
  EXPECT_EQ(header.extension.transmission_time_offset, 0x0A0B0C);
  EXPECT_TRUE(header.extension.has_audio_level);
  EXPECT_TRUE(header.extension.voice_activity);
  EXPECT_EQ(header.extension.audio_level, 3);
  EXPECT_FALSE(header.extension.has_transport_sequence_number);
  EXPECT_EQ(header.extension.playout_delay.min_ms, -1);
  EXPECT_EQ(header.extension.mid, "");
}

TEST(RtpPacketTest, FixedHeaderAndPaddingLimits) {
  const Bytes payload = {1, 2, 3};
  // Each case is one wire image and whether parsing it should succeed. CC=2 needs 8 CSRC bytes but
  // only 4 follow. A padding count of 0 is refused, and a count of 4 with only 2 bytes after the
  // header is too many. A count of 2 covering exactly those 2 bytes leaves an empty payload and
  // passes. X set with only 2 of the 4 block-header bytes fails, and a block declaring 2 words
  // with 4 bytes present overruns.
  const struct {
    const char* name;
    Bytes bytes;
    bool ok;
  } kCases[] = {
      {"exactly 12 bytes", kFixedHeader, true},
      {"11 bytes", Bytes(kFixedHeader.begin(), kFixedHeader.end() - 1), false},
      {"version 0", WithFirstByte(kFixedHeader, 0x00), false},
      {"version 1", WithFirstByte(kFixedHeader, 0x40), false},
      {"version 3", WithFirstByte(kFixedHeader, 0xC0), false},
      {"CSRC list past the end", WithFirstByte(Concat({kFixedHeader, Bytes(4)}), 0x82), false},
      {"one CSRC", WithFirstByte(Concat({kFixedHeader, Bytes(4)}), 0x81), true},
      {"padding count 0", WithFirstByte(Concat({kFixedHeader, {1, 0}}), 0xA0), false},
      {"padding larger than the packet", WithFirstByte(Concat({kFixedHeader, {1, 4}}), 0xA0),
       false},
      {"padding fills all but the header", WithFirstByte(Concat({kFixedHeader, {0, 2}}), 0xA0),
       true},
      {"extension header past the end", WithFirstByte(Concat({kFixedHeader, {0xBE, 0xDE}}), 0x90),
       false},
      {"extension block past the end",
       WithFirstByte(Concat({kFixedHeader, {0xBE, 0xDE, 0x00, 0x02, 0x10, 0x00, 0x00, 0x00}}),
                     0x90),
       false},
      {"payload", Concat({kFixedHeader, payload}), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // This absorbs the warnings that failed parses log, so each case starts with an empty capture.
    test::ScopedLogCapture log(rtc::LS_WARNING);
    RtpPacketReceived packet;
    // Sequence number 99 is set before parsing so a failed parse can be seen to reset it to 0.
    packet.SetSequenceNumber(99);
    EXPECT_EQ(packet.Parse(c.bytes.data(), c.bytes.size()), c.ok);
    if (!c.ok) {
      // A failed parse leaves a cleared packet.
      EXPECT_EQ(BytesOf(packet), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
      EXPECT_EQ(packet.SequenceNumber(), 0);
    } else {
      // On success, the whole input counts as packet; nothing is trimmed.
      EXPECT_EQ(packet.size(), c.bytes.size());
    }
  }
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpPacketReceived packet;
  // The zero-count padding case again, this time to check its warning text.
  const Bytes zero_padding = WithFirstByte(Concat({kFixedHeader, {1, 0}}), 0xA0);
  EXPECT_FALSE(packet.Parse(zero_padding.data(), zero_padding.size()));
  EXPECT_TRUE(log.Contains("Padding was set, but padding size is zero", rtc::LS_WARNING));
}

// One extension block to parse, and the entries that should come out of it.
struct ExtensionWalkCase {
  const char* name;
  Bytes block;                 // profile, length and elements
  std::vector<int> ids;        // entries found, by id
  std::vector<Bytes> values;   // their data bytes
  const char* log;             // a line expected, or nullptr
};

TEST(RtpPacketTest, ExtensionBlockWalk) {
  // Worked walks: 0x10 is id 1 with length 1, a 0x00 byte is skipped as padding, and 0x21 is id 2
  // with length 2. 0xF0 (id 15) ends the walk. 0x01 (id 0 with a length) also ends it. 0x23 wants
  // 4 bytes where 1 remains. In the two-byte block, "01 00" is an empty id 1 and "FF 02" is id
  // 255. 0x1234 is printed as 4660.
  const ExtensionWalkCase kCases[] = {
      {"one-byte elements with padding between them",
       {0xBE, 0xDE, 0x00, 0x02, 0x10, 0xAA, 0x00, 0x21, 0xBB, 0xCC, 0x00, 0x00},
       {1, 2},
       {{0xAA}, {0xBB, 0xCC}},
       nullptr},
      {"id 15 stops the walk",
       {0xBE, 0xDE, 0x00, 0x02, 0x10, 0xAA, 0xF0, 0x21, 0xBB, 0xCC, 0x00, 0x00},
       {1},
       {{0xAA}},
       nullptr},
      {"id 0 with a length stops the walk",
       {0xBE, 0xDE, 0x00, 0x02, 0x10, 0xAA, 0x01, 0x21, 0xBB, 0xCC, 0x00, 0x00},
       {1},
       {{0xAA}},
       nullptr},
      {"an element overrunning the block keeps the ones before",
       {0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0x23, 0xBB},
       {1},
       {{0xAA}},
       "Oversized rtp header extension."},
      {"duplicate id: the later wins",
       {0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0x10, 0xBB},
       {1},
       {{0xBB}},
       "Duplicate rtp header extension id 1. Overwriting."},
      {"two-byte elements, including an empty one and a long id",
       {0x10, 0x00, 0x00, 0x03, 0x01, 0x00, 0xFF, 0x02, 0xAA, 0xBB, 0x00, 0x05, 0x01, 0xCC, 0x00,
        0x00},
       {1, 255, 5},
       {{}, {0xAA, 0xBB}, {0xCC}},
       nullptr},
      {"unknown profile: skipped whole",
       {0x12, 0x34, 0x00, 0x01, 0x10, 0xAA, 0x00, 0x00},
       {},
       {},
       "Unsupported rtp extension 4660"},
      {"empty block", {0xBE, 0xDE, 0x00, 0x00}, {}, {}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::ScopedLogCapture log(rtc::LS_SENSITIVE);
    // 0x90 sets X so the block is read, and 'p','l' checks where the payload begins.
    const Bytes wire = Concat({WithFirstByte(kFixedHeader, 0x90), c.block, {'p', 'l'}});
    // No ids are registered, so parsed entries stay unresolved until IdentifyExtensions maps an id
    // to a type.
    RtpHeaderExtensionMap map(/*extmap_allow_mixed=*/true);
    RtpPacketReceived packet(&map);
    ASSERT_TRUE(packet.Parse(wire.data(), wire.size()));
    // The payload always starts after the declared block.
    EXPECT_EQ(packet.headers_size(), kFixedHeader.size() + c.block.size());
    EXPECT_THAT(packet.payload(), ElementsAre('p', 'l'));
    for (size_t i = 0; i < c.ids.size(); ++i) {
      // Entries are kept for unregistered ids; registering one resolves it.
      RtpHeaderExtensionMap resolve(/*extmap_allow_mixed=*/true);
      ASSERT_TRUE(resolve.RegisterByType(c.ids[i], kRtpExtensionMid));
      // Re-resolves the stored entries against the new map without parsing again.
      packet.IdentifyExtensions(resolve);
      EXPECT_TRUE(packet.IsExtensionReserved(kRtpExtensionMid)) << c.ids[i];
      auto found = packet.FindExtension(kRtpExtensionMid);
      EXPECT_EQ(Bytes(found.begin(), found.end()), c.values[i]) << c.ids[i];
      // An empty element is still reserved, but HasExtension reports false for it, as for id 1 in
      // the two-byte case.
      EXPECT_EQ(packet.HasExtension(kRtpExtensionMid), !c.values[i].empty());
    }
    // When no entry is expected, even resolving id 1 must find nothing; this covers the
    // unknown-profile and empty blocks.
    if (c.ids.empty()) {
      RtpHeaderExtensionMap resolve;
      resolve.RegisterByType(1, kRtpExtensionMid);
      packet.IdentifyExtensions(resolve);
      EXPECT_FALSE(packet.IsExtensionReserved(kRtpExtensionMid));
    }
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Contains(c.log)) << log.text();
    }
  }
}

// Shows the block switching from the one-byte to the two-byte form when an element needs it, and
// staying there afterwards.
TEST(RtpPacketTest, TwoByteFormWhenAnElementNeedsIt) {
  RtpHeaderExtensionMap map(/*extmap_allow_mixed=*/true);
  map.Register<RtpMid>(1);
  map.Register<TransportSequenceNumber>(2);
  map.Register<PtpTimeStampExtension>(3);
  map.Register<ColorSpaceExtension>(20);
  RtpPacket packet(&map);
  SetFixedHeader(&packet);
  ASSERT_TRUE(packet.SetExtension<RtpMid>(std::string("m")));
  ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(uint16_t{0x0102}));
  // 0x10 'm' is id 1 with length 1, and 0x21 01 02 is id 2 with length 2. Three zeros pad the 5
  // used bytes out to 2 words.
  EXPECT_EQ(Bytes(packet.data() + 12, packet.data() + packet.size()),
            (Bytes{0xBE, 0xDE, 0x00, 0x02, 0x10, 'm', 0x21, 0x01, 0x02, 0x00, 0x00, 0x00}));

  // A 17-byte element promotes the earlier ones; their data stays intact.
  auto raw = packet.AllocateRawExtension(7, 17);
  ASSERT_EQ(raw.size(), 17u);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(0xA0 + i);
  // After promotion each element has a separate id byte and length byte: 3 + 4 + 19 = 26 bytes,
  // plus 2 zeros, make 7 words.
  const Bytes expected = Concat({
      {0x10, 0x00, 0x00, 0x07},
      {0x01, 0x01, 'm'},
      {0x02, 0x02, 0x01, 0x02},
      {0x07, 0x11, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC,
       0xAD, 0xAE, 0xAF, 0xB0},
      {0x00, 0x00},
  });
  EXPECT_EQ(Bytes(packet.data() + 12, packet.data() + packet.size()), expected);
  EXPECT_EQ(packet.GetExtension<RtpMid>(), std::string("m"));
  EXPECT_EQ(packet.GetExtension<TransportSequenceNumber>(), 0x0102);

  // Further elements keep the two-byte form, even small ones.
  ASSERT_TRUE(packet.ReserveExtension<PtpTimeStampExtension>());
  // The new element goes where the padding began, 26 bytes into the block: id 3, then length 12 as
  // a full byte.
  EXPECT_EQ(packet.data()[12 + 4 + 26], 0x03);
  EXPECT_EQ(packet.data()[12 + 4 + 27], 12);

  RtpPacketReceived parsed(&map);
  ASSERT_TRUE(parsed.Parse(packet.Buffer()));
  EXPECT_EQ(parsed.GetExtension<RtpMid>(), std::string("m"));
  EXPECT_TRUE(parsed.IsExtensionReserved<PtpTimeStampExtension>());
  // Reserved space is zero-filled, and the zero value reads as absent.
  EXPECT_FALSE(parsed.GetExtension<PtpTimeStampExtension>());  // still zero

  // A packet whose first element needs it starts in the two-byte form.
  RtpPacket fresh(&map);
  ColorSpace color;
  ASSERT_TRUE(fresh.SetExtension<ColorSpaceExtension>(color));
  // Color space without HDR data needs only 4 bytes, but id 20 is above 14, so the packet starts
  // in the two-byte form: 2+4 bytes plus 2 of padding make 2 words.
  EXPECT_THAT(Bytes(fresh.data() + 12, fresh.data() + 16), ElementsAre(0x10, 0x00, 0x00, 0x02));
  EXPECT_THAT(Bytes(fresh.data() + 16, fresh.data() + 18), ElementsAre(20, 4));
}

// The received block holds id 1 = AA, a padding byte, id 2 = BB CC, and id 1 again = DD. Only id 2
// and the later id 1 are live.
TEST(RtpPacketTest, PromotingAReceivedBlockKeepsOnlyItsLiveElements) {
  // Padding between elements and a duplicate id (the later element wins)
  // must not turn into stray elements when the block changes form.
  const Bytes wire = Concat({WithFirstByte(kFixedHeader, 0x90),
                             {0xBE, 0xDE, 0x00, 0x03, 0x10, 0xAA, 0x00, 0x21, 0xBB, 0xCC, 0x10,
                              0xDD, 0x00, 0x00, 0x00, 0x00}});
  RtpHeaderExtensionMap map(/*extmap_allow_mixed=*/true);
  map.RegisterByType(1, kRtpExtensionMid);
  map.RegisterByType(2, kRtpExtensionRtpStreamId);
  map.RegisterByType(7, kRtpExtensionRepairedRtpStreamId);
  RtpPacketReceived packet(&map);
  ASSERT_TRUE(packet.Parse(wire.data(), wire.size()));
  // 17 bytes exceed the one-byte limit of 16, so this allocation forces promotion of the parsed
  // block.
  ASSERT_EQ(packet.AllocateExtension(kRtpExtensionRepairedRtpStreamId, 17).size(), 17u);
  EXPECT_EQ(Bytes(packet.data() + 12, packet.data() + 29),
            (Bytes{0x10, 0x00, 0x00, 0x08, 0, 0, 0, 0x02, 0x02, 0xBB, 0xCC, 0x01, 0x01, 0xDD, 0,
                   0, 0}));

  // Re-parsing the promoted image shows that AA was dropped, DD kept, and the new element sized as
  // asked.
  RtpPacketReceived reparsed(&map);
  ASSERT_TRUE(reparsed.Parse(packet.data(), packet.size()));
  EXPECT_THAT(reparsed.GetRawExtension<RtpMid>(), ElementsAre(0xDD));
  EXPECT_THAT(reparsed.GetRawExtension<RtpStreamId>(), ElementsAre(0xBB, 0xCC));
  EXPECT_EQ(reparsed.GetRawExtension<RepairedRtpStreamId>().size(), 17u);
}

TEST(RtpPacketTest, AllocationRefusals) {
  RtpHeaderExtensionMap one_byte_only;
  one_byte_only.RegisterByType(15, kRtpExtensionMid);
  one_byte_only.RegisterByType(3, kRtpExtensionRtpStreamId);
  RtpHeaderExtensionMap mixed = one_byte_only;
  mixed.SetExtmapAllowMixed(true);

  // The two-byte length byte caps an element at 255. The one-byte form caps length at 16 and ids
  // at 14, so id 15 and length 17 need a mixed map. A type with no registered id is refused.
  const struct {
    const char* name;
    const RtpHeaderExtensionMap* map;
    RtpExtensionType type;
    size_t length;
    bool ok;
  } kCases[] = {
      {"length 0", &mixed, kRtpExtensionRtpStreamId, 0, false},
      {"length 256", &mixed, kRtpExtensionRtpStreamId, 256, false},
      {"length 255", &mixed, kRtpExtensionRtpStreamId, 255, true},
      {"length 17 without mixed", &one_byte_only, kRtpExtensionRtpStreamId, 17, false},
      {"length 16 without mixed", &one_byte_only, kRtpExtensionRtpStreamId, 16, true},
      {"id 15 without mixed", &one_byte_only, kRtpExtensionMid, 1, false},
      {"id 15 with mixed", &mixed, kRtpExtensionMid, 1, true},
      {"type without an id", &mixed, kRtpExtensionAudioLevel, 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RtpPacket packet(c.map);
    EXPECT_EQ(packet.AllocateExtension(c.type, c.length).size(), c.ok ? c.length : 0u);
    // A refused allocation writes nothing, so the header stays at 12 bytes.
    EXPECT_EQ(packet.headers_size() > kRtpHeaderSize, c.ok);
  }

  test::ScopedLogCapture log(rtc::LS_ERROR);
  RtpPacket packet(&mixed);
  ASSERT_EQ(packet.AllocateExtension(kRtpExtensionRtpStreamId, 2).size(), 2u);
  // Asking again with the same length returns the existing element instead of adding one.
  EXPECT_EQ(packet.AllocateExtension(kRtpExtensionRtpStreamId, 2).size(), 2u);  // same again
  EXPECT_TRUE(packet.AllocateExtension(kRtpExtensionRtpStreamId, 3).empty());
  EXPECT_TRUE(log.Contains("Length mismatch for extension id 3: expected 2. received 3"));

  // Once payload exists, a new id can no longer be added.
  ASSERT_NE(packet.SetPayloadSize(1), nullptr);
  EXPECT_TRUE(packet.AllocateExtension(kRtpExtensionMid, 1).empty());
  EXPECT_TRUE(log.Contains("Can't add new extension id 15 after payload was set."));

  // Padding blocks new extensions in the same way.
  RtpPacket padded(&mixed);
  ASSERT_TRUE(padded.SetPadding(2));
  EXPECT_TRUE(padded.AllocateExtension(kRtpExtensionMid, 1).empty());
  EXPECT_TRUE(log.Contains("Can't add new extension id 15 after padding was set."));
}

// Every growth step must fit inside the capacity given at construction, and a refused step changes
// nothing.
TEST(RtpPacketTest, CapacityBoundsEveryGrowth) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpHeaderExtensionMap map(/*extmap_allow_mixed=*/true);
  map.Register<RtpMid>(1);
  map.Register<RtpStreamId>(2);
  map.RegisterByType(3, kRtpExtensionRepairedRtpStreamId);

  RtpPacket small(&map, 24);
  EXPECT_EQ(small.capacity(), 24u);
  // A 24-byte capacity leaves 12 bytes after the header, so 13 is refused and 10 fits.
  EXPECT_EQ(small.SetPayloadSize(13), nullptr);
  EXPECT_TRUE(log.Contains("Cannot set payload, not enough space in buffer.", rtc::LS_WARNING));
  ASSERT_NE(small.SetPayloadSize(10), nullptr);
  EXPECT_FALSE(small.SetPadding(3));
  EXPECT_TRUE(log.Contains("Cannot set padding size 3, only 2 bytes left in buffer.",
                           rtc::LS_WARNING));
  // The 2 remaining bytes take padding count 2, filling the buffer exactly.
  EXPECT_TRUE(small.SetPadding(2));
  EXPECT_EQ(small.size(), 24u);

  // 12 + 4 + 1 + 8 = 25 bytes do not fit.
  RtpPacket tight(&map, 24);
  EXPECT_TRUE(tight.AllocateExtension(kRtpExtensionMid, 8).empty());
  EXPECT_TRUE(log.Contains("Extension cannot be registered: Not enough space left in buffer."));
  // Promotion needs one more byte per element than the one-byte form.
  RtpPacket promote(&map, 12 + 4 + 8);
  ASSERT_EQ(promote.AllocateExtension(kRtpExtensionMid, 2).size(), 2u);
  const Bytes before = BytesOf(promote);
  EXPECT_TRUE(promote.AllocateExtension(kRtpExtensionRtpStreamId, 17).empty());
  EXPECT_TRUE(log.Contains("Not enough space left in buffer to change to two-byte header "
                           "extension and add new extension."));
  EXPECT_EQ(BytesOf(promote), before);
}

// Entries index their data with 16-bit offsets. A received block may place
// elements past 64 KiB (behind zero padding); none of them may disturb the
// entries before, and nothing may be reserved where an entry cannot index it.
TEST(RtpPacketTest, ExtensionsPast64KiB) {
  // 70000 bytes of padding push any element after them beyond offset 65535.
  constexpr size_t kPaddingBytes = 70000;
  // Builds a two-byte block: the head elements, the zero run, the tail elements, then zeros up to
  // a word boundary. The word count goes big-endian into bytes 2 and 3. For example, 5 + 70000 + 3
  // = 70008 bytes gives 17502 words.
  auto two_byte_block = [](std::initializer_list<Bytes> head, std::initializer_list<Bytes> tail) {
    Bytes elements = Concat(head);
    elements.resize(elements.size() + kPaddingBytes, 0);
    for (const Bytes& element : tail) elements.insert(elements.end(), element.begin(), element.end());
    elements.resize((elements.size() + 3) / 4 * 4, 0);
    const size_t words = elements.size() / 4;
    return Concat({{0x10, 0x00, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)},
                   elements});
  };
  RtpHeaderExtensionMap map(/*extmap_allow_mixed=*/true);
  map.RegisterByType(1, kRtpExtensionMid);
  map.RegisterByType(2, kRtpExtensionRtpStreamId);
  map.RegisterByType(3, kRtpExtensionRepairedRtpStreamId);

  // An empty element, a second one, then the first id again out of range:
  // both earlier entries stay as they were.
  const Bytes duplicate_far = Concat({WithFirstByte(kFixedHeader, 0x90),
                                      two_byte_block({{0x01, 0x00}, {0x02, 0x01, 0xAA}},
                                                     {{0x01, 0x01, 0xBB}}),
                                      {'p'}});
  RtpPacket parsed(&map);
  ASSERT_TRUE(parsed.Parse(duplicate_far.data(), duplicate_far.size()));
  // The first id 1 entry, empty, is still the one reserved; the far duplicate did not replace it.
  EXPECT_TRUE(parsed.IsExtensionReserved(kRtpExtensionMid));
  EXPECT_FALSE(parsed.HasExtension(kRtpExtensionMid));
  EXPECT_THAT(parsed.FindExtension(kRtpExtensionRtpStreamId), ElementsAre(0xAA));
  EXPECT_THAT(parsed.payload(), ElementsAre('p'));

  // No payload yet, so a new element may be reserved, but its data would start
  // past 64 KiB: refused, the packet unchanged.
  const Bytes no_payload =
      Concat({WithFirstByte(kFixedHeader, 0x90), two_byte_block({{0x02, 0x01, 0xAA}}, {})});
  // The capacity leaves plenty of room, so only the offset limit can refuse the new element.
  RtpPacket grown(&map, 2 * kPaddingBytes);
  ASSERT_TRUE(grown.Parse(no_payload.data(), no_payload.size()));
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_TRUE(grown.AllocateExtension(kRtpExtensionRepairedRtpStreamId, 1).empty());
  EXPECT_TRUE(log.Contains("is out of the 16-bit range."));
  // The refusal leaves the wire image byte for byte as parsed.
  EXPECT_EQ(BytesOf(grown), no_payload);
  EXPECT_THAT(grown.FindExtension(kRtpExtensionRtpStreamId), ElementsAre(0xAA));
}

// Many ids and repeats: the later element of an id wins however many entries
// came before it.
TEST(RtpPacketTest, RepeatedIdsAmongManyEntries) {
  Bytes elements;
  // Ids 1 to 40 are each one byte long with the id as data. The repeats then carry 0xF0 | id % 16,
  // giving 0xF5, 0xF1, 0xF8 and 0xF7 for 5, 33, 40 and 7.
  for (uint8_t id = 1; id <= 40; ++id) elements.insert(elements.end(), {id, 1, id});
  for (uint8_t id : {5, 33, 40, 7}) elements.insert(elements.end(), {id, 1, uint8_t(0xF0 | id % 16)});
  elements.resize((elements.size() + 3) / 4 * 4, 0);
  const Bytes wire =
      Concat({WithFirstByte(kFixedHeader, 0x90),
              {0x10, 0x00, 0x00, static_cast<uint8_t>(elements.size() / 4)},
              elements,
              {'p'}});
  RtpHeaderExtensionMap none(/*extmap_allow_mixed=*/true);
  RtpPacket packet(&none);
  ASSERT_TRUE(packet.Parse(wire.data(), wire.size()));
  for (uint8_t id = 1; id <= 40; ++id) {
    RtpHeaderExtensionMap resolve(/*extmap_allow_mixed=*/true);
    ASSERT_TRUE(resolve.RegisterByType(id, kRtpExtensionMid));
    packet.IdentifyExtensions(resolve);
    const bool repeated = id == 5 || id == 33 || id == 40 || id == 7;
    EXPECT_THAT(packet.FindExtension(kRtpExtensionMid),
                ElementsAre(repeated ? uint8_t(0xF0 | id % 16) : id))
        << int{id};
  }
}

// 12 header bytes, 2 of payload and 5 of padding make 19 bytes. The padding is four zeros followed
// by the count 5.
TEST(RtpPacketTest, PaddingSetAndCleared) {
  RtpPacket packet;
  ASSERT_NE(packet.AllocatePayload(2), nullptr);
  ASSERT_TRUE(packet.SetPadding(5));
  EXPECT_EQ(packet.data()[0] & 0x20, 0x20);
  EXPECT_THAT(Bytes(packet.data() + 14, packet.data() + packet.size()),
              ElementsAre(0, 0, 0, 0, 5));
  // Payload after padding would turn the count into payload bytes.
  EXPECT_EQ(packet.SetPayloadSize(3), nullptr);
  // Setting padding to 0 clears the P bit and trims the packet back to header plus payload.
  ASSERT_TRUE(packet.SetPadding(0));
  EXPECT_EQ(packet.data()[0] & 0x20, 0);
  EXPECT_EQ(packet.size(), 14u);
  ASSERT_TRUE(packet.SetPadding(255));
  EXPECT_EQ(packet.data()[packet.size() - 1], 255);
  // The count is a single byte, so 255 is the largest padding accepted.
  EXPECT_FALSE(packet.SetPadding(256));
}

TEST(RtpPacketTest, RemoveExtension) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(1);
  map.Register<AudioLevel>(2);
  map.Register<RtpMid>(3);

  RtpPacket only(&map);
  SetFixedHeader(&only);
  ASSERT_TRUE(only.SetExtension<TransportSequenceNumber>(uint16_t{9}));
  only.AllocatePayload(2)[0] = 'x';
  // Removing the only element drops the whole block and clears X. The payload moves back to offset
  // 12 and the header bytes match kFixedHeader again.
  ASSERT_TRUE(only.RemoveExtension(kRtpExtensionTransportSequenceNumber));
  EXPECT_EQ(only.data()[0] & 0x10, 0);  // X bit gone
  EXPECT_EQ(only.headers_size(), kRtpHeaderSize);
  EXPECT_EQ(only.data()[12], 'x');
  EXPECT_EQ(Bytes(only.data(), only.data() + 12), kFixedHeader);

  RtpPacket three(&map);
  SetFixedHeader(&three);
  const uint32_t csrcs[] = {7};
  three.SetCsrcs(csrcs);
  ASSERT_TRUE(three.SetExtension<TransportSequenceNumber>(uint16_t{9}));
  ASSERT_TRUE(three.SetExtension<AudioLevel>(false, uint8_t{20}));
  ASSERT_TRUE(three.SetExtension<RtpMid>(std::string("abc")));
  three.AllocatePayload(1)[0] = 'y';
  ASSERT_TRUE(three.SetPadding(3));
  // Removing a middle element keeps the other elements, the CSRC, the payload and the padding
  // intact.
  ASSERT_TRUE(three.RemoveExtension(kRtpExtensionAudioLevel));
  EXPECT_FALSE(three.HasExtension<AudioLevel>());
  EXPECT_EQ(three.GetExtension<TransportSequenceNumber>(), 9);
  EXPECT_EQ(three.GetExtension<RtpMid>(), std::string("abc"));
  EXPECT_THAT(three.Csrcs(), ElementsAre(7u));
  EXPECT_THAT(three.payload(), ElementsAre('y'));
  EXPECT_EQ(three.padding_size(), 3u);

  const Bytes before = BytesOf(three);
  // A second removal finds nothing, a removal of an unregistered type fails, and neither failure
  // changes the bytes.
  EXPECT_FALSE(three.RemoveExtension(kRtpExtensionAudioLevel));
  EXPECT_TRUE(log.Contains("Extension not present in RTP packet, type=2, packet={payload_type=96"));
  EXPECT_FALSE(three.RemoveExtension(kRtpExtensionVideoTiming));
  EXPECT_TRUE(log.Contains("Extension not registered, type=10, packet="));
  EXPECT_EQ(BytesOf(three), before);
}

TEST(RtpPacketTest, RemoveExtensionRefusesTwoByteElementsOfAOneByteMap) {
  // A received packet may carry elements this map may not write; copying
  // them must fail softly.
  const Bytes wire = Concat({WithFirstByte(kFixedHeader, 0x90),
                             {0x10, 0x00, 0x00, 0x02, 0x01, 0x01, 0xAA, 0x14, 0x01, 0xBB, 0, 0}});
  // The wire image holds a two-byte block with id 1 = AA and id 20 (0x14) = BB. This one-byte map
  // cannot write id 20 again, so removing id 1 must fail and leave the packet as received.
  RtpHeaderExtensionMap map;
  map.Register<AudioLevel>(1);
  RtpPacketReceived packet(&map);
  ASSERT_TRUE(packet.Parse(wire.data(), wire.size()));
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_FALSE(packet.RemoveExtension(kRtpExtensionAudioLevel));
  EXPECT_TRUE(log.Contains("Failed to allocate extension id=20, length=1, packet="));
  EXPECT_EQ(BytesOf(packet), wire);
}

TEST(RtpPacketTest, ZeroMutableExtensionsTouchesExactlyTheSendTimeFields) {
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  RtpHeaderExtensionMap map(/*extmap_allow_mixed=*/true);
  // Every type with a codec, at id = type.
  for (int type = 1; type < kRtpExtensionNumberOfExtensions; ++type) {
    // Each id equals its type value, so types above 14 depend on the mixed map.
    ASSERT_TRUE(map.RegisterByType(type, static_cast<RtpExtensionType>(type)));
  }
  // Indexed by type; index 0 is unused.
  const int kValueSizes[kRtpExtensionNumberOfExtensions] = {
      0, 3, 1, 3, 16, 1, 2, 4, 3, 1, 13, 3, 5, 5, 5, 8, 8, 6, 28, 12, 1, 9};
  RtpPacket packet(&map);
  for (int type = 1; type < kRtpExtensionNumberOfExtensions; ++type) {
    auto bytes = packet.AllocateExtension(static_cast<RtpExtensionType>(type), kValueSizes[type]);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kValueSizes[type])) << type;
    memset(bytes.data(), 0xC3, bytes.size());
  }
  // An element whose id maps to no type stays as it is.
  ASSERT_EQ(packet.AllocateRawExtension(30, 2).size(), 2u);
  memset(packet.AllocateRawExtension(30, 2).data(), 0xC3, 2);

  // Zeroes the sender-updated fields in place. The element with no identified type is logged at
  // sensitive severity and left alone.
  packet.ZeroMutableExtensions();
  EXPECT_EQ(log.SeverityOf("Unidentified extension in the packet."), rtc::LS_SENSITIVE);

  for (int type = 1; type < kRtpExtensionNumberOfExtensions; ++type) {
    SCOPED_TRACE(type);
    Bytes expected(kValueSizes[type], 0xC3);
    switch (type) {
      case kRtpExtensionTransmissionTimeOffset:
      case kRtpExtensionAbsoluteSendTime:
      case kRtpExtensionTransportSequenceNumber:
      case kRtpExtensionTransportSequenceNumber02:
      case kRtpExtensionPtpTimeStamp:
        expected.assign(kValueSizes[type], 0);
        break;
      case kRtpExtensionVideoTiming:  // pacer exit and the two network stamps
        // Bytes 7 to 12 of the 13-byte element.
        for (int i = 7; i < 13; ++i) expected[i] = 0;
        break;
    }
    // Read the raw element through a map that names its id as a plain
    // byte string, from a re-parse of the wire image.
    RtpHeaderExtensionMap by_id(/*extmap_allow_mixed=*/true);
    by_id.RegisterByType(type, kRtpExtensionMid);
    const Bytes wire = BytesOf(packet);
    RtpPacketReceived reparsed(&by_id);
    ASSERT_TRUE(reparsed.Parse(wire.data(), wire.size()));
    auto found = reparsed.FindExtension(kRtpExtensionMid);
    EXPECT_EQ(Bytes(found.begin(), found.end()), expected);
  }
  RtpHeaderExtensionMap id30(/*extmap_allow_mixed=*/true);
  id30.RegisterByType(30, kRtpExtensionMid);
  // Identifying id 30 on a copy leaves the original packet's entries untouched.
  RtpPacket unknown(packet);
  unknown.IdentifyExtensions(id30);
  EXPECT_THAT(unknown.FindExtension(kRtpExtensionMid), ElementsAre(0xC3, 0xC3));
}

TEST(RtpPacketTest, ZeroMutableExtensionsStaysInsideAShortVideoTiming) {
  // A received 12-byte video timing (no flags byte) followed by another
  // element: zeroing must not reach into the neighbour.
  const Bytes wire = Concat({WithFirstByte(kFixedHeader, 0x90),
                             {0xBE, 0xDE, 0x00, 0x04, 0x1B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                              0x20, 0x77, 0x00}});
  RtpHeaderExtensionMap map;
  map.Register<VideoTimingExtension>(1);
  map.Register<AudioLevel>(2);
  RtpPacketReceived packet(&map);
  ASSERT_TRUE(packet.Parse(wire.data(), wire.size()));
  packet.ZeroMutableExtensions();
  auto timing = packet.GetRawExtension<VideoTimingExtension>();
  // Without the flags byte the six zeroed bytes sit one position earlier, at indices 6 to 11, and
  // id 2 is untouched.
  EXPECT_THAT(timing, ElementsAre(1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(packet.GetRawExtension<AudioLevel>(), ElementsAre(0x77));
}

TEST(RtpPacketTest, CopiesShareUntilWrittenAndCopyHeaderFrom) {
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(1);
  RtpPacketToSend original(&map);
  SetFixedHeader(&original);
  ASSERT_TRUE(original.SetExtension<TransportSequenceNumber>(uint16_t{1}));
  original.AllocatePayload(4);
  ASSERT_TRUE(original.SetPadding(2));
  original.set_packet_type(RtpPacketToSend::Type::kVideo);
  original.set_simulcast_index(2);

  RtpPacketToSend copy = original;
  // A copy shares the buffer; the first write gives the copy its own buffer and leaves the
  // original's value 1.
  EXPECT_EQ(copy.data(), original.data());  // shared
  ASSERT_TRUE(copy.SetExtension<TransportSequenceNumber>(uint16_t{2}));
  EXPECT_NE(copy.data(), original.data());
  EXPECT_EQ(original.GetExtension<TransportSequenceNumber>(), 1);
  EXPECT_EQ(copy.GetExtension<TransportSequenceNumber>(), 2);
  EXPECT_EQ(copy.packet_type(), RtpPacketToSend::Type::kVideo);
  EXPECT_EQ(copy.simulcast_index(), 2);

  // Parsing a buffer shares it instead of copying.
  RtpPacketReceived shared(&map);
  // Parse from Buffer() also shares the bytes instead of copying them.
  ASSERT_TRUE(shared.Parse(original.Buffer()));
  EXPECT_EQ(shared.data(), original.data());

  RtpPacket header_only;
  // CopyHeaderFrom keeps the header and extensions but not the payload or padding, so the P bit is
  // clear.
  header_only.CopyHeaderFrom(original);
  EXPECT_EQ(header_only.size(), original.headers_size());
  EXPECT_EQ(header_only.payload_size(), 0u);
  EXPECT_EQ(header_only.padding_size(), 0u);
  EXPECT_EQ(header_only.data()[0] & 0x20, 0);
  EXPECT_EQ(header_only.GetExtension<TransportSequenceNumber>(), 1);
  EXPECT_EQ(header_only.SequenceNumber(), 0x1234);

  RtpPacketReceived received;
  EXPECT_FALSE(received.fec_recovery_marker());
  received.set_fec_recovery_marker(RtpPacketReceived::kRecoveredByFec);
  received.set_recovered(true);
  // The received-side fields copy with the packet.
  RtpPacketReceived received_copy = received;
  EXPECT_EQ(received_copy.fec_recovery_marker(), absl::optional<int32_t>(1));
  EXPECT_TRUE(received_copy.recovered());
}

// Random sets of extensions with random ids, in both forms, survive a write
// and a parse unchanged.
TEST(RtpPacketTest, RandomExtensionSetsRoundTrip) {
  // A fixed seed makes every round repeatable.
  std::mt19937 rng(0x7e57);
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE(round);
    const bool mixed = rng() % 2 == 0;
    RtpHeaderExtensionMap map(mixed);
    std::vector<int> free_ids;
    // A mixed map may use ids 1 to 255, otherwise only 1 to 14. Shuffling gives each registered
    // type a different id.
    for (int id = 1; id <= (mixed ? 255 : 14); ++id) free_ids.push_back(id);
    std::shuffle(free_ids.begin(), free_ids.end(), rng);
    size_t next_id = 0;
    auto maybe_register = [&](RtpExtensionType type) {
      // About half the types get registered; next_id advances only when one is.
      if (rng() % 2 == 0) return false;
      return map.RegisterByType(free_ids[next_id++], type);
    };
    const bool has_tsn = maybe_register(kRtpExtensionTransportSequenceNumber);
    const bool has_level = maybe_register(kRtpExtensionAudioLevel);
    const bool has_mid = maybe_register(kRtpExtensionMid);
    const bool has_delay = maybe_register(kRtpExtensionPlayoutDelay);
    const bool has_capture = maybe_register(kRtpExtensionAbsoluteCaptureTime);
    const bool has_fec = maybe_register(kRtpExtensionFecInfo);
    const bool has_timing = maybe_register(kRtpExtensionVideoTiming);

    const uint16_t tsn = static_cast<uint16_t>(rng());
    const uint8_t level = rng() % 128;
    // The mid is 1 to 16 characters, so it also fits the one-byte form.
    const std::string mid(1 + rng() % 16, static_cast<char>('a' + rng() % 26));
    const int min_delay = (rng() % 100) * 10;
    const PlayoutDelay delay{min_delay, min_delay + static_cast<int>(rng() % 100) * 10};
    AbsoluteCaptureTime capture{(uint64_t{rng()} << 32) | rng(), absl::nullopt};
    if (rng() % 2) capture.estimated_capture_clock_offset = -static_cast<int64_t>(rng());
    FecInfo fec;
    fec.fec_type = rng() % 8;
    fec.method = rng() % 32;
    fec.group_id = static_cast<uint16_t>(rng());
    fec.index = static_cast<uint16_t>(rng());
    VideoSendTiming timing;
    timing.flags = rng() % 255;
    timing.network2_timestamp_delta_ms = static_cast<uint16_t>(rng());

    RtpPacketToSend packet(&map);
    if (has_tsn) {
      ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(tsn));
    }
    if (has_level) {
      ASSERT_TRUE(packet.SetExtension<AudioLevel>(true, level));
    }
    if (has_mid) {
      ASSERT_TRUE(packet.SetExtension<RtpMid>(mid));
    }
    if (has_delay) {
      ASSERT_TRUE(packet.SetExtension<PlayoutDelayLimits>(delay));
    }
    if (has_capture) {
      ASSERT_TRUE(packet.SetExtension<AbsoluteCaptureTimeExtension>(capture));
    }
    if (has_fec) {
      ASSERT_TRUE(packet.SetExtension<RtpFecExtension>(fec));
    }
    if (has_timing) {
      ASSERT_TRUE(packet.SetExtension<VideoTimingExtension>(timing));
    }
    const size_t payload_size = rng() % 200;
    ASSERT_NE(packet.AllocatePayload(payload_size), nullptr);
    // About one round in three gets 0 to 255 bytes of padding; 0 means none.
    ASSERT_TRUE(packet.SetPadding(rng() % 3 == 0 ? rng() % 256 : 0));

    RtpPacketReceived parsed(&map);
    ASSERT_TRUE(parsed.Parse(packet.Buffer()));
    EXPECT_EQ(parsed.payload_size(), payload_size);
    EXPECT_EQ(parsed.padding_size(), packet.padding_size());
    EXPECT_EQ(parsed.GetExtension<TransportSequenceNumber>(),
              has_tsn ? absl::optional<uint16_t>(tsn) : absl::nullopt);
    bool voice = false;
    uint8_t parsed_level = 0;
    EXPECT_EQ(parsed.GetExtension<AudioLevel>(&voice, &parsed_level), has_level);
    if (has_level) {
      EXPECT_EQ(parsed_level, level);
    }
    EXPECT_EQ(parsed.GetExtension<RtpMid>(),
              has_mid ? absl::optional<std::string>(mid) : absl::nullopt);
    auto parsed_delay = parsed.GetExtension<PlayoutDelayLimits>();
    // Presence must match, and of the delay values only max_ms is compared.
    ASSERT_EQ(parsed_delay.has_value(), has_delay);
    if (has_delay) {
      EXPECT_EQ(parsed_delay->max_ms, delay.max_ms);
    }
    EXPECT_EQ(parsed.GetExtension<AbsoluteCaptureTimeExtension>(),
              has_capture ? absl::optional<AbsoluteCaptureTime>(capture) : absl::nullopt);
    auto parsed_fec = parsed.GetExtension<RtpFecExtension>();
    ASSERT_EQ(parsed_fec.has_value(), has_fec);
    if (has_fec) {
      EXPECT_EQ(parsed_fec->fec_type, fec.fec_type);
      EXPECT_EQ(parsed_fec->method, fec.method);
      EXPECT_EQ(parsed_fec->group_id, fec.group_id);
      EXPECT_EQ(parsed_fec->index, fec.index);
    }
    auto parsed_timing = parsed.GetExtension<VideoTimingExtension>();
    ASSERT_EQ(parsed_timing.has_value(), has_timing);
    if (has_timing) {
      EXPECT_EQ(parsed_timing->flags, timing.flags);
      EXPECT_EQ(parsed_timing->network2_timestamp_delta_ms, timing.network2_timestamp_delta_ms);
    }
  }
}

}  // namespace
}  // namespace vrtc
