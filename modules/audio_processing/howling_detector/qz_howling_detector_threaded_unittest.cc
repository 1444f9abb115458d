// Enable comes from the application's thread while Process runs on the
// capture thread: the reset it asks for must happen on the capture thread,
// never half-way through an analysis (ThreadSanitizer runs this in CI).
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/howling_detector/qz_howling_detector.h"

namespace vrtc {
namespace {

TEST(QZHowlingDetectorThreadedTest, EnableFromAnotherThreadWhileProcessing) {
  AudioBuffer buffer(16000, 1, 16000, 1, 16000, 1);
  int64_t now_ns = 0;  // touched by the capture thread only
  QZHowlingDetector detector(16000, 1, [&now_ns] { return now_ns; });
  std::vector<float> tone(160);
  auto feed = [&](int chunks) {
    int reports = 0;
    for (int c = 0; c < chunks; ++c) {
      for (size_t i = 0; i < 160; ++i)
        tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 16000));
      const float* data[1] = {tone.data()};
      buffer.CopyFromFloat(data, StreamConfig(16000, 1));
      reports += detector.Process(buffer) ? 1 : 0;
      now_ns += 10000000;
    }
    return reports;
  };

  std::atomic<bool> done{false};
  std::thread toggler([&] {
    for (int i = 0; i < 2000 && !done.load(); ++i)
      detector.Enable(i % 2 == 0);
    done.store(true);
  });
  int chunks = 0;
  while (!done.load() || chunks < 500) {
    feed(1);
    ++chunks;
  }
  toggler.join();

  // Whatever the interleaving, the next switch starts a clean analysis.
  detector.Enable(true);
  EXPECT_EQ(feed(1), 0);  // only buffered
  EXPECT_EQ(feed(4), 0);  // frames 1 to 4
  EXPECT_EQ(feed(1), 1);  // the fifth analysed frame
}

}  // namespace
}  // namespace vrtc
