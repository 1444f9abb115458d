/*
 * Turns a byte string into a run of a frame reference finder feeding a frame buffer, all on
 * simulated time. Reader hands out the input's bytes, and zeros once it ends. Harness decodes each
 * operation, builds frames with MakeFrame and passes them to the finder, which calls
 * OnCompleteFrame to insert them into the buffer. Requests to the buffer run on a simulated task
 * queue, so frames reach Delivered only when time is advanced. After every operation the harness
 * checks the stash bound, the buffer bound and the delivery order, and it stops at the first
 * breach.
 */
#include "modules/video_coding/test/frame_ordering_fuzz_target.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "api/task_queue/task_queue_factory.h"
#include "modules/video_coding/frame_buffer2.h"
#include "modules/video_coding/rtp_frame_reference_finder.h"
#include "modules/video_coding/rtp_frame_reference_finder_wrapper.h"
#include "modules/video_coding/test/frame_maker.h"
#include "test/time_controller.h"

namespace test {

namespace {

using vrtc::video_coding::EncodedFrame;
using vrtc::video_coding::FrameBuffer;

// Reads the input front to back; every read past the end gives 0, so an input of any length is a
// complete program.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Little-endian: bytes 0x34 0x12 give 0x1234. The low byte is read in its own statement because
  // the order of two U8 calls inside one expression is unspecified.
  uint16_t U16() {
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | (U8() << 8));
  }
  // Reads the same byte as a signed step, so 0xFE gives -2.
  int8_t I8() { return static_cast<int8_t>(U8()); }

 private:
  const uint8_t* const data_;
  const size_t size_;
  size_t pos_ = 0;
};

// Owns the whole pipeline and its simulated clock, and checks the frames the buffer hands back
// against those already delivered.
class Harness : public vrtc::video_coding::OnCompleteFrameCallback {
 public:
  explicit Harness(bool use_wrapper)
      : time_(1000000),
        queue_(time_.task_queue_factory()->CreateTaskQueue(
            "decode", vrtc::TaskQueueFactory::Priority::HIGH)),
        timing_(time_.clock()),
        buffer_(std::make_unique<FrameBuffer>(time_.clock(), &timing_, nullptr,
                                              /*burst_control_enabled=*/false)) {
    // Odd first input bytes choose the wrapper, even ones the plain finder; both report to this
    // harness.
    if (use_wrapper) {
      finder_ = std::make_unique<vrtc::video_coding::RtpFrameReferenceFinderWraper>(this);
    } else {
      finder_ = std::make_unique<vrtc::video_coding::RtpFrameReferenceFinder>(this);
    }
  }
  // The decode queue goes first, so no queued NextFrame task can run against a buffer or harness
  // being torn down. The buffer then goes before the timing object it was given.
  ~Harness() override {
    queue_ = nullptr;
    buffer_ = nullptr;
  }

  // The finder calls this once a frame's references are resolved; the frame moves on to the
  // buffer.
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override {
    buffer_->InsertFrame(std::move(frame));
  }

  bool Run(Reader* reader) {
    while (!reader->empty()) {
      // The operation's first byte, taken modulo the operation count, picks the operation; its
      // operands follow.
      switch (reader->U8() % kFrameOrderingOpCount) {
        case kOrderFrame:
          Frame(reader);
          break;
        case kOrderPadding:
          // Padding moves the running sequence number by a signed step, so the number can go
          // backwards or wrap.
          seq_ = static_cast<uint16_t>(seq_ + reader->I8());
          finder_->PaddingReceived(seq_);
          break;
        case kOrderClearTo:
          // Clears the finder up to 0..255 numbers before the newest sequence number, wrapping
          // below zero.
          finder_->ClearTo(static_cast<uint16_t>(seq_ - reader->U8()));
          break;
        case kOrderAdvance:
          // Moving the simulated clock forward lets due decode-queue tasks run, and that is where
          // pending requests deliver.
          time_.AdvanceTimeMs(reader->U8());
          break;
        case kOrderRequest: {
          const int64_t max_wait_ms = reader->U8();
          const bool key_required = reader->U8() & 1;
          // Only one request is outstanding at a time. The operand bytes are read either way, so
          // the input's layout does not depend on whether a request is pending.
          if (!request_pending_) {
            request_pending_ = true;
            buffer_->NextFrame(max_wait_ms, key_required, queue_.get(),
                               [this](std::unique_ptr<EncodedFrame> frame,
                                      FrameBuffer::ReturnReason) { Delivered(std::move(frame)); });
          }
          break;
        }
      }
      stats_.max_stashed = std::max(stats_.max_stashed, finder_->stashed_frame_count());
      stats_.max_buffered = std::max(stats_.max_buffered, buffer_->frames_buffered());
      // These bounds are checked after every operation: a stash above 101 frames or a buffer above
      // its frame limit fails the run at once.
      if (finder_->stashed_frame_count() > 101) return false;
      if (buffer_->frames_buffered() > FrameBuffer::kMaxFramesBuffered) return false;
      if (!ordered_) return false;
    }
    // A final second of simulated time lets a pending request deliver or time out, so its frame is
    // checked too.
    time_.AdvanceTimeMs(1000);
    return ordered_;
  }

 private:
  // NextFrame callback: clears the pending flag so the next request can go out. A null frame means
  // nothing was handed over.
  void Delivered(std::unique_ptr<EncodedFrame> frame) {
    request_pending_ = false;
    if (!frame) return;
    ++stats_.frames_delivered;
    // Each reference must be a picture id already delivered. One miss marks the run disordered for
    // good, since ordered_ is never set back to true.
    for (size_t i = 0; i < frame->num_references; ++i)
      if (delivered_.count(frame->references[i]) == 0) ordered_ = false;
    delivered_.insert(frame->id.picture_id);
  }

  void Frame(Reader* reader) {
    FrameSpec spec;
    seq_ = static_cast<uint16_t>(seq_ + reader->I8());
    // Takes 0..3 extra packets, so a frame spans 1..4 numbers. With seq_ at 10, a step of -3 and 2
    // packets give first 7 and last 9, and seq_ ends at 9.
    const uint8_t packets = reader->U8() % 4;
    const uint8_t flags = reader->U8();
    spec.first_seq = seq_;
    seq_ = static_cast<uint16_t>(seq_ + packets);
    spec.last_seq = seq_;
    spec.key = flags & kOrderKey;
    spec.times_nacked = (flags & kOrderNacked) ? 1 : 0;
    spec.receive_ms = time_.clock()->NowMs();
    // The timestamp moves in steps of 100. Byte 0xFE gives -200, which as uint32 wraps the
    // timestamp back by 200.
    timestamp_ += static_cast<uint32_t>(reader->I8() * 100);
    spec.timestamp = timestamp_;
    switch (reader->U8() % 4) {
      case 0:
        spec.codec = vrtc::kVideoCodecGeneric;
        if (flags & kOrderHeader) {
          spec.video_header.generic.emplace();
          spec.video_header.generic->frame_id = reader->U16();
        }
        break;
      case 1: {
        spec.codec = vrtc::kVideoCodecVP8;
        auto& vp8 = spec.video_header.video_type_header.emplace<vrtc::RTPVideoHeaderVP8>();
        vp8.InitRTPVideoHeaderVP8();
        if (flags & kOrderHeader) {
          const uint16_t picture_id = reader->U16();
          // 0xFFFF selects kNoPictureId; any other value keeps its low 15 bits, so 0x8005 becomes
          // 5.
          vp8.pictureId = picture_id == 0xFFFF ? vrtc::kNoPictureId
                                               : static_cast<int16_t>(picture_id & 0x7FFF);
          vp8.temporalIdx = reader->U8();
          const uint16_t tl0 = reader->U16();
          // Likewise, 0xFFFF selects kNoTl0PicIdx; other values keep their low 8 bits, so 0x0123
          // gives 0x23.
          vp8.tl0PicIdx = tl0 == 0xFFFF ? vrtc::kNoTl0PicIdx : static_cast<int16_t>(tl0 & 0xFF);
          vp8.layerSync = reader->U8() & 1;
        }
        break;
      }
      case 2: {
        spec.codec = vrtc::kVideoCodecVP9;
        auto& vp9 = spec.video_header.video_type_header.emplace<vrtc::RTPVideoHeaderVP9>();
        vp9.InitRTPVideoHeaderVP9();
        if (flags & kOrderHeader) {
          const uint16_t picture_id = reader->U16();
          vp9.picture_id = picture_id == 0xFFFF ? vrtc::kNoPictureId
                                                : static_cast<int16_t>(picture_id & 0x7FFF);
          vp9.temporal_idx = reader->U8();
          const uint16_t tl0 = reader->U16();
          vp9.tl0_pic_idx = tl0 == 0xFFFF ? vrtc::kNoTl0PicIdx : static_cast<int16_t>(tl0 & 0xFF);
          const uint8_t bits = reader->U8();
          vp9.spatial_idx = bits & 3;
          vp9.flexible_mode = bits & 4;
          vp9.inter_pic_predicted = bits & 8;
          vp9.inter_layer_predicted = bits & 16;
          vp9.temporal_up_switch = bits & 32;
          vp9.end_of_picture = bits & 64;
          // Taking the count modulo kMaxVp9RefPics + 1 keeps it within pid_diff.
          vp9.num_ref_pics = reader->U8() % (vrtc::kMaxVp9RefPics + 1);
          for (size_t i = 0; i < vp9.num_ref_pics; ++i) vp9.pid_diff[i] = reader->U8();
          if (bits & 128) {
            vp9.ss_data_available = true;
            // The declared group size keeps the raw byte, but only its value modulo 8 entries are
            // filled: a byte of 13 declares 13 frames and describes 5.
            vp9.gof.num_frames_in_gof = reader->U8();
            const size_t described = vp9.gof.num_frames_in_gof % 8;
            for (size_t i = 0; i < described; ++i) {
              vp9.gof.temporal_idx[i] = reader->U8() % 8;
              vp9.gof.temporal_up_switch[i] = reader->U8() & 1;
              vp9.gof.num_ref_pics[i] = reader->U8() % (vrtc::kMaxVp9RefPics + 1);
              for (size_t r = 0; r < vp9.gof.num_ref_pics[i]; ++r)
                vp9.gof.pid_diff[i][r] = reader->U8();
            }
          }
        }
        break;
      }
      case 3:
        spec.codec = vrtc::kVideoCodecH264;
        if (flags & kOrderHeader) {
          spec.video_header.frame_marking.temporal_id = reader->U8();
          spec.video_header.frame_marking.tl0_pic_idx = reader->U8();
          spec.video_header.frame_marking.layer_id = reader->U8() % 4;
          spec.video_header.frame_marking.base_layer_sync = reader->U8() & 1;
        }
        break;
    }
    if (flags & kOrderDescriptor) {
      vrtc::RtpGenericFrameDescriptor descriptor;
      descriptor.SetFrameId(reader->U16());
      descriptor.SetSpatialLayersBitmask(reader->U8());
      // Adds 0..8 dependencies, each diff kept to 14 bits.
      const uint8_t count = reader->U8() % 9;
      for (uint8_t i = 0; i < count; ++i) descriptor.AddFrameDependencyDiff(reader->U16() & 0x3FFF);
      spec.descriptor = descriptor;
    }
    finder_->ManageFrame(MakeFrame(spec));
  }

  // Declared first, so it is built before, and destroyed after, every member that uses its clock
  // or task queue factory.
  SimulatedTimeController time_;
  std::unique_ptr<vrtc::TaskQueueBase, vrtc::TaskQueueDeleter> queue_;
  vrtc::VCMTiming timing_;
  std::unique_ptr<FrameBuffer> buffer_;
  std::unique_ptr<vrtc::video_coding::RtpFrameReferenceFinder> finder_;
  // Running sequence number and RTP timestamp, shared by the frame and padding operations.
  uint16_t seq_ = 0;
  uint32_t timestamp_ = 0;
  bool request_pending_ = false;
  bool ordered_ = true;
  // Picture ids of every frame delivered so far, checked against the references of later frames.
  std::set<int64_t> delivered_;

 public:
  FrameOrderingStats stats_;
};

}  // namespace

// The first byte selects the finder. Stats are copied out even when the run fails, and they then
// cover the run up to its first breach.
bool RunFrameOrderingOps(const uint8_t* data, size_t size, FrameOrderingStats* stats) {
  Reader reader(data, size);
  Harness harness(/*use_wrapper=*/reader.U8() & 1);
  const bool ok = harness.Run(&reader);
  if (stats != nullptr) *stats = harness.stats_;
  return ok;
}

}  // namespace test
