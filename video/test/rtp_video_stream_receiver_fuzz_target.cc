/*
 * Turns a fuzzer byte string into a run of operations on a harnessed RTP video stream receiver and
 * returns counts of what it handled. A Reader reads the bytes from front to back and gives zeros
 * or short reads once they run out, so every input runs to its end, even an empty one. The first
 * byte sets the receiver options. Each later record starts with an operation byte: build a
 * structured RTP packet, parse raw bytes as RTP, deliver RTCP or recovered bytes, advance the
 * simulated clock and run due modules, or mark a recorded frame decoded. Sequence number and
 * timestamp carry over between structured packets.
 */
#include "video/test/rtp_video_stream_receiver_fuzz_target.h"

#include <algorithm>
#include <vector>

#include "rtc_base/ref_counted_object.h"
#include "video/test/rtp_video_stream_receiver_test_helpers.h"

namespace test {
namespace {

// Operation codes; kOpCount is the modulus applied to each operation byte, so every byte value
// maps to one of the six operations.
enum Op : uint8_t {
  kStructuredRtp = 0,
  kRawRtp,
  kRtcp,
  kRecovered,
  kAdvanceTime,
  kFrameDecoded,
  kOpCount
};

// Chosen by index modulo the array size. This includes the RED and ULPFEC types configured in the
// harness as well as 55.
constexpr uint8_t kPayloadTypes[] = {
    kVp8PayloadType, kGenericPayloadType, kH264PayloadType, kVp9PayloadType, kH265PayloadType,
    kRawPayloadType, kRedPayloadType,     kUlpfecPayloadType, 55};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  // Past the end every read yields 0, so a truncated record still completes with zeroed fields.
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>((U8() << 8) | U8()); }
  uint32_t U32() { return (static_cast<uint32_t>(U16()) << 16) | U16(); }
  // Copies up to `count` bytes into `out`; the number copied.
  size_t Read(uint8_t* out, size_t count) {
    // Clamps to the bytes left. With size 10, pos_ 8 and count 5, it copies 2. The inner min keeps
    // the subtraction from wrapping.
    count = std::min(count, size_ - std::min(pos_, size_));
    std::copy(data_ + pos_, data_ + pos_ + count, out);
    pos_ += count;
    return count;
  }
  std::vector<uint8_t> Bytes(size_t count) {
    count = std::min(count, size_ - std::min(pos_, size_));
    std::vector<uint8_t> bytes(data_ + pos_, data_ + pos_ + count);
    pos_ += count;
    return bytes;
  }

 private:
  const uint8_t* const data_;
  const size_t size_;
  size_t pos_ = 0;
};

// Passes frames through unchanged, so that encrypted streams reach the
// reference finder too.
class PassThroughDecryptor : public vrtc::FrameDecryptorInterface {
 public:
  Result Decrypt(rtcmedia::MediaType, const std::vector<uint32_t>&, absl::Span<const uint8_t>,
                 absl::Span<const uint8_t> encrypted, absl::Span<uint8_t> frame) override {
    // Reports success with the smaller of the two sizes as the output length, so decryption never
    // rejects a frame.
    return Result(Result::Status::kOk, std::min(encrypted.size(), frame.size()));
  }
};

}  // namespace

ReceiverFuzzCounts RunRtpVideoStreamReceiver(const uint8_t* data, size_t size) {
  Reader reader(data, size);
  const uint8_t features = reader.U8();
  ReceiverHarness::Options options;
  // Feature bits: bit 0 gives a NACK history of 1000 ms (otherwise 0), bit 1 loss notification,
  // bit 2 required encryption, bit 3 the global finder flag.
  options.nack_history_ms = (features & 1) ? 1000 : 0;
  options.lntf = (features & 2) != 0;
  options.require_frame_encryption = (features & 4) != 0;
  ReceiverHarness harness(options);
  harness.global_config->VideoframeFinderUseGopSeqWrapper = (features & 8) != 0;
  if (options.require_frame_encryption) {
    harness.receiver->SetFrameDecryptor(new rtc::RefCountedObject<PassThroughDecryptor>());
  }
  FrameBufferFeedRecorder feed;
  harness.receiver->SetFrameBuffer(&feed);
  harness.receiver->StartReceive();

  ReceiverFuzzCounts counts;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  while (!reader.empty()) {
    // The modulo maps every byte to an operation; for example, byte 7 selects kRawRtp.
    switch (reader.U8() % kOpCount) {
      case kStructuredRtp: {
        const uint8_t payload_type = kPayloadTypes[reader.U8() % sizeof(kPayloadTypes)];
        // A signed step of -128 to 127 lets packets repeat, reorder or jump back, and the 16-bit
        // value wraps.
        seq = static_cast<uint16_t>(seq + static_cast<int8_t>(reader.U8()));
        // A signed 16-bit step, so timestamps can go backwards and wrap the 32-bit value.
        timestamp += static_cast<int16_t>(reader.U16());
        const uint8_t flags = reader.U8();
        vrtc::RtpPacketReceived packet(&harness.extensions);
        packet.SetPayloadType(payload_type);
        packet.SetSequenceNumber(seq);
        packet.SetTimestamp(timestamp);
        packet.SetSsrc(kRemoteSsrc);
        packet.SetMarker(flags & 0x01);
        if (flags & 0x02) {
          // Both CSRC words are read whenever bit 1 is set, but only 1 + bit 7 of them are
          // attached (1 or 2).
          const uint32_t csrcs[] = {reader.U32(), reader.U32()};
          packet.SetCsrcs(absl::MakeConstSpan(csrcs, 1 + (flags >> 7)));
        }
        for (int id : {kGfd00Id, kGfd01Id}) {
          const bool present = id == kGfd00Id ? (flags & 0x04) : (flags & 0x08);
          if (!present) continue;
          uint8_t raw[16];
          // The requested length is 1 to 16. Near the end of input Read returns fewer bytes,
          // possibly none.
          const size_t raw_size = reader.Read(raw, 1 + reader.U8() % sizeof(raw));
          // An empty value needs the two-byte header form, which the
          // packet only takes with extmap-allow-mixed.
          if (raw_size == 0) continue;
          absl::Span<uint8_t> slot = packet.AllocateRawExtension(id, raw_size);
          // Copies only when the packet gave a slot of exactly the requested size.
          if (slot.size() == raw_size) std::copy(raw, raw + raw_size, slot.begin());
        }
        if (flags & 0x10) {
          vrtc::PtpTimeStampInfo ptp;
          ptp.ptp_time_ms = reader.U32();
          for (uint8_t& b : ptp.trailing) b = reader.U8();
          packet.set_ptp_time_stamp_info(ptp);
        }
        packet.set_recovered(flags & 0x20);
        packet.set_received_as_rtx(flags & 0x40);
        // Payload length is 0 to 1199 bytes, cut short at the end of input.
        const std::vector<uint8_t> payload = reader.Bytes(reader.U16() % 1200);
        if (!payload.empty()) {
          std::copy(payload.begin(), payload.end(), packet.AllocatePayload(payload.size()));
        }
        packet.set_arrival_time_ms(harness.clock.NowMs());
        harness.receiver->OnRtpPacket(packet);
        ++counts.rtp_packets;
        break;
      }
      case kRawRtp: {
        const std::vector<uint8_t> bytes = reader.Bytes(reader.U16() % 1500);
        vrtc::RtpPacketReceived packet(&harness.extensions);
        if (packet.Parse(bytes.data(), bytes.size())) {
          packet.set_arrival_time_ms(harness.clock.NowMs());
          harness.receiver->OnRtpPacket(packet);
          ++counts.rtp_packets;
        }
        break;
      }
      case kRtcp: {
        const std::vector<uint8_t> bytes = reader.Bytes(reader.U16() % 1500);
        harness.receiver->DeliverRtcp(bytes.data(), bytes.size());
        ++counts.rtcp_packets;
        break;
      }
      case kRecovered: {
        const std::vector<uint8_t> bytes = reader.Bytes(reader.U16() % 1500);
        harness.receiver->OnRecoveredPacket(bytes.data(), bytes.size());
        break;
      }
      case kAdvanceTime:
        // Advances by 0 to 1020 in steps of 4, then processes every module that the new time makes
        // due.
        harness.clock.AdvanceMs(reader.U8() * 4);
        harness.process_thread.RunDue();
        break;
      case kFrameDecoded: {
        // No frame has been assembled yet, so there is nothing to mark.
        if (harness.frames.picture_ids.empty()) break;
        const int64_t picture_id =
            harness.frames.picture_ids[reader.U8() % harness.frames.picture_ids.size()];
        harness.receiver->FrameContinuous(picture_id);
        harness.receiver->FrameDecoded(picture_id);
        break;
      }
    }
  }
  vrtc::ReceiveJitterStats stats;
  // Reads jitter statistics once after the stream, so the statistics path runs on whatever state
  // the input left.
  harness.receiver->UpdateRecentJitterStats(&stats);
  // Counts complete frames recorded by the harness over the whole run.
  counts.frames = harness.frames.picture_ids.size();
  return counts;
}

}  // namespace test
