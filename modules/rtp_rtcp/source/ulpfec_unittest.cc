/*
 * Tests the ULPFEC generator and receiver. The generator tests feed whole frames of synthetic
 * media and check when parity becomes available for a rate and frame size. They also check the
 * 48-packet limit on a block, and the header layout of the RED packets. The receiver tests
 * RED-wrap media by hand, pass it with the generator's parity through UlpfecReceiver::Create into
 * a recording receiver, and check what is delivered, in what order, and what the counters say.
 * ReceiverHarness, RedWrap and Feed carry the packets between the two sides.
 */
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/ulpfec_generator.h"
#include "modules/rtp_rtcp/source/ulpfec_receiver.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using fec_test::MediaPacket;

constexpr uint32_t kSsrc = 0xCAFE0001;
constexpr int kRedPt = 127;
constexpr int kUlpfecPt = 125;

// Copies the bytes into a buffer with a capacity of 1500, whatever the string's length.
rtc::CopyOnWriteBuffer Buffer(const std::string& s) {
  return rtc::CopyOnWriteBuffer(fec_test::Bytes(s), s.size(), 1500);
}

// The random mask is the default, so only callers that need another mask pass one.
FecProtectionParams Params(int rate, int max_frames, FecMaskType type = kFecMaskRandom) {
  FecProtectionParams params;
  params.fec_rate = rate;
  params.max_fec_frames = max_frames;
  params.fec_mask_type = type;
  return params;
}

// Sends `frames` frames of `packets_per_frame` packets; returns how many
// parity packets the generator had after each packet.
std::vector<size_t> Feed(UlpfecGenerator* generator, uint16_t* seq, int frames,
                         int packets_per_frame) {
  // Each packet carries a 100-byte payload seeded by its own sequence number. Only the last packet
  // of a frame has the marker. `*seq` keeps advancing, so repeated calls continue one numbering.
  std::vector<size_t> available;
  for (int f = 0; f < frames; ++f) {
    for (int p = 0; p < packets_per_frame; ++p) {
      const bool marker = p == packets_per_frame - 1;
      const uint16_t this_seq = (*seq)++;
      EXPECT_EQ(generator->AddRtpPacketAndGenerateFec(
                    Buffer(MediaPacket(kSsrc, this_seq, marker, 100, this_seq)), 12),
                0);
      available.push_back(generator->NumAvailableFecPackets());
    }
  }
  return available;
}

// With a rate of 0, the frame still ends each block, but no parity is made and the held media
// count drops back to 0.
TEST(UlpfecGeneratorTest, RateZeroEncodesEveryFrameButProducesNothing) {
  UlpfecGenerator generator;
  generator.SetFecParameters(Params(0, 1));
  uint16_t seq = 100;
  Feed(&generator, &seq, 3, 2);
  EXPECT_FALSE(generator.FecAvailable());
  // The block was reset after each frame.
  EXPECT_EQ(generator.NumMediaPacketsForTesting(), 0u);
}

// At rate 100 with up to 30 frames, parity comes only once enough media is held. One packet a
// frame waits for the fourth frame; two a frame reach 6 packets, at least 5, on the third frame.
TEST(UlpfecGeneratorTest, HighRatesWaitForFourOrFivePackets) {
  struct Case {
    int packets_per_frame;
    int frames_before_parity;
  } cases[] = {
      // One packet a frame (average below 2): at least 4 media packets.
      {1, 4},
      // Two a frame: at least 5, reached on the third frame.
      {2, 3},
  };
  for (const Case& c : cases) {
    UlpfecGenerator generator;
    generator.SetFecParameters(Params(100, 30));
    uint16_t seq = 1;
    for (int f = 1; f <= c.frames_before_parity; ++f) {
      Feed(&generator, &seq, 1, c.packets_per_frame);
      // Parity must be missing after each earlier frame and present after the last one.
      EXPECT_EQ(generator.FecAvailable(), f == c.frames_before_parity)
          << c.packets_per_frame << " per frame, frame " << f;
    }
  }
  // Rate 80 or below: a two-packet frame is enough.
  UlpfecGenerator low;
  // At rate 80, one two-packet frame already yields parity.
  low.SetFecParameters(Params(80, 30));
  uint16_t seq = 1;
  Feed(&low, &seq, 1, 2);
  EXPECT_TRUE(low.FecAvailable());
}

// A block holds at most 48 media packets. Packets after that are dropped from protection, yet the
// frame still ends only on its marker.
TEST(UlpfecGeneratorTest, PacketsAfterTheFortyEighthAreUnprotected) {
  UlpfecGenerator generator;
  generator.SetFecParameters(Params(40, 3));
  // One frame of 60 packets: only its marker (on the 60th) ends it.
  for (uint16_t seq = 0; seq < 59; ++seq) {
    generator.AddRtpPacketAndGenerateFec(Buffer(MediaPacket(kSsrc, seq, false, 100, seq)), 12);
  }
  EXPECT_FALSE(generator.FecAvailable());
  EXPECT_EQ(generator.NumMediaPacketsForTesting(), 48u);
  generator.AddRtpPacketAndGenerateFec(Buffer(MediaPacket(kSsrc, 59, true, 100, 59)), 12);
  ASSERT_TRUE(generator.FecAvailable());
  // The first RED packet takes sequence number 7000.
  const auto red = generator.GetUlpfecPacketsAsRed(kRedPt, kUlpfecPt, 7000);
  // (48 × 40 + 128) >> 8 = 8 rows, interleaved over 48 columns.
  ASSERT_EQ(red.size(), 8u);
  uint8_t covered[6] = {};
  for (const auto& packet : red) {
    // Skips the 12-byte RTP header and the 1-byte RED header to reach the ULPFEC header.
    const uint8_t* fec = packet->data() + 13;
    EXPECT_EQ(fec[0] & 0x40, 0x40);  // L bit: 6-byte mask
    // Bytes 2 and 3 are the ULPFEC sequence number base, here 0, the first protected packet.
    EXPECT_EQ(fec[2] << 8 | fec[3], 0);
    // ORs the six mask bytes of every parity packet; all 48 bits set means each held packet is
    // covered by some row.
    for (int b = 0; b < 6; ++b) covered[b] |= fec[12 + b];
  }
  for (int b = 0; b < 6; ++b) EXPECT_EQ(covered[b], 0xFF) << b;
  // The marker packet ended the block, so nothing is held.
  EXPECT_EQ(generator.NumMediaPacketsForTesting(), 0u);
}

TEST(UlpfecGeneratorTest, RedPacketsCarryTheLastHeaderAndTheUlpfecBlock) {
  UlpfecGenerator generator;
  // Rate 255 over two packets gives (2 × 255 + 128) >> 8 = 638 >> 8 = 2 parity packets.
  generator.SetFecParameters(Params(255, 1));
  const std::string last = MediaPacket(kSsrc, 501, true, 40, 9, 96, 0xDEADBEEF);
  ASSERT_EQ(generator.AddRtpPacketAndGenerateFec(Buffer(MediaPacket(kSsrc, 500, false, 40, 8)), 12),
            0);
  ASSERT_EQ(generator.AddRtpPacketAndGenerateFec(Buffer(last), 12), 0);
  ASSERT_EQ(generator.NumAvailableFecPackets(), 2u);
  const auto red = generator.GetUlpfecPacketsAsRed(kRedPt, kUlpfecPt, 9000);
  ASSERT_EQ(red.size(), 2u);
  // Taking the packets as RED empties the generator's parity.
  EXPECT_FALSE(generator.FecAvailable());
  for (size_t i = 0; i < red.size(); ++i) {
    const uint8_t* p = red[i]->data();
    // Version 2, with no padding, extension or CSRCs.
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1], kRedPt);  // marker cleared
    EXPECT_EQ(p[2] << 8 | p[3], 9000 + static_cast<int>(i));
    EXPECT_EQ(memcmp(p + 4, last.data() + 4, 8), 0);  // timestamp and SSRC
    EXPECT_EQ(p[12], kUlpfecPt);                      // RED header, F clear
  }
}

// Builds a receiver for kSsrc with no header extensions that delivers to `call`.
struct ReceiverHarness {
  ReceiverHarness() : receiver(UlpfecReceiver::Create(kSsrc, &call, {})) {}
  // Returns false when the bytes do not parse as RTP; otherwise returns what the receiver
  // answered.
  bool AddRed(const std::string& bytes) {
    RtpPacketReceived packet;
    if (!packet.Parse(fec_test::Bytes(bytes), bytes.size())) return false;
    return receiver->AddReceivedRedPacket(packet, kUlpfecPt);
  }
  fec_test::RecordingRecoveredPacketReceiver call;
  std::unique_ptr<UlpfecReceiver> receiver;
};

// RED-wraps a media packet as the sender does for media blocks.
std::string RedWrap(const std::string& media) {
  // Expects a plain 12-byte header with no CSRCs or extensions. Byte 1 keeps the marker but takes
  // kRedPt; a one-byte RED header with the media type and F clear is inserted. For example,
  // payload type 96 gives a RED byte of 0x60.
  std::string red = media.substr(0, 12);
  red[1] = static_cast<char>((red[1] & 0x80) | kRedPt);
  red += static_cast<char>(media[1] & 0x7F);
  red += media.substr(12);
  return red;
}

TEST(UlpfecReceiverTest, RebuildsALostPacketFromRedParity) {
  UlpfecGenerator generator;
  // Rate 85 over three packets gives (3 × 85 + 128) >> 8 = 383 >> 8 = 1 parity packet, numbered
  // 60003.
  generator.SetFecParameters(Params(85, 1));
  std::vector<std::string> media;
  for (int i = 0; i < 3; ++i) media.push_back(MediaPacket(kSsrc, 60000 + i, i == 2, 300 + i, i));
  for (const auto& m : media) generator.AddRtpPacketAndGenerateFec(Buffer(m), 12);
  const auto red = generator.GetUlpfecPacketsAsRed(kRedPt, kUlpfecPt, 60003);
  ASSERT_EQ(red.size(), 1u);

  ReceiverHarness h;
  // Media 1 (seq 60001) is never sent; the parity must rebuild it.
  ASSERT_TRUE(h.AddRed(RedWrap(media[0])));
  ASSERT_TRUE(h.AddRed(RedWrap(media[2])));
  ASSERT_TRUE(h.AddRed(std::string(reinterpret_cast<const char*>(red[0]->data()), red[0]->length())));
  // Delivery happens here, not in AddRed.
  EXPECT_EQ(h.receiver->ProcessReceivedFec(), 0);
  // The two media packets unwrapped from RED, then the rebuilt one.
  ASSERT_EQ(h.call.packets().size(), 3u);
  EXPECT_EQ(h.call.packets()[0], media[0]);
  EXPECT_EQ(h.call.packets()[1], media[2]);
  EXPECT_EQ(h.call.packets()[2], media[1]);
  const FecPacketCounter counter = h.receiver->GetPacketCounter();
  // Every RED packet counts, the parity one included.
  EXPECT_EQ(counter.num_packets, 3);
  EXPECT_EQ(counter.num_fec_packets, 1);
  EXPECT_EQ(counter.num_recovered_packets, 1);
  EXPECT_NE(counter.first_packet_time_ms, -1);
}

TEST(UlpfecReceiverTest, RefusesWhatItCannotTake) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  ReceiverHarness h;
  // Another SSRC.
  EXPECT_FALSE(h.AddRed(RedWrap(MediaPacket(kSsrc + 1, 1, false, 10, 1))));
  EXPECT_TRUE(log.Contains("Received RED packet with different SSRC than expected; dropping."));
  // No RED header.
  EXPECT_FALSE(h.AddRed(MediaPacket(kSsrc, 1, false, 0, 1)));
  EXPECT_TRUE(log.Contains("Corrupt/truncated FEC packet."));
  // Two blocks.
  std::string two = RedWrap(MediaPacket(kSsrc, 2, false, 10, 1));
  // Setting the F bit claims a second block follows.
  two[12] = static_cast<char>(two[12] | 0x80);
  EXPECT_FALSE(h.AddRed(two));
  EXPECT_TRUE(log.Contains("More than 1 block in RED packet is not supported."));
  // A ULPFEC block of only the RED byte is accepted but not queued.
  std::string empty_fec = MediaPacket(kSsrc, 3, false, 0, 1, kRedPt);
  empty_fec += static_cast<char>(kUlpfecPt);
  EXPECT_TRUE(h.AddRed(empty_fec));
  EXPECT_EQ(h.receiver->ProcessReceivedFec(), 0);
  EXPECT_TRUE(h.call.packets().empty());
  // It still counts as a FEC packet even though nothing was rebuilt.
  EXPECT_EQ(h.receiver->GetPacketCounter().num_fec_packets, 1);
}

TEST(UlpfecReceiverTest, ADeliveryThatReEntersSeesNoPacketTwice) {
  UlpfecGenerator generator;
  // Rate 128 over three packets gives (384 + 128) >> 8 = 2 parity packets, numbered 13 and 14.
  generator.SetFecParameters(Params(128, 1));
  std::vector<std::string> media;
  for (int i = 0; i < 3; ++i) media.push_back(MediaPacket(kSsrc, 10 + i, i == 2, 50, i));
  for (const auto& m : media) generator.AddRtpPacketAndGenerateFec(Buffer(m), 12);
  const auto parity = generator.GetUlpfecPacketsAsRed(kRedPt, kUlpfecPt, 13);
  ASSERT_EQ(parity.size(), 2u);

  // The call hands every delivered packet straight back, on the same stack;
  // a RED one is queued again as the receive path would.
  ReceiverHarness h;
  int reentries = 0;
  h.call.set_redeliver([&](const RtpPacketReceived& packet) {
    // Rebuilt and unwrapped media have type 96, not kRedPt, so normally only the nested
    // ProcessReceivedFec runs.
    if (++reentries > 50) return;  // bounds a broken receiver
    if (packet.PayloadType() == kRedPt) h.receiver->AddReceivedRedPacket(packet, kUlpfecPt);
    h.receiver->ProcessReceivedFec();
  });
  // Only media 0 arrives; media 1 and 2 must be rebuilt from the two parity packets.
  ASSERT_TRUE(h.AddRed(RedWrap(media[0])));
  for (const auto& p : parity) {
    ASSERT_TRUE(h.AddRed(std::string(reinterpret_cast<const char*>(p->data()), p->length())));
  }
  h.receiver->ProcessReceivedFec();
  // Media 0 once, then media 1 and 2 rebuilt once each.
  ASSERT_EQ(h.call.packets().size(), 3u);
  EXPECT_EQ(h.call.packets()[0], media[0]);
  EXPECT_EQ(h.call.packets()[1], media[1]);
  EXPECT_EQ(h.call.packets()[2], media[2]);
  // One re-entry per delivered packet, so no nested ProcessReceivedFec delivered anything again.
  EXPECT_EQ(reentries, 3);
  EXPECT_EQ(h.receiver->GetPacketCounter().num_recovered_packets, 2);
}

}  // namespace
}  // namespace vrtc
