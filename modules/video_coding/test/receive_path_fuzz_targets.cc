/*
 * Replays a byte string as the receive side of a video stream: packets, padding, clears and clock
 * steps go to a packet buffer, a NACK module and a loss notification controller. The buffer hands
 * each assembled frame to FrameChecker, which rebuilds the expected bytes from the sequence
 * numbers the frame spans and fails the run on any mismatch. Frames with a generic descriptor are
 * then reported to the controller. The buffer, clock, checker and payload record live across
 * inputs in PersistentRig and are reset at the start of each run. AppendPacketRecord writes packet
 * operations in the layout the reader expects.
 */
#include "modules/video_coding/test/receive_path_fuzz_targets.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "modules/video_coding/loss_notification_controller.h"
#include "modules/video_coding/nack_module.h"
#include "modules/video_coding/packet_buffer.h"
#include "modules/video_coding/received_video_packet.h"
#include "test/simulated_clock.h"

namespace test {
namespace {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  // Every read past the end gives 0, so an input of any length runs.
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() {
    // Little-endian; the low byte is read first, in its own statement, so the two reads happen in
    // order.
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | (U8() << 8));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Discards every NACK, key frame request and loss notification, so only the modules' internal
// state is exercised.
class Feedback : public vrtc::NackSender,
                 public vrtc::KeyFrameRequestSender,
                 public vrtc::LossNotificationSender {
 public:
  void SendNack(const std::vector<uint16_t>&, bool) override {}
  void RequestKeyFrame() override {}
  void SendLossNotification(uint16_t, uint16_t, bool, bool) override {}
};

// Payload bytes are a function of the sequence number, so a frame's bytes
// can be checked against its range.
uint8_t PayloadByte(uint16_t seq_num, size_t offset) {
  // Wraps modulo 256: seq 2 at offset 3 gives 65, and seq 9 at offset 0 gives 279 - 256 = 23.
  return static_cast<uint8_t>(seq_num * 31 + offset);
}

class FrameChecker : public vrtc::video_coding::OnAssembledFrameCallback {
 public:
  FrameChecker(vrtc::LossNotificationController* controller,
               const std::vector<int32_t>* payload_sizes)
      : controller_(controller), payload_sizes_(payload_sizes) {}

  void OnAssembledFrame(std::unique_ptr<vrtc::video_coding::RtpFrameObject> frame) override {
    size_t offset = 0;
    // Counts the sequence numbers the frame covers, across the wrap: first 65535 and last 1 give
    // 3.
    const size_t count = static_cast<uint16_t>(frame->last_seq_num() - frame->first_seq_num()) + 1u;
    for (size_t k = 0; k < count && ok; ++k) {
      const uint16_t seq = static_cast<uint16_t>(frame->first_seq_num() + k);
      // -1 marks a number that no packet carried in this input.
      if ((*payload_sizes_)[seq] < 0) {
        ok = false;  // a number never inserted
        break;
      }
      const size_t length = static_cast<size_t>((*payload_sizes_)[seq]);
      for (size_t i = 0; i < length; ++i) {
        // Each number's bytes must follow the previous number's at the running offset, with the
        // values from PayloadByte.
        if (offset + i >= frame->size() || frame->data()[offset + i] != PayloadByte(seq, i)) {
          ok = false;
          break;
        }
      }
      offset += length;
    }
    // Frame bytes left over after the last number also fail the frame.
    if (offset != frame->size()) ok = false;
    const auto& descriptor = frame->GetGenericFrameDescriptor();
    if (descriptor) {
      std::vector<uint16_t> diffs(descriptor->FrameDependenciesDiffs().begin(),
                                  descriptor->FrameDependenciesDiffs().end());
      // Discardable counts as false when the descriptor does not set it.
      controller_->OnAssembledFrame(frame->first_seq_num(), descriptor->FrameId(),
                                    descriptor->Discardable().value_or(false), diffs);
    }
  }
  // A new input: its own controller, nothing wrong yet.
  void Restart(vrtc::LossNotificationController* controller) {
    controller_ = controller;
    ok = true;
  }
  // Cleared by any bad frame, which also stops the operation loop.
  bool ok = true;

 private:
  vrtc::LossNotificationController* controller_;
  const std::vector<int32_t>* const payload_sizes_;
};

// Byte values 0 and 3 modulo 6 both give generic.
vrtc::VideoCodecType CodecOf(uint8_t value) {
  switch (value % 6) {
    case 1: return vrtc::kVideoCodecVP8;
    case 2: return vrtc::kVideoCodecVP9;
    case 4: return vrtc::kVideoCodecH264;
    case 5: return vrtc::kVideoCodecH265;
    default: return vrtc::kVideoCodecGeneric;
  }
}

// What is made once per process: building a packet buffer (hundreds of
// packet records, thousands once grown) cost 16-20 ms an input under
// AddressSanitizer, most of a run. Between inputs the buffer is cleared,
// which empties every slot and forgets the stream (first and missing
// numbers, given-up numbers); what it keeps is bounded and reaches no frame
// decision of the next input except through NACK timing: its grown size (at
// most 2048 slots), timestamp history (1000 entries), smoothed jitter and
// quality counter. The NACK module, the loss notification controller and the
// payload record are new for each input.
struct PersistentRig {
  // The clock starts at 1000, and every payload size stays -1 until a packet sets it.
  PersistentRig() : clock(1000), payload_sizes(65536, -1), buffer(&clock, 512, 2048, &checker) {}
  SimulatedClock clock;
  // A sequence number always carries the same payload (its size fixed by its
  // first packet, its bytes derived from the number), so that an assembled
  // frame can be checked against its range whatever copies arrived.
  std::vector<int32_t> payload_sizes;
  // Declared before buffer, so it is built before the buffer takes its address. Its controller
  // stays null until Restart.
  FrameChecker checker{nullptr, &payload_sizes};
  vrtc::video_coding::PacketBuffer buffer;
};

}  // namespace

bool RunVideoReceivePathOps(const uint8_t* data, size_t size) {
  // Built on the first call and kept for the life of the process.
  static PersistentRig* const rig = new PersistentRig();
  rig->buffer.Clear();
  // Forgets every payload size of the last input, so a number can carry a new size.
  std::fill(rig->payload_sizes.begin(), rig->payload_sizes.end(), -1);
  SimulatedClock& clock = rig->clock;
  Feedback feedback;
  vrtc::LossNotificationController controller(&feedback, &feedback);
  std::vector<int32_t>& payload_sizes = rig->payload_sizes;
  FrameChecker& checker = rig->checker;
  // The controller is local to this call, so the checker must point at it before any packet can
  // complete a frame.
  checker.Restart(&controller);
  vrtc::video_coding::PacketBuffer& buffer = rig->buffer;
  vrtc::NackModule nack(&clock, &feedback, &feedback, -1);

  ByteReader reader(data, size);
  uint16_t seq_num = 0;
  uint32_t timestamp = 0;
  std::vector<uint8_t> payload;
  // Stops at the first bad frame.
  while (!reader.empty() && checker.ok) {
    switch (reader.U8() % kOpCount) {
      case kPacket: {
        const uint16_t raw_delta = reader.U16();
        // A raw step of 0x7FFF escapes to an absolute number in the next two bytes. Any other
        // value is a signed step, so 0xFFFE moves back by 2.
        seq_num = raw_delta == 0x7FFF ? reader.U16()
                                      : static_cast<uint16_t>(seq_num + static_cast<int16_t>(raw_delta));
        timestamp += static_cast<int16_t>(reader.U16());
        const uint8_t flags = reader.U8();
        const vrtc::VideoCodecType codec = CodecOf(reader.U8());
        // Read as signed, so 0xFF gives -1 NACKs.
        const int times_nacked = static_cast<int8_t>(reader.U8());
        // 0..3999 bytes with the long flag, 0..255 without it.
        const size_t asked_size = (flags & kFuzzLongPayload) ? reader.U16() % 4000 : reader.U8();
        // The first packet with a number fixes its size: if seq 7 first asks for 20 bytes and
        // later for 50, it stays at 20.
        if (payload_sizes[seq_num] < 0) payload_sizes[seq_num] = static_cast<int32_t>(asked_size);
        const size_t payload_size = static_cast<size_t>(payload_sizes[seq_num]);
        // Reads 0..11 NAL type bytes. Types past kMaxNalusPerPacket, and all types for other
        // codecs, are read and dropped, so the input layout does not depend on the codec.
        const size_t nal_count = reader.U8() % 12;

        vrtc::ParsedRtpHeader rtp;
        rtp.sequence_number = seq_num;
        rtp.timestamp = timestamp;
        rtp.marker_bit = (flags & kFuzzLast) != 0;
        vrtc::RTPVideoHeader header;
        header.codec = codec;
        header.is_first_packet_in_frame = (flags & kFuzzFirst) != 0;
        header.is_last_packet_in_frame = (flags & kFuzzLast) != 0;
        header.frame_type = (flags & kFuzzKey) ? vrtc::VideoFrameType::kVideoFrameKey
                                               : vrtc::VideoFrameType::kVideoFrameDelta;
        // Only key frames carry a resolution.
        header.width = (flags & kFuzzKey) ? 640 : 0;
        header.height = (flags & kFuzzKey) ? 360 : 0;
        if (codec == vrtc::kVideoCodecH264) {
          auto& h264 = header.video_type_header.emplace<vrtc::RTPVideoHeaderH264>();
          for (size_t i = 0; i < nal_count; ++i) {
            const uint8_t type = reader.U8();
            if (h264.nalus_length < vrtc::kMaxNalusPerPacket) h264.nalus[h264.nalus_length++].type = type;
          }
        } else if (codec == vrtc::kVideoCodecH265) {
          auto& h265 = header.video_type_header.emplace<vrtc::RTPVideoHeaderH265>();
          for (size_t i = 0; i < nal_count; ++i) {
            const uint8_t type = reader.U8();
            if (h265.nalus_length < vrtc::kMaxNalusPerPacket) h265.nalus[h265.nalus_length++].type = type;
          }
        } else {
          for (size_t i = 0; i < nal_count; ++i) reader.U8();
        }
        payload.resize(payload_size);
        for (size_t i = 0; i < payload_size; ++i) payload[i] = PayloadByte(seq_num, i);
        vrtc::ReceivedVideoPacket packet(payload.data(), payload.size(), rtp, header,
                                         /*ntp_time_ms=*/0, clock.NowMs());
        packet.times_nacked = times_nacked;

        std::vector<uint16_t> diffs;
        vrtc::LossNotificationController::FrameDetails details;
        if (flags & kFuzzDescriptor) {
          vrtc::RtpGenericFrameDescriptor descriptor;
          descriptor.SetFrameId(reader.U16());
          const int count = reader.U8() % 4;
          for (int i = 0; i < count; ++i) {
            const uint16_t diff = reader.U8();
            // Only the diffs the descriptor accepted reach the controller's details.
            if (descriptor.AddFrameDependencyDiff(diff)) diffs.push_back(diff);
          }
          descriptor.SetFirstPacketInSubFrame(header.is_first_packet_in_frame);
          details.frame_id = descriptor.FrameId();
          details.frame_dependency_diffs = diffs;
          packet.generic_descriptor = descriptor;
        }

        absl::optional<vrtc::RtpPacketOrigin> origin;
        // FEC wins when both bits are set.
        if (flags & kFuzzFec) origin = vrtc::RtpPacketOrigin{1};
        else if (flags & kFuzzRtx) origin = vrtc::RtpPacketOrigin{0};

        // The receive stream's order: NACK first, what it gave up to the
        // buffer, then the packet.
        nack.OnReceivedPacket(seq_num, (flags & kFuzzKey) && header.is_first_packet_in_frame,
                              origin.has_value());
        for (const vrtc::NackModule::SeqNumSpan& span : nack.TakeGivenUpPackets())
          buffer.PacketsGivenUp(span.first, span.last);
        buffer.InsertPacket(&packet, origin, /*reset_quality=*/(flags & 0x80) != 0);
        // The controller gets frame details only for a descriptor packet that starts a frame.
        controller.OnReceivedPacket(
            seq_num, (flags & kFuzzDescriptor) && header.is_first_packet_in_frame ? &details
                                                                                   : nullptr);
        break;
      }
      case kPadding: {
        // Padding lands at a signed offset from the last packet number, and that number does not
        // move.
        const uint16_t seq = static_cast<uint16_t>(seq_num + static_cast<int16_t>(reader.U16()));
        buffer.PaddingReceived(seq);
        nack.OnReceivedPacket(seq, false, false);
        for (const vrtc::NackModule::SeqNumSpan& span : nack.TakeGivenUpPackets())
          buffer.PacketsGivenUp(span.first, span.last);
        break;
      }
      case kClearTo: {
        // Clears the buffer and the NACK list up to 0..255 numbers behind the last packet number.
        const uint16_t seq = static_cast<uint16_t>(seq_num - reader.U8());
        buffer.ClearTo(seq);
        nack.ClearUpTo(seq);
        break;
      }
      case kAdvance:
        clock.AdvanceMs(reader.U8());
        break;
      case kProcess:
        // Its result is not used.
        nack.TimeUntilNextProcess();
        nack.Process();
        for (const vrtc::NackModule::SeqNumSpan& span : nack.TakeGivenUpPackets())
          buffer.PacketsGivenUp(span.first, span.last);
        break;
      case kRtt:
        // RTT is 0..1020 ms in steps of 4. Jitter is the buffer's own estimate plus 0..1020 ms.
        nack.UpdateRtt(reader.U8() * 4);
        nack.UpdateJitter(buffer.PacketJitterMs() + reader.U8() * 4);
        break;
      case kClear:
        // A clear within an input keeps the payload sizes, so a number reused later keeps its
        // size.
        buffer.Clear();
        break;
      case kGiveUp: {
        const uint16_t first = static_cast<uint16_t>(seq_num + static_cast<int16_t>(reader.U16()));
        // Gives up numbers from first through first plus 0..255, wrapping past 65535.
        buffer.PacketsGivenUp(first, static_cast<uint16_t>(first + reader.U8()));
        break;
      }
    }
  }
  return checker.ok;
}

// Writes one kPacket operation in the order the reader consumes it. The long flag is added
// whenever payload_size exceeds 255; the reader takes that size modulo 4000, so 4100 reads back as
// 100. The reader takes the NAL count modulo 12 and the diff count modulo 4, so only up to 11
// types and 3 diffs read back as written. A seq_delta of 0x7FFF reads back as an escape to an
// absolute number.
void AppendPacketRecord(const FuzzPacketRecord& record, std::vector<uint8_t>* out) {
  auto put16 = [out](uint16_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
  };
  out->push_back(kPacket);
  put16(static_cast<uint16_t>(record.seq_delta));
  put16(static_cast<uint16_t>(record.timestamp_delta));
  const bool long_payload = record.payload_size > 255;
  out->push_back(static_cast<uint8_t>(record.flags | (long_payload ? kFuzzLongPayload : 0)));
  out->push_back(record.codec);
  out->push_back(static_cast<uint8_t>(record.times_nacked));
  if (long_payload) {
    put16(record.payload_size);
  } else {
    out->push_back(static_cast<uint8_t>(record.payload_size));
  }
  out->push_back(static_cast<uint8_t>(record.nal_types.size()));
  out->insert(out->end(), record.nal_types.begin(), record.nal_types.end());
  if (record.flags & kFuzzDescriptor) {
    put16(record.frame_id);
    out->push_back(static_cast<uint8_t>(record.dependency_diffs.size()));
    out->insert(out->end(), record.dependency_diffs.begin(), record.dependency_diffs.end());
  }
}

}  // namespace test
