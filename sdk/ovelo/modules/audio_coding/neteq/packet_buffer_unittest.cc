/*
 * Tests PacketBuffer's ordering, one-packet-per-timestamp rule, capacity flush, discards, sample
 * counts and spans. Each fixture test gets fresh statistics and a tick clock, and packets are
 * built by helpers. A randomized test replays thousands of inserts, extractions and old-packet
 * discards against an ordered map. It checks the order, the kept priority, and that every received
 * packet is held, extracted or counted as discarded.
 */
#include "modules/audio_coding/neteq/packet_buffer.h"

#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/test/fake_decoder_factory.h"
#include "modules/audio_coding/neteq/test/log_lines.h"

namespace vrtc {
namespace ovelo {
namespace {

// The three-byte payload keeps the packet from counting as Empty, so InsertPacket accepts it.
Packet MakePacket(uint32_t timestamp, uint16_t sequence_number = 0, int codec_level = 0,
                  uint8_t payload_type = 0) {
  Packet packet;
  packet.timestamp = timestamp;
  packet.sequence_number = sequence_number;
  packet.payload_type = payload_type;
  packet.priority.codec_level = codec_level;
  packet.payload = {1, 2, 3};
  return packet;
}

// The payload is cleared so the packet is non-empty only through its frame.
Packet MakeFramePacket(uint32_t timestamp, size_t duration, bool dtx = false) {
  Packet packet = MakePacket(timestamp);
  packet.payload.clear();
  packet.frame = std::make_unique<test::FakeEncodedFrame>(duration, dtx);
  return packet;
}

// Drains the buffer through GetNextPacket, which counts no discards, so a drain leaves the
// statistics unchanged.
std::vector<uint32_t> Timestamps(PacketBuffer* buffer) {
  std::vector<uint32_t> timestamps;
  while (absl::optional<Packet> packet = buffer->GetNextPacket()) {
    timestamps.push_back(packet->timestamp);
  }
  return timestamps;
}

class PacketBufferTest : public ::testing::Test {
 protected:
  vrtc::TickTimer ticks_;
  StatisticsCalculator stats_;
};

// The third insert finds size 2 >= capacity 2. It flushes both held packets, counting 2 discards
// and 1 flush, and then stores the new one.
TEST_F(PacketBufferTest, FullBufferIsFlushedAndKeepsOnlyTheNewPacket) {
  PacketBuffer buffer(2, &ticks_, &stats_);
  test::WarningLines log;
  EXPECT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(100)));
  EXPECT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(200)));
  EXPECT_EQ(PacketBuffer::kFlushed, buffer.InsertPacket(MakePacket(300)));
  EXPECT_TRUE(log.Contains("Packet buffer flushed."));
  EXPECT_EQ(2u, stats_.GetLifetimeStatistics().packets_discarded);
  EXPECT_EQ(1u, stats_.GetOperationsAndState().packet_buffer_flushes);
  EXPECT_EQ(std::vector<uint32_t>{300}, Timestamps(&buffer));
}

// A flush of an empty buffer still counts as one flush with no discards.
TEST_F(PacketBufferTest, EmptyFlushCountsOneFlushAndInvalidPacketIsRefused) {
  PacketBuffer buffer(10, &ticks_, &stats_);
  buffer.Flush();
  EXPECT_EQ(1u, stats_.GetOperationsAndState().packet_buffer_flushes);
  EXPECT_EQ(0u, stats_.GetLifetimeStatistics().packets_discarded);
  test::WarningLines log;
  Packet empty;
  EXPECT_EQ(PacketBuffer::kInvalidPacket, buffer.InsertPacket(std::move(empty)));
  EXPECT_TRUE(log.Contains("InsertPacket invalid packet"));
  EXPECT_TRUE(buffer.Empty());
}

// Equal timestamp and sequence number leave priority to decide. Case {1, 0}: the new level-0
// packet precedes the held one, so the search reaches the front. The held level-1 copy is then
// erased and counted as a secondary (FEC) discard.
TEST_F(PacketBufferTest, DuplicatesKeepThePrimaryCopy) {
  struct Case {
    int first_codec_level;
    int second_codec_level;
    int kept_codec_level;
    uint64_t primary_discards;
    uint64_t secondary_discards;
  };
  for (const Case& c : {Case{0, 0, 0, 1, 0},    // the same primary twice
                        Case{0, 1, 0, 0, 1},    // FEC copy after the primary: dropped
                        Case{1, 0, 0, 0, 1}}) { // FEC copy first: replaced
    StatisticsCalculator stats;
    PacketBuffer buffer(10, &ticks_, &stats);
    EXPECT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(160, 1, c.first_codec_level)));
    EXPECT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(160, 1, c.second_codec_level)));
    ASSERT_EQ(1u, buffer.NumPacketsInBuffer());
    EXPECT_EQ(c.kept_codec_level, buffer.PeekNextPacket()->priority.codec_level);
    EXPECT_EQ(c.primary_discards, stats.GetLifetimeStatistics().packets_discarded);
    EXPECT_EQ(c.secondary_discards, stats.GetLifetimeStatistics().fec_packets_discarded);
  }
}

TEST_F(PacketBufferTest, OrderHoldsAcrossTheTimestampWrap) {
  PacketBuffer buffer(10, &ticks_, &stats_);
  // The uint32 additions wrap: kBase + 160 is 0, + 320 is 160 and + 480 is 320. Inserting out of
  // order checks that Packet's forward-distance comparison sorts across the wrap.
  constexpr uint32_t kBase = 0xFFFFFF60u;
  for (uint32_t timestamp : {kBase + 320, kBase, kBase + 160, kBase + 480}) {
    buffer.InsertPacket(MakePacket(timestamp));
  }
  EXPECT_EQ((std::vector<uint32_t>{0xFFFFFF60u, 0u, 160u, 320u}), Timestamps(&buffer));
}

TEST_F(PacketBufferTest, DiscardOldPacketsWithinTheHorizon) {
  PacketBuffer buffer(10, &ticks_, &stats_);
  for (uint32_t timestamp : {850u, 950u, 1000u}) buffer.InsertPacket(MakePacket(timestamp));
  // Limit minus horizon is 900. 850 is not newer than 900 and stays, 950 lies between 900 and 1000
  // and goes, and 1000 equals the limit and stays.
  buffer.DiscardOldPackets(1000, 100);
  EXPECT_EQ(1u, stats_.GetLifetimeStatistics().packets_discarded);
  EXPECT_EQ((std::vector<uint32_t>{850, 1000}), Timestamps(&buffer));

  for (uint32_t timestamp : {850u, 950u, 1000u, 1100u}) buffer.InsertPacket(MakePacket(timestamp));
  // With horizon 0 every packet older than 1000 goes (850 and 950); the newer 1100 stays.
  buffer.DiscardAllOldPackets(1000);
  EXPECT_EQ((std::vector<uint32_t>{1000, 1100}), Timestamps(&buffer));
}

// The first packet's frame sets the running duration, so the 160 passed in is never used.
TEST_F(PacketBufferTest, NumSamplesCountsFramelessPacketsAtTheRunningDuration) {
  PacketBuffer buffer(10, &ticks_, &stats_);
  buffer.InsertPacket(MakeFramePacket(0, 480));
  buffer.InsertPacket(MakePacket(480));  // comfort noise: payload only
  Packet redundant = MakeFramePacket(960, 960);
  redundant.priority.red_level = 1;
  // red_level 1 makes the priority non-default, so this frame adds no samples.
  buffer.InsertPacket(std::move(redundant));
  buffer.InsertPacket(MakeFramePacket(1440, 960));
  // 480, 480 (running), redundant skipped, 960.
  EXPECT_EQ(1920u, buffer.NumSamplesInBuffer(160));
  // An empty buffer gives 0 whatever the last decoded length.
  EXPECT_EQ(0u, PacketBuffer(10, &ticks_, &stats_).NumSamplesInBuffer(160));
}

TEST_F(PacketBufferTest, SpanCountsTheLastPacketsDurationOrWaitingTime) {
  PacketBuffer buffer(10, &ticks_, &stats_);
  EXPECT_EQ(0u, buffer.GetSpanSamples(480, 48000, false));
  buffer.InsertPacket(MakeFramePacket(0, 480));
  buffer.InsertPacket(MakeFramePacket(960, 480, /*dtx=*/true));
  // The stopwatch started at insertion; 5 ticks read as 50 ms, and at 48 samples per ms that is
  // 2400 samples.
  ticks_.Increment(5);  // 50 ms = 2400 samples of waiting
  EXPECT_EQ(960u + 2400u, buffer.GetSpanSamples(480, 48000, true));
  // A DTX frame counts at least the waiting time.
  EXPECT_EQ(960u + 2400u, buffer.GetSpanSamples(480, 48000, false));
  // The new last packet has no frame and a fresh stopwatch, so the span takes the last decoded
  // length: 1440 + 100.
  buffer.InsertPacket(MakePacket(1440));  // no frame: the last decoded length
  EXPECT_EQ(1440u + 100u, buffer.GetSpanSamples(100, 48000, false));
}

TEST_F(PacketBufferTest, QueriesOnEmptyBufferAndMissingArguments) {
  PacketBuffer buffer(10, &ticks_, &stats_);
  uint32_t timestamp = 0;
  EXPECT_EQ(PacketBuffer::kBufferEmpty, buffer.NextTimestamp(&timestamp));
  EXPECT_EQ(PacketBuffer::kBufferEmpty, buffer.NextHigherTimestamp(0, &timestamp));
  EXPECT_EQ(PacketBuffer::kBufferEmpty, buffer.DiscardNextPacket());
  EXPECT_EQ(nullptr, buffer.PeekNextPacket());
  EXPECT_FALSE(buffer.GetNextPacket());
  buffer.InsertPacket(MakePacket(100));
  buffer.InsertPacket(MakePacket(300));
  // The empty check comes before the pointer check, so on an empty buffer even nullptr yields
  // kBufferEmpty.
  EXPECT_EQ(PacketBuffer::kInvalidPointer, buffer.NextTimestamp(nullptr));
  // The first timestamp in order that is >= 101 is 300; nothing reaches 301.
  EXPECT_EQ(PacketBuffer::kOK, buffer.NextHigherTimestamp(101, &timestamp));
  EXPECT_EQ(300u, timestamp);
  EXPECT_EQ(PacketBuffer::kNotFound, buffer.NextHigherTimestamp(301, &timestamp));
}

TEST_F(PacketBufferTest, PayloadTypeDiscardAndComfortNoiseDetection) {
  auto factory = rtc::ovelo::make_ref_counted<test::FakeDecoderFactory>();
  DecoderDatabase database(factory, absl::nullopt);
  // Payload type 13 is registered as comfort noise, which ContainsDtxOrCngPacket asks the database
  // about.
  database.RegisterPayload(13, {"CN", 8000, 1});
  database.RegisterPayload(0, {"PCMU", 8000, 1});
  PacketBuffer buffer(10, &ticks_, &stats_);
  buffer.InsertPacket(MakePacket(0, 0, 0, 0));
  EXPECT_FALSE(buffer.ContainsDtxOrCngPacket(&database));
  buffer.InsertPacket(MakePacket(160, 1, 0, 13));
  buffer.InsertPacket(MakePacket(320, 2, 0, 0));
  EXPECT_TRUE(buffer.ContainsDtxOrCngPacket(&database));
  // Only the type-13 packet goes and is counted; packets 0 and 320 stay in order.
  buffer.DiscardPacketsWithPayloadType(13);
  EXPECT_FALSE(buffer.ContainsDtxOrCngPacket(&database));
  EXPECT_EQ(1u, stats_.GetLifetimeStatistics().packets_discarded);
  EXPECT_EQ((std::vector<uint32_t>{0, 320}), Timestamps(&buffer));
}

// Random operation sequences against a model: a multimap ordered the same
// way, one packet per timestamp; every packet received is buffered,
// extracted or counted as discarded.
TEST_F(PacketBufferTest, MatchesAnOrderedModel) {
  // The fixed seed makes a failure reproducible.
  std::mt19937 random(134);
  for (int round = 0; round < 20; ++round) {
    StatisticsCalculator stats;
    const size_t capacity = 1 + random() % 40;
    PacketBuffer buffer(capacity, &ticks_, &stats);
    // Key: distance from a base near the wrap, so plain order is wrap order.
    const uint32_t base = 0xFFFFF000u;
    // Offsets run up to 63 × 160 = 10080, past the wrap at 4096, yet stay far below half the
    // range. Plain map order is therefore the buffer's wrap-aware order.
    std::map<uint32_t, std::tuple<uint16_t, int>> model;  // offset -> seq, codec level
    uint64_t received = 0, extracted = 0;
    for (int step = 0; step < 2000; ++step) {
      const int op = random() % 10;
      if (op < 7) {
        const uint32_t offset = (random() % 64) * 160;
        // The sequence number follows the offset, so duplicates differ only in codec level.
        const uint16_t seq = static_cast<uint16_t>(offset / 160);
        const int level = random() % 2;
        ++received;
        const size_t before = buffer.NumPacketsInBuffer();
        const int result = buffer.InsertPacket(MakePacket(base + offset, seq, level));
        // The buffer flushes before inserting when it holds capacity packets, so the model is
        // emptied before the new packet is applied.
        if (before >= capacity) {
          EXPECT_EQ(PacketBuffer::kFlushed, result);
          model.clear();
        }
        auto it = model.find(offset);
        // An existing key is replaced only by a strictly lower level, as in the buffer; an equal
        // level drops the new packet.
        if (it == model.end() || level < std::get<1>(it->second)) {
          model[offset] = std::make_tuple(seq, level);
        }
      } else if (op < 9) {
        absl::optional<Packet> packet = buffer.GetNextPacket();
        ASSERT_EQ(model.empty(), !packet);
        if (packet) {
          ++extracted;
          EXPECT_EQ(base + model.begin()->first, packet->timestamp);
          EXPECT_EQ(std::get<1>(model.begin()->second), packet->priority.codec_level);
          model.erase(model.begin());
        }
      } else {
        const uint32_t limit_offset = (random() % 64) * 160;
        buffer.DiscardAllOldPackets(base + limit_offset);
        // DiscardAllOldPackets drops every timestamp before the limit, and lower_bound keeps the
        // limit itself.
        model.erase(model.begin(), model.lower_bound(limit_offset));
      }
      ASSERT_EQ(model.size(), buffer.NumPacketsInBuffer());
      const NetEqLifetimeStatistics lifetime = stats.GetLifetimeStatistics();
      // Received packets are conserved: held + extracted + primary discards + FEC discards,
      // checked after every step.
      ASSERT_EQ(received, buffer.NumPacketsInBuffer() + extracted + lifetime.packets_discarded +
                              lifetime.fec_packets_discarded);
    }
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
