/*
 * Exercises the ULPFEC engine through its encode and decode calls and its internal mask tables.
 * Helpers turn strings into engine packets and back, so each test compares raw bytes: parity
 * packets against a field-by-field RFC 5109 build or an external Python model, and rebuilt packets
 * against the lost packets. Encoder tests pin the parity count, the mask bits and the refusals
 * with their log lines. Decoder tests feed media and parity in chosen orders and check which
 * packets come back rebuilt and which parity packets stay buffered.
 */
#include "modules/rtp_rtcp/source/forward_error_correction.h"

#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/forward_error_correction_internal.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using fec_test::MediaPacket;
using Fec = ForwardErrorCorrection;

// The stream used by every engine and every packet the tests build.
constexpr uint32_t kSsrc = 0x11223344;

std::unique_ptr<Fec::Packet> ToPacket(const std::string& bytes) {
  auto packet = std::make_unique<Fec::Packet>();
  packet->data = rtc::CopyOnWriteBuffer(fec_test::Bytes(bytes), bytes.size(), 1500);
  return packet;
}

std::string ToString(const rtc::CopyOnWriteBuffer& buffer) {
  return std::string(buffer.data<char>(), buffer.size());
}

// Encodes `packets` and returns the parity packets' bytes (empty on -1).
std::vector<std::string> Encode(Fec* fec, const std::vector<std::string>& packets, uint8_t rate,
                                FecMaskType type = kFecMaskRandom, int* result = nullptr) {
  Fec::PacketList list;
  for (const auto& p : packets) list.push_back(ToPacket(p));
  std::list<Fec::Packet*> parity;
  const int ret = fec->EncodeFec(list, rate, 0, false, type, &parity);
  if (result) *result = ret;
  std::vector<std::string> out;
  for (const Fec::Packet* p : parity) out.push_back(ToString(p->data));
  return out;
}

// The sequence number is set apart from the bytes, so a parity packet can carry any number of its
// own, such as the small values 5 or 40 used below.
Fec::ReceivedPacket Received(const std::string& bytes, uint16_t seq, bool is_fec,
                             uint32_t ssrc = kSsrc) {
  Fec::ReceivedPacket received;
  received.ssrc = ssrc;
  received.seq_num = seq;
  received.is_fec = is_fec;
  received.pkt = new Fec::Packet();
  received.pkt->data = rtc::CopyOnWriteBuffer(fec_test::Bytes(bytes), bytes.size(), 1500);
  return received;
}

// The recovered list also holds media packets that arrived normally (48 of them in the gap test),
// so only entries marked rebuilt are kept, in list order.
std::vector<std::string> Rebuilt(const Fec::RecoveredPacketList& list) {
  std::vector<std::string> out;
  for (const auto& p : list) {
    if (p->was_recovered) out.push_back(ToString(p->pkt->data));
  }
  return out;
}

TEST(ForwardErrorCorrectionTest, NumFecPacketsRoundsAndNeverGivesZeroForAPositiveRate) {
  struct Case {
    int media, rate, expected;
  } cases[] = {{3, 85, 1}, {1, 1, 1}, {10, 0, 0}, {10, 255, 10}, {4, 128, 2}, {48, 26, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(Fec::NumFecPackets(c.media, c.rate), c.expected) << c.media << " " << c.rate;
  }
}

// Reads row `index` of a 2-byte-wide entry as a big-endian 16-bit value, with media packet 0 in
// the top bit.
uint16_t Row(const uint8_t* rows, int index) {
  return static_cast<uint16_t>(rows[2 * index] << 8 | rows[2 * index + 1]);
}

// Spot-checks fixed rows, then walks all 78 entries (k = 1..12, f = 1..k) of each table against
// the general rules.
TEST(ForwardErrorCorrectionTest, MaskTablesHoldTheTellingRowsAndCoverEveryPacket) {
  const internal::PacketMaskTable bursty(kFecMaskBursty, 4);
  const internal::PacketMaskTable random(kFecMaskRandom, 4);
  EXPECT_EQ(Row(bursty.LookUp(4, 1), 0), 0xF000);
  EXPECT_EQ(Row(random.LookUp(12, 1), 0), 0xFFF0);
  EXPECT_EQ(Row(bursty.LookUp(4, 2), 0), 0xA000);
  EXPECT_EQ(Row(bursty.LookUp(4, 2), 1), 0xD000);
  EXPECT_EQ(Row(random.LookUp(4, 2), 0), 0xC000);
  EXPECT_EQ(Row(random.LookUp(4, 2), 1), 0xB000);
  EXPECT_EQ(Row(random.LookUp(12, 2), 0), 0xECC0);
  EXPECT_EQ(Row(random.LookUp(12, 2), 1), 0x93B0);
  // Bursty f = k rows: row 0 is packet 0 alone and row r pairs packets r−1 and r, giving 0x8000,
  // 0xC000, 0x6000, 0x3000. For k = 12, row 10 is bits 9 and 10 (0x0040 | 0x0020 = 0x0060).
  const uint16_t bursty_four[] = {0x8000, 0xC000, 0x6000, 0x3000};
  for (int r = 0; r < 4; ++r) EXPECT_EQ(Row(bursty.LookUp(4, 4), r), bursty_four[r]);
  EXPECT_EQ(Row(bursty.LookUp(12, 12), 10), 0x0060);
  EXPECT_EQ(Row(bursty.LookUp(12, 12), 11), 0x0030);

  for (const uint8_t* table : {internal::BurstyMaskTable(), internal::RandomMaskTable()}) {
    // Byte 0 of each table is its media-packet count.
    EXPECT_EQ(table[0], 12);
    // Built with 1 media packet so the bursty table stays selected; with more than 12 the
    // constructor falls back to the random table.
    const internal::PacketMaskTable lookup(table == internal::BurstyMaskTable() ? kFecMaskBursty
                                                                                 : kFecMaskRandom,
                                           1);
    for (int k = 1; k <= 12; ++k) {
      for (int f = 1; f <= k; ++f) {
        const uint8_t* rows = lookup.LookUp(k, f);
        uint16_t covered = 0;
        for (int r = 0; r < f; ++r) {
          const uint16_t row = Row(rows, r);
          EXPECT_NE(row, 0) << k << "," << f << "," << r;
          // No bits may be set past column k − 1: for k = 4, the complement of 0xF000 is 0x0FFF,
          // and those bits must be clear.
          EXPECT_EQ(row & static_cast<uint16_t>(~(0xFFFF << (16 - k))), 0) << k << "," << f;
          covered |= row;
        }
        // Together the rows must protect every one of the k packets.
        EXPECT_EQ(covered, static_cast<uint16_t>(0xFFFF << (16 - k))) << k << "," << f;
      }
    }
  }
}

// 20 media packets exceed both 12 (no table entry) and 16 (2-byte rows), so each of the 3 rows is
// 6 bytes wide and interleaved. Row 0 holds 0, 3, …, 18; row 1 holds 1, 4, …, 19; row 2 holds 2,
// 5, …, 17. Columns 20 to 47 stay clear.
TEST(ForwardErrorCorrectionTest, LargeBlocksUseInterleavedSixByteRows) {
  const internal::PacketMaskTable table(kFecMaskRandom, 20);
  uint8_t masks[Fec::kMaskBufferSize] = {};
  internal::GeneratePacketMasks(20, 3, 0, false, table, masks);
  for (int r = 0; r < 3; ++r) {
    for (int j = 0; j < 48; ++j) {
      EXPECT_EQ(internal::MaskBit(masks + 6 * r, j), j < 20 && j % 3 == r) << r << " " << j;
    }
  }
}

// An RFC 5109 FEC packet with one level-0 ULP header, built field by field
// from the RFC's description rather than by the engine.
std::string Rfc5109Parity(const std::vector<std::string>& media, uint16_t mask) {
  // The protection length is the longest payload, where payload means every byte past the 12-byte
  // fixed RTP header.
  size_t longest = 0;
  for (const auto& m : media) longest = std::max(longest, m.size() - 12);
  // 14 header bytes: the 10-byte FEC header plus a 4-byte level header with a 2-byte mask. Byte
  // 0's top two bits are never set.
  std::string fec(14 + longest, '\0');
  uint16_t length_recovery = 0;
  for (size_t i = 0; i < media.size(); ++i) {
    const std::string& m = media[i];
    fec[0] = static_cast<char>(fec[0] ^ (m[0] & 0x3F));  // P, X, CC
    fec[1] = static_cast<char>(fec[1] ^ m[1]);          // M, PT
    for (int b = 4; b < 8; ++b) fec[b] = static_cast<char>(fec[b] ^ m[b]);
    // Length recovery XORs the payload lengths; for example, lengths 4 and 6 give 4 ^ 6 = 2.
    length_recovery ^= static_cast<uint16_t>(m.size() - 12);
    // Shorter payloads act as if zero-padded to the longest, since the buffer starts zeroed.
    for (size_t b = 12; b < m.size(); ++b) fec[14 + b - 12] = static_cast<char>(fec[14 + b - 12] ^ m[b]);
  }
  // The sequence number base is taken from the first packet in the list.
  fec[2] = media[0][2];  // SN base
  fec[3] = media[0][3];
  fec[8] = static_cast<char>(length_recovery >> 8);
  fec[9] = static_cast<char>(length_recovery);
  fec[10] = static_cast<char>(longest >> 8);  // protection length
  fec[11] = static_cast<char>(longest);
  fec[12] = static_cast<char>(mask >> 8);
  fec[13] = static_cast<char>(mask);
  return fec;
}

TEST(ForwardErrorCorrectionTest, UlpfecParityMatchesTheHandBuiltRfc5109Packet) {
  auto fec = Fec::CreateUlpfec(kSsrc);
  // Rate 85 over three packets: one parity packet protecting all three (e000).
  std::vector<std::string> media = {MediaPacket(kSsrc, 1000, false, 100, 1),
                                    MediaPacket(kSsrc, 1001, false, 37, 2),
                                    MediaPacket(kSsrc, 1002, true, 180, 3, 97, 0x0A0B0C0D)};
  const std::vector<std::string> parity = Encode(fec.get(), media, 85);
  ASSERT_EQ(parity.size(), 1u);
  EXPECT_EQ(parity[0], Rfc5109Parity(media, 0xE000));

  // Rate 1 still gives one parity packet.
  EXPECT_EQ(Encode(fec.get(), {media[0]}, 1).size(), 1u);
  // Rate 0 gives none.
  int result = -1;
  // Rate 0 is not an error: the call returns 0 and produces nothing, unlike the -1 refusals below.
  EXPECT_TRUE(Encode(fec.get(), media, 0, kFecMaskRandom, &result).empty());
  EXPECT_EQ(result, 0);
}

// Masks index media by sequence offset from the first packet, not by list position, so the absent
// 12 leaves column 2 empty.
TEST(ForwardErrorCorrectionTest, SequenceGapsWidenTheMaskAndStillRecover) {
  auto fec = Fec::CreateUlpfec(kSsrc);
  std::vector<std::string> media = {MediaPacket(kSsrc, 10, false, 50, 1),
                                    MediaPacket(kSsrc, 11, false, 60, 2),
                                    MediaPacket(kSsrc, 13, true, 70, 3)};
  const std::vector<std::string> parity = Encode(fec.get(), media, 85);
  ASSERT_EQ(parity.size(), 1u);
  // Columns 0, 1 and 3: 1101 0000.
  EXPECT_EQ(static_cast<uint8_t>(parity[0][12]), 0xD0);
  EXPECT_EQ(static_cast<uint8_t>(parity[0][13]), 0x00);
  EXPECT_EQ(parity[0], Rfc5109Parity(media, 0xD000));

  Fec::RecoveredPacketList recovered;
  // Among the masked columns 0, 1 and 3, only 13 is absent, so the single parity rebuilds it. The
  // parity's own sequence number, 500, is arbitrary.
  fec->DecodeFec(Received(media[0], 10, false), &recovered);
  fec->DecodeFec(Received(media[1], 11, false), &recovered);
  fec->DecodeFec(Received(parity[0], 500, true), &recovered);
  ASSERT_EQ(Rebuilt(recovered).size(), 1u);
  EXPECT_EQ(Rebuilt(recovered)[0], media[2]);
}

// The span counts both ends across the wrap: 65530–65535 is 6 numbers and 0–42 is 43, together 49,
// one past the limit.
TEST(ForwardErrorCorrectionTest, SpanBeyondFortyEightIsRefusedWithItsLogLine) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  auto fec = Fec::CreateUlpfec(kSsrc);
  int result = 0;
  // 65530 .. 42 spans 49 numbers across the wrap.
  EXPECT_TRUE(Encode(fec.get(),
                     {MediaPacket(kSsrc, 65530, false, 10, 1), MediaPacket(kSsrc, 42, true, 10, 2)},
                     255, kFecMaskRandom, &result)
                  .empty());
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(log.Contains("Due to sequence number gaps, cannot protect media packets with a "
                           "single block of FEC packets."));
  // 48 numbers still fit.
  EXPECT_EQ(Encode(fec.get(),
                   {MediaPacket(kSsrc, 65530, false, 10, 1), MediaPacket(kSsrc, 41, true, 10, 2)},
                   255, kFecMaskRandom, &result)
                .size(),
            2u);
  // With 41 the span is 6 + 42 = 48, which is accepted. Rate 255 over two packets gives 2 × 255 /
  // 256 ≈ 1.99, which rounds to 2 parity packets.
  EXPECT_EQ(result, 0);
}

// Two refusals, each returning -1 with a warning: more than 48 media packets, and an 11-byte
// packet, one byte short of the 12-byte RTP header.
TEST(ForwardErrorCorrectionTest, RefusesOversizedBlocksAndRuntPackets) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  auto fec = Fec::CreateUlpfec(kSsrc);
  std::vector<std::string> many;
  for (int i = 0; i < 49; ++i) many.push_back(MediaPacket(kSsrc, i, false, 10, i));
  int result = 0;
  EXPECT_TRUE(Encode(fec.get(), many, 255, kFecMaskRandom, &result).empty());
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(log.Contains("Can't protect 49 media packets per frame. Max is 48."));
  EXPECT_TRUE(Encode(fec.get(), {std::string(11, '\x80')}, 255, kFecMaskRandom, &result).empty());
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(log.Contains("Media packet 11 bytes is smaller than RTP header."));
}

TEST(ForwardErrorCorrectionTest, ParityFirstThenMediaRecoversTheMissingPacket) {
  auto fec = Fec::CreateUlpfec(kSsrc);
  std::vector<std::string> media;
  for (int i = 0; i < 4; ++i) media.push_back(MediaPacket(kSsrc, 200 + i, i == 3, 30 + 40 * i, i));
  // 4 × 64 / 256 = 1, so one parity row protects all four packets.
  const std::vector<std::string> parity = Encode(fec.get(), media, 64);  // one row, f000
  ASSERT_EQ(parity.size(), 1u);
  Fec::RecoveredPacketList recovered;
  // A parity packet arriving before any media is kept; with all four packets unknown, nothing can
  // be rebuilt.
  fec->DecodeFec(Received(parity[0], 9, true), &recovered);
  EXPECT_TRUE(Rebuilt(recovered).empty());
  fec->DecodeFec(Received(media[0], 200, false), &recovered);
  fec->DecodeFec(Received(media[3], 203, false), &recovered);
  EXPECT_TRUE(Rebuilt(recovered).empty());
  // Once packets 0, 3 and 2 are in, packet 1 is the only unknown column and gets rebuilt.
  fec->DecodeFec(Received(media[2], 202, false), &recovered);
  ASSERT_EQ(Rebuilt(recovered).size(), 1u);
  EXPECT_EQ(Rebuilt(recovered)[0], media[1]);
  // The parity packet leaves the buffer once it has served its block.
  EXPECT_TRUE(fec->received_fec_packets().empty());
  // Rebuilt packets are handed out once: the flag is the caller's.
  for (const auto& p : recovered) {
    if (p->was_recovered) {
      EXPECT_FALSE(p->returned);
    }
  }
}

TEST(ForwardErrorCorrectionTest, TwoMissingWaitThenARecoveryRestartsTheWalk) {
  auto fec = Fec::CreateUlpfec(kSsrc);
  std::vector<std::string> media;
  for (int i = 0; i < 4; ++i) media.push_back(MediaPacket(kSsrc, 300 + i, i == 3, 20 + i, i));
  // Random k = 4, f = 2: rows c000 (0, 1) and b000 (0, 2, 3).
  const std::vector<std::string> parity = Encode(fec.get(), media, 128);
  ASSERT_EQ(parity.size(), 2u);
  Fec::RecoveredPacketList recovered;
  // Lose media 0 and 1. Row c000 (stored first) then misses two; row b000
  // rebuilds 0, after which the walk must go back to c000 for 1.
  fec->DecodeFec(Received(media[2], 302, false), &recovered);
  fec->DecodeFec(Received(media[3], 303, false), &recovered);
  // Parity 0 (0xC000) lacks both 0 and 1, so it stays buffered, as the size-1 check shows.
  fec->DecodeFec(Received(parity[0], 40, true), &recovered);
  EXPECT_TRUE(Rebuilt(recovered).empty());
  EXPECT_EQ(fec->received_fec_packets().size(), 1u);
  // Parity 1 (0xB000 = 1011) lacks only packet 0 and rebuilds it. That leaves parity 0 lacking
  // only packet 1, so both packets come back in that order and both parity packets are spent.
  fec->DecodeFec(Received(parity[1], 41, true), &recovered);
  const std::vector<std::string> rebuilt = Rebuilt(recovered);
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_EQ(rebuilt[0], media[0]);
  EXPECT_EQ(rebuilt[1], media[1]);
  EXPECT_TRUE(fec->received_fec_packets().empty());
}

TEST(ForwardErrorCorrectionTest, BigSequenceGapResetsTheBuffers) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  auto fec = Fec::CreateUlpfec(kSsrc);
  Fec::RecoveredPacketList recovered;
  // 48 packets, 1000 to 1047, all land in the recovered list.
  for (int i = 0; i < 48; ++i) {
    fec->DecodeFec(Received(MediaPacket(kSsrc, 1000 + i, false, 10, i), 1000 + i, false),
                   &recovered);
  }
  ASSERT_EQ(recovered.size(), 48u);
  // The gap from 1047 to 2000 is 953, past the 48 limit, so the old 48 packets are dropped and
  // only the new one remains.
  fec->DecodeFec(Received(MediaPacket(kSsrc, 2000, false, 10, 0), 2000, false), &recovered);
  EXPECT_EQ(recovered.size(), 1u);
  EXPECT_TRUE(log.Contains("Big gap in media/ULPFEC sequence numbers. No need to keep the old "
                           "packets in the FEC buffers, thus resetting them.1047->2000 953 "
                           "maxDiff:48"));
  // A gap of 48 or less only trims.
  fec->DecodeFec(Received(MediaPacket(kSsrc, 2001, false, 10, 0), 2001, false), &recovered);
  // The gap from 2000 to 2001 is 1, so nothing is dropped.
  EXPECT_EQ(recovered.size(), 2u);
}

TEST(ForwardErrorCorrectionTest, ForgedPacketsNeverReachPastTheRebuiltBuffer) {
  auto fec = Fec::CreateUlpfec(kSsrc);
  std::vector<std::string> media = {MediaPacket(kSsrc, 1, false, 10, 1),
                                    MediaPacket(kSsrc, 2, true, 10, 2)};
  // 2 × 128 / 256 = 1 parity packet over both media packets.
  const std::vector<std::string> parity = Encode(fec.get(), media, 128);
  ASSERT_EQ(parity.size(), 1u);
  {
    // A "media packet 1" longer than the protection length: no recovery.
    Fec::RecoveredPacketList recovered;
    fec->DecodeFec(Received(MediaPacket(kSsrc, 1, false, 900, 7), 1, false), &recovered);
    fec->DecodeFec(Received(parity[0], 5, true), &recovered);
    EXPECT_TRUE(Rebuilt(recovered).empty());
    // Clears the buffers so each scenario starts empty.
    fec->ResetState(&recovered);
  }
  {
    // A length recovery claiming more than the protected payload.
    std::string forged = parity[0];
    forged[8] = '\x05';
    Fec::RecoveredPacketList recovered;
    fec->DecodeFec(Received(media[0], 1, false), &recovered);
    fec->DecodeFec(Received(forged, 5, true), &recovered);
    EXPECT_TRUE(Rebuilt(recovered).empty());
    fec->ResetState(&recovered);
  }
  {
    // Truncated parity packet and an all-zero mask.
    test::ScopedLogCapture log(rtc::LS_WARNING);
    Fec::RecoveredPacketList recovered;
    fec->DecodeFec(Received(media[0], 1, false), &recovered);
    // 20 bytes keep the 14-byte header but only 6 payload bytes, while the protection length still
    // claims the full payload.
    fec->DecodeFec(Received(parity[0].substr(0, 20), 5, true), &recovered);
    std::string zero_mask = parity[0];
    // A zeroed 2-byte mask points at no media packet.
    zero_mask[12] = zero_mask[13] = 0;
    fec->DecodeFec(Received(zero_mask, 6, true), &recovered);
    EXPECT_TRUE(Rebuilt(recovered).empty());
    EXPECT_TRUE(log.Contains("The FEC packet is truncated"));
    EXPECT_TRUE(log.Contains("Received FEC packet has an all-zero packet mask."));
  }
}

TEST(ForwardErrorCorrectionTest, RecoversEachSingleLossOfRandomBlocks) {
  // k covers the table edge (12, 13), the switch to 6-byte masks (17) and the 48 maximum. Sequence
  // numbers start at 65520, so blocks of 16 or more wrap past 65535. Bursty with k > 12 uses the
  // random table.
  for (int k : {1, 2, 5, 12, 13, 17, 30, 48}) {
    for (FecMaskType type : {kFecMaskRandom, kFecMaskBursty}) {
      auto fec = Fec::CreateUlpfec(kSsrc);
      std::vector<std::string> media;
      for (int i = 0; i < k; ++i) {
        media.push_back(MediaPacket(kSsrc, 65520 + i, i == k - 1, 1 + (i * 97) % 1100, i * 3 + k));
      }
      // Rate 60 gives k × 60 / 256 rows, for example 48 → 11.25 → 11, and at least 1 for small k.
      const std::vector<std::string> parity = Encode(fec.get(), media, 60, type);
      ASSERT_FALSE(parity.empty());
      for (int lost = 0; lost < k; ++lost) {
        // A fresh decoder per lost packet gets all other media first, then the parity packets
        // under sequence numbers 7 and up.
        auto decoder = Fec::CreateUlpfec(kSsrc);
        Fec::RecoveredPacketList recovered;
        for (int i = 0; i < k; ++i) {
          if (i != lost) {
            decoder->DecodeFec(Received(media[i], static_cast<uint16_t>(65520 + i), false),
                               &recovered);
          }
        }
        for (size_t p = 0; p < parity.size(); ++p) {
          decoder->DecodeFec(Received(parity[p], static_cast<uint16_t>(7 + p), true), &recovered);
        }
        const std::vector<std::string> rebuilt = Rebuilt(recovered);
        ASSERT_EQ(rebuilt.size(), 1u) << "k=" << k << " lost=" << lost;
        EXPECT_EQ(rebuilt[0], media[lost]) << "k=" << k << " lost=" << lost;
      }
    }
  }
}



// The engine's single-row parity against the Python model of RFC 5109's XOR
// with length recovery, and the model's recovery of each block's last
// packet.
TEST(ForwardErrorCorrectionTest, MatchesThePythonXorReference) {
  // Skipped unless the interpreter is installed.
  FEC_TEST_REQUIRE_TOOL(!test::FindTool("/usr/bin/python3").empty(), "/usr/bin/python3");
  const std::string script = fec_test::ReadFecReferenceScript(FEC_TEST_DATA_DIR);
  ASSERT_FALSE(script.empty());
  // The fixed seed keeps the 20 cases, their sizes and their random fields the same on every run.
  std::mt19937 rng(99);
  std::ostringstream input;
  std::vector<std::string> expected;
  // Each case writes two input lines and two expected lines in the same order, so output line i
  // answers input line i.
  for (int c = 0; c < 20; ++c) {
    const int k = 1 + static_cast<int>(rng() % 30);
    std::vector<std::string> media;
    for (int i = 0; i < k; ++i) {
      // Sequence numbers c × 100 + i are consecutive within a case and never wrap, so the span
      // equals k.
      media.push_back(MediaPacket(kSsrc, static_cast<uint16_t>(c * 100 + i), rng() % 2 == 0,
                                  rng() % 400, rng(), static_cast<uint8_t>(rng() % 128),
                                  static_cast<uint32_t>(rng())));
    }
    auto fec = Fec::CreateUlpfec(kSsrc);
    // Rate 1 gives one parity row covering all k packets, the single XOR the model computes.
    const std::vector<std::string> parity = Encode(fec.get(), media, 1);
    ASSERT_EQ(parity.size(), 1u);
    // 18 bytes when k > 16, because the level header then carries a 6-byte mask.
    const size_t header = k > 16 ? 18 : 14;
    // The model's layout: bytes 0-1, length recovery, timestamp recovery,
    // payload.
    std::string model = parity[0].substr(0, 2) + parity[0].substr(8, 2) + parity[0].substr(4, 4) +
                        parity[0].substr(header);
    // The model XORs whole first bytes, while the engine keeps only the low six bits. The top bit
    // is set back for odd k, since an odd number of XORs of a set bit leaves it set; bit 6 stays
    // clear.
    model[0] = static_cast<char>((model[0] & 0x3F) | (k % 2 == 1 ? 0x80 : 0));
    input << "xor";
    for (const auto& m : media) input << " " << fec_test::Hex(m);
    input << "\n";
    expected.push_back(fec_test::Hex(model));

    input << "xorrecover " << fec_test::Hex(model);
    for (int i = 0; i + 1 < k; ++i) input << " " << fec_test::Hex(media[i]);
    input << "\n";
    std::string rebuilt = media.back();
    // The expected recovery zeroes the sequence number (bytes 2–3) and SSRC (bytes 8–11), since
    // the model's input carries neither.
    for (int b : {2, 3, 8, 9, 10, 11}) rebuilt[b] = 0;
    expected.push_back(fec_test::Hex(rebuilt));
  }
  // Standard output is compared line by line; a nonzero exit fails with the script's output.
  const test::CommandResult result = test::RunPythonScript(script, input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << i;
    EXPECT_EQ(line, expected[i]) << "case " << i;
  }
}

}  // namespace
}  // namespace vrtc
