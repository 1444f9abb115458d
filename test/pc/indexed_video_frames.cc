/*
 * Makes and checks self-identifying test video. DrawFrameIndex paints a frame number into a row of
 * 16x16 luma blocks along the top edge, and ReadFrameIndex recovers it. IndexedFrameSource runs a
 * paced thread that builds gradient frames, stamps each with its loop counter and pushes it
 * through OnFrame. IndexedFrameSink reads the index back from every received frame under one
 * mutex, so the counters can be polled from another thread while frames arrive.
 */
#include "test/pc/indexed_video_frames.h"

#include <stdint.h>

#include <algorithm>
#include <chrono>

#include "rtc_base/time_utils.h"

namespace test {
namespace {

// Each index bit takes a square of this many pixels. With 2 * kIndexedFrameBits = 20 blocks, the
// strip is 320 pixels wide and 16 rows high, the minimum ReadFrameIndex accepts.
constexpr int kIndexBlock = 16;

}  // namespace

void DrawFrameIndex(int index, vrtc::I420Buffer* buffer) {
  // Blocks 0..9 hold the index bits, least significant first, and blocks 10..19 hold their
  // complements. For index 5 (binary 101), blocks 0 and 2 are bright and block 1 is dark, while
  // blocks 10 and 12 are dark and block 11 is bright. Bits above the tenth are ignored, so index
  // 1024 draws like 0.
  for (int bit = 0; bit < 2 * kIndexedFrameBits; ++bit) {
    const bool one = bit < kIndexedFrameBits ? ((index >> bit) & 1) != 0
                                             : ((index >> (bit - kIndexedFrameBits)) & 1) == 0;
    for (int y = 0; y < kIndexBlock; ++y) {
      std::fill_n(buffer->MutableDataY() + y * buffer->StrideY() + bit * kIndexBlock, kIndexBlock,
                  one ? 235 : 16);
    }
    // Chroma is half resolution, so each block covers 8x8 chroma samples; 128 keeps the strip
    // colourless.
    for (int y = 0; y < kIndexBlock / 2; ++y) {
      std::fill_n(buffer->MutableDataU() + y * buffer->StrideU() + bit * kIndexBlock / 2, kIndexBlock / 2, 128);
      std::fill_n(buffer->MutableDataV() + y * buffer->StrideV() + bit * kIndexBlock / 2, kIndexBlock / 2, 128);
    }
  }
}

absl::optional<int> ReadFrameIndex(const vrtc::I420BufferInterface& buffer) {
  if (buffer.width() < 2 * kIndexedFrameBits * kIndexBlock || buffer.height() < kIndexBlock) {
    return absl::nullopt;
  }
  int bits[2 * kIndexedFrameBits];
  for (int bit = 0; bit < 2 * kIndexedFrameBits; ++bit) {
    // The centre of each block, away from the coding artefacts at its edges.
    int sum = 0;
    for (int y = kIndexBlock / 4; y < 3 * kIndexBlock / 4; ++y) {
      const uint8_t* row = buffer.DataY() + y * buffer.StrideY() + bit * kIndexBlock;
      for (int x = kIndexBlock / 4; x < 3 * kIndexBlock / 4; ++x) sum += row[x];
    }
    // The 8x8 centre is 64 samples, which is kIndexBlock * kIndexBlock / 4. An average above 128,
    // halfway between the dark 16 and the bright 235, reads as a 1.
    bits[bit] = sum / (kIndexBlock * kIndexBlock / 4) > 128 ? 1 : 0;
  }
  int index = 0;
  for (int bit = 0; bit < kIndexedFrameBits; ++bit) {
    // A bit equal to its complement means the block was not drawn by DrawFrameIndex or was
    // damaged, so the whole frame is rejected rather than misread.
    if (bits[bit] == bits[bit + kIndexedFrameBits]) return absl::nullopt;
    index |= bits[bit] << bit;
  }
  return index;
}

IndexedFrameSource::IndexedFrameSource(int width, int height, int fps)
    : width_(width), height_(height), fps_(fps) {}

IndexedFrameSource::~IndexedFrameSource() { Stop(); }

void IndexedFrameSource::Start() {
  // A second Start while running returns without starting another thread.
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; running_.load(); ++i) {
      // Deadlines come from the fixed start time, so delays do not accumulate. At 30 fps, frame 3
      // is due 100000 us after start.
      std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t{i} * 1000000 / fps_));
      rtc::scoped_refptr<vrtc::I420Buffer> buffer = vrtc::I420Buffer::Create(width_, height_);
      // A diagonal gradient that moves two pixels a frame.
      for (int y = 0; y < height_; ++y) {
        uint8_t* row = buffer->MutableDataY() + y * buffer->StrideY();
        // Luma stays within 32..223 and shifts by two each frame.
        for (int x = 0; x < width_; ++x) row[x] = static_cast<uint8_t>(32 + ((x + y + 2 * i) % 192));
      }
      for (int y = 0; y < (height_ + 1) / 2; ++y) {
        std::fill_n(buffer->MutableDataU() + y * buffer->StrideU(), (width_ + 1) / 2, 128);
        std::fill_n(buffer->MutableDataV() + y * buffer->StrideV(), (width_ + 1) / 2, 128);
      }
      DrawFrameIndex(i, buffer.get());
      OnFrame(vrtc::VideoFrame::Builder()
                  .set_video_frame_buffer(buffer)
                  .set_timestamp_us(rtc::MonotonicMicros())
                  .Build());
      ++played_;
    }
  });
}

void IndexedFrameSource::Stop() {
  // The loop sees the cleared flag only after its current sleep and delivery, so join can wait up
  // to one frame interval.
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

void IndexedFrameSink::OnFrame(const vrtc::VideoFrame& frame) {
  rtc::scoped_refptr<vrtc::I420BufferInterface> buffer = frame.video_frame_buffer()->ToI420();
  std::lock_guard<std::mutex> lock(mutex_);
  // Frames that fail to convert or differ from the configured size are counted and not decoded.
  if (!buffer || buffer->width() != width_ || buffer->height() != height_) {
    ++wrong_size_;
    return;
  }
  const absl::optional<int> index = ReadFrameIndex(*buffer);
  if (!index) {
    ++unreadable_;
    return;
  }
  // Indices go into a set, so a repeated frame counts once; since indices wrap at 1024,
  // distinct_indices never exceeds 1024.
  indices_.insert(*index);
}

int IndexedFrameSink::distinct_indices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(indices_.size());
}

int IndexedFrameSink::wrong_size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wrong_size_;
}

int IndexedFrameSink::unreadable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unreadable_;
}

}  // namespace test
