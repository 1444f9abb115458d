/*
 * Three harnesses, each building its component anew for every input, decoding the input into
 * packets or operations, and calling Check (which traps) on every invariant. The RED splitter gets
 * up to four packets. The packet buffer gets four-byte operations, checked against running counts
 * of packets received and extracted. The comfort-noise decoder gets SID updates, each followed by
 * one generation request.
 */
#include "modules/audio_coding/neteq/test/neteq_fuzz_targets.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "absl/types/span.h"
#include "modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/packet_buffer.h"
#include "modules/audio_coding/neteq/red_payload_splitter.h"
#include "modules/audio_coding/neteq/test/fake_decoder_factory.h"

namespace vrtc {
namespace ovelo {
namespace test {
namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

void FuzzSplitRedOnce(const uint8_t* data, size_t size) {
  PacketList list;
  size_t offset = 0;
  std::vector<size_t> payload_sizes;
  // E.g. the 7 bytes 3 a b c 255 d e give two packets: a b c, then d e, because 255 takes the 7 -
  // 4 - 1 = 2 bytes left; a length byte that is the input's last byte gives an empty packet.
  while (offset < size && list.size() < 4) {
    // Length bytes 0..254 cut a packet; 255 takes the rest.
    const size_t length = data[offset] == 255 ? size - offset - 1
                                              : std::min<size_t>(data[offset], size - offset - 1);
    ++offset;
    list.emplace_back();
    // Each packet gets its own timestamp and the sequence number 1..4 by its position.
    list.back().timestamp = 0x12345678u * static_cast<uint32_t>(list.size());
    list.back().sequence_number = static_cast<uint16_t>(list.size());
    list.back().payload.assign(data + offset, data + offset + length);
    payload_sizes.push_back(length);
    offset += length;
  }
  size_t total_input = 0;
  for (size_t s : payload_sizes) total_input += s;
  const bool split = RedPayloadSplitter().SplitRed(&list);
  // Each input packet may yield at most kMaxRedBlocks packets.
  Check(list.size() <= payload_sizes.size() * RedPayloadSplitter::kMaxRedBlocks);
  size_t total_output = 0;
  for (const Packet& packet : list) {
    total_output += packet.payload.size();
    // A header cut short ends the split at once: the packets not reached
    // are left as they came (the caller drops the list).
    if (!split) continue;
    Check(!packet.payload.empty());
    Check(packet.priority.red_level >= 0 &&
          packet.priority.red_level < static_cast<int>(RedPayloadSplitter::kMaxRedBlocks));
    Check(packet.priority.codec_level == 0);
    Check(packet.payload_type < 128);
  }
  // The split may drop bytes but must never add payload bytes.
  Check(total_output <= total_input);
}

void FuzzPacketBufferOnce(const uint8_t* data, size_t size) {
  vrtc::TickTimer ticks;
  StatisticsCalculator stats;
  auto factory = rtc::ovelo::make_ref_counted<FakeDecoderFactory>();
  DecoderDatabase database(factory, absl::nullopt);
  database.RegisterPayload(13, {"CN", 8000, 1});
  // The first byte sets a capacity of 1..64; operations start at byte 1.
  const size_t capacity = size > 0 ? 1 + data[0] % 64 : 1;
  PacketBuffer buffer(capacity, &ticks, &stats);
  uint64_t received = 0, extracted = 0;
  // Kind, timestamp step, sequence number and flags per operation; a trailing partial group is
  // ignored.
  for (size_t i = 1; i + 4 <= size; i += 4) {
    const uint8_t op = data[i];
    // Timestamps cluster so that duplicates, reordering and the wrap occur.
    const uint32_t timestamp = 0xFFFFFF00u + static_cast<uint32_t>(data[i + 1]) * 40u;
    const uint16_t sequence_number = data[i + 2];
    switch (op % 10) {
      case 0:
      case 1:
      case 2:
      case 3: {
        Packet packet;
        packet.timestamp = timestamp;
        packet.sequence_number = sequence_number;
        // Type 13 is the registered CN; type 0 is not in the database.
        packet.payload_type = (data[i + 3] & 1) ? 13 : 0;
        packet.priority.codec_level = (data[i + 3] >> 1) & 1;
        packet.priority.red_level = (data[i + 3] >> 2) & 3;
        // Flag 0x10 attaches a frame of 0 or 480 samples, with DTX taken from 0x40. Otherwise a
        // clear 0x80 gives a one-byte payload, and a set 0x80 leaves the packet empty, which must
        // be rejected.
        if (data[i + 3] & 0x10) {
          packet.frame = std::make_unique<FakeEncodedFrame>(data[i + 3] & 0x20 ? 0 : 480,
                                                            (data[i + 3] & 0x40) != 0);
        } else if ((data[i + 3] & 0x80) == 0) {
          packet.payload = {1};
        }
        // Taken before the move hands the packet to the buffer.
        const bool valid = !packet.Empty();
        const int result = buffer.InsertPacket(std::move(packet));
        if (valid) {
          ++received;
          Check(result == PacketBuffer::kOK || result == PacketBuffer::kFlushed);
        } else {
          Check(result == PacketBuffer::kInvalidPacket);
        }
        break;
      }
      case 4:
        if (buffer.GetNextPacket()) ++extracted;
        break;
      case 5:
        buffer.DiscardNextPacket();
        break;
      case 6:
        buffer.DiscardOldPackets(timestamp, data[i + 3] * 40u);
        break;
      case 7:
        buffer.DiscardPacketsWithPayloadType(13);
        break;
      case 8:
        // Byte 0 flushes; every value also advances the tick timer by itself.
        if (data[i + 3] == 0) buffer.Flush();
        ticks.Increment(data[i + 3]);
        break;
      // The results are ignored; only the invariant checks after the switch judge these calls.
      default: {
        uint32_t next = 0;
        buffer.NextHigherTimestamp(timestamp, &next);
        buffer.NumSamplesInBuffer(data[i + 3]);
        buffer.GetSpanSamples(data[i + 3], 48000, (data[i + 3] & 1) != 0);
        buffer.ContainsDtxOrCngPacket(&database);
        break;
      }
    }
    // The capacity bound must hold after every operation.
    Check(buffer.NumPacketsInBuffer() <= capacity);
    // Every packet received is held, was extracted or was counted.
    const NetEqLifetimeStatistics lifetime = stats.GetLifetimeStatistics();
    Check(received == buffer.NumPacketsInBuffer() + extracted + lifetime.packets_discarded +
                          lifetime.fec_packets_discarded);
  }
  // Sorted, one packet per timestamp, read out at the end.
  absl::optional<Packet> last;
  // Drains the buffer: consecutive timestamps must differ, and each must lie less than half the
  // 32-bit range ahead of the previous one.
  while (absl::optional<Packet> packet = buffer.GetNextPacket()) {
    if (last) {
      Check(last->timestamp != packet->timestamp);
      Check(static_cast<uint32_t>(packet->timestamp - last->timestamp) < 0x7FFFFFFFu);
    }
    last = std::move(packet);
  }
}

void FuzzComfortNoiseOnce(const uint8_t* data, size_t size) {
  ComfortNoiseDecoder decoder;
  std::vector<int16_t> out(700);
  size_t offset = 0;
  bool new_period = true;
  while (offset + 2 <= size) {
    // The low five bits give a SID of 0..31 bytes, cut short at the input's end; a length of zero
    // skips the update.
    const size_t sid_length = data[offset] & 31;
    // 8 samples per unit, capped at the 700-sample buffer.
    const size_t samples = std::min<size_t>(700, 8u * data[offset + 1]);
    offset += 2;
    const size_t take = std::min(sid_length, size - offset);
    if (take > 0) decoder.UpdateSid(absl::MakeConstSpan(data + offset, take));
    offset += take;
    const bool ok = decoder.Generate(absl::MakeSpan(out.data(), samples), new_period);
    // Generation must succeed exactly up to 640 samples: a byte of 80 gives 640 and passes, while
    // 81 gives 648 and must fail.
    Check(ok == (samples <= 640));
    // Only the first request starts a new period.
    new_period = false;
  }
}

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc
