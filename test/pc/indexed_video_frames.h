// Video for call tests that must show pictures really crossed a call and
// decoded: a camera-like track source that plays synthetic frames, each with
// its index drawn in as blocks along the top edge, and a sink that reads the
// index back from every decoded picture.
//
//   auto source = rtc::make_ref_counted<test::IndexedFrameSource>(320, 180, 30);
//   auto track = factory->CreateVideoTrack("cam", source.get());
//   ... negotiate, connect; remote_track->AddOrUpdateSink(&sink, {});
//   source->Start();
//   ASSERT_TRUE(test::WaitUntil([&] { return sink.distinct_indices() >= 30; }, test::kLongWaitMs));
//   EXPECT_EQ(sink.unreadable(), 0);
//   source->Stop();
//
// Frames are I420, a moving gradient under the index blocks (so the encoder
// has some motion to code); the blocks are 16x16, black or white, index then
// complement, so a picture that does not decode to the frame it came from
// reads as unreadable rather than as a wrong index.
#ifndef TEST_PC_INDEXED_VIDEO_FRAMES_H_
#define TEST_PC_INDEXED_VIDEO_FRAMES_H_

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "absl/types/optional.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "media/base/adapted_video_track_source.h"

namespace test {

// Bits of the index the blocks carry (then as many for the complement).
constexpr int kIndexedFrameBits = 10;

// Draws `index` (modulo 2^kIndexedFrameBits) into the top rows of `buffer`,
// which must be at least 2 * kIndexedFrameBits * 16 pixels wide.
void DrawFrameIndex(int index, vrtc::I420Buffer* buffer);

// The index drawn into `buffer`, or absent when its blocks disagree.
absl::optional<int> ReadFrameIndex(const vrtc::I420BufferInterface& buffer);

// Plays indexed frames at `fps` on its own thread between Start and Stop.
class IndexedFrameSource : public rtc::AdaptedVideoTrackSource {
 public:
  IndexedFrameSource(int width, int height, int fps);
  ~IndexedFrameSource() override;

  void Start();
  void Stop();
  int played() const { return played_.load(); }

  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return false; }
  absl::optional<bool> needs_denoising() const override { return false; }

 private:
  const int width_;
  const int height_;
  const int fps_;
  std::atomic<bool> running_{false};
  std::atomic<int> played_{0};
  std::thread thread_;
};

// Counts decoded pictures: of the expected size with a readable index, of
// another size, and unreadable.
class IndexedFrameSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  IndexedFrameSink(int width, int height) : width_(width), height_(height) {}

  void OnFrame(const vrtc::VideoFrame& frame) override;

  int distinct_indices() const;
  int wrong_size() const;
  int unreadable() const;

 private:
  const int width_;
  const int height_;
  mutable std::mutex mutex_;
  std::set<int> indices_;
  int wrong_size_ = 0;
  int unreadable_ = 0;
};

}  // namespace test

#endif  // TEST_PC_INDEXED_VIDEO_FRAMES_H_
